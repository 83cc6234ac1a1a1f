// SPDX-License-Identifier: GPL-3.0-or-later
#include "wiring/mqtt_feed.hpp"

#include <optional>
#include <utility>

#include "bridge/mqtt_topics.hpp"
#include "model/structure_store.hpp"
#include "platform/clock.hpp"
#include "text/json_escape.hpp"
#include "text/numbers.hpp"
#include "text/utc_time.hpp"
#include "wiring/cycle_json.hpp"

namespace {

// Turns poll cycles and alarm events into MQTT messages. Begin files a structure under its id and
// latches its meta data, OnCycle builds the data, value and availability messages from that entry,
// and the two End methods remove entries and report them "offline". Entries, configuration and the
// active flag are shared under one mutex; messages are prepared while it is held and handed to the
// client after it is released. Begin has to come first, as cycles and alarms are dropped while the
// feed is inactive.
constexpr int64_t kValueRepeatMs = 60'000;

// Writes the comma first, so it can only follow a member already in the object. The name goes in
// unescaped and must therefore need no JSON escaping.
void Member(std::string& out, const char* name, double value) {
  out += ",\"";
  out += name;
  out += "\":";
  AppendShortest(out, value);
}

}  // namespace

// Keeps the details in the structure's order, which the bridge test relies on. OnCycle also
// compares this text with the last one to decide whether new meta data is due.
std::string MqttMetaJson(const Modbus::ModbusStructure& structure) {
  std::string out = "{\"structure\":";
  AppendJsonString(out, structure.name);
  out += ",\"details\":[";
  for (size_t i = 0; i < structure.details.size(); ++i) {
    const Modbus::ModbusDetail& d = structure.details[i];
    if (i) out += ',';
    out += "{\"name\":";
    AppendJsonString(out, d.name);
    out += ",\"unit\":";
    AppendJsonString(out, d.unit);
    out += ",\"dataType\":";
    AppendJsonString(out, DataTypeName(d.dataType));
    out += ",\"arraySize\":" + std::to_string(d.arraySize);
    out += ",\"address\":" + std::to_string(d.registerAddress);
    out += ",\"functionCode\":" + std::to_string(d.functionCode);
    Member(out, "scale", d.scale);
    Member(out, "offset", d.offset);
    Member(out, "warnLow", d.warnLow);
    Member(out, "warnHigh", d.warnHigh);
    Member(out, "alarmLow", d.alarmLow);
    Member(out, "alarmHigh", d.alarmHigh);
    out += '}';
  }
  out += "]}";
  return out;
}

std::string MqttAlarmJson(const Modbus::AlarmEvent& event, const std::string& structure) {
  std::string out = "{\"ts\":";
  AppendJsonString(out, IsoUtcMillis(event.timestamp));
  out += ",\"structure\":";
  AppendJsonString(out, structure);
  out += ",\"detail\":";
  AppendJsonString(out, event.detailName);
  out += ",\"type\":";
  AppendJsonString(out, AlarmKindName(event.type));
  out += ",\"message\":";
  AppendJsonString(out, event.message);
  out += '}';
  return out;
}

MqttFeed::MqttFeed(const StructureStore& store, mqtt::Client& client, Now now)
    : store_(store), client_(client), now_(std::move(now)) {
  // Calling an empty std::function throws, so the system clock takes its place here once instead
  // of being checked for in every cycle.
  if (!now_) now_ = platform::SystemMillis;
}

void MqttFeed::Begin(MqttFeedConfig config, int32_t structureId) {
  // The store is read before the mutex is taken. An unknown id still gets an entry, with an empty
  // structure, but no meta message.
  std::optional<Modbus::ModbusStructure> structure = store_.CopyStructure(structureId);
  std::string meta = structure ? MqttMetaJson(*structure) : std::string();
  std::string topic;
  {
    std::lock_guard lock(mutex_);
    if (!active_) {
      config_ = std::move(config);
      fed_.clear();
    }
    active_ = true;
    Fed& fed = fed_[structureId];
    // The reset also takes seq back to 0, so the next cycle is number 1, and empties topic and
    // availability, which makes that cycle build the topic and announce the availability again.
    fed = Fed();
    fed.structure = structure.value_or(Modbus::ModbusStructure());
    fed.meta = meta;
    topic = config_.base + "/" + mqtt::TopicLevel(fed.structure.name) + "/meta";
  }
  if (structure) {
    // The key must stay the same as metaKey in OnCycle, so that changed meta data is latched under
    // the key used here.
    client_.PublishLatched("meta/" + std::to_string(structureId),
                           {topic, std::move(meta), 1, true});
  }
}

void MqttFeed::Offline(const Fed& fed, std::vector<mqtt::Message>& out) const {
  // Empty until the first cycle has been handled: a structure that has not reported yet gets no
  // "offline" message.
  if (fed.availability.empty()) return;
  out.push_back({config_.base + "/" + mqtt::TopicLevel(fed.structure.name) + "/availability",
                 "offline", 1, true});
}

// Leaves active_ set even when the last entry goes. StopMqttBridgeFor recognizes by an active feed
// with a count of 0 that the client can be stopped.
void MqttFeed::End(int32_t structureId) {
  std::vector<mqtt::Message> out;
  {
    std::lock_guard lock(mutex_);
    const auto found = fed_.find(structureId);
    if (!active_ || found == fed_.end()) return;
    Offline(found->second, out);
    fed_.erase(found);
  }
  for (mqtt::Message& message : out) client_.Publish(std::move(message));
}

void MqttFeed::End() {
  std::vector<mqtt::Message> out;
  {
    std::lock_guard lock(mutex_);
    if (!active_) return;
    // With the flag cleared, the next Begin takes over its own configuration instead of keeping
    // the old one.
    active_ = false;
    for (const auto& [id, fed] : fed_) Offline(fed, out);
    fed_.clear();
  }
  for (mqtt::Message& message : out) client_.Publish(std::move(message));
}

bool MqttFeed::Active() const {
  std::lock_guard lock(mutex_);
  return active_;
}

size_t MqttFeed::StructureCount() const {
  std::lock_guard lock(mutex_);
  return fed_.size();
}

void MqttFeed::OnCycle(const PolledCycle& polled) {
  const std::vector<Modbus::PollingResult>& results = *polled.results;
  const int64_t now = now_();

  std::vector<mqtt::Message> out;
  bool metaChanged = false;
  {
    std::lock_guard lock(mutex_);
    const auto found = fed_.find(polled.structureId);
    if (!active_ || found == fed_.end()) return;
    Fed& fed = found->second;
    // A cycle of a structure gone from the store is filed under the structure as last seen.
    const bool own = polled.structure != nullptr;
    // Any difference replaces the kept structure, but the meta data goes out again only if its
    // JSON text differs, as a change may lie in a field that text leaves out.
    if (own && *polled.structure != fed.structure) {
      fed.structure = *polled.structure;
      std::string meta = MqttMetaJson(fed.structure);
      metaChanged = meta != fed.meta;
      fed.meta = std::move(meta);
    }
    // True in the first cycle after Begin, when topic is still empty, and after a rename.
    if (fed.topicOf != fed.structure.name || fed.topic.empty()) {
      fed.topicOf = fed.structure.name;
      fed.topic = config_.base + "/" + mqtt::TopicLevel(fed.structure.name);
      fed.values.clear();  // sent under the old topic
    }
    const std::string& base = fed.topic;
    if (metaChanged) out.push_back({base + "/meta", fed.meta, 1, true});

    const std::vector<const Modbus::ModbusDetail*> details =
        own ? std::vector<const Modbus::ModbusDetail*>() : DetailsOfResults(fed.structure, results);
    const std::vector<const Modbus::ModbusDetail*>& detailOf = own ? polled.details : details;
    // One cycle object per structure, filled afresh: its strings keep their storage.
    Cycle& cycle = fed.cycle;
    // The cycle's start, as tessivo-cli writes it: when its first read began.
    cycle.timestampMs =
        !results.empty() && results.front().timestampMs ? results.front().timestampMs : now;
    cycle.seq = ++fed.seq;
    cycle.structure = fed.structure.name;
    bool anyOk = false;
    Modbus::ModbusDetail missing;
    cycle.values.resize(results.size());
    for (size_t i = 0; i < results.size(); ++i) {
      const Modbus::PollingResult& result = results[i];
      // A result without a detail at its position still gets its place in the message, under its
      // own name and with a default detail.
      const Modbus::ModbusDetail* detail = i < detailOf.size() ? detailOf[i] : nullptr;
      if (detail == nullptr) {
        missing.name = result.detailName;
        detail = &missing;
      }
      const char* why = result.ok ? "" : result.notConnected ? "not connected" : "read error";
      SetCycleValue(cycle.values[i], *detail, result, result.registers, why);
      anyOk = anyOk || result.ok;
    }
    out.push_back({base + "/data", CycleJson(cycle), config_.qos, false});

    if (config_.perValueTopics) {
      // The entries match the results by position only, so a different count makes them useless:
      // all are emptied and every good value is sent again.
      if (fed.values.size() != cycle.values.size()) fed.values.assign(cycle.values.size(), {});
      for (size_t i = 0; i < cycle.values.size(); ++i) {
        const CycleValue& v = cycle.values[i];
        // A failed read leaves the retained topic at its last good value; the failure itself shows
        // in the data message.
        if (!v.ok) continue;
        Sent& sent = fed.values[i];
        if (sent.topic.empty() || sent.name != v.name) {
          sent = Sent{v.name, base + "/" + mqtt::TopicLevel(v.name), {}, 0};
        }
        std::string text = CycleValuePlain(v);
        // An unchanged value sent at 1,000,000 ms is skipped at 1,059,999 and sent again at
        // 1,060,000. An atMs of 0 marks a value not sent yet.
        if (sent.atMs != 0 && sent.text == text && now - sent.atMs < kValueRepeatMs) continue;
        sent.atMs = now;
        sent.text = text;
        out.push_back({sent.topic, std::move(text), config_.qos, true});
      }
    }

    // One good read is enough for "online", and a cycle without results counts as online too.
    const char* availability = anyOk || results.empty() ? "online" : "offline";
    if (fed.availability != availability) {
      fed.availability = availability;
      out.push_back({base + "/availability", fed.availability, 1, true});
    }
  }
  const std::string metaKey = "meta/" + std::to_string(polled.structureId);
  for (mqtt::Message& message : out) {
    // The meta message was pushed first, so clearing the flag after it leaves any later topic
    // ending in "/meta" to the ordinary path.
    if (metaChanged && message.topic.ends_with("/meta")) {
      client_.PublishLatched(metaKey, std::move(message));
      metaChanged = false;
      continue;
    }
    client_.Publish(std::move(message));
  }
}

void MqttFeed::OnAlarm(const Modbus::AlarmEvent& event) {
  std::string topic;
  std::string structure;
  {
    std::lock_guard lock(mutex_);
    if (!active_ || fed_.empty()) return;
    topic = config_.base + "/alarm";
    // Detail ids are unique over all structures.
    structure = fed_.begin()->second.structure.name;
    for (const auto& [id, fed] : fed_) {
      for (const Modbus::ModbusDetail& d : fed.structure.details) {
        if (d.id == event.detailId) structure = fed.structure.name;
      }
    }
  }
  client_.Publish({std::move(topic), MqttAlarmJson(event, structure), 1, false});
}
