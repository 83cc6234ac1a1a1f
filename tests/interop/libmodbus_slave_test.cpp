// SPDX-License-Identifier: GPL-3.0-or-later
// libmodbus as an independent master against our slave, over TCP and over a serial line.
#include <gtest/gtest.h>
#include <modbus.h>

#include <cerrno>

#include "engine/modbus_connection.hpp"
#include "support/endpoints.hpp"
#include "support/language_guard.hpp"
#include "support/log_capture.hpp"
#include "support/peers.hpp"
#include "text/language.hpp"

namespace {

// Drives our slave with libmodbus as the master, comparing what crosses the wire with what the
// slave's bank holds. The wrapper owns the libmodbus context and releases it even when an ASSERT
// leaves the test early. In both tests it is declared after the slave, so the master disconnects
// before the slave is destroyed. The slave has to be connected first, and it must serve in the
// background because the libmodbus calls block the test's thread.
struct LibmodbusMaster {
  explicit LibmodbusMaster(modbus_t* c) : ctx(c) {}
  ~LibmodbusMaster() {
    // Closing needs a live context, so it comes before the free.
    modbus_close(ctx);
    modbus_free(ctx);
  }
  modbus_t* ctx;
};

TEST(OurSlave, ServesALibmodbusTcpMaster) {
  const uint16_t port = FreePort();
  ModbusConnection slave;
  ASSERT_TRUE(slave.Connect(TcpSlave(port, 7)));
  slave.bank().SetHoldingRegisters(10, {100, 200, 300});

  LibmodbusMaster m(modbus_new_tcp("127.0.0.1", port));
  modbus_set_slave(m.ctx, 7);
  modbus_set_response_timeout(m.ctx, 1, 0);
  ASSERT_EQ(modbus_connect(m.ctx), 0);

  uint16_t regs[125] = {};
  ASSERT_EQ(modbus_read_registers(m.ctx, 10, 3, regs), 3);
  EXPECT_EQ(regs[0], 100);
  EXPECT_EQ(regs[2], 300);
  ASSERT_EQ(modbus_read_input_registers(m.ctx, 10, 3, regs), 3);
  // The OR is zero only if all three values are, which shows that input registers do not mirror
  // the holding registers set at the same addresses.
  EXPECT_EQ(regs[0] | regs[1] | regs[2], 0);

  ASSERT_EQ(modbus_write_register(m.ctx, 500, 0xCAFE), 1);
  const uint16_t values[] = {1, 2, 3, 4};
  // Four registers from 65532 end exactly at 65535.
  ASSERT_EQ(modbus_write_registers(m.ctx, 65532, 4, values), 4);  // up to the last address
  EXPECT_EQ(slave.bank().GetHoldingRegisters(65532, 4), (std::vector<uint16_t>{1, 2, 3, 4}));
  ASSERT_EQ(modbus_read_registers(m.ctx, 500, 1, regs), 1);
  EXPECT_EQ(regs[0], 0xCAFE);

  ASSERT_EQ(modbus_write_bit(m.ctx, 3, 1), 1);
  // Ten bits spill into a second data byte; libmodbus itself keeps one bit per array element.
  const uint8_t bits[] = {1, 0, 1, 1, 0, 1, 1, 1, 0, 1};
  ASSERT_EQ(modbus_write_bits(m.ctx, 20, 10, bits), 10);
  uint8_t readBits[16] = {};
  ASSERT_EQ(modbus_read_bits(m.ctx, 20, 10, readBits), 10);
  EXPECT_EQ(std::vector<uint8_t>(readBits, readBits + 10), std::vector<uint8_t>(bits, bits + 10));
  ASSERT_EQ(modbus_read_bits(m.ctx, 3, 1, readBits), 1);
  EXPECT_EQ(readBits[0], 1);
  // Coil 3 is on by now, so a zero for discrete input 3 shows that the two bit tables are
  // separate.
  ASSERT_EQ(modbus_read_input_bits(m.ctx, 3, 5, readBits), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(readBits[i], 0);

  // A function the slave does not serve: exception 1.
  uint8_t id[64];
  EXPECT_EQ(modbus_report_slave_id(m.ctx, sizeof id, id), -1);
  EXPECT_EQ(errno, EMBXILFUN);

  // Unit 0 is answered (with unit id 0); another unit is not.
  modbus_set_slave(m.ctx, 0);
  ASSERT_EQ(modbus_read_registers(m.ctx, 10, 1, regs), 1);
  EXPECT_EQ(regs[0], 100);
  modbus_set_slave(m.ctx, 8);
  // No answer is expected, so the wait is cut from one second to 300,000 microseconds. The timeout
  // below means that the slave stays silent instead of sending an exception.
  modbus_set_response_timeout(m.ctx, 0, 300000);
  EXPECT_EQ(modbus_read_registers(m.ctx, 10, 1, regs), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
}

TEST(OurSlave, ServesALibmodbusRtuMaster) {
  const English english;
  SocatPair line;
  ASSERT_TRUE(line.ok()) << "socat could not make a pseudo-terminal pair";
  LogCapture log;
  ModbusConnection slave;
  // Attached before connecting, so the log covers everything the slave does from the start.
  log.Attach(slave);
  ASSERT_TRUE(slave.Connect(RtuSlave(line.a, 12, 115200)));
  slave.bank().SetHoldingRegisters(0, {11, 22});

  // Speed and unit id must match those given to the slave, which holds the other end of the pair.
  LibmodbusMaster m(modbus_new_rtu(line.b.c_str(), 115200, 'N', 8, 1));
  modbus_set_slave(m.ctx, 12);
  modbus_set_response_timeout(m.ctx, 1, 0);
  ASSERT_EQ(modbus_connect(m.ctx), 0);
  uint16_t regs[4] = {};
  ASSERT_EQ(modbus_read_registers(m.ctx, 0, 2, regs), 2);
  EXPECT_EQ(regs[0], 11);
  EXPECT_EQ(regs[1], 22);
  // Replaces the 22, and this 99 must survive the broadcast further down.
  ASSERT_EQ(modbus_write_register(m.ctx, 1, 99), 1);
  const uint8_t bits[] = {1, 1, 0, 1};
  ASSERT_EQ(modbus_write_bits(m.ctx, 4, 4, bits), 4);
  uint8_t readBits[4] = {};
  ASSERT_EQ(modbus_read_bits(m.ctx, 4, 4, readBits), 4);
  EXPECT_EQ(std::vector<uint8_t>(readBits, readBits + 4), std::vector<uint8_t>(bits, bits + 4));

  // A broadcast write (address 0) is carried out and not answered over RTU.
  modbus_set_slave(m.ctx, 0);
  modbus_write_register(m.ctx, 0, 555);  // libmodbus does not wait for an answer to a broadcast
  // With no answer to wait for, the pause gives the slave time to carry out the write before the
  // next request goes onto the line.
  SleepMs(200);
  modbus_set_slave(m.ctx, 12);
  ASSERT_EQ(modbus_read_registers(m.ctx, 0, 2, regs), 2);
  // 555 can only come from the broadcast, since register 0 held 11 before it.
  EXPECT_EQ(regs[0], 555);
  EXPECT_EQ(regs[1], 99);
  EXPECT_TRUE(log.Contains("Slave: FC06 Register 0 = 555"));
}

}  // namespace
