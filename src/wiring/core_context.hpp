#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "diagnostics/trace_log.hpp"
#include "engine/modbus_connection.hpp"
#include "model/structure_store.hpp"
#include "monitoring/alarm_manager.hpp"
#include "monitoring/poll_engine.hpp"
#include "monitoring/recording_store.hpp"
#include "monitoring/structure_poll.hpp"
#include "settings/app_settings.hpp"

class SettingsStorage;

// Every process-wide store of a front end, Qt-free: the window and tessivo-cli each build one
// at start and destroy it last. Members are destroyed in reverse order: the structure poll and
// the poll engine (whose thread reads the connections and feeds the alarms and the recorder)
// first, then the connections, then the stores their callbacks reach.
struct CoreContext {
  explicit CoreContext(std::filesystem::path structureFile);
  CoreContext(const CoreContext&) = delete;
  CoreContext& operator=(const CoreContext&) = delete;

  AppSettings settings;
  SettingsStorage* settingsStorage = nullptr;  // where changed settings are saved; owned by main()
  TraceLog traceLog;
  StructureStore structures;
  AlarmManager alarms;
  RecordingStore recording;
  ModbusConnection panelConnection;
  ModbusConnection pollingConnection;
  PollEngine pollEngine;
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
  std::function<void(std::vector<Modbus::PollingResult>)> pollResults;
};

// Connects the stores: both connections trace into the trace log, whose append notification
// goes to sinks.trace; the connections' texts, the slave's writes, the alarm events and the
// structure poll's results go to their sinks. Call once, before anything connects or polls.
void InstallCoreCallbacks(CoreContext& context, CoreSinks sinks);
