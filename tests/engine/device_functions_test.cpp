// SPDX-License-Identifier: GPL-3.0-or-later
// The codes about the device and its files, both roles: the slave's answers and refusals from
// tables, our master against our slave over TCP and a serial line, and the serial-line
// counters after a known sequence on a pseudo-terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/frames.hpp"
#include "engine/modbus_connection.hpp"
#include "engine/slave_handler.hpp"
#include "support/endpoints.hpp"
#include "support/language_guard.hpp"
#include "support/log_capture.hpp"
#include "support/peers.hpp"
#include "support/wait.hpp"

namespace {

std::vector<uint8_t> Pdu(const SlaveReply& reply) {
  return reply.frame.size() < 7 ? std::vector<uint8_t>{}
                                : std::vector<uint8_t>(reply.frame.begin() + 7, reply.frame.end());
}

std::vector<uint8_t> Tcp(uint8_t fc, const std::vector<uint8_t>& data) {
  uint16_t id = 9;
  return BuildTcpAdu(id, 1, fc, data);
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A device with a regular identification, a server id and one file of 10 records.
void SetUpDevice(RegisterBank& bank) {
  bank.WithDevice([](SlaveDevice& d) {
    d.objects = {{0x00, "ACME"}, {0x01, "X1"}, {0x02, "2.1"}, {0x04, "Pump"}};
    d.serverId = {0x42};
    d.additionalData = {'o', 'k'};
    d.exceptionStatus = 0x5A;
    d.files[1] = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  });
}

struct Case {
  const char* name;
  uint8_t fc;
  std::vector<uint8_t> data;
  std::vector<uint8_t> answer;  // the PDU from the function code on; empty: none
};

TEST(DeviceFunctions, SlaveAnswersAndRefusals) {
  const English english;
  const Case cases[] = {
      {"FC7 status", 0x07, {}, {0x07, 0x5A}},
      {"FC7 with data", 0x07, {1}, {0x87, 3}},
      {"FC8 query data echoed", 0x08, {0, 0, 0xA5, 0x37, 1}, {0x08, 0, 0, 0xA5, 0x37, 1}},
      {"FC8 diagnostic register", 0x08, {0, 2, 0, 0}, {0x08, 0, 2, 0, 0}},
      {"FC8 bus messages count this one", 0x08, {0, 11, 0, 0}, {0x08, 0, 11, 0, 1}},
      {"FC8 server messages", 0x08, {0, 14, 0, 0}, {0x08, 0, 14, 0, 1}},
      {"FC8 restart with a bad value", 0x08, {0, 1, 0x12, 0x34}, {0x88, 3}},
      {"FC8 counter with data", 0x08, {0, 12, 0, 1}, {0x88, 3}},
      {"FC8 counter too short", 0x08, {0, 12, 0}, {0x88, 3}},
      {"FC8 unknown sub-function", 0x08, {0, 3, 0, 0}, {0x88, 1}},
      {"FC8 listen only is serial-line only", 0x08, {0, 4, 0, 0}, {0x88, 1}},
      {"FC8 clear counters", 0x08, {0, 10, 0, 0}, {0x08, 0, 10, 0, 0}},
      {"FC11", 0x0B, {}, {0x0B, 0, 0, 0, 0}},
      {"FC12 of a fresh device", 0x0C, {}, {0x0C, 6, 0, 0, 0, 0, 0, 1}},
      {"FC17", 0x11, {}, {0x11, 4, 0x42, 0xFF, 'o', 'k'}},
      {"FC17 with data", 0x11, {0}, {0x91, 3}},
      {"FC20 two records", 0x14, {7, 6, 0, 1, 0, 8, 0, 2}, {0x14, 6, 5, 6, 0, 18, 0, 19}},
      {"FC20 two sub-requests",
       0x14,
       {14, 6, 0, 1, 0, 0, 0, 1, 6, 0, 1, 0, 9, 0, 1},
       {0x14, 8, 3, 6, 0, 10, 3, 6, 0, 19}},
      {"FC20 past the file's end", 0x14, {7, 6, 0, 1, 0, 9, 0, 2}, {0x94, 2}},
      {"FC20 no such file", 0x14, {7, 6, 0, 2, 0, 0, 0, 1}, {0x94, 2}},
      {"FC20 file 0", 0x14, {7, 6, 0, 0, 0, 0, 0, 1}, {0x94, 2}},
      {"FC20 reference type 5", 0x14, {7, 5, 0, 1, 0, 0, 0, 1}, {0x94, 2}},
      {"FC20 no records", 0x14, {7, 6, 0, 1, 0, 0, 0, 0}, {0x94, 3}},
      {"FC20 byte count not in sevens", 0x14, {6, 6, 0, 1, 0, 0, 0}, {0x94, 3}},
      {"FC20 byte count beyond the data", 0x14, {14, 6, 0, 1, 0, 0, 0, 1}, {0x94, 3}},
      {"FC21 one record",
       0x15,
       {9, 6, 0, 1, 0, 3, 0, 1, 0xBE, 0xEF},
       {0x15, 9, 6, 0, 1, 0, 3, 0, 1, 0xBE, 0xEF}},
      {"FC21 past the file's end", 0x15, {9, 6, 0, 1, 0, 10, 0, 1, 0, 0}, {0x95, 2}},
      {"FC21 data short of its length", 0x15, {9, 6, 0, 1, 0, 3, 0, 2, 0, 0}, {0x95, 3}},
      {"FC22", 0x16, {0, 5, 0xFF, 0x0F, 0x00, 0x30}, {0x16, 0, 5, 0xFF, 0x0F, 0x00, 0x30}},
      {"FC22 too short", 0x16, {0, 5, 0xFF, 0x0F, 0x00}, {0x96, 3}},
      {"FC24 empty queue", 0x18, {0, 100}, {0x18, 0, 2, 0, 0}},
      {"FC24 queue of 2", 0x18, {0, 200}, {0x18, 0, 6, 0, 2, 0, 7, 0, 8}},
      {"FC24 queue of 32", 0x18, {1, 0}, {0x98, 3}},
      {"FC24 queue past the last address", 0x18, {0xFF, 0xFF}, {0x98, 2}},
      {"FC43 basic", 0x2B, {0x0E, 1, 0}, {0x2B, 0x0E, 1, 0x82, 0,   0,   3, 0, 4,   'A', 'C',
                                          'M',  'E',  1, 2,    'X', '1', 2, 3, '2', '.', '1'}},
      {"FC43 regular from object 2",
       0x2B,
       {0x0E, 2, 2},
       {0x2B, 0x0E, 2, 0x82, 0, 0, 2, 2, 3, '2', '.', '1', 4, 4, 'P', 'u', 'm', 'p'}},
      {"FC43 basic from an unknown object restarts",
       0x2B,
       {0x0E, 1, 0x03},
       {0x2B, 0x0E, 1, 0x82, 0,   0,   3, 0, 4,   'A', 'C',
        'M',  'E',  1, 2,    'X', '1', 2, 3, '2', '.', '1'}},
      {"FC43 one object",
       0x2B,
       {0x0E, 4, 4},
       {0x2B, 0x0E, 4, 0x82, 0, 0, 1, 4, 4, 'P', 'u', 'm', 'p'}},
      {"FC43 one object not held", 0x2B, {0x0E, 4, 5}, {0xAB, 2}},
      {"FC43 read code 5", 0x2B, {0x0E, 5, 0}, {0xAB, 3}},
      {"FC43 read code 0", 0x2B, {0x0E, 0, 0}, {0xAB, 3}},
      {"FC43 too short", 0x2B, {0x0E, 1}, {0xAB, 3}},
      {"FC43 other MEI type", 0x2B, {0x0D, 1, 0}, {0xAB, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegisterBank bank;
    SetUpDevice(bank);
    bank.SetHoldingRegisters(200, {2, 7, 8});
    bank.SetHoldingRegisters(256, {32});
    bank.SetHoldingRegisters(65535, {1});
    const SlaveReply reply = AnswerRequest(bank, 1, Tcp(c.fc, c.data), true, true);
    EXPECT_EQ(Pdu(reply), c.answer);
  }
  // A served code refusing a sub-function is no unknown code.
  RegisterBank bank;
  EXPECT_EQ(AnswerRequest(bank, 1, Tcp(0x08, {0, 3, 0, 0}), true, true).text,
            "Slave: FC 0x08 -> Exception 1 (illegal function)");
}

TEST(DeviceFunctions, SlaveWritesFilesAndMasks) {
  RegisterBank bank;
  SetUpDevice(bank);
  bank.SetHoldingRegisters(5, {0x1234});
  ASSERT_EQ(Pdu(AnswerRequest(bank, 1, Tcp(0x16, {0, 5, 0xF0, 0x0F, 0x00, 0x05}), true, false))[0],
            0x16);
  // (0x1234 AND 0xF00F) OR (0x0005 AND NOT 0xF00F): OR bits under the AND mask do not count.
  EXPECT_EQ(bank.GetHoldingRegisters(5, 1), std::vector<uint16_t>{0x1004});
  ASSERT_EQ(Pdu(AnswerRequest(bank, 1, Tcp(0x16, {0, 5, 0x00, 0x00, 0x0A, 0x50}), true, false))[0],
            0x16);
  EXPECT_EQ(bank.GetHoldingRegisters(5, 1), std::vector<uint16_t>{0x0A50});

  // A refused sub-request writes nothing, also not the good one before it.
  const std::vector<uint8_t> good{6, 0, 1, 0, 0, 0, 1, 0x11, 0x11};
  const std::vector<uint8_t> bad{6, 0, 1, 0, 9, 0, 2, 0x22, 0x22, 0x33, 0x33};
  auto both = Concat({static_cast<uint8_t>(good.size() + bad.size())}, good);
  both = Concat(both, bad);
  EXPECT_EQ(Pdu(AnswerRequest(bank, 1, Tcp(0x15, both), true, false)),
            (std::vector<uint8_t>{0x95, 2}));
  EXPECT_EQ(bank.Device().files[1][0], 10);
  auto goodOnly = Concat({static_cast<uint8_t>(good.size())}, good);
  EXPECT_EQ(Pdu(AnswerRequest(bank, 1, Tcp(0x15, goodOnly), true, false))[0], 0x15);
  EXPECT_EQ(bank.Device().files[1][0], 0x1111);
}

// A long identification needs more than one answer: each says where the next one starts.
TEST(DeviceFunctions, LongIdentificationContinues) {
  RegisterBank bank;
  bank.WithDevice([](SlaveDevice& d) {
    for (uint8_t id = 0x80; id < 0x88; ++id)
      d.objects[id] = std::string(100, char('a' + id - 0x80));
  });
  const SlaveReply first = AnswerRequest(bank, 1, Tcp(0x2B, {0x0E, 3, 0}), true, false);
  const std::vector<uint8_t> pdu = Pdu(first);
  ASSERT_GE(pdu.size(), 7u);
  EXPECT_EQ(pdu[3], 0x83);  // extended, individual access
  EXPECT_EQ(pdu[4], 0xFF);  // more follows
  EXPECT_LE(pdu.size(), 253u);
  const uint8_t next = pdu[5];
  EXPECT_GT(next, 0x02);
  const SlaveReply second = AnswerRequest(bank, 1, Tcp(0x2B, {0x0E, 3, next}), true, false);
  ASSERT_GE(Pdu(second).size(), 9u);
  EXPECT_EQ(Pdu(second)[7], next);  // the first object of the continuation
}

TEST(DeviceFunctions, SerialCodesOverTcpCanBeTurnedOff) {
  RegisterBank bank;
  bank.WithDevice([](SlaveDevice& d) { d.serialCodesOverTcp = false; });
  for (uint8_t fc : {0x07, 0x0B, 0x0C}) {
    SCOPED_TRACE(fc);
    EXPECT_EQ(Pdu(AnswerRequest(bank, 1, Tcp(fc, {}), true, false)),
              (std::vector<uint8_t>{static_cast<uint8_t>(fc | 0x80), 1}));
    EXPECT_EQ(AnswerRequest(bank, 1, BuildRtuAdu(1, fc, {}), false, false).frame[1], fc);
  }
  EXPECT_EQ(Pdu(AnswerRequest(bank, 1, Tcp(0x11, {}), true, false))[0], 0x11);
}

// Our master against our slave, over TCP and over a serial line: every code, its answer as the
// slave's device holds it.
void MasterRoundTrip(ModbusConnection& slave, ModbusConnection& master) {
  SetUpDevice(slave.bank());
  slave.bank().SetHoldingRegisters(40, {0x00FF, 3, 1, 2, 3});
  uint8_t status = 0;
  ASSERT_TRUE(master.ReadExceptionStatus(1, status));
  EXPECT_EQ(status, 0x5A);
  std::vector<uint8_t> out;
  ASSERT_TRUE(master.Diagnostics(1, 0, {0x12, 0x34}, out));
  EXPECT_EQ(out, (std::vector<uint8_t>{0x12, 0x34}));
  ASSERT_TRUE(master.Diagnostics(1, 14, {0, 0}, out));
  EXPECT_EQ(out.size(), 2u);
  uint16_t eventStatus = 1, events = 0;
  ASSERT_TRUE(master.GetCommEventCounter(1, eventStatus, events));
  EXPECT_EQ(eventStatus, 0);
  EXPECT_EQ(events, 3);  // FC 7 and two FC 8
  Modbus::CommEventLog log;
  ASSERT_TRUE(master.GetCommEventLog(1, log));
  EXPECT_EQ(log.eventCount, 3);
  EXPECT_EQ(log.messageCount, 5);
  ASSERT_FALSE(log.events.empty());
  EXPECT_EQ(log.events.front(), 0x40);  // the last answer sent (FC 11's)
  ASSERT_TRUE(master.ReportServerId(1, out));
  EXPECT_EQ(out, (std::vector<uint8_t>{0x42, 0xFF, 'o', 'k'}));
  std::vector<uint16_t> records;
  ASSERT_TRUE(master.WriteFileRecord(1, 1, 8, {0xAAAA, 0xBBBB}));
  ASSERT_TRUE(master.ReadFileRecord(1, 1, 7, 3, records));
  EXPECT_EQ(records, (std::vector<uint16_t>{17, 0xAAAA, 0xBBBB}));
  EXPECT_FALSE(master.ReadFileRecord(1, 1, 9, 2, records));  // exception 2
  ASSERT_TRUE(master.MaskWriteRegister(1, 40, 0xFF00, 0x1234));
  EXPECT_EQ(slave.bank().GetHoldingRegisters(40, 1), std::vector<uint16_t>{0x0034});
  ASSERT_TRUE(master.ReadFifoQueue(1, 41, records));
  EXPECT_EQ(records, (std::vector<uint16_t>{1, 2, 3}));
  Modbus::DeviceIdentification id;
  ASSERT_TRUE(master.ReadDeviceIdentification(1, 2, 0, id));
  EXPECT_EQ(id.conformity, 0x82);
  EXPECT_EQ(id.objects,
            (std::map<uint8_t, std::string>{{0, "ACME"}, {1, "X1"}, {2, "2.1"}, {4, "Pump"}}));
  ASSERT_TRUE(master.RawRequest(1, {0x2B, 0x0E, 4, 1}, out));
  EXPECT_EQ(out, (std::vector<uint8_t>{0x2B, 0x0E, 4, 0x82, 0, 0, 1, 1, 2, 'X', '1'}));
  EXPECT_FALSE(master.RawRequest(1, {0x29}, out));
  EXPECT_EQ(out, (std::vector<uint8_t>{0xA9, 1}));

  // A long identification is read through to its end.
  slave.bank().WithDevice([](SlaveDevice& d) {
    for (uint8_t i = 0x80; i < 0x90; ++i) d.objects[i] = std::string(60, 'x');
  });
  ASSERT_TRUE(master.ReadDeviceIdentification(1, 3, 0, id));
  EXPECT_EQ(id.objects.size(), 4u + 16u);
  EXPECT_EQ(id.conformity, 0x83);
}

TEST(DeviceFunctions, OurMasterAgainstOurSlaveOverTcp) {
  const uint16_t port = FreePort();
  ModbusConnection slave;
  ASSERT_TRUE(slave.Connect(TcpSlave(port)));
  ModbusConnection master;
  ASSERT_TRUE(master.Connect(TcpMaster(port)));
  MasterRoundTrip(slave, master);
}

TEST(DeviceFunctions, OurMasterAgainstOurSlaveOverASerialLine) {
  SocatPair line;
  if (!line.ok()) GTEST_SKIP() << "socat is not available";
  ModbusConnection slave;
  ASSERT_TRUE(slave.Connect(RtuSlave(line.a, 1, 115200)));
  ModbusConnection master;
  ASSERT_TRUE(master.Connect(RtuMaster(line.b, 115200)));
  MasterRoundTrip(slave, master);
}

// The counters after good requests, a bad CRC, an exception, a broadcast and a time in
// listen-only mode, as a master on the line reads them.
TEST(DeviceFunctions, SerialCountersAfterAKnownSequence) {
  const English english;
  PtyPair pty;
  LogCapture log;
  ModbusConnection slave;  // after what its listener reports into
  log.Attach(slave);
  ASSERT_TRUE(slave.Connect(RtuSlave(pty.path, 5)));
  ASSERT_TRUE(log.WaitFor("Slave RTU thread started.", std::chrono::seconds(3)));
  const auto send = [&](const std::vector<uint8_t>& frame, bool answered) {
    WriteAll(pty.deviceFd, frame);
    return ReadUntilSilent(pty.deviceFd, 100, answered ? 2000 : 300);
  };
  auto badCrc = BuildRtuAdu(5, 0x03, {0, 0, 0, 1});
  badCrc.back() ^= 0xFF;
  EXPECT_FALSE(send(BuildRtuAdu(5, 0x03, {0, 0, 0, 1}), true).empty());  // good
  EXPECT_TRUE(send(badCrc, false).empty());                              // CRC error
  EXPECT_EQ(send(BuildRtuAdu(5, 0x03, {0, 0, 0, 200}), true),            // exception 3
            BuildRtuAdu(5, 0x83, {3}));
  EXPECT_TRUE(send(BuildRtuAdu(0, 0x06, {0, 1, 0, 9}), false).empty());  // broadcast
  EXPECT_TRUE(send(BuildRtuAdu(7, 0x03, {0, 0, 0, 1}), false).empty());  // another unit
  EXPECT_TRUE(send(BuildRtuAdu(5, 0x08, {0, 4, 0, 0}), false).empty());  // listen only
  EXPECT_TRUE(send(BuildRtuAdu(5, 0x03, {0, 0, 0, 1}), false).empty());  // not answered
  EXPECT_EQ(send(BuildRtuAdu(5, 0x08, {0, 1, 0, 0}), true),              // restart: back
            BuildRtuAdu(5, 0x08, {0, 1, 0, 0}));
  // The restart cleared the counters: 2 good requests and 1 CRC error from here.
  EXPECT_FALSE(send(BuildRtuAdu(5, 0x03, {0, 0, 0, 1}), true).empty());
  EXPECT_TRUE(send(badCrc, false).empty());
  EXPECT_EQ(send(BuildRtuAdu(5, 0x05, {0, 0, 0x12, 0x34}), true), BuildRtuAdu(5, 0x85, {3}));
  EXPECT_TRUE(send(BuildRtuAdu(0, 0x06, {0, 1, 0, 9}), false).empty());
  EXPECT_TRUE(send(BuildRtuAdu(7, 0x03, {0, 0, 0, 1}), false).empty());  // another unit
  struct Counter {
    uint16_t sub;
    uint16_t value;  // the reading request itself included
  } counters[] = {
      {11, 5},  // bus messages: FC03, FC05, the broadcast, unit 7's, this one
      {12, 1},  // CRC errors
      {13, 1},  // exceptions
      {14, 4},  // server messages
      {15, 1},  // no response: the broadcast
      {16, 0}, {17, 0}, {18, 0},
  };
  for (const Counter& c : counters) {
    SCOPED_TRACE(c.sub);
    const auto answer = send(BuildRtuAdu(5, 0x08, {0, static_cast<uint8_t>(c.sub), 0, 0}), true);
    ASSERT_EQ(answer.size(), 8u);
    // Each counter read before this one is one more bus and server message.
    const auto before = static_cast<uint16_t>(&c - counters);
    const uint16_t want = c.sub == 11 || c.sub == 14 ? c.value + before : c.value;
    EXPECT_EQ(GetU16(answer.data() + 4), want);
  }
}

}  // namespace
