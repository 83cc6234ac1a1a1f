// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/connection_settings.hpp"
#include "model/modbus_structure.hpp"
#include "monitoring/poll_engine.hpp"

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
  ThreadNotStarted,        // the engine could not create its worker; nothing runs
  Started,                 // also when it re-targeted a loop that was already running
};

// What a start of the structure poll needs, taken from the store on the UI thread, so that the
// connect and the start can run on another thread.
struct StructPollPlan {
  Modbus::ModbusStructure structure;  // a copy of the selected structure, details included
  ConnectionSettings connection;
  uint32_t intervalMs = 100;
};

// Structure polling on the polling connection: start and stop, and the sink that feeds the
// alarm manager and the recorder. The composition root owns one, next to the stores it refers
// to; it must outlive any poll it started (the window's shutdown calls StopStructPoll).
// applyCommunication fills in the Communication values of the settings at each start, on the UI
// thread, once the transport is set (the wiring passes ApplyCommunicationSettings).
class StructurePoll {
 public:
  using CommunicationFiller = std::function<void(ConnectionSettings&)>;
  StructurePoll(StructureStore& store, ModbusConnection& polling, PollEngine& engine,
                AlarmManager& alarms, RecordingStore& recorder,
                CommunicationFiller applyCommunication);
  StructurePoll(const StructurePoll&) = delete;
  StructurePoll& operator=(const StructurePoll&) = delete;

  // Installed by the front end before the first start; both are called on the poll thread (the
  // log also on the UI thread, from Connect and Disconnect) and must only hand their payload on,
  // never wait for the front end.
  // Each cycle's full result list, failed reads included.
  std::function<void(std::vector<Modbus::PollingResult>)> resultsCallback;
  // Each cycle with the structure copy made for it, before resultsCallback; it must only format
  // and enqueue (the MQTT feed).
  std::function<void(const PolledCycle&)> cycleCallback;
  // Each log line of the polling connection as "[Poll] " + line + "\r\n".
  std::function<void(std::string)> logCallback;
  // UI thread: after DoStartStructPoll started (or re-targeted) the poll for a structure id, and
  // at the end of StopStructPoll. The MQTT bridge starts and stops with the poll through these.
  std::function<void(int32_t)> startedCallback;
  std::function<void()> stoppedCallback;

  // The Structures tab's Start, for the store's SelectedStructureId: PlanStructPoll on the UI
  // thread (empty when no structure with details is selected), then StartPlannedPoll on any one
  // thread, since it may wait for a connect. The start connects the polling connection unless
  // it is connected already (to whatever host) with Modbus TCP, or RTU framing over TCP when the
  // structure says rtuOverTcp, and the Communication settings; hands the engine the plan's
  // details, the reader and the sink, and starts it with the plan's interval.
  std::optional<StructPollPlan> PlanStructPoll(std::string_view intervalText) const;
  StructPollStart StartPlannedPoll(const StructPollPlan& plan);
  // Both steps at once, on one thread (tessivo-cli, tests).
  StructPollStart DoStartStructPoll(std::string_view intervalText);

  // The Structures tab's Stop and the window's shutdown; UI thread. Disconnects the polling
  // connection first, which wakes its read in flight, so the rest of the cycle fails at once
  // and a silent device cannot hold the window for a receive time-out per detail; then waits
  // for the worker. The interrupted cycle's results are dropped.
  void StopStructPoll();

  // The sink bound to a structure id: each successful result whose detail still exists in that
  // structure goes to the alarm manager and then the recorder, with the store's current copy of
  // the detail and the reading's time; then the cycle goes to cycleCallback and the whole list to
  // resultsCallback.
  void DeliverResults(int32_t structureId, const std::vector<Modbus::PollingResult>& results);

 private:
  StructureStore& store_;
  ModbusConnection& polling_;
  PollEngine& engine_;
  AlarmManager& alarms_;
  RecordingStore& recorder_;
  const CommunicationFiller applyCommunication_;
};
