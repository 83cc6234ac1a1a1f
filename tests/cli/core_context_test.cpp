// SPDX-License-Identifier: GPL-3.0-or-later
// The shared wiring: what a front end installs through CoreSinks reaches it from the real
// connections, the trace log, the alarm manager and the structure poll.
#include <gtest/gtest.h>
#include <modbus.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "support/language_guard.hpp"
#include "support/libmodbus_server.hpp"
#include "support/temp_dir.hpp"
#include "wiring/core_context.hpp"

namespace {

// What the sinks collect, shared between the test and the threads that call them. The mutex guards
// the lines, the trace count and the cycles; changed is signalled after a cycle has been stored,
// so a waiter finds it there.
struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> log, pollLog;
  int traces = 0;
  int alarms = 0;
  std::vector<std::vector<Modbus::PollingResult>> cycles;
};

TEST(CoreContext, SinksReceiveWhatTheStoresReport) {
  English english;
  LibmodbusTcpServer server([](modbus_mapping_t* m) { m->tab_registers[0] = 500; });
  TempDir dir;
  CoreContext context(dir / "modbus_structures.json");
  Seen seen;
  CoreSinks sinks;
  const auto add = [&seen](std::vector<std::string>& to, const std::string& line) {
    std::lock_guard lock(seen.mutex);
    to.push_back(line);
  };
  sinks.log = [&](const std::string& line) { add(seen.log, line); };
  sinks.pollLog = [&](const std::string& line) { add(seen.pollLog, line); };
  sinks.trace = [&](const Modbus::TraceFrame&) {
    std::lock_guard lock(seen.mutex);
    ++seen.traces;
  };
  sinks.alarm = [&](const Modbus::AlarmEvent&) { ++seen.alarms; };  // under the manager's lock
  sinks.pollResults = [&](int32_t, std::vector<Modbus::PollingResult> results) {
    std::lock_guard lock(seen.mutex);
    seen.cycles.push_back(std::move(results));
    seen.changed.notify_all();
  };
  // Has to come before the first Connect, or the "Connected." line looked for at the end would
  // have gone by unseen.
  InstallCoreCallbacks(context, std::move(sinks));

  ConnectionSettings s;
  s.ipAddress = "127.0.0.1";
  s.port = server.port();
  ASSERT_TRUE(context.panelConnection.Connect(s));
  std::vector<uint16_t> registers;
  ASSERT_TRUE(context.panelConnection.ReadHoldingRegisters(1, 0, 1, registers));
  context.panelConnection.Disconnect();
  EXPECT_EQ(context.traceLog.Size(), 1u);

  Modbus::ModbusStructure structure;
  structure.name = "Pump";
  structure.ip = "127.0.0.1";
  structure.port = server.port();
  // Address, function code and type stay at their defaults, which read the register the server set
  // to 500. With the upper limit at 400, the first cycle already raises the alarm.
  Modbus::ModbusDetail hot;
  hot.name = "Hot";
  hot.alarmLow = 1;
  hot.alarmHigh = 400;
  structure.details = {hot};
  context.structures.AddStructure(structure);
  // The start call takes only the interval as text, so the structure to poll has to be chosen here
  // first.
  context.structures.SelectedStructureId = structure.id;
  ASSERT_EQ(context.structurePoll.DoStartStructPoll("100"), StructPollStart::Started);
  {
    std::unique_lock lock(seen.mutex);
    // The condition covers a cycle that arrived before the wait began as well as a false wake-up.
    // The inner block then gives the mutex back before the poll is stopped; a sink still
    // delivering results needs it to finish.
    ASSERT_TRUE(seen.changed.wait_for(lock, std::chrono::seconds(10),
                                      [&] { return !seen.cycles.empty(); }));
  }
  context.structurePoll.StopStructPoll();

  std::lock_guard lock(seen.mutex);
  EXPECT_NE(std::find(seen.log.begin(), seen.log.end(), "Connected."), seen.log.end());
  ASSERT_FALSE(seen.pollLog.empty());
  for (const std::string& line : seen.pollLog) {
    // rfind with position 0 can match only at the very start, so this tests for a prefix without
    // searching the line.
    EXPECT_EQ(line.rfind("[Poll] ", 0), 0u) << line;
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
  }
  EXPECT_GE(seen.traces, 2);  // the hand read and at least one poll read
  // An exact comparison is possible because the poll has stopped: each record in the log was
  // reported to the sink exactly once.
  EXPECT_EQ(context.traceLog.Size(), static_cast<size_t>(seen.traces));
  EXPECT_EQ(seen.alarms, 1);  // 500 > 400 once; the condition stays active after that
  ASSERT_EQ(seen.cycles.front().size(), 1u);
  EXPECT_TRUE(seen.cycles.front().front().ok);
  EXPECT_EQ(seen.cycles.front().front().displayText, "500");
}

}  // namespace
