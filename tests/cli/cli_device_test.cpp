// SPDX-License-Identifier: GPL-3.0-or-later
// tessivo-cli info, diag, raw, read --fc 20 and write --fc 22 against our own slave.
#include <gtest/gtest.h>

#include "cli/cli_process.hpp"
#include "engine/modbus_connection.hpp"
#include "support/endpoints.hpp"
#include "support/peers.hpp"

namespace {

// Starts a slave on a free loopback port with known identification, file and register contents,
// then runs CLI commands against it and compares exit status and output. Each test builds its own
// slave, so a register written by one test is not seen by the next. The contents are set before
// Connect, so the first request already finds them. A constructor cannot use ASSERT_*, so it keeps
// the result in ok, which each test must assert before using Tcp().
struct Device {
  Device() {
    slave.bank().WithDevice([](SlaveDevice& d) {
      // Id 0x03 is left out. Read code 1 covers only 0x00 to 0x02, which is why the JSON case
      // lacks ProductName.
      d.objects = {{0x00, "ACME"}, {0x01, "P-7"}, {0x02, "3.0"}, {0x04, "Pump \"A\""}};
      // Only the id byte is set here; the slave's answer adds the FF seen in "42 FF".
      d.serverId = {0x42};
      // Records count from 0: record 1 is 101, and two records from record 2 would run past the
      // end.
      d.files[2] = {100, 101, 102};
    });
    slave.bank().SetHoldingRegisters(9, {0x1234});
    ok = slave.Connect(TcpSlave(port));
  }
  std::string Tcp() const { return "127.0.0.1:" + std::to_string(port); }
  uint16_t port = FreePort();
  ModbusConnection slave;
  bool ok = false;
};

TEST(CliDevice, InfoDiagRawFilesAndMasks) {
  Device device;
  ASSERT_TRUE(device.ok);
  const std::string tcp = device.Tcp();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // 2 goes with arguments that cannot form a request, such as the PDU "2G" or missing masks; 1
    // with a well-formed request that fails.
    int status;
    std::string out;
  } cases[] = {
      {"info",
       {"info", "--tcp", tcp},
       0,
       "unit 1\n  conformity level: 0x82\n  VendorName: ACME\n  ProductCode: P-7\n"
       "  MajorMinorRevision: 3.0\n  ProductName: Pump \"A\"\n  server id: 42 FF\n"},
      {"info as JSON",
       {"info", "--tcp", tcp, "--format", "json", "--read-code", "1"},
       0,
       "{\"unit\":1,\"conformity\":130,\"objects\":{\"VendorName\":\"ACME\",\"ProductCode\":"
       "\"P-7\",\"MajorMinorRevision\":\"3.0\"},\"serverId\":\"42 FF\"}\n"},
      {"diag echo", {"diag", "--tcp", tcp, "--sub", "0", "--data", "AB CD"}, 0, "FC 8/0: AB CD\n"},
      {"diag counter",
       {"diag", "--tcp", tcp, "--sub", "13", "--format", "json"},
       0,
       "{\"unit\":1,\"sub\":13,\"value\":0}\n"},
      {"diag unknown sub-function", {"diag", "--tcp", tcp, "--sub", "3"}, 1, ""},
      {"raw",
       {"raw", "--tcp", tcp, "--pdu", "2B 0E 04 01"},
       0,
       "FC 43 (0x2B) Read Device Identification: 2B 0E 04 82 00 00 01 01 03 50 2D 37\n"},
      {"raw exception",
       {"raw", "--tcp", tcp, "--pdu", "2b0e0405"},
       1,
       "FC 43 (0x2B) Read Device Identification: AB 02 (exception 2 (illegal data address))\n"},
      {"raw without hex", {"raw", "--tcp", tcp, "--pdu", "2G"}, 2, ""},
      {"mask write",
       {"write", "--tcp", tcp, "--fc", "22", "--start", "9", "--and", "0x00FF", "--or", "0x5500"},
       0,
       "FC 22 9: OK\n"},
      {"mask write without masks", {"write", "--tcp", tcp, "--fc", "22", "--start", "9"}, 2, ""},
      {"read back", {"read", "--tcp", tcp, "--fc", "3", "--start", "9"}, 0, "9 21812\n"},
      {"file records",
       {"read", "--tcp", tcp, "--fc", "20", "--file", "2", "--record", "1", "--count", "2"},
       0,
       "file 2 record 1: 101\nfile 2 record 2: 102\n"},
      {"file records past the end",
       {"read", "--tcp", tcp, "--fc", "20", "--file", "2", "--record", "2", "--count", "2"},
       1,
       ""},
  };
  // The order matters, as all cases share one slave: "read back" sees the mask write's result,
  // (0x1234 & 0x00FF) | (0x5500 & ~0x00FF) = 0x5534 = 21812.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CliResult r = RunCli(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

// scan --identify names vendor and product of each unit that answered, and only of those.
TEST(CliDevice, ScanIdentifies) {
  Device device;
  ASSERT_TRUE(device.ok);
  const CliResult text =
      RunCli({"scan", "--tcp", device.Tcp(), "--units", "1-2", "--identify", "--timeout", "300"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out.rfind("unit 1: present, ", 0), 0u) << text.out;
  // The measured time varies, so the text before and after it is checked separately.
  EXPECT_NE(text.out.find(" ms, ACME P-7\n"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("unit 2"), std::string::npos) << text.out;
  const CliResult csv = RunCli({"scan", "--tcp", device.Tcp(), "--units", "1-2", "--identify",
                                "--timeout", "300", "--format", "csv"});
  const std::string header = "unit;present;ms;error;vendor;product\n";
  ASSERT_EQ(csv.out.substr(0, header.size()), header);
  EXPECT_NE(csv.out.find(";;ACME;P-7\n"), std::string::npos) << csv.out;
  // Unlike the text output, CSV keeps a row for the silent unit, with ms, vendor and product
  // empty.
  EXPECT_NE(csv.out.find("2;false;;timeout;;\n"), std::string::npos) << csv.out;
}

}  // namespace
