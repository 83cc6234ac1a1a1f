// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/gateway.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <utility>

#include "bridge/mqtt_topics.hpp"
#include "cli/encoding.hpp"
#include "engine/modbus_connection.hpp"
#include "model/detail_function.hpp"
#include "monitoring/block_read.hpp"
#include "monitoring/poll_engine.hpp"
#include "monitoring/poll_link.hpp"
#include "monitoring/structure_poll.hpp"
#include "platform/clock.hpp"
#include "text/error_text.hpp"
#include "text/json_escape.hpp"
#include "text/language.hpp"
#include "text/numbers.hpp"
#include "text/utc_time.hpp"
#include "wiring/communication_settings.hpp"
#include "wiring/mqtt_discovery.hpp"
#include "wiring/mqtt_set.hpp"

namespace {

// The latencies one statistics window keeps, at most (a 60 s window of a fast poll).
constexpr size_t kMaxLatencySamples = 100'000;

// The writer thread's last transaction, so that a refused write can say why.
thread_local std::optional<Modbus::TraceFrame>* tlLastTrace = nullptr;

// Names the cause of a failed write from the trace of its transaction. Without a trace no
// transaction was recorded, so only the connection state can tell the cases apart. In a Modbus TCP
// frame seven header bytes and the function byte come first, which puts the exception code at
// index 8; a shorter response falls through to "bad response".
std::string WriteFailure(const std::optional<Modbus::TraceFrame>& trace, bool connected) {
  if (!trace) return connected ? "send failed" : "not connected";
  if (trace->isCancelled) return "cancelled";
  if (trace->isTimeout) return "timeout";
  if (trace->isCrcError) return "crc error";
  if (trace->isException && trace->response.size() > 8) {
    return "exception " + ExceptionCodeText(trace->response[8]);
  }
  return "bad response";
}

}  // namespace

// Everything the gateway keeps for one polled structure. The link's callbacks hold a raw pointer
// to it, so it must stay at its address and live until StopPoll has removed its job; shared
// ownership lets the writer and the statistics keep using one that a reload has just taken out of
// polls_.
struct Gateway::Poll {
  Modbus::ModbusStructure given;      // as the file has it, to tell a changed one at a reload
  Modbus::ModbusStructure structure;  // as polled: an id of the gateway's own, the store's details
  std::string level;
  ConnectionSettings settings;
  std::shared_ptr<PollLink> link;
  std::unique_ptr<BlockReader> blocks;  // on the link's own connection
  // Each result's detail in structure: a cycle's results come in the order of its details.
  std::vector<const Modbus::ModbusDetail*> detailOf;

  // The first connect failed: Retry tries again at retryAt, the wait doubling.
  bool neverOpened = false;
  std::chrono::steady_clock::time_point retryAt{};
  // The next wait, not the last one: Retry doubles it after each failed attempt, up to the
  // configured limit.
  std::chrono::seconds backoff{1};

  std::mutex statsMutex;  // guards the counters below
  // These three count for as long as this Poll exists, and a changed structure starts again at
  // zero because it gets a new Poll. The latencies, in contrast, are emptied by each PublishStats.
  uint64_t requests = 0;
  uint64_t failures = 0;
  uint64_t reconnects = 0;
  std::vector<int64_t> latenciesUs;  // of this window
};

// Sets up the callbacks that each link receives, then the writer thread and the subscriptions. No
// polling begins here; that waits for Apply. Set messages are queued for the writer thread, while
// cycles run on the shared poll workers and reach the broker through the feed.
Gateway::Gateway(mqtt::Client& client, GatewayConfig config)
    : client_(client),
      config_(std::move(config)),
      store_(std::filesystem::path()),
      feed_(store_, client_),
      // A plant's devices share a few threads: each of its own would wake once per cycle.
      links_({}, {}, std::make_shared<PollWorkers>()) {
  links_.prepare = [this](PollLink& link) {
    // This callback belongs to the connection, which polls and writes share. The thread-local
    // pointer is set only while CarryOut writes, so a trace from a polling thread finds null and
    // is ignored.
    link.ownConnection().traceCallback = [](const Modbus::TraceFrame& frame) {
      if (tlLastTrace != nullptr) *tlLastTrace = frame;
    };
    // The pointer is only compared with the links held in polls_, not dereferenced, to find the
    // structures that use this link.
    const PollLink* self = &link;
    const std::string key = link.key();
    link.logCallback = [this, self, key](const std::string& line) {
      if (config_.log) config_.log("[" + key + "] " + line);
      // Reconnects are recognised by the wording of the log line, in either language. If the
      // link's message changes, this test must change with it or the counter stands still.
      if (!line.starts_with("Reconnected") && !line.starts_with("Wieder verbunden")) return;
      // Because this callback takes mutex_, a link must not be opened or stopped while mutex_ is
      // held. The order is mutex_ first, then statsMutex.
      std::lock_guard lock(mutex_);
      for (const auto& [level, poll] : polls_) {
        if (poll->link.get() != self) continue;
        std::lock_guard statsLock(poll->statsMutex);
        ++poll->reconnects;
      }
    };
  };
  writer_ = std::thread(&Gateway::WriterLoop, this);
  client_.Subscribe(config_.feed.base + "/+/+/set", 1);
  // The broker replays the configs an earlier run left retained; those of structures or details
  // that are gone since are removed (see OnMessage).
  if (config_.discovery) client_.Subscribe(DiscoveryFilter(), 1);
}

// Matches the discovery configs of this node alone: for node "plant" the filter is
// "homeassistant/+/plant/+/config", so entities of other nodes are not touched.
std::string Gateway::DiscoveryFilter() const {
  return "homeassistant/+/" + config_.node + "/+/config";
}

// Stop joins the writer; destroying a std::thread that is still joinable would end the process.
Gateway::~Gateway() {
  Stop();
}

size_t Gateway::PollCount() const {
  std::lock_guard lock(mutex_);
  return polls_.size();
}

// Brings the running polls in line with a new set of structures. Unchanged ones go on undisturbed,
// missing or changed ones are stopped, and new or changed ones are started, in that order, so that
// a changed structure's old poll is gone before its successor uses the same topic. Calls must not
// overlap, because the lock is released between comparing with polls_ and adding to it.
void Gateway::Apply(const std::vector<Modbus::ModbusStructure>& given) {
  std::map<std::string, Modbus::ModbusStructure> wanted;
  for (const Modbus::ModbusStructure& s : given) {
    // Nothing to poll. If the structure had details before, leaving it out of wanted also stops
    // its running poll.
    if (s.details.empty()) continue;
    // Two structures of one topic level would publish over each other: the first one wins.
    if (!wanted.emplace(mqtt::TopicLevel(s.name), s).second && config_.log) {
      config_.log(Tr("structure skipped, its topic is taken: ",
                     "Struktur übergangen, ihr Topic ist vergeben: ") +
                  s.name);
    }
  }
  std::vector<std::shared_ptr<Poll>> gone;
  {
    std::lock_guard lock(mutex_);
    for (auto it = polls_.begin(); it != polls_.end();) {
      const auto w = wanted.find(it->first);
      // Compared with given, since structure carries the gateway's own id and would not match.
      // What is left in wanted after this loop is exactly what has to be started.
      if (w != wanted.end() && w->second == it->second->given) {
        wanted.erase(w);
        ++it;
        continue;
      }
      // The shared pointer keeps the Poll alive while it is stopped below, outside the lock.
      gone.push_back(it->second);
      it = polls_.erase(it);
    }
  }
  for (const std::shared_ptr<Poll>& poll : gone) {
    StopPoll(*poll);
    if (config_.log) config_.log(Tr("stopped: ", "beendet: ") + poll->structure.name);
  }
  links_.Prune();
  std::vector<Modbus::ModbusStructure> all;
  {
    std::lock_guard lock(mutex_);
    // ReplaceAll below receives the full list, so the polls that keep running must be in it too.
    for (const auto& [level, poll] : polls_) all.push_back(poll->structure);
  }
  // Ids of the gateway's own: the feed files each structure under its id, and files may repeat
  // ids or leave them out.
  std::vector<std::shared_ptr<Poll>> added;
  for (const auto& [level, s] : wanted) {
    auto poll = std::make_shared<Poll>();
    poll->given = s;
    poll->structure = s;
    // A changed structure also gets a fresh id, so its feed and latched meta entries are not mixed
    // up with those of its predecessor.
    poll->structure.id = nextId_++;
    poll->level = level;
    all.push_back(poll->structure);
    added.push_back(poll);
  }
  store_.ReplaceAll(all);
  for (const std::shared_ptr<Poll>& poll : added) {
    // The store's copy: its detail ids are unique, as the feed's meta compares them.
    if (auto copy = store_.CopyStructure(poll->structure.id)) poll->structure = *copy;
    const std::string& level = poll->level;
    {
      std::lock_guard lock(mutex_);
      polls_[level] = poll;
    }
    StartPoll(poll);
  }
  UpdateDiscovery();
}

// Acquires the link, prepares the block reader and the feed, and adds the job last, because its
// callbacks use all of these as soon as the first cycle runs. Must be called without mutex_.
void Gateway::StartPoll(const std::shared_ptr<Poll>& shared) {
  Poll& poll = *shared;
  const Modbus::ModbusStructure& s = poll.structure;
  poll.settings = StructureConnection(s);
  // The settings have to be complete before Acquire, which is given them to supply the link.
  ApplyCommunicationSettings(config_.settings, poll.settings);
  poll.link = links_.Acquire(poll.settings);
  const auto log = config_.log;
  // A device that is off does not stop the start: the job is added all the same, and Retry makes
  // the next attempt after one second.
  if (!poll.link->Open()) {
    if (log) {
      log("[" + s.name + "] " +
          Tr("no connection yet, retrying", "noch keine Verbindung, neuer Versuch"));
    }
    poll.neverOpened = true;
    poll.retryAt = std::chrono::steady_clock::now() + poll.backoff;
  }
  poll.blocks = std::make_unique<BlockReader>(poll.link->ownConnection(), s.unitId, s.details,
                                              s.maxGap, s.maxBlock);
  feed_.Begin(config_.feed, s.id);

  Poll* p = &poll;
  PollLink::Job job;
  job.structureId = s.id;
  job.details = s.details;
  job.unitId = s.unitId;
  job.maxGap = s.maxGap;
  job.maxBlock = s.maxBlock;
  // Every structure on one grid: those of one interval are due together and read one after
  // another by one of the links' threads.
  job.origin = origin_;
  // The gateway's interval wins over the structure's own. With 500 configured the result is 500;
  // with 0 configured and 2000 in the structure it is 2000; with neither it is 1000 ms.
  job.intervalMs = config_.intervalMs > 0 ? config_.intervalMs
                   : s.pollIntervalMs > 0 ? s.pollIntervalMs
                                          : 1000;
  job.read = [p](ModbusConnection&, const Modbus::ModbusDetail& detail,
                 std::vector<uint16_t>& regs) {
    // Only details that start a request are counted and timed. The others are served from a block
    // already read, and counting them would inflate the request number and pull the latency down.
    const bool request = p->blocks->StartsRequest(detail);
    const auto start = std::chrono::steady_clock::now();
    const bool ok = p->blocks->Read(detail, regs);
    if (!request) return ok;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    std::lock_guard lock(p->statsMutex);
    ++p->requests;
    if (!ok) ++p->failures;
    // Failed requests leave no latency, so timeouts show in failures and not in the mean. Once the
    // window is full, further samples are dropped while the requests go on being counted.
    if (ok && p->latenciesUs.size() < kMaxLatencySamples) p->latenciesUs.push_back(us);
    return ok;
  };
  job.startsRequest = [p](const Modbus::ModbusDetail& detail) {
    return p->blocks->StartsRequest(detail);
  };
  // Nothing the gateway publishes shows the display texts.
  job.texts = false;
  // These pointers lead into structure.details, which must not be changed or reallocated while the
  // job exists.
  p->detailOf.clear();
  for (const Modbus::ModbusDetail& d : p->structure.details) p->detailOf.push_back(&d);
  job.sink = [this, p](const std::vector<Modbus::PollingResult>& results) {
    PolledCycle cycle;
    cycle.structureId = p->structure.id;
    cycle.structure = &p->structure;
    cycle.results = &results;
    cycle.details = p->detailOf;
    // Makes the pointers match the results in number. Three results out of five details keep the
    // first three pointers; surplus results would get null.
    cycle.details.resize(results.size());
    feed_.OnCycle(cycle);
  };
  if (!poll.link->Add(std::move(job)) && log) {
    log("[" + s.name + "] " +
        Tr("the poll thread could not start", "der Poll-Thread konnte nicht starten"));
  }
  if (log) {
    log(Tr("polling: ", "pollt: ") + s.name + " (" + poll.link->key() + ", " +
        std::to_string(s.details.size()) + Tr(" details)", " Details)"));
  }
}

// Removes the job before ending the feed, so that polling for this id is withdrawn first.
// Unlatching the meta entry keeps the client from sending it again at a later connect. The link is
// null when StartPoll has not yet acquired one.
void Gateway::StopPoll(Poll& poll) {
  if (poll.link) poll.link->Remove(poll.structure.id);
  feed_.End(poll.structure.id);
  client_.Unlatch("meta/" + std::to_string(poll.structure.id));
}

// Tries again to open links whose first connect failed, and must be called repeatedly for that.
// Due polls are collected under the lock but opened outside it, since an attempt can take long and
// the link's log callback takes mutex_.
void Gateway::Retry() {
  const auto now = std::chrono::steady_clock::now();
  std::vector<std::shared_ptr<Poll>> due;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [level, poll] : polls_) {
      if (poll->neverOpened && now >= poll->retryAt) due.push_back(poll);
    }
  }
  // At least one second: a limit of 0 would bring the wait down to zero and make an attempt at
  // every call.
  const auto limit = std::chrono::seconds(std::max(1, config_.settings.reconnect_max_s));
  for (const std::shared_ptr<Poll>& poll : due) {
    // The link may have been connected in the meantime, in which case there is nothing left to
    // open.
    if (poll->link->ownConnection().IsConnected() || poll->link->Open()) {
      poll->neverOpened = false;
      if (config_.log) {
        config_.log("[" + poll->structure.name + "] " + Tr("connected", "verbunden"));
      }
      continue;
    }
    poll->backoff = std::min(poll->backoff * 2, limit);
    // Takes the time anew, so the wait counts from the end of the attempt. With a limit of 5 s,
    // the waits are 1, 2, 4, 5, 5 seconds.
    poll->retryAt = std::chrono::steady_clock::now() + poll->backoff;
  }
}

// Stops the writer first, so that no write is under way when the polls are taken down. A second
// call finds no joinable thread and an empty map, which is why the destructor can call it again.
// Retained discovery configs stay at the broker.
void Gateway::Stop() {
  {
    std::lock_guard lock(queueMutex_);
    // Set under the mutex, so that the writer cannot miss the notification between testing its
    // condition and going to sleep.
    stopping_ = true;
  }
  queueCv_.notify_all();
  if (writer_.joinable()) writer_.join();
  std::map<std::string, std::shared_ptr<Poll>> polls;
  {
    std::lock_guard lock(mutex_);
    // Empties polls_ under the lock and stops the polls outside it, because a link's log callback
    // may be waiting for mutex_.
    polls.swap(polls_);
  }
  for (auto& [level, poll] : polls) StopPoll(*poll);
  links_.Prune();
}

// Sorts incoming messages into replayed discovery configs and set messages. Writes are only queued
// here, so a device that times out does not hold up the thread that delivers the messages.
void Gateway::OnMessage(const mqtt::Message& message) {
  if (message.topic.starts_with("homeassistant/") && message.topic.ends_with("/config")) {
    // Only what the broker holds: a live config is this run's own.
    if (!message.retain || message.payload.empty()) return;
    {
      std::lock_guard lock(discoveryMutex_);
      // Until the first UpdateDiscovery it is not known which configs are wanted, so the topics
      // are only noted and judged there.
      if (!discoveryKnown_) {
        retainedSeen_.insert(message.topic);
        return;
      }
      if (discoveryTopics_.count(message.topic)) return;
    }
    // An empty retained message deletes the config at the broker. Should it come back through the
    // subscription, the test for an empty payload above ends it.
    client_.Publish({message.topic, "", 1, true});
    return;
  }
  if (!message.topic.ends_with("/set")) return;
  // A retained write would be carried out again at every start and reconnect of the gateway.
  if (message.retain) {
    if (message.payload.empty()) return;  // someone clearing the retained message
    client_.Publish({message.topic + "/result",
                     SetResultJson(false, Tr("a retained set message is not carried out",
                                             "eine gehaltene set-Nachricht wird nicht ausgeführt")),
                     1, false});
    return;
  }
  {
    std::lock_guard lock(queueMutex_);
    // A flood of set messages must not grow without end while a device times out.
    if (queue_.size() >= 1000) return;
    // Room for 1000 waiting messages: one that arrives when the queue is full is dropped without a
    // result message.
    queue_.push_back(message);
  }
  queueCv_.notify_one();
}

// Carries out the queued writes one at a time, in the order they arrived. The lock is released
// before Write, so new messages can be queued during a slow transaction.
void Gateway::WriterLoop() {
  for (;;) {
    mqtt::Message message;
    {
      std::unique_lock lock(queueMutex_);
      queueCv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Stopping comes before the queue: writes still waiting are discarded, not carried out.
      if (stopping_) return;
      message = std::move(queue_.front());
      queue_.pop_front();
    }
    Write(message);
  }
}

void Gateway::Write(const mqtt::Message& message) {
  // base/S/D/set: the two levels between the base and "set".
  const std::string prefix = config_.feed.base + "/";
  if (!message.topic.starts_with(prefix)) return;
  // The 4 is the length of "/set", which OnMessage has already checked for. With base "plant",
  // "plant/pump/speed/set" has 20 characters, and 20 - 6 - 4 leaves the ten of "pump/speed".
  const std::string middle =
      message.topic.substr(prefix.size(), message.topic.size() - prefix.size() - 4);
  const size_t slash = middle.find('/');
  // Exactly one slash may remain. A topic with fewer or more levels is dropped without a result
  // message.
  if (slash == std::string::npos || middle.find('/', slash + 1) != std::string::npos) return;
  std::string error;
  const bool ok =
      CarryOut(middle.substr(0, slash), middle.substr(slash + 1), message.payload, error);
  if (config_.log) {
    config_.log("MQTT set " + middle + ": " + (ok ? std::string("ok") : error));
  }
  // Not retained: the result answers this one request and should not greet later subscribers.
  client_.Publish({message.topic + "/result", SetResultJson(ok, error), 1, false});
}

// Checks permission, target and value in turn and sends only when all of them hold; each refusal
// returns false with error set. The local shared pointer keeps the Poll, and with it the detail
// found inside it, alive if a reload removes the structure during the write.
bool Gateway::CarryOut(const std::string& structureLevel, const std::string& detailLevel,
                       const std::string& payload, std::string& error) {
  if (!config_.writes) {
    error = Tr("writes from MQTT are off", "Schreiben über MQTT ist aus");
    return false;
  }
  std::shared_ptr<Poll> poll;
  {
    std::lock_guard lock(mutex_);
    const auto it = polls_.find(structureLevel);
    if (it != polls_.end()) poll = it->second;
  }
  const Modbus::ModbusDetail* detail = nullptr;
  if (poll) {
    for (const Modbus::ModbusDetail& d : poll->structure.details) {
      // The topic carries the name in its topic-level form, so names are compared in that form. If
      // two details share a level, the first one is written.
      if (mqtt::TopicLevel(d.name) == detailLevel) {
        detail = &d;
        break;
      }
    }
  }
  if (detail == nullptr) {
    error = Tr("no such detail", "kein solches Detail");
    return false;
  }
  // A second consent besides the gateway-wide switch: each detail must be marked writable itself.
  if (!detail->mqttWritable) {
    error =
        Tr("the detail is not writable from MQTT", "das Detail ist über MQTT nicht beschreibbar");
    return false;
  }
  const std::optional<Modbus::FunctionCode> function = TypedWriteFunction(*detail, false);
  if (!function) {
    error = Tr("discrete inputs and input registers (FC 2, FC 4) cannot be written",
               "Eingänge und Eingangsregister (FC 2, FC 4) lassen sich nicht schreiben");
    return false;
  }
  std::string value;
  std::vector<uint16_t> registers;
  if (!SetPayloadValue(payload, value, error) || !EncodeValue(value, *detail, registers, error)) {
    return false;
  }
  std::optional<Modbus::TraceFrame> last;
  tlLastTrace = &last;
  // Between the link's reads: the connection takes one transaction at a time.
  ModbusConnection& connection = poll->link->ownConnection();
  const bool ok =
      connection.Write(*function, poll->structure.unitId, detail->registerAddress, registers);
  // Must be cleared before returning, because it points to a local variable that the trace
  // callback would otherwise write to later.
  tlLastTrace = nullptr;
  if (!ok) error = WriteFailure(last, connection.IsConnected());
  return ok;
}

// Works out the configs wanted now, removes those that are no longer wanted and publishes the
// rest. With discovery off the wanted set is empty, so nothing is published as new.
void Gateway::UpdateDiscovery() {
  std::map<std::string, std::string> configs;
  if (config_.discovery) {
    DiscoveryContext context;
    context.base = config_.feed.base;
    context.node = config_.node;
    context.writes = config_.writes;
    context.perValue = config_.feed.perValueTopics;
    std::lock_guard lock(mutex_);
    for (const auto& [level, poll] : polls_) {
      for (DiscoveryConfig& c : DiscoveryConfigs(context, poll->structure)) {
        configs.emplace(std::move(c.topic), std::move(c.payload));
      }
    }
  }
  // A set, so a topic found both among the earlier topics and among the retained ones is removed
  // once.
  std::set<std::string> gone;
  {
    std::lock_guard lock(discoveryMutex_);
    for (const std::string& topic : discoveryTopics_) {
      if (!configs.count(topic)) gone.insert(topic);
    }
    // Runs at the first call only: it settles the topics OnMessage has collected so far, and from
    // then on OnMessage decides for itself.
    if (!discoveryKnown_) {
      for (const std::string& topic : retainedSeen_) {
        if (!configs.count(topic)) gone.insert(topic);
      }
      retainedSeen_.clear();
      discoveryKnown_ = true;
    }
    discoveryTopics_.clear();
    for (const auto& [topic, payload] : configs) discoveryTopics_.insert(topic);
  }
  for (const std::string& topic : gone) {
    // Unlatched before the empty message goes out; otherwise the next connect would publish the
    // old config again and bring the entity back.
    client_.Unlatch("ha:" + topic);
    client_.Publish({topic, "", 1, true});  // an empty retained config removes the entity
  }
  for (auto& [topic, payload] : configs) {
    // Latched: a broker that lost its retained messages gets them again at the next connect.
    client_.PublishLatched("ha:" + topic, {topic, std::move(payload), 1, true});
  }
}

// Publishes counters and latencies for each structure along with the client's buffer figures.
// Calling it also closes the latency window, so the interval between calls sets how long a window
// is.
void Gateway::PublishStats() {
  std::string out = "{\"ts\":";
  AppendJsonString(out, IsoUtcMillis(platform::SystemMillis()));
  out += ",\"structures\":{";
  bool first = true;
  std::vector<std::shared_ptr<Poll>> polls;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [level, poll] : polls_) polls.push_back(poll);
  }
  for (const std::shared_ptr<Poll>& poll : polls) {
    std::vector<int64_t> latencies;
    uint64_t requests = 0, failures = 0, reconnects = 0;
    {
      std::lock_guard lock(poll->statsMutex);
      // Swapping takes the samples and leaves an empty window in one short step, so the poll
      // threads are not held up by the calculation below.
      latencies.swap(poll->latenciesUs);
      requests = poll->requests;
      failures = poll->failures;
      reconnects = poll->reconnects;
    }
    if (!first) out += ',';
    first = false;
    AppendJsonString(out, poll->structure.name);
    out += ":{\"requests\":" + std::to_string(requests) +
           ",\"failures\":" + std::to_string(failures) +
           ",\"reconnects\":" + std::to_string(reconnects) + ",\"latencyMeanMs\":";
    // Without a successful request in this window there is no mean or percentile, so both are null
    // rather than a misleading 0.
    if (latencies.empty()) {
      out += "null,\"latencyP99Ms\":null}";
      continue;
    }
    double sum = 0;
    for (const int64_t us : latencies) sum += static_cast<double>(us);
    // The nearest-rank 99th percentile.
    const size_t rank = (latencies.size() * 99 + 99) / 100 - 1;
    // Puts the wanted sample in its place without sorting the rest. 100 samples give rank 98, the
    // 99th smallest; ten give rank 9, the largest; a single one gives rank 0.
    std::nth_element(latencies.begin(), latencies.begin() + static_cast<long>(rank),
                     latencies.end());
    // Samples are in microseconds and the output in milliseconds: 1500 and 2500 give 4000 / 2 /
    // 1000 = 2.
    AppendShortest(out, sum / static_cast<double>(latencies.size()) / 1000.0);
    out += ",\"latencyP99Ms\":";
    AppendShortest(out, static_cast<double>(latencies[rank]) / 1000.0);
    out += '}';
  }
  out += "},\"buffered\":" + std::to_string(client_.Buffered()) +
         ",\"dropped\":" + std::to_string(client_.Dropped()) + "}";
  // Retained, so that a subscriber who joins later sees the last figures at once.
  client_.Publish({config_.feed.base + "/stats", std::move(out), 1, true});
}
