// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitoring/structure_poll.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "engine/modbus_connection.hpp"
#include "model/detail_function.hpp"
#include "model/structure_store.hpp"
#include "monitoring/alarm_manager.hpp"
#include "monitoring/block_read.hpp"
#include "monitoring/recording_store.hpp"
#include "text/numbers.hpp"

uint32_t PollIntervalFromText(std::string_view text) {
  const auto ms = static_cast<uint32_t>(LeadingIntegerOrZero(text));
  return std::max<uint32_t>(ms, 100);
}

bool ReadDetail(ModbusConnection& connection, uint8_t unitId, const Modbus::ModbusDetail& detail,
                std::vector<uint16_t>& registers) {
  // Requests carry a 16-bit count; registerCountFor never needs more than its low 16 bits.
  const auto count = static_cast<uint16_t>(registerCountFor(detail));
  const Modbus::FunctionCode function = DetailReadFunction(detail);
  if (!Modbus::ReadsBits(function)) {
    return connection.Read(function, unitId, detail.registerAddress, count, registers);
  }
  // A bit detail is one value: its first bit.
  std::vector<uint16_t> bits;
  if (!connection.Read(function, unitId, detail.registerAddress, count, bits)) return false;
  registers.assign(1, !bits.empty() && bits.front() ? 1 : 0);
  return true;
}

PollEngine::Reconnect ReconnectFor(ModbusConnection& connection, const ConnectionSettings& settings,
                                   std::function<void(const std::string&)> log) {
  PollEngine::Reconnect r;
  r.takeLoss = [&connection] { return connection.TakeLinkLoss(); };
  r.close = [&connection] { connection.Disconnect(); };
  r.reopen = [&connection, settings] { return connection.Connect(settings); };
  r.log = std::move(log);
  r.maxBackoff = std::chrono::seconds(std::max(1, settings.reconnectMaxS));
  return r;
}

StructurePoll::StructurePoll(StructureStore& store, ModbusConnection& polling, PollEngine& engine,
                             AlarmManager& alarms, RecordingStore& recorder,
                             CommunicationFiller applyCommunication)
    : store_(store),
      polling_(polling),
      engine_(engine),
      alarms_(alarms),
      recorder_(recorder),
      applyCommunication_(std::move(applyCommunication)) {}

std::optional<StructPollPlan> StructurePoll::PlanStructPoll(std::string_view intervalText) const {
  const Modbus::ModbusStructure* structure = store_.FindStructure(store_.SelectedStructureId);
  if (!structure || structure->details.empty()) return std::nullopt;

  StructPollPlan plan;
  plan.structure = *structure;
  ConnectionSettings& connection = plan.connection;
  // A serial-to-Ethernet converter carries RTU frames, CRC included, over its TCP port.
  connection.transport = structure->rtuOverTcp ? ConnectionSettings::Transport::RtuOverTcp
                                               : ConnectionSettings::Transport::Tcp;
  connection.role = ConnectionSettings::Master;
  connection.ipAddress = structure->ip;
  connection.port = structure->port;
  connection.unitId = structure->unitId;
  if (applyCommunication_) applyCommunication_(connection);
  plan.intervalMs = PollIntervalFromText(intervalText);
  return plan;
}

StructPollStart StructurePoll::StartPlannedPoll(const StructPollPlan& plan) {
  bool connectedHere = false;
  if (!polling_.IsConnected()) {
    polling_.logCallback = [this](const std::string& line) {
      if (logCallback) logCallback("[Poll] " + line + "\r\n");
    };
    if (!polling_.Connect(plan.connection)) return StructPollStart::ConnectionFailed;
    connectedHere = true;
  }

  const uint8_t unitId = plan.structure.unitId;
  const int32_t structureId = plan.structure.id;
  engine_.SetDetails(plan.structure.details);
  auto reader = std::make_shared<BlockReader>(polling_, unitId, plan.structure.details,
                                              plan.structure.maxGap, plan.structure.maxBlock);
  engine_.SetReader([reader](const Modbus::ModbusDetail& detail, std::vector<uint16_t>& registers) {
    return reader->Read(detail, registers);
  });
  engine_.SetStartsRequest(
      [reader](const Modbus::ModbusDetail& detail) { return reader->StartsRequest(detail); });
  engine_.SetResultSink([this, structureId](const std::vector<Modbus::PollingResult>& results) {
    DeliverResults(structureId, results);
  });
  engine_.SetReconnect(ReconnectFor(polling_, plan.connection, [this](const std::string& line) {
    if (logCallback) logCallback("[Poll] " + line + "\r\n");
  }));
  if (!engine_.Start(plan.intervalMs)) {
    // Nothing polls, so a connection opened for this start is not left open.
    if (connectedHere) polling_.Disconnect();
    return StructPollStart::ThreadNotStarted;
  }
  if (startedCallback) startedCallback(structureId);
  return StructPollStart::Started;
}

StructPollStart StructurePoll::DoStartStructPoll(std::string_view intervalText) {
  const std::optional<StructPollPlan> plan = PlanStructPoll(intervalText);
  if (!plan) return StructPollStart::NoStructureWithDetails;
  return StartPlannedPoll(*plan);
}

void StructurePoll::StopStructPoll() {
  engine_.StopDiscardingCycle([this] { polling_.Disconnect(); });
  if (stoppedCallback) stoppedCallback();
}

std::vector<const Modbus::ModbusDetail*> DetailsOfResults(
    const Modbus::ModbusStructure& structure, const std::vector<Modbus::PollingResult>& results) {
  std::unordered_map<int32_t, const Modbus::ModbusDetail*> byId;
  byId.reserve(structure.details.size());
  for (const Modbus::ModbusDetail& d : structure.details) byId.try_emplace(d.id, &d);
  std::vector<const Modbus::ModbusDetail*> details;
  details.reserve(results.size());
  for (const Modbus::PollingResult& result : results) {
    const auto found = byId.find(result.detailId);
    details.push_back(found != byId.end() ? found->second : nullptr);
  }
  return details;
}

void StructurePoll::DeliverResults(int32_t structureId,
                                   const std::vector<Modbus::PollingResult>& results) {
  // One copy of the structure per cycle (the store's lock held only for that copy, never across
  // the alarm manager, the recorder or the feed) and a map from detail id to its place, so each
  // result finds its detail at once: a cycle costs O(details), not O(details squared).
  const std::optional<Modbus::ModbusStructure> structure = store_.CopyStructure(structureId);
  PolledCycle cycle;
  cycle.structureId = structureId;
  cycle.results = &results;
  if (structure) {
    cycle.structure = &*structure;
    cycle.details = DetailsOfResults(*structure, results);
    for (size_t i = 0; i < results.size(); ++i) {
      const Modbus::PollingResult& result = results[i];
      const Modbus::ModbusDetail* detail = cycle.details[i];
      if (!result.ok || detail == nullptr) continue;
      alarms_.Evaluate(*detail, numericValue(result.value), result.timestampMs);
      recorder_.AppendRecord(*detail, result);
    }
  } else {
    cycle.details.assign(results.size(), nullptr);
  }
  if (cycleCallback) cycleCallback(cycle);
  if (resultsCallback) resultsCallback(results);
}
