// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "bridge/mqtt_client.hpp"
#include "cli/commands.hpp"
#include "cli/reading.hpp"
#include "cli/stop_signals.hpp"
#include "monitoring/block_read.hpp"
#include "monitoring/poll_link.hpp"
#include "monitoring/structure_poll.hpp"
#include "platform/clock.hpp"
#include "text/json_escape.hpp"
#include "text/language.hpp"
#include "text/utc_time.hpp"

namespace {

// "8h", "30m", "10s", "500ms", "2d"; a bare number is seconds.
bool ParseDuration(const std::string& text, std::chrono::milliseconds& out) {
  size_t digits = 0;
  while (digits < text.size() &&
         (std::isdigit(static_cast<unsigned char>(text[digits])) || text[digits] == '.')) {
    ++digits;
  }
  const auto number = ParseNumber(text.substr(0, digits));
  if (!number || *number <= 0) return false;
  const std::string unit = text.substr(digits);
  double factor = 0;
  if (unit.empty() || unit == "s") factor = 1000;
  if (unit == "ms") factor = 1;
  if (unit == "m" || unit == "min") factor = 60'000;
  if (unit == "h") factor = 3'600'000;
  if (unit == "d") factor = 86'400'000;
  if (factor == 0 || *number * factor > 1e13) return false;
  out = std::chrono::milliseconds(static_cast<long long>(*number * factor));
  return out.count() > 0;
}

// One read of the cycle in progress, kept between the reader and the sink (both on the poll
// thread).
struct StashedRead {
  std::vector<uint16_t> registers;
  bool ok = false;
  std::string error;
};

// One structure (or raw block) of the run and its cycle in progress, read on its link's thread.
struct PlanRun {
  ReadPlan plan;
  std::vector<StashedRead> reads;
  int64_t cycleStart = 0;
  uint64_t seq = 0;
  std::unique_ptr<BlockReader> blocks;
  std::shared_ptr<PollLink> link;
  std::vector<int32_t> detailIds;  // the alarms of this plan
};

struct PollState {
  std::atomic<bool> done{false};  // no further cycle is written
  std::mutex outMutex;            // the members below and the output, for every link thread
  bool headerWritten = false;
  bool anyFailed = false;
  bool failOnHit = false;
  size_t finished = 0;  // plans that made their cycles
  std::mutex alarmMutex;
  std::vector<Modbus::AlarmEvent> alarms;  // raised and not yet written
  int64_t mqttStartMs = 0;
  bool mqttConnected = false;  // the bridge reached its broker at least once
};

// The plans of --all, of each --structure given, or of the one raw block.
bool PlansFromArgs(const Args& args, Session& session, std::vector<ReadPlan>& plans, int& status) {
  std::vector<std::string> names;
  const auto given = args.options.find("structure");
  if (args.Has("all")) {
    status = kExitUsage;
    if (given != args.options.end() || args.Has("detail")) {
      PrintError(Tr("--all does not go with --structure or --detail",
                    "--all passt nicht zu --structure oder --detail"));
      return false;
    }
    status = kExitInput;
    if (!LoadStructures(args, session.context())) return false;
    for (const Modbus::ModbusStructure& s : session.context().structures.structures()) {
      if (!s.details.empty()) names.push_back("#" + std::to_string(s.id));
    }
    if (names.empty()) {
      PrintError(Tr("no structure with details", "keine Struktur mit Details"));
      return false;
    }
  } else if (given != args.options.end() && given->second.size() > 1) {
    status = kExitUsage;
    if (args.Has("detail")) {
      PrintError(Tr("--detail goes with one --structure", "--detail gehört zu einer --structure"));
      return false;
    }
    names = given->second;
  }
  if (names.empty()) {
    plans.emplace_back();
    return PlanFromArgs(args, session, plans.back(), status);
  }
  for (const std::string& name : names) {
    Args one = args;
    one.options.erase("all");
    one.options["structure"] = {name};
    plans.emplace_back();
    if (!PlanFromArgs(one, session, plans.back(), status)) return false;
    plans.back().nameStructure = true;
  }
  // A poll is known by its structure's id: a structure named twice is polled once, and two
  // structures of one id (a hand-edited file) would be taken for one, so they are refused.
  for (size_t i = 1; i < plans.size(); ++i) {
    const int32_t id = plans[i].structureId;
    const bool again = std::any_of(plans.begin(), plans.begin() + static_cast<ptrdiff_t>(i),
                                   [id](const ReadPlan& p) { return p.structureId == id; });
    if (!again) continue;
    std::vector<std::string> sharing;
    for (const Modbus::ModbusStructure& s : session.context().structures.structures()) {
      if (s.id == id) sharing.push_back(s.name);
    }
    if (sharing.size() > 1) {
      PrintError(sharing[0] + Tr(" and ", " und ") + sharing[1] +
                 Tr(" have the same id in the structure file (",
                    " haben in der Strukturdatei dieselbe ID (") +
                 std::to_string(id) + Tr("): give each its own", "): jeder eine eigene geben"));
      status = kExitInput;
      return false;
    }
    plans.erase(plans.begin() + static_cast<ptrdiff_t>(i--));
  }
  return true;
}

// For --fail-on mqtt: the broker refused (the login, TLS), or the first connection did not come
// within mqtt_connect_timeout_s. Looked at once a cycle, on the poll thread.
bool MqttFailed(CoreContext& context, PollState& state) {
  const mqtt::Status status = context.mqttClient.CurrentStatus();
  if (status.state == mqtt::State::Connected) state.mqttConnected = true;
  if (status.state == mqtt::State::Error) return true;  // the client's log line says why
  if (state.mqttConnected) return false;
  const int64_t limitS = context.settings.mqtt_connect_timeout_s;
  if (platform::SystemMillis() - state.mqttStartMs < limitS * 1000) return false;
  PrintError(Tr("MQTT: the broker was not reached within ",
                "MQTT: der Broker wurde nicht erreicht binnen ") +
             std::to_string(limitS) + " s");
  return true;
}

// "--mqtt" takes its URL only when one follows: "--mqtt tcp://host" and "--mqtt=URL" name one,
// "--mqtt" before another option or at the end means the settings' broker ("--mqtt=").
std::vector<std::string> OptionalMqttUrl(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "--") {
      out.insert(out.end(), words.begin() + static_cast<long>(i), words.end());
      break;
    }
    if (words[i] != "--mqtt") {
      out.push_back(words[i]);
      continue;
    }
    if (i + 1 < words.size() && words[i + 1].find("://") != std::string::npos) {
      out.push_back("--mqtt=" + words[++i]);
    } else {
      out.push_back("--mqtt=");
    }
  }
  return out;
}

}  // namespace

int RunPoll(const std::vector<std::string>& givenWords, const AppSettings& appSettings) {
  const std::vector<std::string> words = OptionalMqttUrl(givenWords);
  // Before any thread exists: they all inherit the blocked signals.
  StopSignals signals;
  Args args;
  std::string error;
  std::vector<OptionSpec> specs = Join({ConnectionOptions(), AddressOptions(), CommonOptions()});
  for (const char* name : {"interval", "cycles", "duration", "fail-on", "mqtt"})
    specs.push_back({name, true});
  specs.push_back({"alarms", false});
  specs.push_back({"all", false});
  if (!ParseArgs(words, specs, args, error)) {
    PrintError(error);
    return kExitUsage;
  }
  if (args.Has("help")) {
    std::fputs(PollHelp().c_str(), stdout);
    return kExitOk;
  }
  if (!args.positionals.empty()) {
    PrintError("poll: " + args.positionals.front() + "?");
    return kExitUsage;
  }
  Session session(appSettings);
  int status = kExitOk;
  if (!session.Configure(args, {Format::Text, Format::Csv, Format::Json, Format::Ndjson}, status)) {
    return status;
  }
  // A killed run must not leave an unclosed array: json means one object per line.
  const Format format = session.format() == Format::Json ? Format::Ndjson : session.format();

  const auto interval = ParseInteger(args.Get("interval").value_or("1000"));
  const auto cycles = ParseInteger(args.Get("cycles").value_or("0"));
  std::chrono::milliseconds duration(-1);
  const std::string failOn = args.Get("fail-on").value_or("");
  if (!interval || *interval < 0 || *interval > 86'400'000 || !cycles || *cycles < 0 ||
      (args.Has("duration") && !ParseDuration(*args.Get("duration"), duration)) ||
      (!failOn.empty() && failOn != "alarm" && failOn != "error" && failOn != "mqtt")) {
    PrintError(
        Tr("check --interval MS, --cycles N, --duration (8h, 30m, 10s, 500ms) and "
           "--fail-on alarm|error|mqtt",
           "--interval MS, --cycles N, --duration (8h, 30m, 10s, 500ms) und "
           "--fail-on alarm|error|mqtt prüfen"));
    return session.Finish(kExitUsage);
  }
  std::vector<ReadPlan> plans;
  if (!PlansFromArgs(args, session, plans, status)) return session.Finish(status);
  const bool structures = !plans.front().structure.empty();
  const bool alarms = args.Has("alarms") || failOn == "alarm";
  if (alarms && !structures) {
    PrintError(Tr("--alarms and --fail-on alarm need --structure (its limits)",
                  "--alarms und --fail-on alarm brauchen --structure (deren Grenzwerte)"));
    return session.Finish(kExitUsage);
  }

  const bool mqtt = args.Has("mqtt");
  if (failOn == "mqtt" && !mqtt) {
    PrintError(Tr("--fail-on mqtt needs --mqtt", "--fail-on mqtt braucht --mqtt"));
    return session.Finish(kExitUsage);
  }
  if (mqtt && !structures) {
    PrintError(Tr("--mqtt needs --structure", "--mqtt braucht --structure"));
    return session.Finish(kExitUsage);
  }

  CoreContext& context = session.context();
  UserSettingsStore user;
  SettingsStorage& storage = user.storage();
  if (mqtt) {
    // main() left the password where it is: in the keyring, or sealed in the settings file.
    // The bridge still starts (a broker may not ask for it), but not without saying why the
    // password is missing.
    if (const std::string why =
            ReadProtectedSetting(storage, "mqtt_password", context.settings.mqtt_password);
        !why.empty()) {
      PrintError(why);
    }
    context.settingsStorage = &storage;
    context.mqttClient.logCallback = [](const std::string& line) { PrintError(line); };
    for (const ReadPlan& plan : plans) {
      std::string mqttError;
      if (!StartMqttBridge(context, plan.structureId, *args.Get("mqtt"), mqttError)) {
        if (!mqttError.empty()) PrintError(mqttError);
        StopMqttBridge(context, 1000);
        return session.Finish(kExitUsage);
      }
    }
  }
  // A lost link is closed and connected again; its readings fail with "not connected" meanwhile
  // (and the structure's MQTT availability, following whole failed cycles, goes offline).
  context.structurePoll.logCallback = [](const std::string& given) {
    std::string_view line = given;
    if (line.substr(0, 7) == "[Poll] ") line.remove_prefix(7);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    PrintError(std::string(line));
  };
  // Structures on one endpoint or serial port share its link: one connection, one thread.
  std::vector<std::unique_ptr<PlanRun>> runs;
  for (ReadPlan& plan : plans) {
    auto run = std::make_unique<PlanRun>();
    run->plan = std::move(plan);
    std::string difference;
    run->link = context.pollLinks.Acquire(run->plan.connection, &difference);
    // A second structure on a line or endpoint gets the first one's line and time-out.
    if (!difference.empty()) {
      PrintError(SharedLinkNotice(run->plan.structure, run->plan.connection, false, difference));
    }
    if (!run->link->ownConnection().IsConnected() &&
        !ConnectOrReport(run->link->ownConnection(), run->link->settings())) {
      runs.clear();
      context.structurePoll.StopStructPoll();
      if (mqtt) StopMqttBridge(context, 1000);
      return session.Finish(kExitConnect);
    }
    for (const ReadItem& item : run->plan.items) run->detailIds.push_back(item.detail.id);
    runs.push_back(std::move(run));
  }

  PollState state;
  state.mqttStartMs = platform::SystemMillis();
  if (alarms) {
    // Runs under the alarm manager's lock: only collects.
    context.alarms.SetEventCallback([&state](const Modbus::AlarmEvent& event) {
      std::lock_guard lock(state.alarmMutex);
      state.alarms.push_back(event);
    });
  }
  const auto sinkFor = [&](PlanRun& run) {
    return [&](const std::vector<Modbus::PollingResult>& results) {
      const ReadPlan& plan = run.plan;
      std::vector<StashedRead> reads = std::move(run.reads);
      run.reads.clear();
      // The window's sink: alarms and recorder see the store's copy of each detail.
      if (!plan.structure.empty()) context.structurePoll.DeliverResults(plan.structureId, results);
      std::vector<Modbus::AlarmEvent> events;
      {
        std::lock_guard lock(state.alarmMutex);
        const auto mine = [&](const Modbus::AlarmEvent& e) {
          return std::find(run.detailIds.begin(), run.detailIds.end(), e.detailId) !=
                 run.detailIds.end();
        };
        std::copy_if(state.alarms.begin(), state.alarms.end(), std::back_inserter(events), mine);
        std::erase_if(state.alarms, mine);
      }
      if (state.done) return;
      CliCycle cycle;
      // The time of the first read, which the MQTT bridge's data message carries too.
      cycle.cycle.timestampMs = results.empty() || results.front().timestampMs == 0
                                    ? run.cycleStart
                                    : results.front().timestampMs;
      cycle.cycle.seq = ++run.seq;
      cycle.cycle.structure = plan.structure;
      for (size_t i = 0; i < plan.items.size() && i < reads.size(); ++i) {
        AppendItemValues(plan, plan.items[i], reads[i].ok, reads[i].registers, reads[i].error,
                         cycle);
      }
      std::lock_guard lock(state.outMutex);
      std::string out = FormatCycle(format, plan, cycle, !state.headerWritten, true);
      state.headerWritten = true;
      bool alarmRaised = false;
      for (const Modbus::AlarmEvent& e : events) {
        alarmRaised = alarmRaised || e.type == Modbus::AlarmType::ThresholdAlarm;
        if (format == Format::Ndjson) {
          out += "{\"ts\":\"" + IsoUtcMillis(e.timestamp) + "\",\"alarm\":{\"structure\":";
          AppendJsonString(out, plan.structure);
          out += ",\"detail\":";
          AppendJsonString(out, e.detailName);
          out += std::string(",\"type\":\"") + AlarmKindName(e.type) + "\",\"message\":";
          AppendJsonString(out, e.message);
          out += "}}\n";
        } else {
          const std::string line =
              IsoUtcMillis(e.timestamp) + " " + AlarmTypeText(e.type) + ": " + e.message + "\n";
          if (format == Format::Text) {
            out += line;
          } else {
            std::fputs(line.c_str(), stderr);  // CSV rows stay values only
          }
        }
      }
      const bool written = session.Out(out);
      state.anyFailed = state.anyFailed || cycle.anyFailed;
      if ((failOn == "error" && cycle.anyFailed) || (failOn == "alarm" && alarmRaised) ||
          (failOn == "mqtt" && MqttFailed(context, state))) {
        state.failOnHit = true;
      }
      if (!written || state.failOnHit) {
        state.done = true;
        signals.Wake();
      }
    };
  };
  const uint32_t fieldInterval = PollIntervalFromText(std::to_string(*interval));
  for (auto& owned : runs) {
    PlanRun& run = *owned;
    const ReadPlan& plan = run.plan;
    // A structure's details are read in blocks, each answered exactly as its own request would.
    std::vector<Modbus::ModbusDetail> details;
    for (const ReadItem& item : plan.items) details.push_back(item.detail);
    run.blocks = std::make_unique<BlockReader>(run.link->ownConnection(), plan.unit, details,
                                               plan.maxGap, plan.maxBlock);
    PollLink::Job job;
    job.structureId = plan.structureId;
    job.details = details;
    job.unitId = plan.unit;
    // An interval given on the command line holds for all; else a structure's own one.
    job.intervalMs =
        !args.Has("interval") && plan.intervalMs != 0 ? plan.intervalMs : fieldInterval;
    job.cycles = static_cast<uint64_t>(*cycles);
    job.read = [&](ModbusConnection& connection, const Modbus::ModbusDetail& detail,
                   std::vector<uint16_t>& regs) {
      if (run.reads.empty()) run.cycleStart = platform::SystemMillis();
      const ReadItem& item = run.plan.items[std::min(run.reads.size(), run.plan.items.size() - 1)];
      session.ForgetLastTrace();
      const bool ok = item.split ? ReadBlock(connection, run.plan.unit, detail, regs)
                                 : run.blocks->Read(detail, regs);
      run.reads.push_back({regs, ok, ok ? std::string() : FailureOf(session, connection)});
      return ok;
    };
    job.startsRequest = [&run](const Modbus::ModbusDetail& detail) {
      return run.blocks->StartsRequest(detail);
    };
    job.sink = sinkFor(run);
    job.finished = [&](int32_t) {
      std::lock_guard lock(state.outMutex);
      if (++state.finished == runs.size()) {
        state.done = true;
        signals.Wake();
      }
    };
    if (!run.link->Add(std::move(job))) {
      PrintError(Tr("the poll thread could not start", "der Poll-Thread konnte nicht starten"));
      for (auto& r : runs) r->link->Remove(r->plan.structureId);
      runs.clear();
      context.pollLinks.Prune();
      if (mqtt) StopMqttBridge(context, 1000);
      return session.Finish(kExitRequestFailed);
    }
  }
  signals.Wait(duration);
  // The cycle in progress completes and is written; the polls then end. On a silent device that
  // can take a time-out per remaining detail, so a second signal cuts the reads short (they fail
  // at once and the cycle is written with their errors).
  std::thread impatient([&] {
    if (signals.Wait(std::chrono::milliseconds(-1)) == StopSignals::Reason::Signal) {
      for (auto& r : runs) r->link->ownConnection().Disconnect();
    }
  });
  for (auto& r : runs) r->link->Remove(r->plan.structureId, true);
  signals.Wake();
  impatient.join();
  for (auto& r : runs) r->link->ownConnection().Disconnect();
  runs.clear();
  context.pollLinks.Prune();
  if (mqtt) {
    StopMqttBridge(context, 2000);
    // What the broker never got is said, and with --fail-on mqtt ends the run with status 4.
    if (const size_t left = context.mqttClient.Buffered(); left > 0) {
      PrintError("MQTT: " + std::to_string(left) +
                 Tr(" messages were not delivered", " Nachrichten wurden nicht zugestellt"));
      if (failOn == "mqtt") state.failOnHit = true;
    }
  }
  if (state.failOnHit) return session.Finish(kExitFailOn);
  return session.Finish(state.anyFailed ? kExitRequestFailed : kExitOk);
}
