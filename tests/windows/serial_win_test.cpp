// SPDX-License-Identifier: GPL-3.0-or-later
// The Win32 serial backend under Wine: two COM ports that run_with_serial_pair.sh links to the
// two ends of a socat pseudo-terminal pair (TESSIVO_COM_A, TESSIVO_COM_B). Our RTU slave on one,
// our RTU master on the other; Disconnect cutting a pending overlapped read short.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "engine/modbus_connection.hpp"
#include "support/endpoints.hpp"
#include "support/language_guard.hpp"
#include "support/log_capture.hpp"

namespace {

using std::chrono::steady_clock;

std::string Port(const char* variable) {
  const char* value = std::getenv(variable);
  return value ? value : "";
}

TEST(WinSerial, OurRtuMasterAndSlaveAcrossALine) {
  English english;
  const std::string a = Port("TESSIVO_COM_A");
  const std::string b = Port("TESSIVO_COM_B");
  ASSERT_FALSE(a.empty() || b.empty()) << "TESSIVO_COM_A/B are not set";
  LogCapture slaveLog;
  ModbusConnection slave;
  slaveLog.Attach(slave);
  ASSERT_TRUE(slave.Connect(RtuSlave(a, 7, 19200))) << testing::PrintToString(slaveLog.Lines());
  LogCapture log;
  ModbusConnection master;
  log.Attach(master);
  ASSERT_TRUE(master.Connect(RtuMaster(b, 19200))) << testing::PrintToString(log.Lines());
  EXPECT_EQ(log.Lines().front(), "Opening " + b + " @ 19200 Baud ...");

  ASSERT_TRUE(master.WriteMultipleRegisters(7, 100, {11, 22, 33}))
      << testing::PrintToString(log.Lines());
  std::vector<uint16_t> registers;
  ASSERT_TRUE(master.ReadHoldingRegisters(7, 99, 5, registers))
      << testing::PrintToString(log.Lines());
  EXPECT_EQ(registers, (std::vector<uint16_t>{0, 11, 22, 33, 0}));
  // Several requests in a row: each answer is one frame, found by the gap after it.
  for (uint16_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(master.WriteSingleRegister(7, i, static_cast<uint16_t>(500 + i)));
  }
  ASSERT_TRUE(master.ReadHoldingRegisters(7, 0, 5, registers));
  EXPECT_EQ(registers, (std::vector<uint16_t>{500, 501, 502, 503, 504}));

  // Another unit's request is not answered: the master's read times out in silence.
  auto quiet = RtuMaster(b, 19200);
  quiet.responseTimeoutMs = 300;
  master.Disconnect();
  ASSERT_TRUE(master.Connect(quiet));
  log.Clear();
  EXPECT_FALSE(master.ReadHoldingRegisters(8, 0, 1, registers));
  EXPECT_EQ(log.Count("RX: "), 0u) << testing::PrintToString(log.Lines());
  master.Disconnect();
  slave.Disconnect();
  EXPECT_TRUE(slaveLog.Contains("Slave RTU thread stopped."))
      << testing::PrintToString(slaveLog.Lines());
}

TEST(WinSerial, DisconnectEndsAPendingRead) {
  English english;
  const std::string b = Port("TESSIVO_COM_B");
  ASSERT_FALSE(b.empty());
  LogCapture log;
  ModbusConnection master;
  log.Attach(master);
  auto settings = RtuMaster(b, 9600);
  settings.responseTimeoutMs = 20000;  // nobody answers on the other end
  ASSERT_TRUE(master.Connect(settings));
  std::atomic<bool> result{true};
  steady_clock::time_point ended;
  std::thread poller([&] {
    std::vector<uint16_t> out;
    result = master.ReadHoldingRegisters(1, 0, 1, out);
    ended = steady_clock::now();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto t0 = steady_clock::now();
  master.Disconnect();
  poller.join();
  EXPECT_FALSE(result.load());
  EXPECT_LT(ended - t0, std::chrono::seconds(5));
  EXPECT_EQ(log.Lines().back(), "Disconnected.");
}

TEST(WinSerial, AMissingPortIsNamedWithItsError) {
  English english;
  LogCapture log;
  ModbusConnection master;
  log.Attach(master);
  EXPECT_FALSE(master.Connect(RtuMaster("COM97")));
  EXPECT_EQ(log.Lines().front(), "Opening COM97 @ 9600 Baud ...");
  bool named = false;
  for (const std::string& line : log.Lines()) {
    named =
        named || line.find("Could not open serial port: 2 (file not found)") != std::string::npos;
  }
  EXPECT_TRUE(named) << testing::PrintToString(log.Lines());
}

}  // namespace
