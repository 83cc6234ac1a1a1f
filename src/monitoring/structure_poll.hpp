// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/connection_settings.hpp"
#include "model/modbus_structure.hpp"
#include "monitoring/poll_engine.hpp"
#include "monitoring/poll_link.hpp"

class AlarmManager;
class ModbusConnection;
class RecordingStore;
class StructureStore;

// The interval field of either tab: the decimal integer at its start as an unsigned 32-bit
// number of milliseconds (0 without digits), raised to 100 when below.
uint32_t PollIntervalFromText(std::string_view text);

// The structure poll's read operation: the request DetailReadFunction gives (1 coils, 2 discrete
// inputs, 4 input registers, anything else holding registers) for registerCountFor(detail) items. A
// bit read gives exactly one register holding the first bit. Returns what the request returned.
bool ReadDetail(ModbusConnection& connection, uint8_t unitId, const Modbus::ModbusDetail& detail,
                std::vector<uint16_t>& registers);

// The reconnect of a poll on connection: a lost link is closed and connected again with
// settings, the back-off up to settings.reconnectMaxS; log gets the loss and the recovery.
PollEngine::Reconnect ReconnectFor(ModbusConnection& connection, const ConnectionSettings& settings,
                                   std::function<void(const std::string&)> log);

// One delivered cycle as the structure poll's sink saw it: the copy of the structure it took
// from the store for this cycle (null when the store no longer has it) and each result's detail
// in that copy (null where the structure has no detail of that id).
struct PolledCycle {
  int32_t structureId = 0;
  const Modbus::ModbusStructure* structure = nullptr;
  const std::vector<Modbus::PollingResult>* results = nullptr;
  std::vector<const Modbus::ModbusDetail*> details;  // one per result
};

// Each result's detail in the structure, found through one map from detail id (the first detail
// with an id wins, as the store's own lookup has it); null where there is none.
std::vector<const Modbus::ModbusDetail*> DetailsOfResults(
    const Modbus::ModbusStructure& structure, const std::vector<Modbus::PollingResult>& results);

// What DoStartStructPoll did; the window shows the matching message box or swaps its buttons.
enum class StructPollStart {
  NoStructureWithDetails,  // notice "Please select a structure with details."
  ConnectionFailed,        // error "Connection to structure failed."
  ThreadNotStarted,        // the link could not create its thread; nothing runs
  Started,                 // also when it re-started a structure that was polling already
};

// The connection a structure's device is reached over: RTU on its serial line, or Modbus TCP
// (RTU framing over TCP when it says rtuOverTcp) to its address, as a master.
ConnectionSettings StructureConnection(const Modbus::ModbusStructure& structure);

// Said when a structure's poll joins a link that runs with settings other than the structure's
// (LinkSettingsDifference): which structure, on which port or endpoint, and whose settings
// hold - the poll's that opened it first, or the connection panel's.
std::string SharedLinkNotice(std::string_view structureName, const ConnectionSettings& connection,
                             bool panel, std::string_view difference);

// What a start of one structure's poll needs, taken from the store on the UI thread, so that
// the connect and the start can run on another thread.
struct StructPollPlan {
  Modbus::ModbusStructure structure;  // a copy of the structure, details included
  ConnectionSettings connection;
  uint32_t intervalMs = 100;  // the structure's own interval, else the interval field's
  uint64_t cycles = 0;        // above 0: the poll ends by itself after that many cycles
};

// Structure polling: any number of structures at once, each on the link of its endpoint
// (LinkRegistry: structures on one serial port or one TCP endpoint share its connection and
// its thread) at its own interval; the sink feeds the alarm manager and the recorder. The
// composition root owns one, next to the stores it refers to; it must outlive any poll it
// started (the window's shutdown calls StopStructPoll). applyCommunication fills in the
// Communication values of the settings at each start, on the UI thread, once the transport is
// set (the wiring passes ApplyCommunicationSettings).
class StructurePoll {
 public:
  using CommunicationFiller = std::function<void(ConnectionSettings&)>;
  StructurePoll(StructureStore& store, LinkRegistry& links, AlarmManager& alarms,
                RecordingStore& recorder, CommunicationFiller applyCommunication);
  ~StructurePoll();
  StructurePoll(const StructurePoll&) = delete;
  StructurePoll& operator=(const StructurePoll&) = delete;

  // Installed by the front end before the first start; the first three are called on a poll
  // thread (the log also on the UI thread, from Connect and Disconnect) and must only hand
  // their payload on, never wait for the front end.
  // Each cycle's full result list, failed reads included, with its structure's id.
  std::function<void(int32_t structureId, std::vector<Modbus::PollingResult>)> resultsCallback;
  // Each cycle with the structure copy made for it, before resultsCallback; it must only format
  // and enqueue (the MQTT feed).
  std::function<void(const PolledCycle&)> cycleCallback;
  // Each log line of the polling connections as "[Poll] " + line + "\r\n".
  std::function<void(std::string)> logCallback;
  // UI thread: after a structure's poll started, and after it stopped. The MQTT bridge starts
  // and stops with the polls through these.
  std::function<void(int32_t)> startedCallback;
  std::function<void(int32_t)> stoppedCallback;
  // A poll thread: a structure's poll ended by itself after its cycles.
  std::function<void(int32_t)> finishedCallback;

  // The Structures tab's Start, for the store's SelectedStructureId (PlanStructPoll) or any
  // structure (PlanFor): the plan on the UI thread (empty when there is no such structure with
  // details), then StartPlannedPoll on any one thread, since it may wait for a connect. The
  // start connects the structure's link unless it is connected, hands it the structure's
  // details with a block reader and the sink, and starts its thread when none runs. A link
  // that other polls opened with other line settings or time-outs keeps them: notice gets
  // SharedLinkNotice (also written to logCallback), else it is emptied. A structure alone on
  // its link that is started again with other settings gets a link opened afresh.
  std::optional<StructPollPlan> PlanStructPoll(std::string_view intervalText) const;
  std::optional<StructPollPlan> PlanFor(int32_t structureId, std::string_view intervalText) const;
  StructPollStart StartPlannedPoll(const StructPollPlan& plan, std::string* notice = nullptr);
  // Both steps at once, on one thread (tessivo-cli, tests), for the selected structure.
  StructPollStart DoStartStructPoll(std::string_view intervalText);

  // Stops one structure's poll; UI thread. Its cycle in flight is dropped; the last poll on a
  // link closes it, which wakes a read that waits for a silent device.
  void StopStructure(int32_t structureId);
  // Stops every poll (the window's shutdown).
  void StopStructPoll();
  bool IsPolling(int32_t structureId) const;
  std::vector<int32_t> PollingIds() const;

  // The sink bound to a structure id: each successful result whose detail still exists in that
  // structure goes to the alarm manager and then the recorder, with the store's current copy of
  // the detail and the reading's time; then the cycle goes to cycleCallback and the whole list to
  // resultsCallback.
  void DeliverResults(int32_t structureId, const std::vector<Modbus::PollingResult>& results);

 private:
  void Forget(int32_t structureId);

  StructureStore& store_;
  LinkRegistry& links_;
  AlarmManager& alarms_;
  RecordingStore& recorder_;
  const CommunicationFiller applyCommunication_;
  mutable std::mutex mutex_;  // guards polls_ (the starts run on the request worker)
  std::map<int32_t, std::shared_ptr<PollLink>> polls_;
};
