// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bridge/mqtt_client.hpp"
#include "diagnostics/trace_log.hpp"
#include "engine/modbus_connection.hpp"
#include "model/structure_store.hpp"
#include "monitoring/alarm_manager.hpp"
#include "monitoring/poll_engine.hpp"
#include "monitoring/recording_store.hpp"
#include "monitoring/structure_poll.hpp"
#include "settings/app_settings.hpp"
#include "wiring/mqtt_feed.hpp"

class SettingsStorage;

// Every process-wide store of a front end, Qt-free: the window and tessivo-cli each build one
// at start and destroy it last. Members are destroyed in reverse order: the structure poll and
// the links (whose threads read the connections and feed the alarms and the recorder) first,
// then the panel connection, then the stores their callbacks reach.
struct CoreContext {
  // traceRecords bounds the trace log (TraceLog's maxRecords; 0 keeps none).
  explicit CoreContext(std::filesystem::path structureFile,
                       size_t traceRecords = TraceLog::kDefaultMaxRecords);
  CoreContext(const CoreContext&) = delete;
  CoreContext& operator=(const CoreContext&) = delete;

  AppSettings settings;
  SettingsStorage* settingsStorage = nullptr;  // where changed settings are saved; owned by main()
  TraceLog traceLog;
  StructureStore structures;
  AlarmManager alarms;
  RecordingStore recording;
  // The MQTT bridge: fed from the poll thread and the alarm manager, so it outlives the poll.
  mqtt::Client mqttClient;
  MqttFeed mqttFeed;
  ModbusConnection panelConnection;
  // The structure polls' links (a connection and a thread each), shared by every structure on
  // one endpoint or serial port; a serial port the panel holds is polled over the panel's link.
  LinkRegistry pollLinks;
  StructurePoll structurePoll;
};

// Where a front end wants the core's reports. Every member may be empty. They run on the thread
// that produced the report (a worker, the poll thread, the listener) and must only hand it on.
struct CoreSinks {
  // Each text of the panel connection, without a line end.
  std::function<void(const std::string&)> log;
  // Each text of the polling connection, already prefixed "[Poll] ", without a line end.
  std::function<void(const std::string&)> pollLog;
  // After a transaction of either connection was appended to the trace log.
  std::function<void(const Modbus::TraceFrame&)> trace;
  // A remote master wrote holding registers of the panel connection's slave.
  std::function<void(unsigned short, const std::vector<unsigned short>&)> slaveWrite;
  // A new alarm event; runs under the alarm manager's lock, so it must not call back into it.
  std::function<void(const Modbus::AlarmEvent&)> alarm;
  // Each structure-poll cycle's full result list, after alarms and recorder have seen it.
  std::function<void(int32_t structureId, std::vector<Modbus::PollingResult>)> pollResults;
};

// Connects the stores: both connections trace into the trace log, whose append notification
// goes to sinks.trace; the connections' texts, the slave's writes, the alarm events and the
// structure poll's results go to their sinks. The MQTT bridge gets each structure poll cycle,
// with the structure copy the poll made for it, and the alarm events as a second subscriber;
// its state lines go to sinks.log, and it starts and stops with the structure poll when the
// settings enable it. Call once, before anything connects or polls.
void InstallCoreCallbacks(CoreContext& context, CoreSinks sinks);

// Starts the MQTT bridge for a structure with the settings (brokerUrl, when not empty, in place
// of the broker setting); UI thread. Already running: adds the structure. Makes the
// client id's suffix once (context.settingsStorage keeps it). False with error when the broker
// address is unusable or the thread cannot start; false with an empty error when the client
// cannot start at all and has said why through its logCallback.
bool StartMqttBridge(CoreContext& context, int32_t structureId, const std::string& brokerUrl,
                     std::string& error);
// Marks every structure offline, publishes "offline" and disconnects, waiting up to flushMs for
// the buffer to drain; UI thread.
void StopMqttBridge(CoreContext& context, int flushMs = 1000);
// One structure's poll stopped: it goes offline; the last one stops the bridge like
// StopMqttBridge.
void StopMqttBridgeFor(CoreContext& context, int32_t structureId, int flushMs = 1000);
// The client's and the feed's configuration from the settings.
bool MqttConfigFromSettings(const AppSettings& settings, const std::string& brokerUrl,
                            const std::string& hostName, mqtt::ClientConfig& client,
                            MqttFeedConfig& feed, std::string& error);
