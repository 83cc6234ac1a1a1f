// SPDX-License-Identifier: GPL-3.0-or-later
#include "wiring/core_context.hpp"

#include <memory>
#include <utility>

#include "text/language.hpp"
#include "wiring/communication_settings.hpp"

// Builds the shared stores and joins them through callbacks. The constructor hands the structure
// poll a function that puts the settings into a connection and tells the link registry about the
// panel connection. InstallCoreCallbacks then routes traces, texts, alarms and poll results to the
// sinks and the MQTT feed. The callbacks hold references into the context, so it must outlive
// them.
CoreContext::CoreContext(std::filesystem::path structureFile, size_t traceRecords)
    : traceLog(traceRecords),
      structures(std::move(structureFile)),
      mqttFeed(structures, mqttClient),
      structurePoll(structures, pollLinks, alarms, recording,
                    [this](ConnectionSettings& connection) {
                      // Reads the settings when the poll calls it, so later changes to them reach
                      // connections prepared after that.
                      ApplyCommunicationSettings(settings, connection);
                    }) {
  pollLinks.SetPanelConnection(&panelConnection);
}

void InstallCoreCallbacks(CoreContext& context, CoreSinks sinks) {
  // Shared by the callbacks below, which outlive this call.
  const auto shared = std::make_shared<CoreSinks>(std::move(sinks));

  TraceLog& traceLog = context.traceLog;
  const auto trace = [&traceLog](const Modbus::TraceFrame& frame) { traceLog.Append(frame); };
  context.panelConnection.traceCallback = trace;
  // The previous prepare is moved into the new one and still runs, after the trace callback is
  // set, so it finds the link already tracing.
  context.pollLinks.prepare = [trace,
                               inner = std::move(context.pollLinks.prepare)](PollLink& link) {
    link.ownConnection().traceCallback = trace;
    if (inner) inner(link);
  };
  // The trace log fills without this sink too; only the notification depends on it.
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
  // Installed even without a sink, so the check happens on each call. The results are moved on,
  // not copied.
  poll.resultsCallback = [shared](int32_t structureId, std::vector<Modbus::PollingResult> results) {
    if (shared->pollResults) shared->pollResults(structureId, std::move(results));
  };
  poll.startedCallback = [shared, &context](int32_t structureId) {
    // Checked at each start, so switching MQTT on takes effect when a structure poll next starts.
    if (!context.settings.mqtt_enabled) return;
    std::string error;
    // An empty error means the client has already given its reason through logCallback, so nothing
    // is logged twice.
    if (!StartMqttBridge(context, structureId, "", error) && !error.empty() && shared->log) {
      shared->log(Tr("MQTT: error: ", "MQTT: Fehler: ") + error);
    }
  };
  // Does not look at mqtt_enabled, so a bridge started earlier is also stopped when the setting
  // was switched off in between.
  poll.stoppedCallback = [&context](int32_t structureId) {
    StopMqttBridgeFor(context, structureId);
  };
  if (shared->pollLog) {
    // Takes the line by value because it trims it: "[Poll] done\r\n" reaches the sink as "[Poll]
    // done".
    poll.logCallback = [shared](std::string line) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      shared->pollLog(line);
    };
  }
}
