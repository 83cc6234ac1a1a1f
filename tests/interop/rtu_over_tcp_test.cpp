// SPDX-License-Identifier: GPL-3.0-or-later
// RTU over TCP in both roles: our master against our slave, and each of them against libmodbus'
// RTU framing carried between a pseudo-terminal and TCP by socat.
#include <gtest/gtest.h>
#include <modbus.h>

#include <cerrno>

#include "engine/frames.hpp"
#include "engine/modbus_connection.hpp"
#include "support/child_process.hpp"
#include "support/endpoints.hpp"
#include "support/language_guard.hpp"
#include "support/libmodbus_server.hpp"
#include "support/log_capture.hpp"
#include "support/peers.hpp"

namespace {

ConnectionSettings Over(ConnectionSettings s) {
  s.transport = ConnectionSettings::Transport::RtuOverTcp;
  return s;
}

// A failed ASSERT returns from this helper only, so the calling test still carries on after it.
void WritesAndReadsBack(ModbusConnection& master, uint8_t unit) {
  ASSERT_TRUE(master.WriteMultipleRegisters(unit, 40, {7, 8, 9}));
  std::vector<uint16_t> regs;
  ASSERT_TRUE(master.ReadHoldingRegisters(unit, 40, 3, regs));
  EXPECT_EQ(regs, (std::vector<uint16_t>{7, 8, 9}));
  // Replaces the 8 in the middle of registers 40 to 42; the last read fetches 41 alone and must
  // find this value.
  ASSERT_TRUE(master.WriteSingleRegister(unit, 41, 0xBEEF));
  ASSERT_TRUE(master.WriteMultipleCoils(unit, 3, {true, false, true}));
  std::vector<bool> bits;
  ASSERT_TRUE(master.ReadCoils(unit, 3, 3, bits));
  EXPECT_EQ(bits, (std::vector<bool>{true, false, true}));
  // Coil 4 was the false one of coils 3 to 5, so setting it alone turns the next read into three
  // trues.
  ASSERT_TRUE(master.WriteSingleCoil(unit, 4, true));
  ASSERT_TRUE(master.ReadCoils(unit, 3, 3, bits));
  EXPECT_EQ(bits, (std::vector<bool>{true, true, true}));
  ASSERT_TRUE(master.ReadHoldingRegisters(unit, 41, 1, regs));
  EXPECT_EQ(regs, std::vector<uint16_t>{0xBEEF});
}

TEST(RtuOverTcp, OurMasterAgainstOurSlave) {
  English english;
  const uint16_t port = FreePort();
  LogCapture slaveLog;
  ModbusConnection slave;
  slaveLog.Attach(slave);
  ASSERT_TRUE(slave.Connect(Over(TcpSlave(port, 4))));
  LogCapture log;
  ModbusConnection master;
  log.Attach(master);
  ASSERT_TRUE(master.Connect(Over(TcpMaster(port))));
  WritesAndReadsBack(master, 4);
  // RTU frames with their CRC on the wire, one RX line each.
  const std::string request = HexDump(BuildRtuAdu(4, 0x03, {0, 40, 0, 3}));
  // This is the first read of WritesAndReadsBack: address 40 and count 3, each high byte first.
  EXPECT_TRUE(log.Contains("TX: " + request));
  EXPECT_TRUE(slaveLog.Contains("RX: " + request));
  // Another unit gets no answer; the master gives up at its deadline.
  auto quick = Over(TcpMaster(port));
  // The slave serves unit 4 only, so the read from unit 5 below has to run into this timeout; 200
  // ms keeps the wait short.
  quick.responseTimeoutMs = 200;
  ASSERT_TRUE(master.Connect(quick));
  std::vector<uint16_t> regs;
  EXPECT_FALSE(master.ReadHoldingRegisters(5, 0, 1, regs));
  // The same connection must still work after the timeout.
  EXPECT_TRUE(master.ReadHoldingRegisters(4, 0, 1, regs));
}

TEST(RtuOverTcp, OurMasterAgainstLibmodbusThroughAConverter) {
  if (!OnPath("socat")) GTEST_SKIP() << "socat not available";
  const uint16_t port = FreePort();
  // The converter listens here because our master dials out. The next test passes false, as our
  // slave already holds the port and must be connected first.
  SocatTcpPty converter(port, true);
  ASSERT_TRUE(converter.ok());
  LibmodbusRtuServer server(converter.pty, 9);
  ASSERT_TRUE(server.ok());
  ModbusConnection master;
  ASSERT_TRUE(master.Connect(Over(TcpMaster(port))));
  WritesAndReadsBack(master, 9);
  // The preset 1 shows that a refused read leaves the caller's vector as it was.
  std::vector<uint16_t> regs{1};
  EXPECT_FALSE(master.ReadHoldingRegisters(9, 5000, 1, regs));  // libmodbus: exception 2
  EXPECT_EQ(regs, std::vector<uint16_t>{1});
}

TEST(RtuOverTcp, LibmodbusMasterAgainstOurSlaveThroughAConverter) {
  if (!OnPath("socat")) GTEST_SKIP() << "socat not available";
  const uint16_t port = FreePort();
  ModbusConnection slave;
  ASSERT_TRUE(slave.Connect(Over(TcpSlave(port, 6))));
  slave.bank().SetHoldingRegisters(0, {11, 22});
  SocatTcpPty converter(port, false);
  ASSERT_TRUE(converter.ok());
  modbus_t* ctx = modbus_new_rtu(converter.pty.c_str(), 115200, 'N', 8, 1);
  modbus_set_slave(ctx, 6);
  modbus_set_response_timeout(ctx, 1, 0);
  ASSERT_EQ(modbus_connect(ctx), 0);
  uint16_t regs[4] = {};
  EXPECT_EQ(modbus_read_registers(ctx, 0, 2, regs), 2);
  EXPECT_EQ(regs[0], 11);
  EXPECT_EQ(regs[1], 22);
  EXPECT_EQ(modbus_write_register(ctx, 1, 99), 1);
  const uint8_t bits[] = {1, 0, 1};
  EXPECT_EQ(modbus_write_bits(ctx, 2, 3, bits), 3);
  uint8_t readBits[3] = {};
  EXPECT_EQ(modbus_read_bits(ctx, 2, 3, readBits), 3);
  EXPECT_EQ(readBits[0] + readBits[1] * 2 + readBits[2] * 4, 5);
  uint8_t id[64];
  EXPECT_EQ(modbus_report_slave_id(ctx, sizeof id, id), 2);  // server id, run indicator
  EXPECT_EQ(modbus_mask_write_register(ctx, 1, 0x00F0, 0x0005), 1);
  modbus_close(ctx);
  modbus_free(ctx);
  // 99 is 0x63: the AND mask keeps 0x60, the OR mask adds 0x05 where the AND mask is clear.
  EXPECT_EQ(slave.bank().GetHoldingRegisters(1, 1), std::vector<uint16_t>{0x65});
}

}  // namespace
