#pragma once

#include <filesystem>

#include "diagnostics/trace_log.hpp"
#include "engine/modbus_connection.hpp"
#include "model/structure_store.hpp"
#include "monitoring/alarm_manager.hpp"
#include "monitoring/poll_engine.hpp"
#include "monitoring/recording_store.hpp"
#include "monitoring/structure_poll.hpp"
#include "settings/app_settings.hpp"

class SettingsStorage;

// Every process-wide store, created by main() before the window and destroyed after it. Tests
// build their own, with a temporary structure file. Members are destroyed in reverse order:
// the structure poll and the two poll engines (whose threads read the connections and feed the
// alarms and the recorder) first, then the connections, then the stores their callbacks reach.
struct AppContext {
  explicit AppContext(std::filesystem::path structureFile) : structures(std::move(structureFile)) {}
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;

  AppSettings settings;
  SettingsStorage* settingsStorage = nullptr;  // where the settings dialog saves; owned by main()
  TraceLog traceLog;
  StructureStore structures;
  AlarmManager alarms;
  RecordingStore recording;
  ModbusConnection panelConnection;
  ModbusConnection pollingConnection;
  PollEngine pollEngine;          // the structure poll, on the polling connection
  PollEngine registerPollEngine;  // the Register tab's cyclic poll, on the panel connection
  StructurePoll structurePoll{structures, pollingConnection, pollEngine,
                              alarms,     recording,         settings};
};
