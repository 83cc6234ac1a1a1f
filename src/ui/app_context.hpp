#pragma once

#include <filesystem>

#include "diagnostics/trace_log.hpp"
#include "engine/modbus_connection.hpp"
#include "model/structure_store.hpp"
#include "monitoring/poll_engine.hpp"
#include "settings/app_settings.hpp"

class SettingsStorage;

// Every process-wide store, created by main() before the window and destroyed after it. Tests
// build their own, with a temporary structure file. Members are destroyed in reverse order:
// the users of a connection before the connection, the connections before the trace log their
// callbacks append to.
struct AppContext {
  explicit AppContext(std::filesystem::path structureFile) : structures(std::move(structureFile)) {}
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;

  AppSettings settings;
  SettingsStorage* settingsStorage = nullptr;  // where the settings dialog saves; owned by main()
  TraceLog traceLog;
  StructureStore structures;
  ModbusConnection panelConnection;
  ModbusConnection pollingConnection;
  PollEngine pollEngine;  // its loop reads the panel connection, so it goes first
};
