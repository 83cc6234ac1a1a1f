// SPDX-License-Identifier: GPL-3.0-or-later
// tessivo-cli serve read by libmodbus's client, scan against a scripted gateway, and
// structures list/show/check on good and broken files.
#include <gtest/gtest.h>
#include <modbus.h>
#include <signal.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "cli/cli_process.hpp"
#include "cli/cli_test_support.hpp"
#include "model/structure_file.hpp"
#include "platform/serial_ports.hpp"
#include "support/peers.hpp"
#include "support/wait.hpp"

namespace {

// Each of the four Modbus tables is filled from one JSON file and read back with its own function.
// A key is a start address and a list runs on from it, so "1":[1001,1002] fills registers 1 and 2,
// and "3":[1,0,1] fills coils 3, 4 and 5.
TEST(CliServe, ValuesFileReadByLibmodbus) {
  TempDir dir;
  const std::string values = WriteText(
      dir, "values.json",
      R"({"holding":{"0":1000,"1":[1001,1002],"100":{"type":"FLOAT32","order":"BIG_ENDIAN","value":21.5}},)"
      R"("coils":{"0":true,"3":[1,0,1]},"input":{"0":7,"9":[8,9]},"discrete":{"3":true}})");
  const uint16_t port = FreePort();
  CliProcess serve({"serve", "--listen", std::to_string(port), "--unit", "4", "--values", values});
  // The ready line must be seen before the client connects; a connect made while the process is
  // still starting could be refused.
  ASSERT_TRUE(serve.WaitFor("serving unit 4", true, 10000));

  modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
  modbus_set_slave(ctx, 4);
  modbus_set_response_timeout(ctx, 2, 0);
  ASSERT_EQ(modbus_connect(ctx), 0);
  // One buffer serves all the register reads. libmodbus fills it from index 0 whatever the start
  // address, so each check must come before the next read overwrites it.
  uint16_t regs[4] = {};
  EXPECT_EQ(modbus_read_registers(ctx, 0, 3, regs), 3);
  EXPECT_EQ(regs[0], 1000);
  // Address 2 has no key of its own in the file; its 1002 is the second element of the list that
  // starts at 1.
  EXPECT_EQ(regs[2], 1002);
  EXPECT_EQ(modbus_read_registers(ctx, 100, 2, regs), 2);
  // 21.5 is 0x41AC0000 as a 32-bit float. BIG_ENDIAN puts 0x41AC in register 100 and 0x0000 in
  // 101, which is the order the abcd reader expects.
  EXPECT_FLOAT_EQ(modbus_get_float_abcd(regs), 21.5f);
  uint8_t bits[6] = {};
  EXPECT_EQ(modbus_read_bits(ctx, 0, 6, bits), 6);
  // Coils 1 and 2 are not named in the file and read as 0, between the single value at 0 and the
  // list at 3.
  EXPECT_EQ(std::vector<uint8_t>(bits, bits + 6), (std::vector<uint8_t>{1, 0, 0, 1, 0, 1}));
  EXPECT_EQ(modbus_read_input_registers(ctx, 9, 2, regs), 2);
  EXPECT_EQ(std::vector<uint16_t>(regs, regs + 2), (std::vector<uint16_t>{8, 9}));
  EXPECT_EQ(modbus_read_input_registers(ctx, 0, 1, regs), 1);
  EXPECT_EQ(regs[0], 7);
  // The read starts one address before the set input and ends one after it, so a value shifted by
  // one address would show up as 1,0,0 or 0,0,1.
  EXPECT_EQ(modbus_read_input_bits(ctx, 2, 3, bits), 3);
  EXPECT_EQ(std::vector<uint8_t>(bits, bits + 3), (std::vector<uint8_t>{0, 1, 0}));
  modbus_close(ctx);
  modbus_free(ctx);

  // SIGTERM is the normal way to end a serve: the process must still exit with status 0, not die
  // from the signal.
  serve.Signal(SIGTERM);
  EXPECT_EQ(serve.Finish().status, 0);
}

// The packets of a classic capture, counted by walking the record headers; -1 when the file
// does not end on a whole record.
int PcapPackets(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The default-constructed second iterator marks end of stream. A file that cannot be opened
  // gives an empty vector, so it ends in -1 like a file that is too short.
  const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), {});
  // A classic capture opens with a 24-byte file header; records start right after it. A file with
  // just that header counts as 0 packets, not as an error.
  if (b.size() < 24) return -1;
  int packets = 0;
  size_t at = 24;
  while (at + 16 <= b.size()) {
    // The captured length sits at offset 8 of the 16-byte record header and is read as
    // little-endian. The top byte is widened to size_t first, because shifting an int by 24 would
    // reach the sign bit for bytes from 0x80 up.
    const size_t length = b[at + 8] | b[at + 9] << 8 | b[at + 10] << 16 | size_t{b[at + 11]} << 24;
    at += 16 + length;
    ++packets;
  }
  // A record cut short moves the position beyond the end, and a cut header leaves it before the
  // end. With one record of 66 bytes the walk stops at 24 + 16 + 66 = 106: a file of 106 bytes
  // gives 1, one of 100 bytes gives -1.
  return at == b.size() ? packets : -1;
}

// A serve that runs for days must not keep its trace: the capture is on disk while it serves,
// and --stats counts every request without a record kept.
TEST(CliServe, CaptureGrowsWhileServingAndStatsCountWithoutAKeptTrace) {
  TempDir dir;
  const std::string pcap = (dir / "serve.pcap").string();
  const uint16_t port = FreePort();
  CliProcess serve({"serve", "--listen", std::to_string(port), "--pcap", pcap, "--stats"});
  ASSERT_TRUE(serve.WaitFor("serving unit", true, 10000));
  // Zero rather than -1 shows that the file header is already on disk by the time the ready line
  // is printed.
  EXPECT_EQ(PcapPackets(pcap), 0);

  modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
  modbus_set_slave(ctx, 1);
  modbus_set_response_timeout(ctx, 2, 0);
  ASSERT_EQ(modbus_connect(ctx), 0);
  uint16_t regs[10] = {};
  // No values file is given, so this also relies on registers 0 to 9 being readable without one.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(modbus_read_registers(ctx, 0, 10, regs), 10);
  modbus_close(ctx);
  modbus_free(ctx);
  // Each transaction is written as it ends (just after its answer went out), not at exit:
  // request and answer of all five.
  EXPECT_TRUE(WaitUntil([&] { return PcapPackets(pcap) == 10; }, std::chrono::seconds(5)))
      << PcapPackets(pcap);

  serve.Signal(SIGTERM);
  const CliResult r = serve.Finish();
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("Total: 5  OK: 5"), std::string::npos) << r.err;
  // Counted again after the exit: shutting down must neither add packets nor leave the file ending
  // inside a record.
  EXPECT_EQ(PcapPackets(pcap), 10);
}

// A simulation file: its units with their own values, its generators moving, its faults.
TEST(CliServe, SimulationFileServesItsUnitsGeneratorsAndFaults) {
  TempDir dir;
  // The units text "3,5-6" stands for 3, 5 and 6, as the ready line spells out. Units 3 and 6 get
  // stored values, unit 5 gets just the counter, and the fault is tied to unit 6 with function
  // code 3.
  const std::string file = WriteText(
      dir, "set-up.tsim",
      R"({"format":"tessivo-simulation","version":1,"units":"3,5-6",)"
      R"("banks":[{"unit":3,"holdingRegisters":{"10":[31]}},{"unit":6,"inputRegisters":{"0":[61]}}],)"
      R"("generators":[{"kind":"COUNTER","unit":5,"table":"holdingRegisters","address":0,)"
      R"("type":"UINT16","from":0,"step":1,"periodMs":20}],)"
      R"("faults":[{"kind":"EXCEPTION","unit":6,"functionCode":3,"exceptionCode":4}]})");
  const uint16_t port = FreePort();
  CliProcess serve({"serve", "--listen", std::to_string(port), "--values", file});
  ASSERT_TRUE(serve.WaitFor("serving unit 3,5,6", true, 10000));

  modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
  modbus_set_response_timeout(ctx, 2, 0);
  ASSERT_EQ(modbus_connect(ctx), 0);
  uint16_t reg = 0;
  // One connection serves all three units; setting the slave changes the unit id that the
  // following requests carry.
  modbus_set_slave(ctx, 3);
  EXPECT_EQ(modbus_read_registers(ctx, 10, 1, &reg), 1);
  EXPECT_EQ(reg, 31);
  modbus_set_slave(ctx, 6);
  EXPECT_EQ(modbus_read_input_registers(ctx, 0, 1, &reg), 1);
  EXPECT_EQ(reg, 61);
  // The same unit has just answered an input register read, which is function code 4. This read is
  // function code 3, so the rule matches and an exception comes back.
  EXPECT_EQ(modbus_read_registers(ctx, 10, 1, &reg), -1);
  // libmodbus returns -1 for an exception answer and leaves its code in errno, so errno has to be
  // checked before another call can change it.
  EXPECT_EQ(errno, EMBXSFAIL);  // exception 4, as the rule says
  // Said on standard error, so a run never looks like a device misbehaving by itself.
  EXPECT_TRUE(serve.WaitFor("Slave: injected fault: exception 4, unit 6, FC 3\n", true, 5000));
  modbus_set_slave(ctx, 5);
  // An assertion, because the loop below compares against this value and would prove nothing if
  // the read had failed.
  ASSERT_EQ(modbus_read_registers(ctx, 0, 1, &reg), 1);
  const uint16_t first = reg;
  bool moved = false;
  // Up to 100 tries, 10 ms apart, give the counter about a second, while it steps every 20 ms. The
  // loop stops at the first changed value, and a failed read does not count as movement.
  for (int i = 0; i < 100 && !moved; ++i) {
    SleepMs(10);
    moved = modbus_read_registers(ctx, 0, 1, &reg) == 1 && reg != first;
  }
  EXPECT_TRUE(moved);
  modbus_close(ctx);
  modbus_free(ctx);
  serve.Signal(SIGTERM);
  EXPECT_EQ(serve.Finish().status, 0);

  const std::string broken = WriteText(dir, "broken.tsim",
                                       R"({"format":"tessivo-simulation",)"
                                       R"("generators":[{"kind":"SAW"}]})");
  // The run is expected to end by itself, since the file is refused. The message points at the
  // faulty entry by list name and position counted from 1.
  const CliResult r = RunCli({"serve", "--listen", std::to_string(FreePort()), "--values", broken});
  EXPECT_EQ(r.status, 5);
  EXPECT_NE(r.err.find("generators 1"), std::string::npos) << r.err;
}

TEST(CliServe, ListenAddressAllowListAndReadOnly) {
  const uint16_t port = FreePort();
  // An IPv6 address needs brackets to set it apart from the port. The same text is expected back
  // in the ready line.
  const std::string listen = "[::1]:" + std::to_string(port);
  CliProcess serve({"serve", "--listen", listen, "--allow", "::1", "--read-only"});
  ASSERT_TRUE(serve.WaitFor("serving unit 1 on " + listen + ", read-only", true, 10000));
  // modbus_new_tcp handles IPv4 addresses alone; the _pi variant takes IPv6 too and wants the port
  // as a string. No slave is set, so requests carry libmodbus's TCP default, unit id 255, and the
  // serve of unit 1 is expected to answer them.
  modbus_t* ctx = modbus_new_tcp_pi("::1", std::to_string(port).c_str());
  modbus_set_response_timeout(ctx, 2, 0);
  ASSERT_EQ(modbus_connect(ctx), 0);
  uint16_t reg = 0;
  EXPECT_EQ(modbus_read_registers(ctx, 0, 1, &reg), 1);
  // Cleared so that the check below sees the error of this write and nothing left over from
  // earlier calls.
  errno = 0;
  EXPECT_EQ(modbus_write_register(ctx, 0, 1), -1);
  // Read-only turns a write down with exception 1, illegal function, so the master gets an answer
  // instead of waiting for its timeout.
  EXPECT_EQ(errno, EMBXILFUN);
  modbus_close(ctx);
  modbus_free(ctx);
  serve.Signal(SIGTERM);
  EXPECT_EQ(serve.Finish().status, 0);

  // The simulation file's allow-list keeps out a master the list does not name.
  TempDir dir;
  const std::string file =
      WriteText(dir, "closed.tsim", R"({"format":"tessivo-simulation","allow":"127.0.0.2"})");
  const uint16_t port2 = FreePort();
  CliProcess closed({"serve", "--listen", "127.0.0.1:" + std::to_string(port2), "--values", file});
  ASSERT_TRUE(closed.WaitFor("serving unit 1 on 127.0.0.1:" + std::to_string(port2), true, 10000));
  ctx = modbus_new_tcp("127.0.0.1", port2);
  modbus_set_response_timeout(ctx, 1, 0);
  ASSERT_EQ(modbus_connect(ctx), 0);
  EXPECT_EQ(modbus_read_registers(ctx, 0, 1, &reg), -1);
  modbus_close(ctx);
  modbus_free(ctx);
  closed.Signal(SIGTERM);
  EXPECT_EQ(closed.Finish().status, 0);

  // Usage errors, found in the words themselves: an address without a port, IPv6 without brackets,
  // a port above 65535, an octet above 255, and a host name where an address is due. The first
  // element spells out its type because the bare braces after it give the compiler nothing to
  // deduce from.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"serve", "--listen", "[::1]"},
        {"serve", "--listen", "::1:1502"},
        {"serve", "--listen", "127.0.0.1:70000"},
        {"serve", "--listen", "999.0.0.1:1502"},
        {"serve", "--allow", "plc1"}}) {
    SCOPED_TRACE(words[2]);
    EXPECT_EQ(RunCli(words).status, 2);
  }
}

TEST(CliServe, BadValuesFilesAreInputErrors) {
  TempDir dir;
  // One fault per text: a table name that is not known ("input" is the right key), a value above
  // 65535, a key that is not an address, and a missing closing brace.
  for (const char* text : {R"({"inputs":{"0":7}})", R"({"holding":{"0":70000}})",
                           R"({"holding":{"x":1}})", R"({"holding":{"0":1})"}) {
    SCOPED_TRACE(text);
    const std::string values = WriteText(dir, "values.json", text);
    const CliResult r =
        RunCli({"serve", "--listen", std::to_string(FreePort()), "--values", values});
    EXPECT_EQ(r.status, 5) << r.err;
  }
  // An address this machine does not have cannot be bound: the port cannot be opened.
  EXPECT_EQ(RunCli({"serve", "--listen", "10.1.2.3:1502"}).status, 3);
  // A host name is rejected as a usage error (2), while the well-formed address above gets as far
  // as the bind and fails there (3).
  EXPECT_EQ(RunCli({"serve", "--listen", "localhost:1502"}).status, 2);
}

// Unit 5 answers, 6 is missing behind a gateway (exception 0x0B), 7 answers with exception 2
// (present), every other unit is answered with 0x0A.
TEST(CliScan, GatewayExceptionsCountAsAbsent) {
  FakeTcpSlave gateway([](int client, const std::vector<uint8_t>& request) {
    // Byte 6 is the unit id, the last byte of the 7-byte MBAP header, after transaction, protocol
    // and length of two bytes each.
    const uint8_t unit = request[6];
    if (unit == 5) {
      WriteAll(client, MbapReply(request, {0x03, 2, 0x00, 0x2A}));
    } else if (unit == 6) {
      // 0x83 is function 3 with the high bit set, which marks an exception answer; the next byte
      // is the exception code.
      WriteAll(client, MbapReply(request, {0x83, 0x0B}));
    } else if (unit == 7) {
      WriteAll(client, MbapReply(request, {0x83, 0x02}));
    } else {
      WriteAll(client, MbapReply(request, {0x83, 0x0A}));
    }
  });
  const std::string tcp = "127.0.0.1:" + std::to_string(gateway.port());
  const CliResult text = RunCli({"scan", "--tcp", tcp, "--units", "4-8"});
  EXPECT_EQ(text.status, 0) << text.err;
  const auto lines = Lines(text.out);
  // Units 4, 6 and 8 leave no line in the text output, so two of the five scanned units remain.
  ASSERT_EQ(lines.size(), 2u) << text.out;
  // rfind with position 0 is a prefix test. The milliseconds differ from run to run, so just the
  // text before and after them is compared.
  EXPECT_EQ(lines[0].rfind("unit 5: present, ", 0), 0u);
  EXPECT_EQ(lines[0].substr(lines[0].size() - 3), " ms");
  EXPECT_EQ(lines[1].rfind("unit 7: present, ", 0), 0u);

  const CliResult ndjson = RunCli({"scan", "--tcp", tcp, "--units", "5-6", "--format", "ndjson"});
  const auto rows = Lines(ndjson.out);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].rfind("{\"unit\":5,\"present\":true,\"ms\":", 0), 0u) << rows[0];
  // Unlike the text output, ndjson has a row for an absent unit too. Its time is null, so the
  // whole row can be compared, and 0x0B appears in decimal as 11.
  EXPECT_EQ(rows[1], "{\"unit\":6,\"present\":false,\"ms\":null,\"error\":\"exception 11\"}");
  // A scan that finds no unit present ends with 1, apart from the 2 for a range written backwards.
  EXPECT_EQ(RunCli({"scan", "--tcp", tcp, "--units", "8"}).status, 1);
  EXPECT_EQ(RunCli({"scan", "--tcp", tcp, "--units", "9-3"}).status, 2);
}

// The slave's trace: the request it received, then the answer it sent, with the fault it carries.
TEST(CliServe, TraceCallsTheRequestRxAndMarksAnInjectedFault) {
  TempDir dir;
  const std::string file =
      WriteText(dir, "fault.tsim",
                R"({"format":"tessivo-simulation","version":1,"units":"10",)"
                R"("faults":[{"kind":"EXCEPTION","unit":10,"functionCode":3,"exceptionCode":2}]})");
  const uint16_t port = FreePort();
  CliProcess serve({"serve", "--listen", std::to_string(port), "--values", file, "--trace"});
  ASSERT_TRUE(serve.WaitFor("serving unit 10", true, 10000));
  modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
  modbus_set_response_timeout(ctx, 2, 0);
  ASSERT_EQ(modbus_connect(ctx), 0);
  modbus_set_slave(ctx, 10);
  uint16_t reg = 0;
  EXPECT_EQ(modbus_read_registers(ctx, 4, 1, &reg), -1);
  // The client may have its exception before the trace line is out, so the test waits for the line
  // before it stops the process.
  EXPECT_TRUE(serve.WaitFor("injected: exception 2", true, 5000));
  modbus_close(ctx);
  modbus_free(ctx);
  serve.Signal(SIGTERM);
  const CliResult r = serve.Finish();
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("Slave: injected fault: exception 2, unit 10, FC 3\n"), std::string::npos)
      << r.err;
  // Transaction 1, protocol 0, length 6, unit 0x0A, function 3, address 4, count 1. The
  // transaction number holds because this is the first request of a fresh context; a read added
  // before it would change the bytes.
  const size_t rx = r.err.find(" RX 00 01 00 00 00 06 0A 03 00 04 00 01\n");
  // The length is 3 here: unit, 0x83 and exception code. The pattern ends in two spaces instead of
  // a line end because the note about the fault follows on the same line.
  const size_t tx = r.err.find(" TX 00 01 00 00 00 03 0A 83 02  ");
  // Both must be found before they are compared: npos is the largest size_t, so a missing answer
  // would otherwise pass as coming after the request.
  ASSERT_NE(rx, std::string::npos) << r.err;
  ASSERT_NE(tx, std::string::npos) << r.err;
  EXPECT_LT(rx, tx);
}

TEST(CliStructures, ListShowAndCheck) {
  TempDir dir;
  auto temp = Detail("Temp", Modbus::DataType::FLOAT32, 10, 3, "°C");
  // The limits rise from alarmLow 0 over 5 and 80 to alarmHigh 100. The check command reports
  // limits out of order, so the clean result below depends on this.
  temp.warnLow = 5;
  temp.warnHigh = 80;
  temp.alarmLow = 0;
  temp.alarmHigh = 100;
  const std::string good = WriteStructureFile(
      dir, {TestStructure("Pump 1", 502, {temp, Detail("On", Modbus::DataType::BOOLEAN, 0, 1)})});
  const CliResult list = RunCli({"structures", "list", "--file", good});
  EXPECT_EQ(list.status, 0);
  // Tab-separated: name, address with port, unit id, and the number of details, here 2.
  EXPECT_EQ(list.out, "Pump 1\t127.0.0.1:502\t1\t2\n");
  const CliResult show = RunCli({"structures", "show", "Pump 1", "--file", good});
  EXPECT_EQ(show.status, 0);
  EXPECT_NE(show.out.find("  Temp: FLOAT32 fc 3 @10 BIG_ENDIAN [°C]\n"), std::string::npos)
      << show.out;
  // A structure name that the file does not hold gives the same status as a file that does not
  // exist.
  EXPECT_EQ(RunCli({"structures", "show", "Valve", "--file", good}).status, 5);
  const CliResult check = RunCli({"structures", "check", "--file", good});
  EXPECT_EQ(check.status, 0) << check.out;
  // Findings go to standard output, so a file without any leaves it empty.
  EXPECT_EQ(check.out, "");
  EXPECT_EQ(RunCli({"structures", "check", "--file", (dir / "none.json").string()}).status, 5);
}

// The program itself on this machine: the ports its platform layer lists, as JSON; words it does
// not take are usage errors.
TEST(CliPorts, ListsThisMachinesPortsAsJson) {
  const CliResult json = RunCli({"ports", "--format", "json"});
  // An assertion, because parsing the output of a failed run would throw instead of reporting its
  // error text.
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json ports = nlohmann::json::parse(json.out);
  ASSERT_TRUE(ports.is_array());
  std::vector<std::string> names;
  for (const auto& p : ports) names.push_back(p.at("name").get<std::string>());
  std::vector<std::string> expected;
  for (const auto& p : platform::ListSerialPorts()) expected.push_back(p.name);
  // Compared as whole lists, order included. The test asks the platform layer itself, so it holds
  // on any machine as long as no port comes or goes between the two calls.
  EXPECT_EQ(names, expected);
  const CliResult text = RunCli({"ports"});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(Lines(text.out).size(), expected.size());
  EXPECT_EQ(RunCli({"ports", "COM1"}).status, 2);
  EXPECT_EQ(RunCli({"ports", "--format", "csv"}).status, 2);
}

// Without --file the window's structure file: one in the current folder, else the data folder's.
TEST(CliStructures, TheDefaultFileIsTheWindows) {
  struct Case {
    const char* name;
    bool fileInCurrentDir;
    const char* expected;
  } cases[] = {
      {"only in the data folder", false, "In data\t127.0.0.1:502\t1\t0\n"},
      {"also in the current folder, which wins", true, "In cwd\t127.0.0.1:502\t1\t0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh folders for each case, so that a file written for one case cannot decide the next.
    TempDir data;
    TempDir here;
    std::filesystem::create_directories(data / "tessivo");
    // Written in both cases: the second one proves precedence just because this file is there to
    // be found as well.
    WriteStructureFile(data, {TestStructure("In data", 502, {})}, "tessivo/modbus_structures.json");
    if (c.fileInCurrentDir) {
      WriteStructureFile(here, {TestStructure("In cwd", 502, {})}, "modbus_structures.json");
    }
    CliOptions options;
    options.cwd = here.path().string();
    options.dataHome = data.path().string();
    const CliResult list = RunCli({"structures", "list"}, options);
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out, c.expected);
  }
}

// Every file the CLI reads, given a folder, a FIFO or a file whose read fails: an input error
// (status 5) that says why, never an abort or a hang.
TEST(CliFiles, FoldersFifosAndUnreadableFilesAreInputErrors) {
  TempDir dir;
  std::filesystem::create_directories(dir / "folder");
  // Opening a FIFO for reading normally blocks until a writer opens it, and none ever does here,
  // so a command that simply opened the path would hang.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  const struct Kind {
    std::string path;
    std::string problem;
  } kinds[] = {
      {(dir / "folder").string(), "is a folder"},
      {(dir / "fifo").string(), "is not a regular file"},
      {"/proc/self/mem", "5 (input/output error)"},  // opens, but its first read fails
  };
  // One port will do for all the serve runs: they come one after another, and each must end on its
  // bad values file.
  const std::string port = std::to_string(FreePort());
  for (const Kind& k : kinds) {
    const std::vector<std::vector<std::string>> commands = {
        {"structures", "list", "--file", k.path},
        {"structures", "check", "--file", k.path},
        {"read", "--structure", "Rig", "--file", k.path},
        {"poll", "--structure", "Rig", "--file", k.path, "--cycles", "1"},
        {"serve", "--listen", port, "--values", k.path},
    };
    for (const auto& args : commands) {
      SCOPED_TRACE(args[0] + " " + args[1] + " on " + k.path);
      CliOptions options;
      options.timeoutMs = 10000;
      const CliResult r = RunCli(args, options);
      EXPECT_EQ(r.status, 5) << r.err;
      EXPECT_NE(r.err.find(k.path + ": " + k.problem), std::string::npos) << r.err;
    }
  }
  // The window's structure file, when a folder stands in its place.
  TempDir data;
  // The folder takes the very name of the structure file, so the default lookup finds something
  // that exists but cannot be read as a file.
  std::filesystem::create_directories(data / "tessivo" / "modbus_structures.json");
  CliOptions options;
  // This folder holds no modbus_structures.json, so the lookup has to go on to the data folder.
  options.cwd = dir.path().string();
  options.dataHome = data.path().string();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"structures", "list"},
        std::vector<std::string>{"read", "--structure", "Rig"}}) {
    SCOPED_TRACE(args[0]);
    const CliResult r = RunCli(args, options);
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_NE(r.err.find("modbus_structures.json: is a folder"), std::string::npos) << r.err;
  }
}

TEST(CliStructures, CheckReportsEachBrokenRule) {
  TempDir dir;
  // The port is pasted in as raw text, so a case can slip more structure keys in behind it: "502,
  // \"pollInterval\": 50" becomes two keys. Lines are laid out by hand to keep the result readable
  // as JSON.
  const auto file = [](const std::string& port, const std::string& details) {
    return "{\n  \"structures\": [\n    {\n      \"name\": \"Dev\",\n      \"ip\": \"10.0.0.1\",\n"
           "      \"port\": " +
           port + ",\n      \"details\": [\n" + details + "\n      ]\n    }\n  ]\n}\n";
  };
  // The name is fixed to P, so two details built here always clash by name; the duplicate id case
  // therefore writes its second one, Q, by hand.
  const auto detail = [](const std::string& fields) {
    return "        {\n          \"name\": \"P\",\n" + fields + "\n        }";
  };
  // Each text breaks one rule, apart from the serial line, whose two errors show that checking
  // goes on after the first. Sizes are at the edge: 63 FLOAT32 values of two registers make 126,
  // and an INT32 at 65535 would need register 65536. An unknown key is a warning and keeps status
  // 0.
  struct Case {
    const char* name;
    std::string text;
    int status;
    std::string expected;
  } cases[] = {
      {"port 0", file("0", detail("          \"functionCode\": 3")), 5,
       "error: Dev: port must be an integer 1..65535\n"},
      {"port 70000", file("70000", detail("          \"functionCode\": 3")), 5,
       "error: Dev: port must be an integer 1..65535\n"},
      {"count over 125",
       file("502", detail("          \"dataType\": \"FLOAT32\",\n          \"arraySize\": 63")), 5,
       "error: Dev / P: count 126 is more than 125 registers\n"},
      {"bits for a register type", file("502", detail("          \"functionCode\": 1")), 5,
       "error: Dev / P: function code 1 reads bits: the data type must be BOOLEAN\n"},
      {"past the end",
       file("502",
            detail("          \"registerAddress\": 65535,\n          \"dataType\": \"INT32\"")),
       5, "error: Dev / P: address + count goes past 65535\n"},
      {"limits",
       file("502", detail("          \"warnLow\": 10,\n          \"warnHigh\": 50,\n          "
                          "\"alarmLow\": 20,\n          \"alarmHigh\": 90")),
       5, "error: Dev / P: limits out of order: alarmLow 20 > warnLow 10\n"},
      {"duplicate name",
       file("502", detail("          \"id\": 1") + ",\n" + detail("          \"id\": 2")), 5,
       "error: Dev / P: another detail of the structure has the same name\n"},
      {"duplicate id",
       file("502", detail("          \"id\": 7") + ",\n" +
                       "        {\n          \"name\": \"Q\",\n          \"id\": 7\n        }"),
       5, "error: Dev / Q: another detail has the same id 7\n"},
      {"block limits", file("502, \"maxGap\": 4, \"maxBlock\": 126", detail("          \"id\": 1")),
       5, "error: Dev: maxBlock must be an integer 1..125\n"},
      {"serial line",
       file("502, \"serialPort\": \"COM3\", \"parity\": \"X\", \"stopBits\": 3",
            detail("          \"id\": 1")),
       5,
       "error: Dev: stopBits must be an integer 1..2\nerror: Dev: parity must be \"N\", \"E\" or "
       "\"O\"\n"},
      {"poll interval", file("502, \"pollInterval\": 50", detail("          \"id\": 1")), 5,
       "error: Dev: pollInterval must be an integer 100..86400000\n"},
      {"serial structure",
       file("502, \"serialPort\": \"COM3\", \"baudRate\": 19200", detail("          \"id\": 1")), 0,
       ""},
      {"unknown key", file("502", detail("          \"colour\": \"red\"")), 0,
       "warning: Dev / P: key not known to the reader: colour\n"},
      {"syntax", "{\n  \"structures\": [\n", 5, "error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteText(dir, "s.json", c.text);
    const CliResult r = RunCli({"structures", "check", "--file", path});
    EXPECT_EQ(r.status, c.status);
    if (std::string(c.name) == "syntax") {
      EXPECT_EQ(r.out.rfind("error: " + path + ": line 3: ", 0), 0u) << r.out;
    } else {
      // The whole output is compared, so an extra finding fails the case as surely as a missing
      // one.
      EXPECT_EQ(r.out, c.expected);
    }
  }
}

// list, check and the window's loader come to one verdict on every file.
TEST(CliStructures, ListAndCheckAgreeOnEveryFile) {
  TempDir dir;
  // Made by the program's own writer, so the first case checks that what it writes can be read,
  // and the truncated case cuts that same text in half.
  const std::string whole = StructuresToJson({TestStructure("Pump 1", 502, {})});
  struct Case {
    const char* name;
    std::string text;
    int status;
    const char* listed;
  } cases[] = {
      {"as written", whole, 0, "Pump 1\t127.0.0.1:502\t1\t0\n"},
      {"compact, keys in another order",
       "{\"structures\":[{\"details\":[],\"unitId\":1,\"port\":502,\"ip\":\"127.0.0.1\","
       "\"name\":\"Pump 1\"}]}",
       0, "Pump 1\t127.0.0.1:502\t1\t0\n"},
      {"truncated", whole.substr(0, whole.size() / 2), 5, ""},
      {"garbage", "not json at all\n", 5, ""},
      {"JSON without a structure list", "{\"devices\": []}", 5, ""},
      {"a structure without an ip", "{\"structures\": [{\"name\": \"x\"}]}", 5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteText(dir, "s.json", c.text);
    const CliResult list = RunCli({"structures", "list", "--file", path});
    const CliResult check = RunCli({"structures", "check", "--file", path});
    EXPECT_EQ(list.status, c.status) << list.err;
    EXPECT_EQ(check.status, c.status) << check.out;
    // For a broken file the expected list is empty: no part of it may be printed before the error.
    EXPECT_EQ(list.out, c.listed);
    if (c.status != 0) {
      // Only list is held to this wording on standard error; check puts its findings on standard
      // output.
      EXPECT_NE(list.err.find("cannot be read"), std::string::npos) << list.err;
    }
  }
}

TEST(CliLanguage, LangOptionPicksTheLanguageOfTheRunAnywhereOnTheLine) {
  TempDir dir;
  // Not JSON, so a run that gets as far as reading it fails with a message whose language can be
  // told.
  const std::string path = WriteText(dir, "s.json", "garbage");
  // The option is tried before, between and after the command words, and with a space or an equals
  // sign. The last case shows that the language is settled before the command is judged: the
  // unknown word comes first on the line, yet its error is in German.
  const struct {
    std::vector<std::string> args;
    int status;
    const char* err;
  } cases[] = {
      {{"--lang", "de", "structures", "list", "--file", path}, 5, "nicht lesbar"},
      {{"structures", "list", "--file", path, "--lang=de"}, 5, "nicht lesbar"},
      {{"structures", "list", "--lang", "en", "--file", path}, 5, "cannot be read"},
      {{"--lang", "fr", "structures", "list"}, 2, "--lang takes en or de"},
      {{"nonsense", "--lang", "de"}, 2, "unbekannter Befehl"},
  };
  for (const auto& c : cases) {
    const CliResult r = RunCli(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

}  // namespace
