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
#include "text/language.hpp"
#include "text/numbers.hpp"

// Turns a structure from the store into a running poll and passes each cycle's results on. PlanFor
// copies the structure and derives its connection and interval; StartPlannedPoll takes that plan
// to a PollLink from the registry, opens the link and adds a job whose sink is DeliverResults.
// DeliverResults feeds the alarm manager and the recorder, then the callbacks. polls_ maps a
// structure id to its link under mutex_, and calls on a link are made with that lock released.
// Stopping removes the job first, then drops the reference, then prunes the registry.
uint32_t PollIntervalFromText(std::string_view text) {
  const auto ms = static_cast<uint32_t>(LeadingIntegerOrZero(text));
  // The floor comes after the conversion: "250" stays 250, while "20" and a text without digits
  // both give 100.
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
  // The bits go into their own vector, so a failed bit read leaves the caller's registers
  // untouched.
  if (!connection.Read(function, unitId, detail.registerAddress, count, bits)) return false;
  // An answer of {1, 0, 1} becomes {1}; an empty one counts as 0. assign also drops whatever the
  // vector held before.
  registers.assign(1, !bits.empty() && bits.front() ? 1 : 0);
  return true;
}

PollEngine::Reconnect ReconnectFor(ModbusConnection& connection, const ConnectionSettings& settings,
                                   std::function<void(const std::string&)> log) {
  PollEngine::Reconnect r;
  r.takeLoss = [&connection] { return connection.TakeLinkLoss(); };
  r.close = [&connection] { connection.Disconnect(); };
  // The settings are captured by value and the connection by reference: later edits to the
  // caller's settings do not reach a reconnect, and the connection must outlive the returned
  // object.
  r.reopen = [&connection, settings] { return connection.Connect(settings); };
  r.log = std::move(log);
  // A limit of 0 or below becomes one second, so the back-off limit is never zero.
  r.maxBackoff = std::chrono::seconds(std::max(1, settings.reconnectMaxS));
  return r;
}

ConnectionSettings StructureConnection(const Modbus::ModbusStructure& structure) {
  ConnectionSettings connection;
  connection.role = ConnectionSettings::Master;
  connection.unitId = structure.unitId;
  // A serial structure returns early and leaves the network fields at their defaults. Below, TLS
  // is tested before rtuOverTcp, so a structure with both set uses Tls.
  if (structure.IsSerial()) {
    connection.transport = ConnectionSettings::Transport::Rtu;
    connection.serialPort = structure.serialPort;
    connection.baudRate = structure.baudRate;
    connection.parity = structure.parity;
    connection.dataBits = structure.dataBits;
    connection.stopBits = structure.stopBits;
    return connection;
  }
  // A serial-to-Ethernet converter carries RTU frames, CRC included, over its TCP port.
  connection.transport = structure.IsTls()      ? ConnectionSettings::Transport::Tls
                         : structure.rtuOverTcp ? ConnectionSettings::Transport::RtuOverTcp
                                                : ConnectionSettings::Transport::Tcp;
  connection.tlsCaFile = structure.tlsCaFile;
  connection.tlsCertFile = structure.tlsCertFile;
  connection.tlsKeyFile = structure.tlsKeyFile;
  connection.ipAddress = structure.ip;
  connection.port = structure.port;
  return connection;
}

StructurePoll::StructurePoll(StructureStore& store, LinkRegistry& links, AlarmManager& alarms,
                             RecordingStore& recorder, CommunicationFiller applyCommunication)
    : store_(store),
      links_(links),
      alarms_(alarms),
      recorder_(recorder),
      applyCommunication_(std::move(applyCommunication)) {
  // Every link the polls make writes its texts through logCallback.
  links_.prepare = [this, outer = std::move(links_.prepare)](PollLink& link) {
    // The callback is looked up at each line, but logWanted below is fixed when the link is
    // prepared. logCallback therefore has to be installed before the first link is made. The
    // capture of this requires the object to exist as long as links are prepared or write texts.
    const auto log = [this](const std::string& line) {
      if (logCallback) logCallback("[Poll] " + line + "\r\n");
    };
    link.ownConnection().logCallback = log;
    // With nobody taking the texts (a headless poll), no frame is formatted into one.
    link.ownConnection().logWanted = static_cast<bool>(logCallback);
    link.logCallback = log;
    // A prepare hook that was already installed is kept and runs last, so it can override what is
    // set here.
    if (outer) outer(link);
  };
}

StructurePoll::~StructurePoll() {
  // The jobs' sinks capture this, so they are removed before the members go. stoppedCallback can
  // still be called from here.
  StopStructPoll();
}

std::optional<StructPollPlan> StructurePoll::PlanStructPoll(std::string_view intervalText) const {
  return PlanFor(store_.SelectedStructureId, intervalText);
}

std::optional<StructPollPlan> StructurePoll::PlanFor(int32_t structureId,
                                                     std::string_view intervalText) const {
  const Modbus::ModbusStructure* structure = store_.FindStructure(structureId);
  if (!structure || structure->details.empty()) return std::nullopt;
  StructPollPlan plan;
  plan.structure = *structure;
  plan.connection = StructureConnection(*structure);
  if (applyCommunication_) applyCommunication_(plan.connection);
  // A structure's own interval is taken as it is, without the floor of 100: a stored 50 stays 50,
  // while a stored 0 with the text "50" gives 100.
  plan.intervalMs = structure->pollIntervalMs != 0 ? structure->pollIntervalMs
                                                   : PollIntervalFromText(intervalText);
  return plan;
}

std::string SharedLinkNotice(std::string_view structureName, const ConnectionSettings& connection,
                             bool panel, std::string_view difference) {
  const std::string where = connection.UsesTcpLink()
                                ? connection.ipAddress + ":" + std::to_string(connection.port)
                                : connection.serialPort;
  const char* whose =
      panel ? Tr(" with the connection panel and is polled with its settings: ",
                 " mit dem Verbindungsbereich und wird mit dessen Einstellungen gepollt: ")
            : Tr(" with a poll that opened it first and is polled with its settings: ",
                 " mit einem Polling, das die Verbindung zuerst geöffnet hat, und wird mit "
                 "dessen Einstellungen gepollt: ");
  return Tr("Structure \"", "Struktur „") + std::string(structureName) +
         Tr("\" shares ", "“ teilt ") + where + whose + std::string(difference) + ".";
}

StructPollStart StructurePoll::StartPlannedPoll(const StructPollPlan& plan, std::string* notice) {
  if (notice != nullptr) notice->clear();
  // Started again after an edit moved it to another device, or gave the device it alone polls
  // other line settings: off its old link first.
  bool leave = false;
  {
    std::shared_ptr<PollLink> before;
    {
      std::lock_guard lock(mutex_);
      if (const auto found = polls_.find(plan.structure.id); found != polls_.end()) {
        before = found->second;
      }
    }
    // The old link is left when the endpoint changed, or when this is its only job, it runs on its
    // own connection and the line settings differ. With a second job on the link it stays as it
    // is, and the difference ends up in the notice instead.
    leave = before && (before->key() != LinkKey(plan.connection) ||
                       (before->JobCount() == 1 && !before->UsesOtherConnection() &&
                        !LinkSettingsDifference(before->settings(), plan.connection).empty()));
  }
  // Without the reference held, the stop lets the old link go.
  if (leave) StopStructure(plan.structure.id);
  std::string difference;
  std::shared_ptr<PollLink> link = links_.Acquire(plan.connection, &difference);
  // A link that nothing polls on after a failed start is closed and let go.
  const auto release = [this, &link] {
    // Both conditions protect others: a link with jobs of other structures, or one on the
    // connection panel's connection, must not be disconnected because this start failed.
    if (link->JobCount() == 0 && !link->UsesOtherConnection()) link->ownConnection().Disconnect();
    link.reset();
    links_.Prune();
  };
  if (!link->Open()) {
    release();
    return StructPollStart::ConnectionFailed;
  }
  // Reached only once the link is open, so a failed connect leaves the notice empty.
  if (!difference.empty()) {
    const std::string text = SharedLinkNotice(plan.structure.name, plan.connection,
                                              link->UsesOtherConnection(), difference);
    if (logCallback) logCallback("[Poll] " + text + "\r\n");
    if (notice != nullptr) *notice = text;
  }
  const int32_t structureId = plan.structure.id;
  PollLink::Job job;
  job.structureId = structureId;
  job.details = plan.structure.details;
  job.unitId = plan.structure.unitId;
  job.maxGap = plan.structure.maxGap;
  job.maxBlock = plan.structure.maxBlock;
  job.intervalMs = plan.intervalMs;
  job.cycles = plan.cycles;
  // Only the id is captured, not the plan's structure, so each cycle is matched against what the
  // store holds by then.
  job.sink = [this, structureId](const std::vector<Modbus::PollingResult>& results) {
    DeliverResults(structureId, results);
  };
  job.finished = [this](int32_t id) {
    // The entry goes first, so IsPolling already answers false for this structure when
    // finishedCallback runs.
    Forget(id);
    if (finishedCallback) finishedCallback(id);
  };
  {
    std::lock_guard lock(mutex_);
    // Entered before Add, because a poll with few cycles can end on its thread at once. If the
    // entry were made afterwards, its Forget would come too early and the ended poll would stay
    // listed as running.
    polls_[structureId] = link;
  }
  if (!link->Add(std::move(job))) {
    // Takes back the entry made above; release then lets the link go unless something else uses
    // it.
    Forget(structureId);
    release();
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

// Drops only the entry. It runs on the poll thread when a poll ends by itself, so the link is
// neither closed nor pruned here; a later stop does that.
void StructurePoll::Forget(int32_t structureId) {
  std::lock_guard lock(mutex_);
  polls_.erase(structureId);
}

void StructurePoll::StopStructure(int32_t structureId) {
  std::shared_ptr<PollLink> link;
  {
    std::lock_guard lock(mutex_);
    const auto found = polls_.find(structureId);
    // Stopping a structure that is not polling does nothing, and stoppedCallback is not called.
    if (found == polls_.end()) return;
    link = found->second;
    polls_.erase(found);
  }
  // Called without mutex_, since a poll ending at this moment needs that lock in Forget on its own
  // thread.
  link->Remove(structureId);
  link.reset();
  links_.Prune();
  if (stoppedCallback) stoppedCallback(structureId);
}

void StructurePoll::StopStructPoll() {
  // PollingIds returns a copy, which matters because StopStructure erases from polls_ during the
  // loop.
  for (const int32_t id : PollingIds()) StopStructure(id);
  // Links whose polls ended by themselves close too.
  for (const auto& link : links_.Links()) {
    if (link->JobCount() == 0 && !link->UsesOtherConnection()) link->ownConnection().Disconnect();
  }
  links_.Prune();
}

bool StructurePoll::IsPolling(int32_t structureId) const {
  std::lock_guard lock(mutex_);
  return polls_.count(structureId) != 0;
}

std::vector<int32_t> StructurePoll::PollingIds() const {
  std::lock_guard lock(mutex_);
  std::vector<int32_t> ids;
  for (const auto& [id, link] : polls_) ids.push_back(id);
  return ids;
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
    // A null keeps the positions aligned: results for ids 7 and 9, with only 7 in the structure,
    // give a pointer followed by null.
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
  // The cycle points into the local structure copy and the caller's results, so its pointers are
  // valid only until cycleCallback returns.
  PolledCycle cycle;
  cycle.structureId = structureId;
  cycle.results = &results;
  if (structure) {
    cycle.structure = &*structure;
    cycle.details = DetailsOfResults(*structure, results);
    for (size_t i = 0; i < results.size(); ++i) {
      const Modbus::PollingResult& result = results[i];
      const Modbus::ModbusDetail* detail = cycle.details[i];
      // Failed reads and results without a detail skip alarms and recording, but both callbacks
      // below still get them.
      if (!result.ok || detail == nullptr) continue;
      alarms_.Evaluate(*detail, numericValue(result.value), result.timestampMs);
      recorder_.AppendRecord(*detail, result);
    }
  } else {
    // Keeps one entry per result even when the structure is gone from the store.
    cycle.details.assign(results.size(), nullptr);
  }
  if (cycleCallback) cycleCallback(cycle);
  // resultsCallback takes the list by value, so unlike the cycle it may be kept after the call.
  if (resultsCallback) resultsCallback(structureId, results);
}
