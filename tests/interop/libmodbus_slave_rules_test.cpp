// SPDX-License-Identifier: GPL-3.0-or-later
// libmodbus as an independent TCP master against our slave: the refusals it must see as
// exceptions 2 and 3, and read/write multiple registers.
#include <gtest/gtest.h>
#include <modbus.h>

#include <cerrno>
#include <functional>
#include <mutex>

#include "engine/modbus_connection.hpp"
#include "support/endpoints.hpp"
#include "support/peers.hpp"

namespace {

// Our slave on a free loopback port with unit id 7, and a libmodbus master connected to it.
// `onWrite` is installed before the listener starts.
struct SlaveAndMaster {
  explicit SlaveAndMaster(
      std::function<void(uint16_t, const std::vector<uint16_t>&)> onWrite = {}) {
    slave.registerWriteCallback = std::move(onWrite);
    const uint16_t port = FreePort();
    connected = slave.Connect(TcpSlave(port, 7));
    ctx = modbus_new_tcp("127.0.0.1", port);
    modbus_set_slave(ctx, 7);
    modbus_set_response_timeout(ctx, 1, 0);
    connected = connected && modbus_connect(ctx) == 0;
  }
  ~SlaveAndMaster() {
    modbus_close(ctx);
    modbus_free(ctx);
  }
  ModbusConnection slave;
  modbus_t* ctx = nullptr;
  bool connected = false;
};

TEST(OurSlave, RefusesALibmodbusMasterWithExceptionsTwoAndThree) {
  SlaveAndMaster s;
  ASSERT_TRUE(s.connected);
  uint16_t regs[125] = {};
  uint8_t bits[2000] = {};
  const uint16_t values[2] = {0x1111, 0x2222};
  const uint8_t coils[2] = {1, 1};
  modbus_t* m = s.ctx;
  struct Case {
    const char* name;
    std::function<int()> call;
    int error;
  };
  const Case cases[] = {
      {"read registers past the last address",
       [&] { return modbus_read_registers(m, 65500, 100, regs); }, EMBXILADD},
      {"read no registers", [&] { return modbus_read_registers(m, 0, 0, regs); }, EMBXILVAL},
      {"read input registers past the last address",
       [&] { return modbus_read_input_registers(m, 65535, 2, regs); }, EMBXILADD},
      {"read coils past the last address", [&] { return modbus_read_bits(m, 64000, 2000, bits); },
       EMBXILADD},
      {"read no discrete inputs", [&] { return modbus_read_input_bits(m, 0, 0, bits); }, EMBXILVAL},
      {"write registers past the last address",
       [&] { return modbus_write_registers(m, 65535, 2, values); }, EMBXILADD},
      {"write no registers", [&] { return modbus_write_registers(m, 0, 0, values); }, EMBXILVAL},
      {"write coils past the last address", [&] { return modbus_write_bits(m, 65535, 2, coils); },
       EMBXILADD},
      {"read/write: the write past the last address",
       [&] { return modbus_write_and_read_registers(m, 65535, 2, values, 0, 1, regs); }, EMBXILADD},
      {"read/write: the read past the last address",
       [&] { return modbus_write_and_read_registers(m, 0, 2, values, 65535, 2, regs); }, EMBXILADD},
      {"read/write: nothing to read",
       [&] { return modbus_write_and_read_registers(m, 0, 2, values, 0, 0, regs); }, EMBXILVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errno = 0;
    EXPECT_EQ(c.call(), -1);
    EXPECT_EQ(errno, c.error) << modbus_strerror(errno);
  }

  // What libmodbus's own calls refuse to send, as raw requests (unit id and PDU).
  struct Raw {
    const char* name;
    std::vector<uint8_t> request;
    uint8_t code;
  };
  const Raw raws[] = {
      {"126 registers", {7, 0x03, 0, 0, 0, 126}, 3},
      {"coil value 0x1234", {7, 0x05, 0, 3, 0x12, 0x34}, 3},
      {"quantity 3 with byte count 4", {7, 0x10, 0, 0, 0, 3, 4, 0, 1, 0, 2}, 3},
      {"1969 coils written",
       [] {
         std::vector<uint8_t> r{7, 0x0F, 0, 0, 0x07, 0xB1, 247};
         r.resize(r.size() + 247, 0x55);
         return r;
       }(),
       3},
  };
  for (const Raw& r : raws) {
    SCOPED_TRACE(r.name);
    ASSERT_GT(modbus_send_raw_request(m, r.request.data(), static_cast<int>(r.request.size())), 0);
    uint8_t answer[MODBUS_TCP_MAX_ADU_LENGTH];
    ASSERT_EQ(modbus_receive_confirmation(m, answer), 9);
    EXPECT_EQ(answer[6], 7);
    EXPECT_EQ(answer[7], r.request[1] | 0x80);
    EXPECT_EQ(answer[8], r.code);
  }

  // None of the refused writes reached the bank, at either end of the address space.
  EXPECT_EQ(s.slave.bank().GetHoldingRegisters(65535, 1), std::vector<uint16_t>{0});
  EXPECT_EQ(s.slave.bank().GetHoldingRegisters(0, 3), (std::vector<uint16_t>{0, 0, 0}));
  EXPECT_EQ(s.slave.bank().GetCoils(65535, 1), std::vector<bool>{false});
  EXPECT_EQ(s.slave.bank().GetCoils(3, 1), std::vector<bool>{false});

  // The connection is still served after every refusal.
  EXPECT_EQ(modbus_read_registers(m, 65411, 125, regs), 125);
}

TEST(OurSlave, ReadWriteMultipleRegistersForALibmodbusMaster) {
  std::mutex mutex;
  std::vector<std::pair<uint16_t, std::vector<uint16_t>>> writes;
  SlaveAndMaster s([&](uint16_t start, const std::vector<uint16_t>& v) {
    std::lock_guard lock(mutex);
    writes.emplace_back(start, v);
  });
  ASSERT_TRUE(s.connected);
  s.slave.bank().SetHoldingRegisters(100, {1, 2, 3, 4, 5});

  // The write goes first: the overlapping read sees it.
  const uint16_t values[2] = {0xAAAA, 0xBBBB};
  uint16_t regs[125] = {};
  ASSERT_EQ(modbus_write_and_read_registers(s.ctx, 102, 2, values, 100, 5, regs), 5);
  EXPECT_EQ(std::vector<uint16_t>(regs, regs + 5),
            (std::vector<uint16_t>{1, 2, 0xAAAA, 0xBBBB, 5}));
  EXPECT_EQ(s.slave.bank().GetHoldingRegisters(100, 5),
            (std::vector<uint16_t>{1, 2, 0xAAAA, 0xBBBB, 5}));

  // The largest request of each side, at the top of the address space.
  std::vector<uint16_t> many(121);
  for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<uint16_t>(i + 1);
  ASSERT_EQ(modbus_write_and_read_registers(s.ctx, 65415, 121, many.data(), 65411, 125, regs), 125);
  EXPECT_EQ(regs[0], 0);
  EXPECT_EQ(regs[4], 1);
  EXPECT_EQ(regs[124], 121);

  std::lock_guard lock(mutex);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0], (std::pair<uint16_t, std::vector<uint16_t>>{102, {0xAAAA, 0xBBBB}}));
  EXPECT_EQ(writes[1], (std::pair<uint16_t, std::vector<uint16_t>>{65415, many}));
}

}  // namespace
