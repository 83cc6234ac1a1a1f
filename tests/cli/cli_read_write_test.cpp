// SPDX-License-Identifier: GPL-3.0-or-later
// tessivo-cli read and write as a black box against libmodbus and scripted devices.
#include <gtest/gtest.h>
#include <modbus.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/cli_process.hpp"
#include "cli/cli_test_support.hpp"
#include "engine/modbus_connection.hpp"
#include "support/child_process.hpp"
#include "support/libmodbus_server.hpp"
#include "support/peers.hpp"

namespace {

// Holding 0..2 = 1000, 1001, 1002; 10..11 = 21.5 as FLOAT32 big-endian; 20..21 the same
// little-endian (bytes reversed); 30 = -123 as INT16; inputs 0 = 7; coils 0 and 2 on.
void Fill(modbus_mapping_t* m) {
  m->tab_registers[0] = 1000;
  m->tab_registers[1] = 1001;
  m->tab_registers[2] = 1002;
  // 21.5 is 1.34375 * 2^4, which as a 32-bit float is 0x41AC0000: the high word goes to register
  // 10, the low word to 11.
  m->tab_registers[10] = 0x41AC;
  m->tab_registers[11] = 0x0000;
  m->tab_registers[20] = 0x0000;
  m->tab_registers[21] = 0xAC41;
  // -123 in two's complement is 65536 - 123 = 65413 = 0xFF85.
  m->tab_registers[30] = 0xFF85;
  m->tab_input_registers[0] = 7;
  m->tab_bits[0] = 1;
  m->tab_bits[2] = 1;
}

std::string Tcp(uint16_t port) {
  return "127.0.0.1:" + std::to_string(port);
}

TEST(CliRead, RawValuesInTheShortestFormThatReadsBack) {
  LibmodbusTcpServer server(Fill);
  const std::string tcp = Tcp(server.port());
  // The addresses printed follow the request. With base 1, start 2 means register 1, so the lines
  // read 2 and 3 but carry 1001 and 1002. Count is in values, not registers: two FLOAT32 from 10
  // take registers 10 to 13, so the second line is named 12. The scaled float is 21.5 * 2 = 43.
  // Cases without --fc expect the holding registers.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {"holding", {"--fc", "3", "--start", "0", "--count", "3"}, "0 1000\n1 1001\n2 1002\n"},
      {"hex start, base 1",
       {"--fc", "0x03", "--start", "2", "--count", "2", "--base", "1"},
       "2 1001\n3 1002\n"},
      {"input", {"--fc", "4", "--start", "0"}, "0 7\n"},
      {"coils", {"--fc", "1", "--start", "0", "--count", "3"}, "0 ON\n1 OFF\n2 ON\n"},
      {"float big-endian", {"--start", "10", "--type", "FLOAT32"}, "10 21.5\n"},
      {"float little-endian, scaled",
       {"--start", "20", "--type", "float32", "--order", "LITTLE_ENDIAN", "--scale", "2"},
       "20 43\n"},
      {"int16 scaled", {"--start", "30", "--type", "INT16", "--scale", "0.1"}, "30 -12.3\n"},
      {"two floats count values",
       {"--start", "10", "--type", "FLOAT32", "--count", "2"},
       "10 21.5\n12 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"read", "--tcp", tcp};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliResult r = RunCli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(CliRead, ExitCodes) {
  LibmodbusTcpServer server(Fill);
  TempDir dir;
  const std::string file = WriteStructureFile(
      dir, {TestStructure("Pump", server.port(), {Detail("Temp", Modbus::DataType::UINT16, 0)})});
  // Accepts the connection but never answers, so the request ends by its timeout; that is status
  // 1, unlike the refused connection, which is 3.
  FakeTcpSlave silent([](int, const std::vector<uint8_t>&) {});
  const std::string tcp = Tcp(server.port());
  // Nothing listens on this port, so connecting to it is refused.
  const uint16_t closed = FreePort();
  // The statuses tell apart who failed: 1 the device's answer, 2 the command line, 3 the
  // connection, 5 the structure file or a name looked up in it, 6 the output. A count of 126 is
  // one above the 125 registers that a Modbus read can carry, so it counts as a bad value and not
  // as a device error.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {"ok", {"--tcp", tcp, "--start", "0"}, 0},
      {"exception (address beyond the server's 1000)", {"--tcp", tcp, "--start", "5000"}, 1},
      {"silent device", {"--tcp", Tcp(silent.port()), "--start", "0", "--timeout", "300"}, 1},
      {"refused connection", {"--tcp", Tcp(closed), "--start", "0"}, 3},
      {"bad option", {"--tcp", tcp, "--start", "0", "--frobnicate"}, 2},
      {"bad value", {"--tcp", tcp, "--start", "0", "--count", "126"}, 2},
      {"bad function code", {"--tcp", tcp, "--start", "0", "--fc", "7"}, 2},
      {"no target", {"--start", "0"}, 2},
      {"missing structure file",
       {"--structure", "Pump", "--file", (dir / "none.json").string()},
       5},
      {"unknown structure", {"--structure", "Valve", "--file", file}, 5},
      {"unknown detail", {"--structure", "Pump", "--detail", "Flow", "--file", file}, 5},
      {"structure", {"--structure", "Pump", "--detail", "Temp", "--file", file}, 0},
      {"unwritable pcap", {"--tcp", tcp, "--start", "0", "--pcap", "/nonexistent/dir/x.pcap"}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"read"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliResult r = RunCli(args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    // A failing run has to say why on standard error, whatever its status.
    if (c.status != 0) {
      EXPECT_FALSE(r.err.empty());
    }
  }
}

// A device whose answers carry another unit id (the transaction id is right): refused, unless
// --accept-other-unit takes them, with one warning for the run.
TEST(CliRead, AnswersFromAnotherUnitId) {
  FakeTcpSlave gateway([](int client, const std::vector<uint8_t>& q) {
    // The PDU is function 3, two data bytes and the value 42. In the MBAP header the transaction
    // id, protocol id and length take two bytes each, so byte 6 is the unit id; changing it to 2
    // leaves the rest of the answer matching the request.
    auto answer = MbapReply(q, {0x03, 2, 0, 42});
    answer[6] = 2;
    WriteAll(client, answer);
  });
  const std::vector<std::string> read = {"read",    "--tcp", Tcp(gateway.port()), "--unit", "1",
                                         "--start", "0"};
  const CliResult refused = RunCli(read);
  EXPECT_EQ(refused.status, 1) << refused.err;
  // The refused value must not reach the output either, where a script could take it for a
  // reading.
  EXPECT_EQ(refused.out.find("42"), std::string::npos) << refused.out;
  std::vector<std::string> accepting = read;
  accepting.push_back("--accept-other-unit");
  accepting.insert(accepting.end(), {"--count", "1"});
  // Two cycles bring two answers from unit 2, which is what shows that the warning is given per
  // run and not per answer.
  const CliResult taken = RunCli({"poll", "--tcp", Tcp(gateway.port()), "--unit", "1", "--start",
                                  "0", "--cycles", "2", "--interval", "50", "--accept-other-unit"});
  EXPECT_EQ(taken.status, 0) << taken.err;
  const std::string warning =
      "tessivo-cli: warning: Answer from another unit: unit id 2, expected 1\n";
  EXPECT_NE(taken.err.find(warning), std::string::npos) << taken.err;
  // The first and the last occurrence are at the same position only when the text occurs once.
  EXPECT_EQ(taken.err.find(warning), taken.err.rfind(warning)) << "warned once";
  const CliResult once = RunCli(accepting);
  EXPECT_EQ(once.status, 0) << once.err;
  EXPECT_EQ(once.out, "0 42\n");
}

TEST(CliRead, UnwritableStandardOutputIsAnOutputError) {
  LibmodbusTcpServer server(Fill);
  CliOptions options;
  // On Linux /dev/full opens normally but fails writes with "no space left", so the error shows up
  // only when the output is written or flushed, not at the start.
  options.stdoutPath = "/dev/full";
  const CliResult r = RunCli({"read", "--tcp", Tcp(server.port()), "--start", "0"}, options);
  EXPECT_EQ(r.status, 6) << r.err;
  // A poll ends at the first cycle it cannot write, instead of polling on unseen.
  const CliResult poll = RunCli({"poll", "--tcp", Tcp(server.port()), "--start", "0", "--interval",
                                 "100", "--cycles", "1000"},
                                options);
  // 1000 cycles of 100 ms would take about 100 s, longer than the 60 s default of
  // CliOptions::timeoutMs. A poll that ignored the write error would be killed at the deadline and
  // give -1 instead of 6.
  EXPECT_EQ(poll.status, 6) << poll.err;
}

TEST(CliRead, StructureTextAndPcapOfTheRun) {
  LibmodbusTcpServer server(Fill);
  TempDir dir;
  // The two details lie at registers 10 and 0 and are listed in that order, so the expected output
  // shows that the structure's order is kept and not sorted by address. They are read in two
  // transactions, which the statistics and the capture below count on.
  auto temp = Detail("Temp", Modbus::DataType::FLOAT32, 10, 3, "°C");
  auto count = Detail("Count", Modbus::DataType::UINT16, 0, 3, "pcs");
  const std::string file =
      WriteStructureFile(dir, {TestStructure("Pump 1", server.port(), {temp, count})});
  const std::string pcap = (dir / "run.pcap").string();
  const CliResult r =
      RunCli({"read", "--structure", "Pump 1", "--file", file, "--pcap", pcap, "--stats"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Temp: 21.5 °C\nCount: 1000 pcs\n");
  // The statistics go to standard error, so the values on standard output stay exactly as without
  // --stats.
  EXPECT_NE(r.err.find("Total: 2  OK: 2"), std::string::npos) << r.err;
  // Two transactions: header, then request and response packets of each.
  const auto size = std::filesystem::file_size(pcap);
  // 24 bytes of file header, then four packets with a 16-byte record header and at least 54 bytes
  // of Ethernet, IPv4 and TCP headers (14 + 20 + 20). That makes 304, and the Modbus bytes must
  // push the size above it.
  EXPECT_GT(size, 24u + 4 * (16 + 54));
  std::ifstream in(pcap, std::ios::binary);
  unsigned char magic[4] = {};
  in.read(reinterpret_cast<char*>(magic), 4);
  // The classic pcap magic 0xA1B2C3D4 stored little-endian starts with D4 and ends with A1; this
  // value also stands for microsecond timestamps.
  EXPECT_EQ(magic[0], 0xD4);
  EXPECT_EQ(magic[3], 0xA1);

  // The extension picks pcapng, which reads as Modbus/TCP with no option although the device
  // listens on a port of its own.
  const std::string pcapng = (dir / "run.pcapng").string();
  ASSERT_EQ(RunCli({"read", "--structure", "Pump 1", "--file", file, "--pcap", pcapng}).status, 0);
  std::ifstream ng(pcapng, std::ios::binary);
  ng.read(reinterpret_cast<char*>(magic), 4);
  // The type of the section header block that opens a pcapng file; it reads the same in both byte
  // orders.
  EXPECT_EQ(std::vector<unsigned char>(magic, magic + 4),
            (std::vector<unsigned char>{0x0A, 0x0D, 0x0D, 0x0A}));
  // Skips only here, after the checks on both files, so those still run on a machine without
  // tshark.
  if (!OnPath("tshark")) GTEST_SKIP() << "tshark is not installed";
  int status = 0;
  const std::string decoded = RunProgram({"tshark", "-r", pcapng, "-T", "fields", "-e",
                                          "_ws.col.Protocol", "-e", "modbus.request_frame"},
                                         status);
  // One line per packet: the protocol, a tab and the frame number of the request. Requests leave
  // the second field empty; the answers in frames 2 and 4 point back to 1 and 3, so tshark has
  // paired them.
  EXPECT_EQ(decoded, "Modbus/TCP\t\nModbus/TCP\t1\nModbus/TCP\t\nModbus/TCP\t3\n");
}

// Over loopback an answer takes well under a millisecond: the capture's microseconds still give
// tshark response times that are not zero, each below the run's length.
TEST(CliRead, CaptureTimesAreMicroseconds) {
  if (!OnPath("tshark")) GTEST_SKIP() << "tshark is not installed";
  LibmodbusTcpServer server(Fill);
  TempDir dir;
  const std::string pcapng = (dir / "run.pcapng").string();
  const CliResult r = RunCli({"poll", "--tcp", Tcp(server.port()), "--start", "0", "--count", "2",
                              "--interval", "100", "--cycles", "5", "--pcap", pcapng});
  ASSERT_EQ(r.status, 0) << r.err;
  int status = 0;
  // The display filter keeps only packets that have a response time, which are the answers; five
  // cycles therefore give five lines with one number in each.
  const std::string times = RunProgram({"tshark", "-r", pcapng, "-Y", "modbus.response_time", "-T",
                                        "fields", "-e", "modbus.response_time"},
                                       status);
  ASSERT_EQ(status, 0);
  std::vector<double> seconds;
  std::istringstream lines(times);
  for (std::string line; std::getline(lines, line);) seconds.push_back(std::stod(line));
  ASSERT_EQ(seconds.size(), 5u) << times;
  for (const double s : seconds) {
    EXPECT_GT(s, 0.0) << times;
    // The run takes around half a second, so 5 s is a loose bound that catches wrong units or
    // broken timestamps without depending on the machine's speed.
    EXPECT_LT(s, 5.0) << times;
  }
}

TEST(CliRead, TraceShowsEachFrameOnStandardError) {
  LibmodbusTcpServer server(Fill);
  const CliResult r = RunCli({"read", "--tcp", Tcp(server.port()), "--start", "0", "--trace"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "0 1000\n");
  // Transaction 0, protocol 0, length 6, then unit 1, function 3, address 0 and count 1. The
  // command gives neither unit nor count, so this also fixes their defaults.
  EXPECT_NE(r.err.find(" TX 00 00 00 00 00 06 01 03 00 00 00 01"), std::string::npos) << r.err;
  // Length 5 covers the unit, the function, the byte count 2 and the value 0x03E8 = 1000.
  EXPECT_NE(r.err.find(" RX 00 00 00 00 00 05 01 03 02 03 E8"), std::string::npos) << r.err;
}

TEST(CliRead, RtuLineToLibmodbus) {
  SocatPair pair;
  if (!pair.ok()) GTEST_SKIP() << "socat is not available";
  // libmodbus serves one end of the pty pair as unit 9 and the command opens the other end, so
  // --unit has to be 9 as well.
  LibmodbusRtuServer server(pair.b, 9, Fill);
  ASSERT_TRUE(server.ok());
  const CliResult r = RunCli({"read", "--rtu", pair.a, "--baud", "115200", "--parity", "N",
                              "--stop-bits", "1", "--unit", "9", "--start", "0", "--count", "2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0 1000\n1 1001\n");
}

// RTU over TCP against our own slave.
TEST(CliRead, RtuOverTcpToOurSlave) {
  const uint16_t port = FreePort();
  ConnectionSettings s;
  s.transport = ConnectionSettings::Transport::RtuOverTcp;
  s.role = ConnectionSettings::Slave;
  s.port = port;
  s.unitId = 3;
  ModbusConnection slave;
  // The value is stored before the slave starts to listen, so the first request already finds it.
  slave.bank().SetHoldingRegisters(4, {4242});
  ASSERT_TRUE(slave.Connect(s));
  const CliResult r = RunCli({"read", "--rtu-over-tcp", Tcp(port), "--unit", "3", "--start", "4"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "4 4242\n");
}

TEST(CliWrite, RawAndTypedWritesReachTheDevice) {
  LibmodbusTcpServer server(Fill);
  const std::string tcp = Tcp(server.port());
  // Typed values are turned back into raw ones as (value - offset) / scale. -12.35 / 0.1 is
  // -123.5, rounded away from zero to -124 = 0xFF84; (10 + 40) / 0.5 is 100. For FC 6, -2 is
  // stored as 65536 - 2 = 0xFFFE. 21.5 is 0x41AC0000, whose reversed bytes fill two registers as
  // 0x0000 and 0xAC41. The cases use separate addresses, so none can pass on what another one
  // wrote.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    uint16_t address;
    std::vector<uint16_t> registers;
  } cases[] = {
      {"fc16", {"--fc", "16", "--start", "100", "1", "0x10", "65535"}, 100, {1, 16, 65535}},
      {"fc6 negative", {"--fc", "6", "--start", "110", "-2"}, 110, {0xFFFE}},
      {"fc23", {"--fc", "23", "--start", "115", "7", "8"}, 115, {7, 8}},
      {"float32 little-endian",
       {"--start", "120", "--type", "FLOAT32", "--order", "LE", "21.5"},
       120,
       {0x0000, 0xAC41}},
      {"int16 scale reversed, tie away from zero",
       {"--start", "130", "--type", "INT16", "--scale", "0.1", "--", "-12.35"},
       130,
       {0xFF84}},
      {"uint16 offset reversed",
       {"--start", "140", "--type", "UINT16", "--offset", "-40", "--scale", "0.5", "10"},
       140,
       {100}},
      {"verify", {"--fc", "16", "--start", "150", "--verify", "9", "8"}, 150, {9, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"write", "--tcp", tcp};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliResult r = RunCli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    // The server thread has answered before the client exited; its table holds the values.
    for (size_t i = 0; i < c.registers.size(); ++i) {
      EXPECT_EQ(server.mapping()->tab_registers[c.address + i], c.registers[i]) << i;
    }
  }
  // A structure's detail: its address, type, order, scale and offset, on the structure's device.
  TempDir dir;
  auto level = Detail("Level", Modbus::DataType::INT32, 160, 3, "mm");
  level.byteOrder = Modbus::ByteOrder::LITTLE_ENDIAN_SWAP;
  level.scale = 0.5;
  level.offset = 100;
  const std::string file = WriteStructureFile(dir, {TestStructure("Tank", server.port(), {level})});
  // The "--" ends the options, so -50 is taken as a value.
  const CliResult typed = RunCli({"write", "--structure", "Tank", "--detail", "Level", "--file",
                                  file, "--verify", "--", "-50"});
  EXPECT_EQ(typed.status, 0) << typed.err;
  // (-50 - 100) / 0.5 = -300 = 0xFFFFFED4, words swapped by LITTLE_ENDIAN_SWAP.
  EXPECT_EQ(server.mapping()->tab_registers[160], 0xFED4);
  // The low word 0xFED4 comes first and the high word 0xFFFF second, while the bytes inside each
  // word keep their order.
  EXPECT_EQ(server.mapping()->tab_registers[161], 0xFFFF);
  // Reading applies the conversion the other way round: -300 * 0.5 + 100 = -50. Without --detail
  // the whole structure is read, here its single detail.
  const CliResult back = RunCli({"read", "--structure", "Tank", "--file", file});
  EXPECT_EQ(back.out, "Level: -50 mm\n");

  // Coil values may be given as digits or as words; both forms are mixed in one request.
  const CliResult coils =
      RunCli({"write", "--tcp", tcp, "--fc", "15", "--start", "50", "1", "0", "on"});
  EXPECT_EQ(coils.status, 0) << coils.err;
  EXPECT_EQ(server.mapping()->tab_bits[50], 1);
  EXPECT_EQ(server.mapping()->tab_bits[51], 0);
  EXPECT_EQ(server.mapping()->tab_bits[52], 1);

  // A coil detail of FC 15 is written with its own code, one of FC 01 with FC 05.
  const std::string valves = WriteStructureFile(
      dir, {TestStructure("Valves", server.port(),
                          {Detail("Inlet", Modbus::DataType::BOOLEAN, 60, 15, ""),
                           Detail("Outlet", Modbus::DataType::BOOLEAN, 61, 1, "")})});
  for (const auto& [detail, fc] : {std::pair{"Inlet", 15}, std::pair{"Outlet", 5}}) {
    const CliResult valve = RunCli({"write", "--structure", "Valves", "--detail", detail, "--file",
                                    valves, "--format", "json", "on"});
    EXPECT_EQ(valve.status, 0) << valve.err;
    // The quoted key and the closing comma make the match exact: "fc":5, is not found in "fc":15,
    // or in "fc":50,.
    EXPECT_NE(valve.out.find("\"fc\":" + std::to_string(fc) + ","), std::string::npos) << valve.out;
  }
  EXPECT_EQ(server.mapping()->tab_bits[60], 1);
  EXPECT_EQ(server.mapping()->tab_bits[61], 1);
}

TEST(CliWrite, RefusedValuesAreNeverSent) {
  // Answers whatever arrives, so a value that slipped through would not hang the run and would be
  // counted in requests().
  FakeTcpSlave device([](int client, const std::vector<uint8_t>& request) {
    WriteAll(client, MbapReply(request, {request[7], 0, 0, 0, 1}));
  });
  const std::string tcp = Tcp(device.port());
  // Each value fails for its own reason: 40000 is above 32767, -1 is below an unsigned range, nan
  // and inf have no integer form, 1e39 exceeds the FLOAT32 maximum of about 3.4e38, a scale of 0
  // cannot be divided by, 12abc has trailing letters, 70000 is above 65535, and FC 6 writes a
  // single register.
  const std::vector<std::vector<std::string>> refused = {
      {"--type", "INT16", "40000"},  {"--type", "UINT16", "--", "-1"},
      {"--type", "INT32", "nan"},    {"--type", "UINT32", "inf"},
      {"--type", "FLOAT32", "1e39"}, {"--type", "INT16", "--scale", "0", "1"},
      {"--type", "UINT16", "12abc"}, {"--fc", "6", "70000"},
      {"--fc", "6", "1", "2"},
  };
  for (const auto& words : refused) {
    SCOPED_TRACE(words.back());
    std::vector<std::string> args = {"write", "--tcp", tcp, "--start", "0"};
    args.insert(args.end(), words.begin(), words.end());
    const CliResult r = RunCli(args);
    EXPECT_EQ(r.status, 2) << r.err;
  }
  // Status 2 alone would not show when the value was refused; no request at the device proves that
  // it happened before sending.
  EXPECT_EQ(device.requests(), 0);
}

TEST(CliWrite, VerifyMismatchAndExceptionFail) {
  // Accepts every write, but reads back zeros; refuses writes to address 9 with exception 2.
  FakeTcpSlave device([](int client, const std::vector<uint8_t>& request) {
    const uint8_t fc = request[7];
    // The MBAP header takes seven bytes, so the PDU starts at request[7]: the function, then the
    // address as two bytes, high byte first.
    const uint16_t address = static_cast<uint16_t>(request[8] << 8 | request[9]);
    if (fc == 0x03) {
      // The low byte of the register count is enough, as a read asks for 125 registers at most.
      // The reply holds the function, the byte count and 2 * n zero bytes.
      const uint8_t n = request[11];
      std::vector<uint8_t> pdu = {fc, static_cast<uint8_t>(2 * n)};
      pdu.resize(2 + 2 * n, 0);
      WriteAll(client, MbapReply(request, pdu));
    } else if (address == 9) {
      // An exception reply is the function code with its high bit set, followed by the exception
      // code.
      WriteAll(client, MbapReply(request, {static_cast<uint8_t>(fc | 0x80), 2}));
    } else {
      // Both write functions used here are confirmed with four bytes of the request: FC 6 returns
      // address and value, FC 16 address and register count.
      WriteAll(client, MbapReply(request, {fc, request[8], request[9], request[10], request[11]}));
    }
  });
  const std::string tcp = Tcp(device.port());
  // The write itself is confirmed; only the read that --verify adds finds 0 where 5 was written,
  // and that alone makes the run fail.
  const CliResult mismatch =
      RunCli({"write", "--tcp", tcp, "--fc", "16", "--start", "1", "--verify", "5"});
  EXPECT_EQ(mismatch.status, 1);
  EXPECT_NE(mismatch.err.find("read back 0"), std::string::npos) << mismatch.err;
  const CliResult exception =
      RunCli({"write", "--tcp", tcp, "--fc", "6", "--start", "9", "5", "--format", "json"});
  EXPECT_EQ(exception.status, 1);
  // With JSON chosen, the device's exception is reported on standard output as part of the result,
  // next to status 1.
  EXPECT_NE(exception.out.find("\"error\":\"exception 2\""), std::string::npos) << exception.out;
}

TEST(CliHelp, EveryCommandHasHelpAndTheExitCodes) {
  for (const char* command :
       {"read", "write", "poll", "scan", "structures", "serve", "ports", "info", "diag", "raw"}) {
    SCOPED_TRACE(command);
    const CliResult r = RunCli({command, "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage: tessivo-cli " + std::string(command)), std::string::npos);
    EXPECT_NE(r.out.find("6 output error"), std::string::npos);
  }
  const CliResult version = RunCli({"--version"});
  EXPECT_EQ(version.status, 0);
  // TESSIVO_VERSION is a string literal macro, joined to its neighbours at compile time, so the
  // test and the program must be built with the same version.
  EXPECT_EQ(version.out, "tessivo-cli " TESSIVO_VERSION "\n");
  EXPECT_EQ(RunCli({"frobnicate"}).status, 2);
}

}  // namespace
