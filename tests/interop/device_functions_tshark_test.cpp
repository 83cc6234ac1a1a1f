// SPDX-License-Identifier: GPL-3.0-or-later
// The frames of every code about the device, its files and the mask write, as our master and
// slave exchange them, read back by tshark from the capture: each one decodes as Modbus/TCP
// with its function code, an answer paired with its request, and no expert warning.
#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/pcapng_export.hpp"
#include "diagnostics/trace_log.hpp"
#include "engine/modbus_connection.hpp"
#include "support/child_process.hpp"
#include "support/endpoints.hpp"
#include "support/peers.hpp"
#include "support/temp_dir.hpp"

namespace {

TEST(DeviceFunctionsCapture, TsharkDecodesEveryCode) {
  if (!OnPath("tshark")) GTEST_SKIP() << "tshark is not installed";
  const uint16_t port = FreePort();
  ModbusConnection slave;
  slave.bank().WithDevice([](SlaveDevice& d) {
    d.files[1] = {1, 2, 3, 4};
    d.objects[0x04] = "Pump";
  });
  ASSERT_TRUE(slave.Connect(TcpSlave(port)));
  TraceLog log;
  ModbusConnection master;  // after the log its trace goes into
  master.traceCallback = [&](const Modbus::TraceFrame& f) { log.Append(f); };
  ASSERT_TRUE(master.Connect(TcpMaster(port)));
  uint8_t status = 0;
  uint16_t word = 0, count = 0;
  std::vector<uint8_t> bytes;
  std::vector<uint16_t> records;
  Modbus::CommEventLog events;
  Modbus::DeviceIdentification id;
  ASSERT_TRUE(master.ReadExceptionStatus(1, status));
  ASSERT_TRUE(master.Diagnostics(1, 0, {0xA5, 0x5A}, bytes));
  ASSERT_TRUE(master.Diagnostics(1, 11, {0, 0}, bytes));
  ASSERT_TRUE(master.GetCommEventCounter(1, word, count));
  ASSERT_TRUE(master.GetCommEventLog(1, events));
  ASSERT_TRUE(master.ReportServerId(1, bytes));
  ASSERT_TRUE(master.ReadFileRecord(1, 1, 0, 2, records));
  ASSERT_TRUE(master.WriteFileRecord(1, 1, 2, {9, 9}));
  ASSERT_TRUE(master.MaskWriteRegister(1, 4, 0x00F2, 0x0025));
  ASSERT_TRUE(master.ReadFifoQueue(1, 0, records));
  ASSERT_TRUE(master.ReadDeviceIdentification(1, 2, 0, id));
  ASSERT_TRUE(master.ReadDeviceIdentification(1, 4, 4, id));
  master.Disconnect();
  const std::vector<int> codes = {7, 8, 8, 11, 12, 17, 20, 21, 22, 24, 43, 43};

  TempDir dir;
  const std::string path = (dir / "device.pcapng").string();
  std::string error;
  ASSERT_TRUE(ExportPcapngFile(log, path, &error)) << error;
  int exit = 0;
  const std::string out =
      RunProgram({"tshark", "-r", path, "-T", "fields", "-E", "separator=|", "-E", "occurrence=a",
                  "-e", "_ws.col.Protocol", "-e", "modbus.func_code", "-e", "modbus.request_frame",
                  "-e", "_ws.expert.severity"},
                 exit);
  ASSERT_EQ(exit, 0) << out;
  std::stringstream lines(out);
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  ASSERT_EQ(rows.size(), 2 * codes.size()) << out;
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i]);
    std::vector<std::string> cells;
    std::stringstream row(rows[i]);
    for (std::string cell; std::getline(row, cell, '|');) cells.push_back(cell);
    cells.resize(4);
    EXPECT_EQ(cells[0], "Modbus/TCP");
    EXPECT_EQ(cells[1], std::to_string(codes[i / 2]));
    if (i % 2 == 1) {
      EXPECT_EQ(cells[2], std::to_string(i));  // the answer names its request's packet
    }
    std::stringstream severities(cells[3]);
    for (std::string s; std::getline(severities, s, ',');) {
      EXPECT_LT(std::stoul(s, nullptr, 0), 0x00600000ul) << "expert severity " << s;
    }
  }
}

}  // namespace
