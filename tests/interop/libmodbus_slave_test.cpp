// SPDX-License-Identifier: GPL-3.0-or-later
// libmodbus as an independent master against our slave, over TCP and over a serial line.
#include <gtest/gtest.h>
#include <modbus.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

#include "engine/modbus_connection.hpp"
#include "support/endpoints.hpp"
#include "support/language_guard.hpp"
#include "support/log_capture.hpp"
#include "support/peers.hpp"
#include "support/wait.hpp"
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

using Clock = std::chrono::steady_clock;

// Until a line starting with `prefix` was written (bounded).
bool WaitForLine(const LogCapture& log, const std::string& prefix, int timeoutMs) {
  return WaitUntil([&] { return log.Count(prefix) > 0; }, std::chrono::milliseconds(timeoutMs));
}

// A libmodbus master with a 1 s response time-out, connected once the slave takes it (bounded);
// null when it never got a first answer.
std::unique_ptr<LibmodbusMaster> ServedMaster(uint16_t port, int withinMs) {
  std::unique_ptr<LibmodbusMaster> served;
  WaitUntil(
      [&] {
        auto m = std::make_unique<LibmodbusMaster>(modbus_new_tcp("127.0.0.1", port));
        modbus_set_response_timeout(m->ctx, 1, 0);
        uint16_t regs[2];
        if (modbus_connect(m->ctx) != 0 || modbus_read_registers(m->ctx, 0, 2, regs) != 2) {
          return false;
        }
        served = std::move(m);
        return true;
      },
      std::chrono::milliseconds(withinMs), std::chrono::milliseconds(100));
  return served;
}

// Reads for the given time; the milliseconds of each read, or empty at the first failed one.
std::vector<double> PollFor(LibmodbusMaster& m, int durationMs) {
  std::vector<double> ms;
  const auto end = Clock::now() + std::chrono::milliseconds(durationMs);
  while (Clock::now() < end) {
    uint16_t regs[2];
    const auto t0 = Clock::now();
    if (modbus_read_registers(m.ctx, 0, 2, regs) != 2) return {};
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    SleepMs(5);
  }
  return ms;
}

double P99(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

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
  EXPECT_EQ(regs[0] | regs[1] | regs[2], 0);

  ASSERT_EQ(modbus_write_register(m.ctx, 500, 0xCAFE), 1);
  const uint16_t values[] = {1, 2, 3, 4};
  ASSERT_EQ(modbus_write_registers(m.ctx, 65532, 4, values), 4);  // up to the last address
  EXPECT_EQ(slave.bank().GetHoldingRegisters(65532, 4), (std::vector<uint16_t>{1, 2, 3, 4}));
  ASSERT_EQ(modbus_read_registers(m.ctx, 500, 1, regs), 1);
  EXPECT_EQ(regs[0], 0xCAFE);

  ASSERT_EQ(modbus_write_bit(m.ctx, 3, 1), 1);
  const uint8_t bits[] = {1, 0, 1, 1, 0, 1, 1, 1, 0, 1};
  ASSERT_EQ(modbus_write_bits(m.ctx, 20, 10, bits), 10);
  uint8_t readBits[16] = {};
  ASSERT_EQ(modbus_read_bits(m.ctx, 20, 10, readBits), 10);
  EXPECT_EQ(std::vector<uint8_t>(readBits, readBits + 10), std::vector<uint8_t>(bits, bits + 10));
  ASSERT_EQ(modbus_read_bits(m.ctx, 3, 1, readBits), 1);
  EXPECT_EQ(readBits[0], 1);
  ASSERT_EQ(modbus_read_input_bits(m.ctx, 3, 5, readBits), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(readBits[i], 0);

  // The server id, then the run indicator.
  uint8_t id[64];
  ASSERT_EQ(modbus_report_slave_id(m.ctx, sizeof id, id), 2);
  EXPECT_EQ(id[0], 0x01);
  EXPECT_EQ(id[1], 0xFF);
  // FC 22 sets bit 0 and clears bit 15 of 100 (0x0064) without touching the rest.
  ASSERT_EQ(modbus_write_register(m.ctx, 30, 0x8064), 1);
  ASSERT_EQ(modbus_mask_write_register(m.ctx, 30, 0x7FFE, 0x0001), 1);
  ASSERT_EQ(modbus_read_registers(m.ctx, 30, 1, regs), 1);
  EXPECT_EQ(regs[0], 0x0065);

  // Unit 0 is answered (with unit id 0); another unit is not.
  modbus_set_slave(m.ctx, 0);
  ASSERT_EQ(modbus_read_registers(m.ctx, 10, 1, regs), 1);
  EXPECT_EQ(regs[0], 100);
  modbus_set_slave(m.ctx, 8);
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

// Masters that attack the slave neither shut a well-behaved libmodbus master out nor hold it
// up: once it is in, each of its requests is answered within its 1 s response time-out, and the
// attackers are dropped with a line that says why. Its latency under each attack is printed
// beside its latency alone.
TEST(OurSlave, NoMasterShutsOutOrHoldsUpAnother) {
  const English english;
  const struct Case {
    const char* name;
    std::function<std::shared_ptr<void>(uint16_t port)> attack;
    bool inBefore;  // the well-behaved master is in before the attack starts, else after
    int settleMs;   // from the start of the attack to the well-behaved master's polling
    int clientIdleS;
    std::string line;
  } cases[] = {
      {"a master that never reads its answers",
       [](uint16_t port) { return std::make_shared<NonReadingMaster>(port); }, true, 0, 2,
       "Answers not read for 2 s, connection closed: 127.0.0.1:"},
      {"eight masters sending a byte every 300 ms",
       [](uint16_t port) { return std::make_shared<TricklingMasters>(port, 8, 300); }, false, 300,
       60, "Request not complete within 1 s, connection closed: 127.0.0.1:"},
      {"eight idle masters",
       [](uint16_t port) {
         auto* fds = new std::vector<int>;
         for (int i = 0; i < 8; ++i) fds->push_back(ConnectLoopback(port));
         return std::shared_ptr<void>(fds, [](void* p) {
           auto* v = static_cast<std::vector<int>*>(p);
           for (int fd : *v) close(fd);
           delete v;
         });
       },
       false, 1200, 60, "Idle for more than 1 s, connection closed for a new client: 127.0.0.1:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    ModbusConnection slave;
    log.Attach(slave);
    auto settings = TcpSlave(FreePort());
    settings.clientIdleS = c.clientIdleS;
    settings.requestCompleteS = 1;
    settings.displaceIdleS = 1;
    ASSERT_TRUE(slave.Connect(settings));
    auto m = ServedMaster(settings.port, 2000);
    ASSERT_TRUE(m);
    const std::vector<double> alone = PollFor(*m, 500);
    ASSERT_FALSE(alone.empty());
    if (!c.inBefore) {
      m.reset();
      ASSERT_TRUE(WaitForLine(log, "Client disconnected.", 2000));
    }
    const std::shared_ptr<void> attack = c.attack(settings.port);
    SleepMs(c.settleMs);
    if (!m) m = ServedMaster(settings.port, 10000);
    ASSERT_TRUE(m) << "never served";
    const std::vector<double> attacked = PollFor(*m, 3000);
    EXPECT_FALSE(attacked.empty()) << "a request went unanswered within its time-out";
    EXPECT_TRUE(WaitForLine(log, c.line, 5000));
    std::printf("[ %s ] p99 %.2f ms alone, %.2f ms under attack (%zu requests)\n", c.name,
                P99(alone), P99(attacked), attacked.size());
  }
}

}  // namespace
