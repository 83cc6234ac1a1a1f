// SPDX-License-Identifier: GPL-3.0-or-later
// pymodbus 3.0 (Debian's python3-pymodbus) as the master of our slave, for every code about the
// device, its files and the mask write: its own request classes, sent with its client's
// execute, and what it decodes from our answers.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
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

TEST(PymodbusMaster, EveryDeviceCodeAgainstOurSlave) {
  if (!std::filesystem::exists("/usr/bin/python3") || !HavePymodbus()) {
    GTEST_SKIP() << "python3-pymodbus is not installed";
  }
  const uint16_t port = FreePort();
  ModbusConnection slave;
  slave.bank().WithDevice([](SlaveDevice& d) {
    d.objects[0x05] = "Model M";
    d.serverId = {0x21, 0x22};
    d.exceptionStatus = 0x3C;
    d.files[1] = {0x1111, 0x2222, 0x3333, 0x4444, 0x5555};
  });
  slave.bank().SetHoldingRegisters(5, {0x1234});
  ASSERT_TRUE(slave.Connect(TcpSlave(port)));
  int status = 0;
  const std::string out = RunProgram(
      {"timeout", "60", "/usr/bin/python3", TESSIVO_PYMODBUS_CLIENT, std::to_string(port)}, status);
  ASSERT_EQ(status, 0) << out;
  // FC 22: (0x1234 AND 0x00F0) OR (0x0A05 AND NOT 0x00F0) = 0x0A35.
  EXPECT_EQ(slave.bank().GetHoldingRegisters(5, 1), std::vector<uint16_t>{0x0A35});
  EXPECT_EQ(slave.bank().Device().files.at(1),
            (std::vector<uint16_t>{0x1111, 0x2222, 7, 8, 0x5555}));
  // Events newest first: 0x40 an answer sent, 0x80 a request received; FC 11 and 12 count no
  // event. pymodbus reads FC 17's last byte as the run indicator.
  EXPECT_EQ(out,
            R"({"fc11": [true, 4], "fc12": [true, 4, 6, [64, 128, 64, 128, 64, 128, 64, 128, 64, )"
            R"(128]], "fc17": ["2122ff", true], "fc20": ["222200070008"], "fc20 past the end": )"
            R"("exception 2", "fc21": "ok", "fc22": [240, 2565], "fc43 basic": {"0": "Tessivo", )"
            R"("1": "TSV-SIM", "2": "1.0"}, "fc43 missing object": "exception 2", "fc43 one )"
            R"(object": {"5": "Model M"}, "fc43 regular": [130, 0, 0, [0, 1, 2, 5]], "fc7": 60, )"
            R"("fc8/0": [4660], "fc8/11": [3], "fc8/14": [4]})"
            "\n");
}

// pymodbus as the slave, with a device identification: our master reads it and the rest.
TEST(PymodbusSlave, OurMasterReadsTheDevice) {
  if (!std::filesystem::exists("/usr/bin/python3") || !HavePymodbus()) {
    GTEST_SKIP() << "python3-pymodbus is not installed";
  }
  const uint16_t port = FreePort();
  TempDir dir;
  const std::string stop = (dir / "stop").string();
  std::thread server([&] {
    int status = 0;
    RunProgram(
        {"timeout", "40", "/usr/bin/python3", TESSIVO_PYMODBUS_SERVER, std::to_string(port), stop},
        status);
  });
  ModbusConnection master;
  ConnectionSettings settings = TcpMaster(port);
  const bool connected =
      WaitUntil([&] { return master.Connect(settings); }, std::chrono::seconds(20));
  if (connected) {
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
    master.Disconnect();
  }
  std::ofstream(stop) << "stop";
  server.join();
  ASSERT_TRUE(connected);
}

}  // namespace
