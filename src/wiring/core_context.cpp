// SPDX-License-Identifier: GPL-3.0-or-later
#include "wiring/core_context.hpp"

#include <memory>
#include <utility>

#include "text/language.hpp"
#include "wiring/communication_settings.hpp"

CoreContext::CoreContext(std::filesystem::path structureFile, size_t traceRecords)
    : traceLog(traceRecords),
      structures(std::move(structureFile)),
      mqttFeed(structures, mqttClient),
      structurePoll(structures, pollingConnection, pollEngine, alarms, recording,
                    [this](ConnectionSettings& connection) {
                      ApplyCommunicationSettings(settings, connection);
                    }) {}

void InstallCoreCallbacks(CoreContext& context, CoreSinks sinks) {
  // Shared by the callbacks below, which outlive this call.
  const auto shared = std::make_shared<CoreSinks>(std::move(sinks));

  TraceLog& traceLog = context.traceLog;
  const auto trace = [&traceLog](const Modbus::TraceFrame& frame) { traceLog.Append(frame); };
  context.panelConnection.traceCallback = trace;
  context.pollingConnection.traceCallback = trace;
  if (shared->trace) {
    traceLog.SetAppendNotification(
        [shared](const Modbus::TraceFrame& frame) { shared->trace(frame); });
  }

  if (shared->log) {
    context.panelConnection.logCallback = [shared](const std::string& line) { shared->log(line); };
  }
  if (shared->slaveWrite) {
    context.panelConnection.registerWriteCallback =
        [shared](unsigned short start, const std::vector<unsigned short>& values) {
          shared->slaveWrite(start, values);
        };
  }
  if (shared->alarm) {
    context.alarms.SetEventCallback(
        [shared](const Modbus::AlarmEvent& event) { shared->alarm(event); });
  }

  MqttFeed& feed = context.mqttFeed;
  context.alarms.AddSubscriber([&feed](const Modbus::AlarmEvent& event) { feed.OnAlarm(event); });
  if (shared->log) {
    context.mqttClient.logCallback = [shared](const std::string& line) { shared->log(line); };
  }

  StructurePoll& poll = context.structurePoll;
  // The feed takes the structure copy the poll made for the cycle, rather than one of its own.
  poll.cycleCallback = [&feed](const PolledCycle& cycle) { feed.OnCycle(cycle); };
  poll.resultsCallback = [shared](std::vector<Modbus::PollingResult> results) {
    if (shared->pollResults) shared->pollResults(std::move(results));
  };
  poll.startedCallback = [shared, &context](int32_t structureId) {
    if (!context.settings.mqtt_enabled) return;
    std::string error;
    if (!StartMqttBridge(context, structureId, "", error) && !error.empty() && shared->log) {
      shared->log(Tr("MQTT: error: ", "MQTT: Fehler: ") + error);
    }
  };
  poll.stoppedCallback = [&context] { StopMqttBridge(context); };
  if (shared->pollLog) {
    // The structure poll installs its forwarding on the polling connection when it connects it;
    // a front end that connects that connection itself gets the same lines from here.
    poll.logCallback = [shared](std::string line) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      shared->pollLog(line);
    };
    context.pollingConnection.logCallback = [shared](const std::string& line) {
      shared->pollLog("[Poll] " + line);
    };
  }
}
