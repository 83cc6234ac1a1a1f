#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/pcap_export.hpp"
#include "diagnostics/trace_log.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;

Modbus::TraceFrame Record(std::string ip, uint16_t port, Bytes request, Bytes response,
                          int64_t timestampMs, int64_t latencyMs) {
  Modbus::TraceFrame f;
  f.ipAddress = std::move(ip);
  f.port = port;
  f.unitId = request.size() > 6 ? request[6] : 0;
  f.request = std::move(request);
  f.response = std::move(response);
  f.timestampMs = timestampMs;
  f.latencyMs = latencyMs;
  return f;
}

TEST(PcapInterop, TsharkReadsTheExportedCapture) {
  if (!OnPath("tshark")) GTEST_SKIP() << "tshark is not installed";
  Bytes longResponse = {0x00, 0x01, 0x00, 0x00, 0x00, 0x7B, 0x11, 0x04, 0x78};
  for (int i = 0; i < 120; ++i) longResponse.push_back(static_cast<uint8_t>(i));

  TraceLog log;
  // TCP, answered.
  log.Append(Record("10.0.0.5", 502, {0x12, 0x34, 0, 0, 0, 6, 1, 0x03, 0, 0, 0, 2},
                    {0x12, 0x34, 0, 0, 0, 7, 1, 0x03, 4, 0, 10, 0, 20}, 1'700'000'000'123, 15));
  // TCP on another port, answered with an exception (illegal data address).
  log.Append(Record("10.0.0.6", 1502, {0x00, 0x02, 0, 0, 0, 6, 2, 0x06, 0, 9, 0, 1},
                    {0x00, 0x02, 0, 0, 0, 3, 2, 0x86, 0x02}, 1'700'000'001'000, 4));
  // TCP, timed out.
  log.Append(Record("10.0.0.5", 502, {0x00, 0x03, 0, 0, 0, 6, 1, 0x01, 0, 0, 0, 8}, {},
                    1'700'000'002'999, 1000));
  // RTU in MBAP form (trace-local transaction id), answered with a 129-byte frame.
  log.Append(Record("/dev/ttyUSB0", 502, {0x00, 0x01, 0, 0, 0, 6, 0x11, 0x04, 0, 0, 0, 60},
                    longResponse, 1'700'000'003'500, 120));
  // RTU, timed out.
  log.Append(Record("/dev/ttyUSB0", 502, {0x00, 0x02, 0, 0, 0, 6, 0x11, 0x05, 0, 3, 0xFF, 0}, {},
                    1'700'000'004'000, 1000));

  TempDir dir;
  const auto path = dir / "trace.pcap";
  std::string error;
  ASSERT_TRUE(ExportPcapFile(log, path, &error)) << error;

  int status = 0;
  const std::string out = RunProgram({"tshark",
                                      "-r",
                                      path.string(),
                                      "-d",
                                      "tcp.port==1502,mbtcp",
                                      "-o",
                                      "tcp.analyze_sequence_numbers:FALSE",
                                      "-T",
                                      "fields",
                                      "-E",
                                      "separator=|",
                                      "-e",
                                      "frame.time_epoch",
                                      "-e",
                                      "frame.len",
                                      "-e",
                                      "ip.src",
                                      "-e",
                                      "tcp.srcport",
                                      "-e",
                                      "ip.dst",
                                      "-e",
                                      "tcp.dstport",
                                      "-e",
                                      "mbtcp.trans_id",
                                      "-e",
                                      "mbtcp.unit_id",
                                      "-e",
                                      "modbus.func_code",
                                      "-e",
                                      "modbus.exception_code"},
                                     status);
  ASSERT_EQ(status, 0) << out;

  // time | length | source | port | destination | port | transaction | unit | function | exception
  const std::vector<std::string> expected = {
      "1700000000.123000000|66|192.168.1.1|5000|10.0.0.5|502|4660|1|3|",
      "1700000000.138000000|67|10.0.0.5|502|192.168.1.1|5000|4660|1|3|",
      "1700000001.000000000|66|192.168.1.1|5000|10.0.0.6|1502|2|2|6|",
      "1700000001.004000000|63|10.0.0.6|1502|192.168.1.1|5000|2|2|6|2",
      "1700000002.999000000|66|192.168.1.1|5000|10.0.0.5|502|3|1|1|",
      "1700000003.500000000|66|192.168.1.1|5000|192.168.1.100|502|1|17|4|",
      "1700000003.620000000|183|192.168.1.100|502|192.168.1.1|5000|1|17|4|",
      "1700000004.000000000|66|192.168.1.1|5000|192.168.1.100|502|2|17|5|",
  };
  std::vector<std::string> lines;
  std::stringstream stream(out);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  EXPECT_EQ(lines, expected) << out;
}

// Slave-side records next to a master one: tshark sees each served request go from the master to
// Tessivo's listening port and the answer come back, and decodes requests and answers as such
// (an exception code appears only in an answer).
TEST(PcapInterop, TsharkReadsSlaveRecordsWithTheMasterAsClient) {
  if (!OnPath("tshark")) GTEST_SKIP() << "tshark is not installed";
  TraceLog log;
  Modbus::TraceFrame served =
      Record("10.0.0.9", 40123, {0x00, 0x07, 0, 0, 0, 6, 1, 0x03, 0, 0, 0, 1},
             {0x00, 0x07, 0, 0, 0, 5, 1, 0x03, 2, 0, 42}, 1'700'000'010'000, 1);
  served.isSlave = true;
  served.localPort = 502;
  log.Append(served);
  Modbus::TraceFrame refused =
      Record("10.0.0.9", 40124, {0x00, 0x08, 0, 0, 0, 6, 1, 0x03, 0x27, 0x10, 0, 1},
             {0x00, 0x08, 0, 0, 0, 3, 1, 0x83, 0x02}, 1'700'000'011'000, 0);
  refused.isSlave = true;
  refused.localPort = 1502;
  log.Append(refused);
  log.Append(Record("10.0.0.5", 502, {0x00, 0x09, 0, 0, 0, 6, 1, 0x04, 0, 0, 0, 1},
                    {0x00, 0x09, 0, 0, 0, 5, 1, 0x04, 2, 0, 1}, 1'700'000'012'000, 3));

  TempDir dir;
  const auto path = dir / "slave.pcap";
  std::string error;
  ASSERT_TRUE(ExportPcapFile(log, path, &error)) << error;
  int status = 0;
  const std::string out = RunProgram({"tshark",
                                      "-r",
                                      path.string(),
                                      "-d",
                                      "tcp.port==1502,mbtcp",
                                      "-o",
                                      "tcp.analyze_sequence_numbers:FALSE",
                                      "-T",
                                      "fields",
                                      "-E",
                                      "separator=|",
                                      "-e",
                                      "ip.src",
                                      "-e",
                                      "tcp.srcport",
                                      "-e",
                                      "ip.dst",
                                      "-e",
                                      "tcp.dstport",
                                      "-e",
                                      "mbtcp.trans_id",
                                      "-e",
                                      "modbus.func_code",
                                      "-e",
                                      "modbus.exception_code",
                                      "-e",
                                      "modbus.request_frame"},
                                     status);
  ASSERT_EQ(status, 0) << out;
  // source | port | destination | port | transaction | function | exception | answers frame
  const std::vector<std::string> expected = {
      "10.0.0.9|40123|192.168.1.1|502|7|3||",  "192.168.1.1|502|10.0.0.9|40123|7|3||1",
      "10.0.0.9|40124|192.168.1.1|1502|8|3||", "192.168.1.1|1502|10.0.0.9|40124|8|3|2|",
      "192.168.1.1|5000|10.0.0.5|502|9|4||",   "10.0.0.5|502|192.168.1.1|5000|9|4||5",
  };
  std::vector<std::string> lines;
  std::stringstream stream(out);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  EXPECT_EQ(lines, expected) << out;
}

}  // namespace
