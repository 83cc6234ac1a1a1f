// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/mqtt_client.hpp"
#include "model/modbus_structure.hpp"
#include "monitoring/alarm_manager.hpp"
#include "monitoring/poll_engine.hpp"
#include "monitoring/structure_poll.hpp"
#include "wiring/cycle_json.hpp"

class StructureStore;

// What the MQTT bridge publishes for one polled structure, under base = prefix/client id:
//   base/S/meta          retained, QoS 1: the details (name, unit, type, address, FC, limits),
//                        at the start, after every connect and when the structure changes
//   base/S/data          each cycle's object (cycle_json.hpp), at the configured QoS
//   base/S/D             the plain value, retained, on change and at least every 60 s
//   base/S/availability  retained, QoS 1: "offline" when a whole cycle failed, else "online"
//   base/alarm           each alarm event as JSON, QoS 1
// S and D are the structure's and detail's names as topic levels (mqtt::TopicLevel).
struct MqttFeedConfig {
  std::string base;  // already a valid topic ("modbus/Tessivo-host-1a2b")
  int qos = 0;
  bool perValueTopics = true;
};

class MqttFeed {
 public:
  using Now = std::function<int64_t()>;  // milliseconds since 1970-01-01 UTC
  MqttFeed(const StructureStore& store, mqtt::Client& client, Now now = {});

  // UI thread, when a structure's poll starts with the bridge: publishes its meta data. The
  // first call after End sets the configuration; later ones add their structure to it (one
  // already there starts afresh).
  void Begin(MqttFeedConfig config, int32_t structureId);
  // UI thread, when one structure's poll stops: its availability goes "offline".
  void End(int32_t structureId);
  // When the bridge stops: every structure's availability goes "offline".
  void End();
  bool Active() const;
  size_t StructureCount() const;

  // A structure poll cycle (poll thread): data, per-value topics, availability. The structure
  // and the details come with the cycle, as the poll copied them from the store for it; a
  // cycle of a structure the feed does not publish is passed over.
  void OnCycle(const PolledCycle& cycle);
  // An alarm event, filed under the published structure that has its detail; runs under the
  // alarm manager's lock, so it only formats and enqueues.
  void OnAlarm(const Modbus::AlarmEvent& event);

 private:
  struct Sent {
    std::string name;  // the detail's name the topic was made from
    std::string topic;
    std::string text;
    int64_t atMs = 0;
  };
  struct Fed {
    Modbus::ModbusStructure structure;  // as last seen in the store or a cycle
    std::string meta;
    std::string availability;
    uint64_t seq = 0;
    std::vector<Sent> values;  // per result position of the cycle
    std::string topic;         // base/S, the values' topics below it
    std::string topicOf;       // the structure name topic was made from
    Cycle cycle;               // the last data message's, reused
  };
  // The "offline" message of a structure that has said it is online; mutex_ held.
  void Offline(const Fed& fed, std::vector<mqtt::Message>& out) const;

  const StructureStore& store_;
  mqtt::Client& client_;
  Now now_;

  mutable std::mutex mutex_;  // guards the members below
  bool active_ = false;
  MqttFeedConfig config_;
  std::map<int32_t, Fed> fed_;  // by structure id
};

// The meta message: {"structure":"S","details":[{"name":..,"unit":..,"dataType":"FLOAT32",
// "arraySize":1,"address":0,"functionCode":3,"scale":1,"offset":0,"warnLow":0,"warnHigh":80,
// "alarmLow":0,"alarmHigh":100}, ...]}
std::string MqttMetaJson(const Modbus::ModbusStructure& structure);
// {"ts":"...","structure":"S","detail":"Temp","type":"alarm"|"warning"|"change","message":".."}
std::string MqttAlarmJson(const Modbus::AlarmEvent& event, const std::string& structure);
