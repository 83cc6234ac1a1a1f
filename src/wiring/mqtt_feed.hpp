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

  // UI thread, when the bridge starts for a structure; publishes its meta data.
  void Begin(MqttFeedConfig config, int32_t structureId);
  // UI thread, when it stops: the structure's availability goes "offline".
  void End();
  bool Active() const;

  // A structure poll cycle (poll thread): data, per-value topics, availability. The structure
  // and the details come with the cycle, as the poll copied them from the store for it.
  void OnCycle(const PolledCycle& cycle);
  // An alarm event; runs under the alarm manager's lock, so it only formats and enqueues.
  void OnAlarm(const Modbus::AlarmEvent& event);

 private:
  const StructureStore& store_;
  mqtt::Client& client_;
  Now now_;

  mutable std::mutex mutex_;  // guards the members below
  bool active_ = false;
  MqttFeedConfig config_;
  int32_t structureId_ = 0;
  Modbus::ModbusStructure structure_;  // as last seen in the store or a cycle
  std::string meta_;
  std::string availability_;
  uint64_t seq_ = 0;
  struct Sent {
    std::string name;  // the detail's name the topic was made from
    std::string topic;
    std::string text;
    int64_t atMs = 0;
  };
  std::vector<Sent> values_;  // per result position of the cycle
  std::string base_;          // the structure's topic the values were sent under
};

// The meta message: {"structure":"S","details":[{"name":..,"unit":..,"dataType":"FLOAT32",
// "arraySize":1,"address":0,"functionCode":3,"scale":1,"offset":0,"warnLow":0,"warnHigh":80,
// "alarmLow":0,"alarmHigh":100}, ...]}
std::string MqttMetaJson(const Modbus::ModbusStructure& structure);
// {"ts":"...","structure":"S","detail":"Temp","type":"alarm"|"warning"|"change","message":".."}
std::string MqttAlarmJson(const Modbus::AlarmEvent& event, const std::string& structure);
