// SPDX-License-Identifier: GPL-3.0-or-later
// Faults on the wire as masters see them: a serial line (a socat pseudo-terminal pair) and TCP,
// each with libmodbus and with our own master.
#include <gtest/gtest.h>
#include <modbus.h>

#include <cerrno>

#include "engine/modbus_connection.hpp"
#include "support/endpoints.hpp"
#include "support/language_guard.hpp"
#include "support/log_capture.hpp"
#include "support/peers.hpp"

namespace {

FaultRule Rule(FaultRule::Kind kind) {
  FaultRule r;
  r.kind = kind;
  return r;
}

struct Case {
  const char* name;
  FaultRule rule;
  int libmodbusErrno;   // 0: libmodbus reads the value
  const char* ourLine;  // the line our master writes about it; nullptr: it reads the value
};

// One read of holding register 0 (1234) by libmodbus, then one by our master, each on a
// connection of its own.
void ReadBoth(const Case& c, modbus_t* m, ConnectionSettings settings, uint8_t unit) {
  ASSERT_EQ(modbus_connect(m), 0);
  modbus_flush(m);  // what an earlier master left unread on the line
  modbus_set_slave(m, unit);
  modbus_set_response_timeout(m, 0, 300000);
  modbus_set_byte_timeout(m, 0, 50000);
  uint16_t r = 0;
  const int rc = modbus_read_registers(m, 0, 1, &r);
  if (c.libmodbusErrno == 0) {
    EXPECT_EQ(rc, 1) << modbus_strerror(errno);
    EXPECT_EQ(r, 1234);
  } else {
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(errno, c.libmodbusErrno) << modbus_strerror(errno);
  }
  // A late answer arrives while this master still holds the line, not in the next one's.
  SleepMs(500);
  modbus_close(m);
  modbus_free(m);

  LogCapture log;
  ModbusConnection master;
  log.Attach(master);
  settings.responseTimeoutMs = 300;
  ASSERT_TRUE(master.Connect(settings));
  std::vector<uint16_t> out;
  const bool ok = master.ReadHoldingRegisters(unit, 0, 1, out);
  if (c.ourLine == nullptr) {
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, std::vector<uint16_t>{1234});
  } else {
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.Contains(c.ourLine)) << testing::PrintToString(log.Lines());
  }
  SleepMs(500);
  master.Disconnect();
}

TEST(LineFaults, SerialLineFaultsAsMastersSeeThem) {
  English english;
  FaultRule split = Rule(FaultRule::Kind::SPLIT);
  split.splitAfter = 3;
  split.gapMs = 150;
  FaultRule late = Rule(FaultRule::Kind::LATE);
  late.timeoutMs = 300;
  late.marginMs = 100;
  FaultRule before = Rule(FaultRule::Kind::GARBAGE);
  before.garbageBefore = 2;
  before.garbageAfter = 0;
  FaultRule after = Rule(FaultRule::Kind::GARBAGE);
  after.garbageBefore = 0;
  after.garbageAfter = 3;
  const Case cases[] = {
      // libmodbus gives up at its byte time-out; ours waits for the whole answer within its
      // response time-out, as bursts from USB adapters need.
      {"split by a gap", split, ETIMEDOUT, nullptr},
      {"later than the time-out", late, ETIMEDOUT, "ReadHoldingRegisters failed."},
      {"from another unit", Rule(FaultRule::Kind::OTHER_UNIT), EMBBADSLAVE,
       "Invalid response. unit id 8, expected 7"},
      // The first garbage byte reads as the unit id.
      {"garbage before", before, EMBBADSLAVE, "RTU CRC error."},
      // libmodbus reads the answer by its length and leaves the rest on the line.
      {"garbage after", after, 0, "Invalid response. length 8, expected 5"},
  };
  SocatPair line;
  ASSERT_TRUE(line.ok()) << "socat could not make a pseudo-terminal pair";
  ModbusConnection slave;
  // A gateway exception is for TCP only: on the line a unit not served stays silent.
  ConnectionSettings settings = RtuSlave(line.a, 7, 115200);
  settings.gatewayException = 11;
  ASSERT_TRUE(slave.Connect(settings));
  slave.bank().SetHoldingRegisters(0, {1234});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    slave.faults().SetRules({c.rule});
    ReadBoth(c, modbus_new_rtu(line.b.c_str(), 115200, 'N', 8, 1), RtuMaster(line.b, 115200), 7);
  }
  slave.faults().SetRules({});
  const Case silent{"unit not served", {}, ETIMEDOUT, "ReadHoldingRegisters failed."};
  ReadBoth(silent, modbus_new_rtu(line.b.c_str(), 115200, 'N', 8, 1), RtuMaster(line.b, 115200), 9);
}

TEST(LineFaults, TcpFaultsAsMastersSeeThem) {
  English english;
  FaultRule split = Rule(FaultRule::Kind::SPLIT);
  split.gapMs = 20;  // within libmodbus's byte time-out
  const Case cases[] = {
      {"connection reset", Rule(FaultRule::Kind::RESET), ECONNRESET,
       "TCP recv error: 104 (connection reset by peer)"},
      {"wrong transaction id", Rule(FaultRule::Kind::WRONG_TID), EMBBADDATA,
       "Invalid response. transaction id 1, expected 0"},
      // libmodbus takes the answer of another unit over TCP; ours does only when told to.
      {"from another unit", Rule(FaultRule::Kind::OTHER_UNIT), 0,
       "Invalid response. unit id 2, expected 1"},
      // A stream: the gap is nothing the masters need to see.
      {"split by a gap", split, 0, nullptr},
  };
  const uint16_t port = FreePort();
  ModbusConnection slave;
  ASSERT_TRUE(slave.Connect(TcpSlave(port)));
  slave.bank().SetHoldingRegisters(0, {1234});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    slave.faults().SetRules({c.rule});
    ReadBoth(c, modbus_new_tcp("127.0.0.1", port), TcpMaster(port), 1);
  }
}

}  // namespace
