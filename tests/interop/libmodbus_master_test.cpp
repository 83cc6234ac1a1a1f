// SPDX-License-Identifier: GPL-3.0-or-later
// Our master against libmodbus as an independent slave, over TCP and over a serial line.
#include <gtest/gtest.h>
#include <modbus.h>

#include "engine/modbus_connection.hpp"
#include "support/endpoints.hpp"
#include "support/language_guard.hpp"
#include "support/libmodbus_server.hpp"
#include "support/log_capture.hpp"
#include "support/peers.hpp"
#include "text/language.hpp"

namespace {

// Runs our master against a libmodbus slave whose tables are filled by formula, so an expected
// value follows from its address: holding register 7 starts as 1007, input register 7 as 5007. One
// shared sequence of requests serves both the TCP and the serial test, and its later reads rely on
// its earlier writes. The remaining checks cover an exception answer and the exact log lines of a
// transaction.
void Fill(modbus_mapping_t* m) {
  for (int i = 0; i < 1000; ++i) {
    m->tab_registers[i] = static_cast<uint16_t>(1000 + i);
    m->tab_input_registers[i] = static_cast<uint16_t>(5000 + i);
    m->tab_bits[i] = i % 3 == 0;
    m->tab_input_bits[i] = i % 2 == 0;
  }
}

// Entry i stands for address from + i. Pattern(13, 3, 10) covers addresses 10 to 22 and is true at
// 12, 15, 18 and 21, which are entries 2, 5, 8 and 11.
std::vector<bool> Pattern(size_t n, int every, size_t from) {
  std::vector<bool> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = (from + i) % every == 0;
  return v;
}

// The requests libmodbus serves, each checked against what it holds or was given.
void RunTheRequests(ModbusConnection& c, uint8_t unit) {
  std::vector<bool> bits;
  ASSERT_TRUE(c.ReadCoils(unit, 10, 13, bits));
  EXPECT_EQ(bits, Pattern(13, 3, 10));
  ASSERT_TRUE(c.ReadDiscreteInputs(unit, 5, 9, bits));
  EXPECT_EQ(bits, Pattern(9, 2, 5));
  std::vector<uint16_t> regs;
  // 125 is the most registers that one Modbus read may ask for.
  ASSERT_TRUE(c.ReadHoldingRegisters(unit, 0, 125, regs));
  ASSERT_EQ(regs.size(), 125u);
  EXPECT_EQ(regs[0], 1000);
  EXPECT_EQ(regs[124], 1124);
  ASSERT_TRUE(c.ReadInputRegisters(unit, 998, 2, regs));
  EXPECT_EQ(regs, (std::vector<uint16_t>{5998, 5999}));

  // The fill leaves coil 0 on and coil 1 off, so each write has to flip its coil to pass.
  ASSERT_TRUE(c.WriteSingleCoil(unit, 1, true));
  ASSERT_TRUE(c.WriteSingleCoil(unit, 0, false));
  ASSERT_TRUE(c.ReadCoils(unit, 0, 2, bits));
  EXPECT_EQ(bits, (std::vector<bool>{false, true}));
  ASSERT_TRUE(c.WriteSingleRegister(unit, 7, 0xBEEF));
  // Eleven coils need a second data byte that is only partly used.
  const std::vector<bool> coils{1, 1, 0, 1, 0, 0, 1, 0, 1, 1, 1};
  ASSERT_TRUE(c.WriteMultipleCoils(unit, 100, coils));
  ASSERT_TRUE(c.ReadCoils(unit, 100, 11, bits));
  EXPECT_EQ(bits, coils);
  ASSERT_TRUE(c.WriteMultipleRegisters(unit, 200, {1, 2, 3, 0xFFFF}));
  // Reads one register either side of the written four; 1199 and 1204 show that the write stayed
  // within 200 to 203.
  ASSERT_TRUE(c.ReadHoldingRegisters(unit, 199, 6, regs));
  EXPECT_EQ(regs, (std::vector<uint16_t>{1199, 1, 2, 3, 0xFFFF, 1204}));
  // Reads 6 to 8 while writing at 300. The 0xBEEF in the middle comes from the single write to
  // register 7 above.
  ASSERT_TRUE(c.ReadWriteMultipleRegisters(unit, 6, 3, 300, {42, 43}, regs));
  EXPECT_EQ(regs, (std::vector<uint16_t>{1006, 0xBEEF, 1008}));
  ASSERT_TRUE(c.ReadHoldingRegisters(unit, 300, 2, regs));
  EXPECT_EQ(regs, (std::vector<uint16_t>{42, 43}));
}

TEST(LibmodbusSlave, OurTcpMasterRunsEveryRequestItServes) {
  LibmodbusTcpServer server(Fill);
  ModbusConnection c;
  ASSERT_TRUE(c.Connect(TcpMaster(server.port())));
  RunTheRequests(c, 1);
}

TEST(LibmodbusSlave, ExceptionAndLogSequence) {
  const English english;
  LibmodbusTcpServer server(Fill);
  LogCapture log;
  ModbusConnection c;
  log.Attach(c);
  ASSERT_TRUE(c.Connect(TcpMaster(server.port())));
  // Drops whatever connecting logged, so the comparison below sees one transaction only.
  log.Clear();
  std::vector<uint16_t> regs{9, 9};
  ASSERT_TRUE(c.ReadHoldingRegisters(1, 3, 2, regs));
  // The answer is logged in two pieces: six header bytes whose length field says 7, then those
  // seven bytes. 03 EB and 03 EC are 1003 and 1004.
  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{"TX: 00 00 00 00 00 06 01 03 00 03 00 02",
                                      "RX: 00 00 00 00 00 07", "RX: 01 03 04 03 EB 03 EC"}));
  log.Clear();
  const std::vector<uint16_t> before = regs;
  EXPECT_FALSE(c.ReadHoldingRegisters(1, 5000, 2, regs));  // beyond the mapping
  EXPECT_EQ(regs, before);
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 4u);
  // The transaction id has moved on to 1, and the length is 3: unit, function 3 with the top bit
  // set, and exception code.
  EXPECT_EQ(lines[1], "RX: 00 01 00 00 00 03");
  EXPECT_EQ(lines[2], "RX: 01 83 02");
  EXPECT_EQ(lines[3], "Modbus Exception: 2 (illegal data address)");
}

TEST(LibmodbusSlave, OurRtuMasterOverASerialLine) {
  const English english;
  SocatPair line;
  ASSERT_TRUE(line.ok()) << "socat could not make a pseudo-terminal pair";
  LibmodbusRtuServer server(line.a, 17, Fill);
  ASSERT_TRUE(server.ok());
  ModbusConnection c;
  ASSERT_TRUE(c.Connect(RtuMaster(line.b, 115200)));
  RunTheRequests(c, 17);
  std::vector<uint16_t> regs{1};
  // Attached only after the shared requests, so the exception found here can only come from the
  // read that follows.
  LogCapture log;
  log.Attach(c);
  EXPECT_FALSE(c.ReadHoldingRegisters(17, 5000, 1, regs));
  EXPECT_TRUE(log.Contains("Modbus Exception: 2 (illegal data address)"));
  EXPECT_EQ(regs, std::vector<uint16_t>{1});
}

}  // namespace
