// SPDX-License-Identifier: GPL-3.0-or-later
// pymodbus 3.0 (Debian's python3-pymodbus) as the master of our slave, for every code about the
// device, its files and the mask write: its own request classes, sent with its client's
// execute, and what it decodes from our answers. And as the slave of our master. Each over TCP,
// RTU over TCP and RTU on a socat pty pair; the serial counters after a known sequence.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "engine/modbus_connection.hpp"
#include "support/child_process.hpp"
#include "support/endpoints.hpp"
#include "support/peers.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace {

bool HavePymodbus() {
  int status = 0;
  RunProgram({"timeout", "20", "/usr/bin/python3", "-c", "import pymodbus"}, status);
  return status == 0;
}

// What our master reads from pymodbus' server (its device identification and the rest).
void ReadTheDevice(ModbusConnection& master) {
  Modbus::DeviceIdentification id;
  ASSERT_TRUE(master.ReadDeviceIdentification(1, 3, 0, id));
  EXPECT_EQ(id.conformity, 0x83);
  EXPECT_EQ(id.objects, (std::map<uint8_t, std::string>{{0, "Pymodbus"},
                                                        {1, "PM"},
                                                        {2, "3.0.0"},
                                                        {3, "https://pymodbus.invalid"},
                                                        {4, "Pymodbus Server"},
                                                        {5, "Pymodbus Model"}}));
  ASSERT_TRUE(master.ReadDeviceIdentification(1, 4, 4, id));
  EXPECT_EQ(id.objects, (std::map<uint8_t, std::string>{{4, "Pymodbus Server"}}));
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(master.ReportServerId(1, bytes));
  const std::string text = "Pymodbus-PM-3.0.0";
  std::vector<uint8_t> want(text.begin(), text.end());
  want.push_back(0xFF);
  EXPECT_EQ(bytes, want);
  ASSERT_TRUE(master.Diagnostics(1, 0, {0xBE, 0xEF}, bytes));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0xBE, 0xEF}));
  ASSERT_TRUE(master.Diagnostics(1, 11, {0, 0}, bytes));
  EXPECT_EQ(bytes.size(), 2u);
  uint8_t exceptionStatus = 1;
  ASSERT_TRUE(master.ReadExceptionStatus(1, exceptionStatus));
  EXPECT_EQ(exceptionStatus, 0);
  uint16_t eventStatus = 1, events = 1;
  ASSERT_TRUE(master.GetCommEventCounter(1, eventStatus, events));
  Modbus::CommEventLog log;
  ASSERT_TRUE(master.GetCommEventLog(1, log));
  ASSERT_TRUE(master.MaskWriteRegister(1, 3, 0xFF00, 0x0077));
  std::vector<uint16_t> registers;
  ASSERT_TRUE(master.ReadHoldingRegisters(1, 3, 1, registers));
  EXPECT_EQ(registers, std::vector<uint16_t>{0x1277});
  // pymodbus keeps no files: its answer holds none of the records asked for.
  EXPECT_FALSE(master.ReadFileRecord(1, 1, 0, 2, registers));
}

// Where a test's peer is: the transport's name for the scripts, and its end for each side.
struct Transport {
  const char* name;  // "tcp", "rtu-over-tcp" or "rtu"
  ConnectionSettings::Transport transport;
};
constexpr Transport kTransports[] = {
    {"tcp", ConnectionSettings::Transport::Tcp},
    {"rtu-over-tcp", ConnectionSettings::Transport::RtuOverTcp},
    {"rtu", ConnectionSettings::Transport::Rtu},
};

// One end for us and one for pymodbus: a TCP port on 127.0.0.1, or the two ends of a pty pair.
struct Line {
  explicit Line(const Transport& t) : transport(t) {
    if (t.transport == ConnectionSettings::Transport::Rtu) pair = std::make_unique<SocatPair>();
  }
  bool ok() const { return pair == nullptr || pair->ok(); }
  ConnectionSettings Ours(bool slave) const {
    if (pair) return slave ? RtuSlave(pair->a) : RtuMaster(pair->a);
    ConnectionSettings s = slave ? TcpSlave(port) : TcpMaster(port);
    s.transport = transport.transport;
    return s;
  }
  std::string Theirs() const { return pair ? pair->b : std::to_string(port); }

  const Transport& transport;
  const uint16_t port = FreePort();
  std::unique_ptr<SocatPair> pair;
};

std::string RunClient(const Line& line, const char* mode = nullptr) {
  std::vector<std::string> args{"timeout",           "90",
                                "/usr/bin/python3",  TESSIVO_PYMODBUS_CLIENT,
                                line.transport.name, line.Theirs()};
  if (mode != nullptr) args.push_back(mode);
  int status = 0;
  const std::string out = RunProgram(args, status);
  EXPECT_EQ(status, 0) << out;
  return out;
}

TEST(PymodbusMaster, EveryDeviceCodeAgainstOurSlave) {
  if (!std::filesystem::exists("/usr/bin/python3") || !HavePymodbus()) {
    GTEST_SKIP() << "python3-pymodbus is not installed";
  }
  for (const Transport& transport : kTransports) {
    SCOPED_TRACE(transport.name);
    Line line(transport);
    if (!line.ok()) {
      ADD_FAILURE() << "socat made no pty pair";
      continue;
    }
    ModbusConnection slave;
    slave.bank().WithDevice([](SlaveDevice& d) {
      d.objects[0x05] = "Model M";
      d.serverId = {0x21, 0x22};
      d.exceptionStatus = 0x3C;
      d.diagnosticRegister = 0x0102;
      d.files[1] = {0x1111, 0x2222, 0x3333, 0x4444, 0x5555};
    });
    slave.bank().SetHoldingRegisters(5, {0x1234});
    ASSERT_TRUE(slave.Connect(line.Ours(true)));
    const std::string out = RunClient(line);
    // FC 22: (0x1234 AND 0x00F0) OR (0x0A05 AND NOT 0x00F0) = 0x0A35.
    EXPECT_EQ(slave.bank().GetHoldingRegisters(5, 1), std::vector<uint16_t>{0x0A35});
    EXPECT_EQ(slave.bank().Device().files.at(1),
              (std::vector<uint16_t>{0x1111, 0x2222, 7, 8, 0x5555}));
    // The same answers on every transport. Events newest first: 0x40 an answer sent, 0x80 a
    // request received; FC 11 and 12 count no event. pymodbus reads FC 17's last byte as the
    // run indicator.
    EXPECT_EQ(out,
              R"({"fc11": [true, 4], "fc12": [true, 4, 6, [64, 128, 64, 128, 64, 128, 64, 128, )"
              R"(64, 128]], "fc17": ["2122ff", true], "fc20": ["222200070008"], "fc20 past the )"
              R"(end": "exception 2", "fc21": "ok", "fc22": [240, 2565], "fc43 basic": {"0": )"
              R"("Tessivo", "1": "TSV-SIM", "2": "1.0"}, "fc43 missing object": "exception 2", )"
              R"("fc43 one object": {"5": "Model M"}, "fc43 regular": [130, 0, 0, [0, 1, 2, 5]], )"
              R"("fc7": 60, "fc8/0": [4660], "fc8/1": [0], "fc8/10": [0], "fc8/11": [3], )"
              R"("fc8/11 after clearing": [1], "fc8/14": [4], "fc8/2": [258], "fc8/20": [0]})"
              "\n");
    slave.Disconnect();
  }
}

// pymodbus as the master on a serial line, after 3 good requests, 2 frames with a bad CRC, one
// for another unit, an exception 3 and an exception 2: the counters it reads from our slave.
TEST(PymodbusMaster, SerialCountersAfterAKnownSequence) {
  if (!std::filesystem::exists("/usr/bin/python3") || !HavePymodbus()) {
    GTEST_SKIP() << "python3-pymodbus is not installed";
  }
  Line line(kTransports[2]);
  ASSERT_TRUE(line.ok()) << "socat made no pty pair";
  ModbusConnection slave;
  ASSERT_TRUE(slave.Connect(line.Ours(true)));
  const std::string out = RunClient(line, "counters");
  // Each counter read is a bus and a server message too, counted before it answers:
  // sub 11 reads 3 good + unit 7's + 2 exceptions + itself = 7; sub 14 reads 3 good + 2
  // exceptions + subs 11 to 14 = 9. FC 11's event counter: the requests served without an
  // exception, FC 11 itself not: 3 good + 8 counter reads = 11.
  EXPECT_EQ(out, R"({"200 registers": "exception 3", "fc11": 11, "fc8/11": 7, "fc8/12": 2, )"
                 R"("fc8/13": 2, "fc8/14": 9, "fc8/15": 0, "fc8/16": 0, "fc8/17": 0, "fc8/18": 0, )"
                 R"("good": [[0], [0], [0]], "missing object": "exception 2"})"
                 "\n");
  slave.Disconnect();
}

// pymodbus as the slave, with a device identification: our master reads it and the rest.
TEST(PymodbusSlave, OurMasterReadsTheDevice) {
  if (!std::filesystem::exists("/usr/bin/python3") || !HavePymodbus()) {
    GTEST_SKIP() << "python3-pymodbus is not installed";
  }
  for (const Transport& transport : kTransports) {
    SCOPED_TRACE(transport.name);
    Line line(transport);
    if (!line.ok()) {
      ADD_FAILURE() << "socat made no pty pair";
      continue;
    }
    TempDir dir;
    const std::string stop = (dir / "stop").string();
    std::thread server([&] {
      int status = 0;
      RunProgram({"timeout", "40", "/usr/bin/python3", TESSIVO_PYMODBUS_SERVER, transport.name,
                  line.Theirs(), stop},
                 status);
    });
    ModbusConnection master;
    ConnectionSettings settings = line.Ours(false);
    settings.responseTimeoutMs = 1000;
    std::vector<uint16_t> registers;
    // Up once a read is answered (a serial line opens before the peer listens).
    const bool up = WaitUntil(
        [&] {
          return (master.IsConnected() || master.Connect(settings)) &&
                 master.ReadHoldingRegisters(1, 3, 1, registers);
        },
        std::chrono::seconds(20));
    if (up) ReadTheDevice(master);
    master.Disconnect();
    std::ofstream(stop) << "stop";
    server.join();
    EXPECT_TRUE(up);
  }
}

}  // namespace
