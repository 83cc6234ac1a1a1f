// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows build's master against libmodbus on Linux, across loopback: the server's port
// comes from run_with_libmodbus_server.sh. Holding register i holds 1000 + i, input register i
// 2000 + i.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/modbus_connection.hpp"
#include "support/endpoints.hpp"
#include "support/language_guard.hpp"
#include "support/log_capture.hpp"

namespace {

uint16_t ServerPort() {
  const char* port = std::getenv("TESSIVO_LIBMODBUS_PORT");
  return port ? static_cast<uint16_t>(std::atoi(port)) : 0;
}

TEST(WinLibmodbus, ReadsAndWritesAcrossLoopback) {
  English english;
  const uint16_t port = ServerPort();
  ASSERT_NE(port, 0) << "TESSIVO_LIBMODBUS_PORT is not set";
  LogCapture log;
  ModbusConnection master;
  log.Attach(master);
  ASSERT_TRUE(master.Connect(TcpMaster(port))) << testing::PrintToString(log.Lines());

  std::vector<uint16_t> registers;
  ASSERT_TRUE(master.ReadHoldingRegisters(1, 0, 10, registers));
  EXPECT_EQ(registers,
            (std::vector<uint16_t>{1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009}));
  ASSERT_TRUE(master.ReadInputRegisters(1, 998, 2, registers));
  EXPECT_EQ(registers, (std::vector<uint16_t>{2998, 2999}));

  ASSERT_TRUE(master.WriteMultipleRegisters(1, 500, {7, 65535}));
  ASSERT_TRUE(master.ReadHoldingRegisters(1, 499, 3, registers));
  EXPECT_EQ(registers, (std::vector<uint16_t>{1499, 7, 65535}));
  ASSERT_TRUE(master.WriteSingleCoil(1, 42, true));
  std::vector<bool> coils;
  ASSERT_TRUE(master.ReadCoils(1, 41, 3, coils));
  EXPECT_EQ(coils, (std::vector<bool>{false, true, false}));

  // libmodbus refuses an address beyond its table with exception 2.
  log.Clear();
  EXPECT_FALSE(master.ReadHoldingRegisters(1, 999, 2, registers));
  bool named = false;
  for (const std::string& line : log.Lines()) {
    named = named || line.find("2 (illegal data address)") != std::string::npos;
  }
  EXPECT_TRUE(named) << testing::PrintToString(log.Lines());
  master.Disconnect();
}

}  // namespace
