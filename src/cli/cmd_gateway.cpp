// SPDX-License-Identifier: GPL-3.0-or-later
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "bridge/mqtt_client.hpp"
#include "bridge/mqtt_topics.hpp"
#include "cli/cli_common.hpp"
#include "cli/commands.hpp"
#include "cli/gateway.hpp"
#include "cli/stop_signals.hpp"
#include "model/structure_file.hpp"
#include "platform/clock.hpp"
#include "settings/settings_file.hpp"
#include "settings/settings_paths.hpp"
#include "settings/user_settings.hpp"
#include "text/language.hpp"
#include "text/utf.hpp"
#include "wiring/core_context.hpp"
#include "wiring/mqtt_discovery.hpp"
#ifdef TESSIVO_HAVE_SECRET_SERVICE
#include "settings/secret_service.hpp"
#endif

namespace {

// Counted on the steady clock in the main loop, which wakes about once a second, so the statistics
// can come up to a second or so late.
constexpr auto kStatsPeriod = std::chrono::seconds(60);

void Log(const std::string& line) {
  // Line and line end go out in one call, so output from another thread cannot land between them.
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

std::optional<std::string> Env(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to nothing counts as unset, so an empty TESSIVO_QOS leaves the stored setting
  // in force instead of failing the number check.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// The option, else the environment variable, else nothing.
std::optional<std::string> Override(const Args& args, const char* option, const char* env) {
  if (auto value = args.Get(option)) return value;
  return Env(env);
}

// The structures of the file with the names asked for (all when none), or nothing after a log
// line when the file cannot be read whole or a name is missing.
std::optional<std::vector<Modbus::ModbusStructure>> ReadStructures(
    const std::string& path, const std::vector<std::string>& names) {
  std::string text;
  std::string problem;
  if (!ReadInputFile(path, text, problem)) {
    Log(Tr("cannot read the structure file ", "kann die Strukturdatei nicht lesen: ") + path +
        ": " + problem);
    return std::nullopt;
  }
  StructureText read = ReadStructureText(text);
  if (!read.complete) {
    Log(Tr("the structure file cannot be read: ", "die Strukturdatei ist nicht lesbar: ") + path +
        ": " + read.error);
    return std::nullopt;
  }
  if (names.empty()) return read.structures;
  std::vector<Modbus::ModbusStructure> chosen;
  // The result follows the order of the names, not of the file. If two structures share a name the
  // first is taken, and a name given twice puts its structure in the list twice.
  for (const std::string& name : names) {
    const auto it = std::find_if(read.structures.begin(), read.structures.end(),
                                 [&](const Modbus::ModbusStructure& s) { return s.name == name; });
    if (it == read.structures.end()) {
      Log(Tr("no structure named ", "keine Struktur namens ") + name);
      // One missing name refuses the whole list, so a reload never applies just part of what was
      // asked for.
      return std::nullopt;
    }
    chosen.push_back(*it);
  }
  return chosen;
}

}  // namespace

// Runs until a signal ends it: options are checked, settings loaded and overridden, the client
// configuration derived, then the client and the gateway started. Stored settings come first, the
// environment next and the command line last, so each step may rely on the values before it being
// final.
int RunGateway(const std::vector<std::string>& words, const AppSettings& appSettings) {
  // Before any thread exists: they all inherit the blocked signals, SIGHUP included.
  StopSignals signals(true);
  Args args;
  std::string error;
  const std::vector<OptionSpec> specs = {
      {"settings", true},     {"file", true},       {"structure", true},
      {"mqtt", true},         {"mqtt-user", true},  {"mqtt-password-file", true},
      {"topic-prefix", true}, {"client-id", true},  {"qos", true},
      {"mqtt-writes", false}, {"discovery", false}, {"interval", true},
      {"fail-on", true},      {"help", false}};
  if (!ParseArgs(words, specs, args, error)) {
    PrintError(error);
    return kExitUsage;
  }
  if (args.Has("help")) {
    std::fputs(GatewayHelp().c_str(), stdout);
    return kExitOk;
  }
  if (!args.positionals.empty()) {
    PrintError("gateway: " + args.positionals.front() + "?");
    return kExitUsage;
  }
  const std::string failOn = args.Get("fail-on").value_or("");
  const auto interval = ParseInteger(args.Get("interval").value_or("0"));
  // 0 is the default for a missing --interval and passes, while 1 to 99 and negative numbers are
  // refused. The upper limit is 24 hours in milliseconds, which also keeps the later cast to
  // uint32_t exact.
  if ((!failOn.empty() && failOn != "mqtt") || !interval || (*interval != 0 && *interval < 100) ||
      *interval > 86'400'000) {
    PrintError(Tr("check --interval MS (100 or more) and --fail-on mqtt",
                  "--interval MS (ab 100) und --fail-on mqtt prüfen"));
    return kExitUsage;
  }

  // The settings: the user's, or the file --settings names.
#ifdef _WIN32
  if (args.Has("settings")) {
    PrintError(Tr("--settings: on Windows the settings are in the registry",
                  "--settings: unter Windows stehen die Einstellungen in der Registry"));
    return kExitUsage;
  }
  const std::unique_ptr<SettingsStorage> ownStorage = UserSettingsStorage();
#else
#ifdef TESSIVO_HAVE_SECRET_SERVICE
  // Declared before the storage that receives its address: locals are destroyed in reverse order,
  // so the keyring outlives it.
  SecretServiceStore keyring;
  SecretStore* secrets = &keyring;
#else
  SecretStore* secrets = nullptr;
#endif
  std::filesystem::path settingsDir = SettingsDirectory();
  std::string settingsName = "settings.ini";
  if (auto given = args.Get("settings")) {
    const std::filesystem::path path = PathFromUtf8(*given);
    // A bare name such as "my.ini" has an empty parent path and means the current directory;
    // "conf/my.ini" splits into "conf" and "my.ini".
    settingsDir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    settingsName = PathToUtf8(path.filename());
    // A missing file or a directory ends the run here, before the storage is created, so a
    // mistyped path does not start a gateway on default settings.
    if (!std::filesystem::is_regular_file(path)) {
      PrintError(Tr("cannot read the settings file ", "kann die Einstellungsdatei nicht lesen: ") +
                 *given);
      return kExitInput;
    }
  }
  const std::unique_ptr<SettingsStorage> ownStorage =
      std::make_unique<SettingsFile>(settingsDir, settingsName, secrets);
#endif
  SettingsStorage& storage = *ownStorage;
  // A settings file of its own stands alone: what it lacks takes the defaults, not the user's.
  AppSettings settings = args.Has("settings") ? AppSettings() : appSettings;
  // A password from a file or the environment makes the stored one unnecessary, so LoadSettings is
  // told to leave that one unread.
  const bool passwordGiven =
      args.Has("mqtt-password-file") || Env("TESSIVO_MQTT_PASSWORD").has_value();
  LoadSettings(storage, settings, passwordGiven ? PasswordLoad::Leave : PasswordLoad::Read);
  // A storage problem is printed but does not end the run; what could be loaded is used.
  if (const std::string why = storage.LastError(); !why.empty()) PrintError(why);

  // The file wins over the environment variable. Both are applied after LoadSettings, which would
  // otherwise be able to overwrite them.
  if (auto file = args.Get("mqtt-password-file")) {
    std::string text;
    std::string problem;
    if (!ReadInputFile(*file, text, problem)) {
      PrintError(Tr("cannot read the password file ", "kann die Passwortdatei nicht lesen: ") +
                 *file + ": " + problem);
      return kExitInput;
    }
    // A file written with an editor ends with a line end that is no part of the password.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    settings.mqtt_password = text;
  } else if (auto env = Env("TESSIVO_MQTT_PASSWORD")) {
    settings.mqtt_password = *env;
  }
  if (auto user = Override(args, "mqtt-user", "TESSIVO_MQTT_USER")) settings.mqtt_username = *user;
  if (auto prefix = Override(args, "topic-prefix", "TESSIVO_TOPIC_PREFIX")) {
    settings.mqtt_topic_prefix = *prefix;
  }
  if (auto qos = Override(args, "qos", "TESSIVO_QOS")) {
    const auto n = ParseInteger(*qos);
    // Checked before the cast and the assignment, so an option or variable outside 0 to 2 ends the
    // run and never reaches the client.
    if (!n || *n < 0 || *n > 2) {
      PrintError(Tr("--qos takes 0, 1 or 2", "--qos nimmt 0, 1 oder 2"));
      return kExitUsage;
    }
    settings.mqtt_qos = static_cast<int32_t>(*n);
  }
  // These two flags can only switch on: leaving one out keeps the stored setting, even if that is
  // already true.
  if (args.Has("mqtt-writes")) settings.mqtt_writes = true;
  if (args.Has("discovery")) settings.mqtt_discovery = true;

  // The window's client id with "-gateway", so that both may share a broker; one typed on the
  // command line or in the environment is taken as it is.
  const std::optional<std::string> clientId = Override(args, "client-id", "TESSIVO_MQTT_CLIENT_ID");
  if (!clientId && settings.mqtt_client_id == "Tessivo") EnsureMqttClientSuffix(&storage, settings);
  mqtt::ClientConfig client;
  MqttFeedConfig feed;
  const std::string url = Override(args, "mqtt", "TESSIVO_MQTT_URL").value_or("");
  // The typed client id goes into a copy, so that settings, which the gateway receives further
  // down, keeps the stored one.
  AppSettings forConfig = settings;
  if (clientId) forConfig.mqtt_client_id = *clientId;
  if (!MqttConfigFromSettings(forConfig, url, mqtt::LocalHostName(), client, feed, error)) {
    PrintError(error);
    return kExitUsage;
  }
  if (!clientId) {
    // The base and status topics were derived from the id without its suffix, so they are rebuilt
    // here. Prefix "plant" and id "Tessivo-ab" give the base "plant/Tessivo-ab-gateway" and the
    // status topic "plant/Tessivo-ab-gateway/status".
    client.clientId += "-gateway";
    feed.base = mqtt::TopicPrefix(settings.mqtt_topic_prefix);
    // The slash is added only after a real prefix, since a topic starting with "/" would have an
    // empty first level.
    if (!feed.base.empty()) feed.base += '/';
    feed.base += mqtt::TopicLevel(client.clientId);
    client.statusTopic = feed.base + "/status";
  }

  // Worked out once and kept, so a reload reads the same file and the same names as the start did.
  const std::string structurePath =
      args.Get("file").value_or(PathToUtf8(StructureFilePathAtStart()));
  const std::vector<std::string> names =
      args.options.count("structure") ? args.options.at("structure") : std::vector<std::string>();
  std::optional<std::vector<Modbus::ModbusStructure>> structures =
      ReadStructures(structurePath, names);
  // At the start there is nothing to fall back on, so an unreadable file ends the run; the reload
  // in the loop keeps the running structures instead.
  if (!structures) return kExitInput;

  // Declared before the gateway, which works with it, and therefore destroyed after it.
  mqtt::Client mqttClient;
  mqttClient.logCallback = [](const std::string& line) { Log(line); };
  GatewayConfig config;
  config.feed = feed;
  // Taken from the final client id, so this has to come after the suffix is added and before
  // client is moved away.
  config.node = DiscoveryId(mqtt::TopicLevel(client.clientId));
  config.writes = settings.mqtt_writes;
  config.discovery = settings.mqtt_discovery;
  config.intervalMs = static_cast<uint32_t>(*interval);
  config.settings = settings;
  config.log = [](const std::string& line) { Log(line); };
  Gateway gateway(mqttClient, config);
  // Set before Start, so that a message arriving right after the connection already finds its
  // handler.
  mqttClient.messageCallback = [&gateway](const mqtt::Message& m) { gateway.OnMessage(m); };
  // Built now because Start takes client by move, after which host may be empty; the log line
  // below still needs it.
  const std::string broker = client.host + ":" + std::to_string(client.port);
  if (!mqttClient.Start(std::move(client))) return kExitUsage;
  Log(Tr("gateway: ", "Gateway: ") + broker + ", " + feed.base +
      (config.writes ? Tr(", writes on", ", Schreiben an") : "") +
      (config.discovery ? Tr(", discovery on", ", Discovery an") : ""));
  gateway.Apply(*structures);

  using Clock = std::chrono::steady_clock;
  // The steady clock does not follow changes of the system time, so these cannot trigger or delay
  // the connection limit or the statistics.
  const auto started = Clock::now();
  auto nextStats = started + kStatsPeriod;
  bool connectedOnce = false;
  int status = kExitOk;
  for (;;) {
    // Wakes on a signal or after one second, so the status check and Retry below run about once a
    // second even when nothing happens.
    const StopSignals::Reason reason = signals.Wait(std::chrono::milliseconds(1000));
    if (reason == StopSignals::Reason::Signal) break;
    if (reason == StopSignals::Reason::Reload) {
      Log(Tr("reload: ", "Neu laden: ") + structurePath);
      if (auto again = ReadStructures(structurePath, names)) {
        gateway.Apply(*again);
      } else {
        Log(Tr("reload failed: the running structures stay",
               "Neu laden fehlgeschlagen: die laufenden Strukturen bleiben"));
      }
    }
    const mqtt::Status mqttStatus = mqttClient.CurrentStatus();
    // Stays true once set, so the time limit applies to the first connection only. A broker lost
    // later does not count as late.
    if (mqttStatus.state == mqtt::State::Connected) connectedOnce = true;
    if (failOn == "mqtt") {
      const bool late = !connectedOnce && Clock::now() - started >
                                              std::chrono::seconds(settings.mqtt_connect_timeout_s);
      // An Error state ends the run at once, without waiting for the limit. Only the late case
      // prints its reason here.
      if (mqttStatus.state == mqtt::State::Error || late) {
        if (late) {
          Log(Tr("MQTT: the broker was not reached within ",
                 "MQTT: der Broker wurde nicht erreicht binnen ") +
              std::to_string(settings.mqtt_connect_timeout_s) + " s");
        }
        status = kExitFailOn;
        break;
      }
    }
    gateway.Retry();
    // SIGUSR1 asks for the statistics now, as it does of serve.
    if (reason == StopSignals::Reason::Stats) gateway.PublishStats();
    if (Clock::now() >= nextStats) {
      // Advancing by the period, not from the current time, keeps the schedule at 60, 120, 180
      // seconds after the start. A late pass does not shift it, nor do statistics asked for by
      // signal.
      nextStats += kStatsPeriod;
      gateway.PublishStats();
    }
  }
  Log(Tr("gateway: stopping", "Gateway: wird beendet"));
  // The gateway stops while the client still runs, so its last messages can still go out; the
  // client then gets 2000 to finish.
  gateway.Stop();
  mqttClient.Stop(2000);
  // Undelivered messages are logged but leave the exit status as it is.
  if (const size_t left = mqttClient.Buffered(); left > 0) {
    Log("MQTT: " + std::to_string(left) +
        Tr(" messages were not delivered", " Nachrichten wurden nicht zugestellt"));
  }
  return status;
}
