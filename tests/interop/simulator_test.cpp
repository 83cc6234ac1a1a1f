// SPDX-License-Identifier: GPL-3.0-or-later
// The slave as a simulator: several unit ids with banks of their own and injected faults, seen
// by libmodbus and by our own master.
#include <gtest/gtest.h>
#include <modbus.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "engine/frames.hpp"
#include "engine/modbus_connection.hpp"
#include "support/endpoints.hpp"
#include "support/language_guard.hpp"
#include "support/log_capture.hpp"
#include "support/peers.hpp"
#include "support/wait.hpp"

namespace {

using std::chrono::steady_clock;

struct Libmodbus {
  explicit Libmodbus(uint16_t port, int timeoutMs = 1000) : ctx(modbus_new_tcp("127.0.0.1", port)) {
    modbus_set_response_timeout(ctx, static_cast<uint32_t>(timeoutMs / 1000),
                                static_cast<uint32_t>(timeoutMs % 1000) * 1000);
  }
  ~Libmodbus() {
    modbus_close(ctx);
    modbus_free(ctx);
  }
  modbus_t* ctx;
};

ConnectionSettings Units(
    uint16_t port, std::vector<uint8_t> units,
    ConnectionSettings::Transport transport = ConnectionSettings::Transport::Tcp) {
  ConnectionSettings s = TcpSlave(port, units.front());
  s.transport = transport;
  s.unitIds = std::move(units);
  return s;
}

// Each unit's four tables hold their own values; libmodbus reads and writes them unit by unit.
TEST(Simulator, EveryUnitServesFourTablesOfItsOwn) {
  const uint16_t port = FreePort();
  ModbusConnection slave;
  ASSERT_TRUE(slave.Connect(Units(port, {1, 2, 10, 11, 12})));
  for (uint8_t u : {1, 2, 10, 11, 12}) {
    slave.bank(u).SetCoils(5, {u % 2 == 1});
    slave.bank(u).SetDiscreteInputs(6, {true, u % 2 == 0});
    slave.bank(u).SetInputRegisters(7, {static_cast<uint16_t>(u * 100)});
    slave.bank(u).SetHoldingRegisters(8, {static_cast<uint16_t>(u * 1000)});
  }
  EXPECT_EQ(&slave.bank(), &slave.bank(1));

  Libmodbus m(port);
  ASSERT_EQ(modbus_connect(m.ctx), 0);
  for (int u : {1, 2, 10, 11, 12}) {
    SCOPED_TRACE(u);
    modbus_set_slave(m.ctx, u);
    uint8_t bits[2] = {};
    uint16_t reg = 0;
    ASSERT_EQ(modbus_read_bits(m.ctx, 5, 1, bits), 1);
    EXPECT_EQ(bits[0], u % 2 == 1);
    ASSERT_EQ(modbus_read_input_bits(m.ctx, 6, 2, bits), 2);
    EXPECT_EQ(bits[0], 1);
    EXPECT_EQ(bits[1], u % 2 == 0);
    ASSERT_EQ(modbus_read_input_registers(m.ctx, 7, 1, &reg), 1);
    EXPECT_EQ(reg, u * 100);
    ASSERT_EQ(modbus_read_registers(m.ctx, 8, 1, &reg), 1);
    EXPECT_EQ(reg, u * 1000);
    ASSERT_EQ(modbus_write_register(m.ctx, 9, static_cast<uint16_t>(u + 1)), 1);
  }
  for (uint8_t u : {1, 2, 10, 11, 12}) {
    EXPECT_EQ(slave.bank(u).GetHoldingRegisters(9, 1), std::vector<uint16_t>{uint16_t(u + 1)});
  }

  // Over TCP units 0 and 255 reach the first unit's bank; an unlisted unit gets no answer.
  uint16_t reg = 0;
  for (int u : {0, 255}) {
    modbus_set_slave(m.ctx, u);
    ASSERT_EQ(modbus_read_registers(m.ctx, 8, 1, &reg), 1) << u;
    EXPECT_EQ(reg, 1000);
  }
  modbus_set_response_timeout(m.ctx, 0, 200000);
  modbus_set_slave(m.ctx, 3);
  EXPECT_EQ(modbus_read_registers(m.ctx, 8, 1, &reg), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
}

// An RTU broadcast (here RTU over TCP) writes into every bank and is not answered.
TEST(Simulator, RtuBroadcastWritesIntoEveryBank) {
  const uint16_t port = FreePort();
  ModbusConnection slave;
  ASSERT_TRUE(slave.Connect(Units(port, {4, 5, 6}, ConnectionSettings::Transport::RtuOverTcp)));
  const int fd = ConnectLoopback(port);
  std::vector<uint8_t> data;
  PutU16(data, 20);
  PutU16(data, 0xBEEF);
  WriteAll(fd, BuildRtuAdu(0, 0x06, data));
  EXPECT_TRUE(ReadUntilSilent(fd, 200, 400).empty());
  for (uint8_t u : {4, 5, 6}) {
    EXPECT_EQ(slave.bank(u).GetHoldingRegisters(20, 1), std::vector<uint16_t>{0xBEEF}) << int(u);
  }
  EXPECT_EQ(slave.bank(7).GetHoldingRegisters(20, 1), std::vector<uint16_t>{0});
  close(fd);
}

FaultRule Rule(FaultRule::Kind kind, int unit = -1, int fc = -1) {
  FaultRule r;
  r.kind = kind;
  r.unitId = unit;
  r.functionCode = fc;
  return r;
}

// Each rule as libmodbus sees it, and the trace marks every injected fault.
TEST(Simulator, InjectedFaultsReachTheMaster) {
  English english;
  const uint16_t port = FreePort();
  // The slave's threads report into these until the slave is destroyed, so
  // they are declared before it and outlive it.
  LogCapture log;
  std::mutex traceMutex;
  std::vector<Modbus::TraceFrame> traces;
  ModbusConnection slave;
  log.Attach(slave);
  slave.traceCallback = [&](const Modbus::TraceFrame& t) {
    std::lock_guard lock(traceMutex);
    traces.push_back(t);
  };
  ASSERT_TRUE(slave.Connect(Units(port, {1, 2})));
  slave.bank(1).SetHoldingRegisters(0, {11});

  FaultRule exception = Rule(FaultRule::Kind::EXCEPTION, 1, 0x03);
  exception.exceptionCode = 2;
  struct Case {
    const char* name;
    FaultRule rule;
    int unit;
    int expectErrno;  // 0: answered normally
    const char* injected;
  } cases[] = {
      {"exception of choice on FC03", exception, 1, EMBXILADD, "exception 2"},
      {"busy", Rule(FaultRule::Kind::BUSY), 1, EMBXSBUSY, "busy 6"},
      {"no answer", Rule(FaultRule::Kind::NO_ANSWER, 1), 1, ETIMEDOUT, "no answer"},
      {"truncated answer", Rule(FaultRule::Kind::TRUNCATED), 1, ETIMEDOUT, "truncated answer"},
      {"rule for another unit", Rule(FaultRule::Kind::NO_ANSWER, 2), 1, 0, nullptr},
      {"rule for another function", Rule(FaultRule::Kind::BUSY, -1, 0x04), 1, 0, nullptr},
      // A wrong CRC needs RTU framing: over MBAP the rule does nothing.
      {"wrong CRC over MBAP", Rule(FaultRule::Kind::WRONG_CRC), 1, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    slave.faults().SetRules({c.rule});
    {
      std::lock_guard lock(traceMutex);
      traces.clear();
    }
    Libmodbus m(port, 300);
    ASSERT_EQ(modbus_connect(m.ctx), 0);
    modbus_set_slave(m.ctx, c.unit);
    uint16_t reg = 0;
    const int rc = modbus_read_registers(m.ctx, 0, 1, &reg);
    if (c.expectErrno == 0) {
      EXPECT_EQ(rc, 1);
      EXPECT_EQ(reg, 11);
    } else {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(errno, c.expectErrno) << modbus_strerror(errno);
    }
    WaitUntil(
        [&] {
          std::lock_guard lock(traceMutex);
          return !traces.empty();
        },
        std::chrono::seconds(2));
    std::lock_guard lock(traceMutex);
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0].injectedFault, c.injected ? c.injected : "");
    if (c.injected) {
      EXPECT_TRUE(log.Contains(std::string("Slave: injected fault: ") + c.injected));
    }
  }
  // An exception rule refuses a write without carrying it out.
  slave.faults().SetRules({Rule(FaultRule::Kind::BUSY, 1, 0x06)});
  Libmodbus m(port, 300);
  ASSERT_EQ(modbus_connect(m.ctx), 0);
  modbus_set_slave(m.ctx, 1);
  EXPECT_EQ(modbus_write_register(m.ctx, 0, 99), -1);
  EXPECT_EQ(slave.bank(1).GetHoldingRegisters(0, 1), std::vector<uint16_t>{11});
}

// Every n-th: the second and fourth of four requests go unanswered.
TEST(Simulator, EveryNthRequestGoesUnanswered) {
  const uint16_t port = FreePort();
  ModbusConnection slave;
  ASSERT_TRUE(slave.Connect(Units(port, {1})));
  FaultRule rule = Rule(FaultRule::Kind::NO_ANSWER);
  rule.trigger = FaultRule::Trigger::EVERY_NTH;
  rule.everyN = 2;
  slave.faults().SetRules({rule});
  std::vector<bool> answered;
  for (int i = 0; i < 4; ++i) {
    // A fresh connection each time: a late answer can then never be taken for the next one.
    Libmodbus m(port, 250);
    ASSERT_EQ(modbus_connect(m.ctx), 0);
    uint16_t reg = 0;
    answered.push_back(modbus_read_registers(m.ctx, 0, 1, &reg) == 1);
  }
  EXPECT_EQ(answered, (std::vector<bool>{true, false, true, false}));
}

// A percentage with a seed fires the same requests every run, and about as often as asked.
TEST(Simulator, PercentageFaultsFollowTheirSeed) {
  FaultRule rule = Rule(FaultRule::Kind::NO_ANSWER);
  rule.trigger = FaultRule::Trigger::PERCENT;
  rule.percent = 30;
  rule.seed = 77;
  const auto run = [&](uint32_t seed) {
    rule.seed = seed;
    SlaveFaults faults;
    faults.SetRules({rule});
    std::vector<bool> fired;
    for (int i = 0; i < 1000; ++i) fired.push_back(faults.Decide(1, 3, false).noAnswer);
    return fired;
  };
  const std::vector<bool> first = run(77);
  EXPECT_EQ(run(77), first);
  EXPECT_NE(run(78), first);
  const auto count = std::count(first.begin(), first.end(), true);
  EXPECT_GT(count, 230);
  EXPECT_LT(count, 370);
}

// Wrong CRC over RTU over TCP: our master reports the CRC error.
TEST(Simulator, WrongCrcIsSeenByOurRtuMaster) {
  English english;
  const uint16_t port = FreePort();
  ModbusConnection slave;
  ASSERT_TRUE(slave.Connect(Units(port, {1}, ConnectionSettings::Transport::RtuOverTcp)));
  slave.faults().SetRules({Rule(FaultRule::Kind::WRONG_CRC)});
  ModbusConnection master;
  LogCapture log;
  log.Attach(master);
  Modbus::TraceFrame trace;
  master.traceCallback = [&](const Modbus::TraceFrame& t) { trace = t; };
  ConnectionSettings s = TcpMaster(port);
  s.transport = ConnectionSettings::Transport::RtuOverTcp;
  s.responseTimeoutMs = 500;
  ASSERT_TRUE(master.Connect(s));
  std::vector<uint16_t> out;
  EXPECT_FALSE(master.ReadHoldingRegisters(1, 0, 2, out));
  EXPECT_TRUE(log.Contains("RTU CRC error."));
  EXPECT_TRUE(trace.isCrcError);
  slave.faults().SetRules({});
  EXPECT_TRUE(master.ReadHoldingRegisters(1, 0, 2, out));
}

// A delay holds back only the answer it belongs to: another master is served meanwhile, and
// the delayed answer comes within its range.
TEST(Simulator, DelayedAnswersDoNotHoldUpOtherMasters) {
  const uint16_t port = FreePort();
  ModbusConnection slave;
  ASSERT_TRUE(slave.Connect(Units(port, {1, 2})));
  FaultRule delay = Rule(FaultRule::Kind::DELAY, 1);
  delay.delayMinMs = 600;
  delay.delayMaxMs = 800;
  slave.faults().SetRules({delay});

  int64_t delayedMs = 0;
  int delayedRc = 0;
  std::thread slow([&] {
    Libmodbus m(port, 3000);
    if (modbus_connect(m.ctx) != 0) return;
    modbus_set_slave(m.ctx, 1);
    uint16_t reg = 0;
    const auto start = steady_clock::now();
    delayedRc = modbus_read_registers(m.ctx, 0, 1, &reg);
    delayedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - start).count();
  });
  SleepMs(100);  // the slow request is waiting for its answer now
  Libmodbus fast(port, 3000);
  ASSERT_EQ(modbus_connect(fast.ctx), 0);
  modbus_set_slave(fast.ctx, 2);
  uint16_t reg = 0;
  const auto start = steady_clock::now();
  EXPECT_EQ(modbus_read_registers(fast.ctx, 0, 1, &reg), 1);
  const auto fastMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - start).count();
  slow.join();
  EXPECT_EQ(delayedRc, 1);
  EXPECT_GE(delayedMs, 600);
  EXPECT_LT(delayedMs, 2000);
  // Served while the other answer was still held back (which had at least 500 ms to go).
  EXPECT_LT(fastMs, 450);
}

}  // namespace
