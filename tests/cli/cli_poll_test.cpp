// SPDX-License-Identifier: GPL-3.0-or-later
// tessivo-cli poll as a black box: how runs end, and its CSV and JSON read by Python.
#include <gtest/gtest.h>
#include <modbus.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include "cli/cli_process.hpp"
#include "cli/cli_test_support.hpp"
#include "support/child_process.hpp"
#include "support/libmodbus_server.hpp"
#include "support/peers.hpp"

namespace {

// Runs the command line program as a child against a libmodbus server, or against a device that
// never answers, and checks how the run ends and what it prints. The registers filled here hold
// 500 plus their address from 0 to 99, so a value shows which register it came from; two more
// pairs hold floats that JSON cannot express. The structure files that tell the child what to poll
// are written to a temporary folder. Python parses the output, so a second implementation judges
// the format.
void Fill(modbus_mapping_t* m) {
  for (int i = 0; i < 100; ++i) m->tab_registers[i] = static_cast<uint16_t>(500 + i);
  m->tab_registers[200] = 0x7FC0;  // FLOAT32 NaN
  m->tab_registers[201] = 0x0000;
  m->tab_registers[202] = 0x7F80;  // FLOAT32 +inf
  m->tab_registers[203] = 0x0000;
}

// Every line of an ndjson text parsed strictly (NaN and Infinity refused); prints, per line,
// seq and the number of values and errors.
const char* kNdjsonCheck = R"(
import json, sys
def refuse(c): raise ValueError(c)
for line in open(sys.argv[1], encoding='utf-8'):
    o = json.loads(line, parse_constant=refuse)
    print(o['seq'], len(o['values']), len(o['errors']))
)";

// Detail i reads register i, so up to 100 details meet a filled register. The names must differ
// because the JSON values are keyed by name, and equal names would collapse into one when counted.
std::vector<Modbus::ModbusDetail> ManyDetails(int n) {
  std::vector<Modbus::ModbusDetail> details;
  for (int i = 0; i < n; ++i) {
    details.push_back(
        Detail("D" + std::to_string(i), Modbus::DataType::UINT16, static_cast<uint16_t>(i)));
  }
  return details;
}

// The ndjson lines: each must parse and hold all n values; returns how many there are.
size_t CompleteCycles(const TempDir& dir, const std::string& out, size_t n) {
  const std::string path = WriteText(dir, "out.ndjson", out);
  int status = -1;
  // A line cut off in the middle is not valid JSON and makes the script fail, which shows in the
  // status.
  const std::string parsed = RunPython(kNdjsonCheck, {path}, status);
  EXPECT_EQ(status, 0) << out;
  const auto lines = Lines(parsed);
  for (size_t i = 0; i < lines.size(); ++i) {
    // Numbering starts at 1 without gaps: with n = 20 the second line has to read "2 20 0",
    // meaning cycle 2, twenty values, no errors.
    EXPECT_EQ(lines[i], std::to_string(i + 1) + " " + std::to_string(n) + " 0");
  }
  return lines.size();
}

TEST(CliPoll, CyclesAndDurationEndWithCompleteCycles) {
  LibmodbusTcpServer server(Fill);
  TempDir dir;
  const std::string file =
      WriteStructureFile(dir, {TestStructure("Rig", server.port(), ManyDetails(20))});
  const CliResult cycles = RunCli({"poll", "--structure", "Rig", "--file", file, "--interval",
                                   "100", "--cycles", "3", "--format", "json"});
  ASSERT_EQ(cycles.status, 0) << cycles.err;
  EXPECT_EQ(CompleteCycles(dir, cycles.out, 20), 3u);

  // A raw range has no detail names, so the addresses serve as keys: four registers from 0 give
  // 500 to 503.
  const CliResult raw =
      RunCli({"poll", "--tcp", "127.0.0.1:" + std::to_string(server.port()), "--fc", "3", "--start",
              "0", "--count", "4", "--interval", "100", "--cycles", "2", "--format", "json"});
  ASSERT_EQ(raw.status, 0) << raw.err;
  EXPECT_EQ(CompleteCycles(dir, raw.out, 4), 2u);
  EXPECT_NE(raw.out.find("\"values\":{\"0\":500,\"1\":501,\"2\":502,\"3\":503}"), std::string::npos)
      << raw.out;

  const CliResult duration = RunCli({"poll", "--structure", "Rig", "--file", file, "--interval",
                                     "100", "--duration", "1s", "--format", "ndjson"});
  ASSERT_EQ(duration.status, 0) << duration.err;
  const size_t n = CompleteCycles(dir, duration.out, 20);
  // One second at 100 ms allows about ten cycles; the wide bounds leave room for start-up and a
  // slow machine.
  EXPECT_GE(n, 3u);
  EXPECT_LE(n, 15u);
}

// Several structures in one run: --structure more than once and --all, each structure its
// cycles at its own interval, the CSV header once, text lines named by structure.
TEST(CliPoll, SeveralStructuresEachAtItsInterval) {
  LibmodbusTcpServer first(Fill);
  LibmodbusTcpServer second([](modbus_mapping_t* m) { m->tab_registers[0] = 7; });
  TempDir dir;
  Modbus::ModbusStructure a = TestStructure("A", first.port(), ManyDetails(2));
  Modbus::ModbusStructure b = TestStructure("B", first.port(), ManyDetails(1));
  Modbus::ModbusStructure c = TestStructure("C", second.port(), ManyDetails(1));
  int32_t id = 1;
  for (Modbus::ModbusStructure* s : {&a, &b, &c}) {
    s->id = id;
    for (auto& d : s->details) d.id = id * 100 + d.id;
    ++id;
  }
  a.pollIntervalMs = 100;
  b.pollIntervalMs = 400;
  const std::string file = WriteStructureFile(dir, {a, b, c});

  const CliResult csv = RunCli({"poll", "--structure", "A", "--structure", "C", "--file", file,
                                "--interval", "100", "--cycles", "3", "--format", "csv"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  const auto rows = Lines(csv.out);
  ASSERT_EQ(rows.size(), 1u + 3 * 2 + 3 * 1) << csv.out;
  EXPECT_EQ(rows[0], "ts;seq;structure;name;address;value;unit;raw;error");
  size_t ofA = 0, ofC = 0;
  for (size_t i = 1; i < rows.size(); ++i) {
    if (rows[i].find(";A;D0;0;500;") != std::string::npos ||
        rows[i].find(";A;D1;1;501;") != std::string::npos) {
      ++ofA;
    }
    if (rows[i].find(";C;D0;0;7;") != std::string::npos) ++ofC;
  }
  EXPECT_EQ(ofA, 6u) << csv.out;
  EXPECT_EQ(ofC, 3u) << csv.out;

  const CliResult all =
      RunCli({"poll", "--all", "--file", file, "--duration", "1500ms", "--format", "text"});
  ASSERT_EQ(all.status, 0) << all.err;
  size_t linesA = 0, linesB = 0, linesC = 0;
  for (const std::string& line : Lines(all.out)) {
    linesA += line.ends_with(" A/D0: 500");
    linesB += line.ends_with(" B/D0: 500");
    linesC += line.ends_with(" C/D0: 7");
  }
  // A at its 100 ms, B at its 400 ms, C at the default 1000 ms.
  EXPECT_GE(linesA, 8u) << all.out;
  EXPECT_GE(linesB, 2u) << all.out;
  EXPECT_LE(linesB, 5u) << all.out;
  EXPECT_GE(linesC, 1u) << all.out;
  EXPECT_LE(linesC, 2u) << all.out;
  EXPECT_GT(linesA, 2 * linesB) << all.out;

  const CliResult both = RunCli({"poll", "--all", "--structure", "A", "--file", file});
  EXPECT_EQ(both.status, 2) << both.err;
}

// A poll is known by its structure's id: a structure named twice is polled once (each of its
// cycles written once, the run ending after them), and two structures sharing an id in a
// hand-edited file are refused rather than one of them left unpolled.
TEST(CliPoll, AStructureNamedTwicePollsOnceAndSharedIdsAreRefused) {
  LibmodbusTcpServer server(Fill);
  TempDir dir;
  Modbus::ModbusStructure a = TestStructure("A", server.port(), ManyDetails(1));
  Modbus::ModbusStructure b = TestStructure("B", server.port(), ManyDetails(1));
  b.id = 2;
  Modbus::ModbusStructure c = TestStructure("C", server.port(), ManyDetails(1));  // id 1 as A's
  const std::string file = WriteStructureFile(dir, {a, b, c});
  const CliResult twice = RunCli({"poll", "--structure", "B", "--structure", "#2", "--file", file,
                                  "--interval", "100", "--cycles", "2", "--format", "csv"});
  ASSERT_EQ(twice.status, 0) << twice.err;
  EXPECT_EQ(Lines(twice.out).size(), 1u + 2) << twice.out;
  for (const std::vector<std::string>& run :
       {std::vector<std::string>{"--structure", "A", "--structure", "C"},
        std::vector<std::string>{"--all"}}) {
    std::vector<std::string> args{"poll", "--file", file, "--cycles", "1"};
    args.insert(args.end(), run.begin(), run.end());
    const CliResult r = RunCli(args);
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_NE(r.err.find("A and C have the same id in the structure file (1): give each its own"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST(CliPoll, SigtermAndSigintFinishTheCycleAndExitZero) {
  LibmodbusTcpServer server(Fill);
  TempDir dir;
  const std::string file =
      WriteStructureFile(dir, {TestStructure("Rig", server.port(), ManyDetails(50))});
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    CliProcess poll(
        {"poll", "--structure", "Rig", "--file", file, "--interval", "100", "--format", "json"});
    // The signal has to hit a run that is under way: a child that has not yet installed its
    // handlers would simply be killed by it.
    ASSERT_TRUE(poll.WaitFor("\"seq\":2", false, 10000));
    poll.Signal(signal);
    const CliResult r = poll.Finish();
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.out.empty());
    // A missing newline at the end would mean that the last cycle was cut off while being written.
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_GE(CompleteCycles(dir, r.out, 50), 2u);
  }
}

// A server that goes away under a poll and comes back: the outage is readings failed with
// "not connected", said once on losing and once on getting the link back, and values resume.
TEST(CliPoll, ReconnectsToAServerStartedAgain) {
  TempDir dir;
  auto server = std::make_unique<LibmodbusTcpServer>(Fill);
  const uint16_t port = server->port();
  const std::string file = WriteStructureFile(dir, {TestStructure("Rig", port, ManyDetails(3))});
  CliProcess poll(
      {"poll", "--structure", "Rig", "--file", file, "--interval", "100", "--format", "json"});
  ASSERT_TRUE(poll.WaitFor("\"seq\":2", false, 10000));
  server.reset();
  ASSERT_TRUE(poll.WaitFor("Connection lost: ", true, 10000));
  ASSERT_TRUE(poll.WaitFor("not connected", false, 10000));
  server = std::make_unique<LibmodbusTcpServer>(Fill, port);
  ASSERT_TRUE(poll.WaitFor("Reconnected after ", true, 10000));
  SleepMs(300);
  poll.Signal(SIGTERM);
  const CliResult r = poll.Finish();
  EXPECT_NE(r.err.find(". Reconnecting in 1 s."), std::string::npos) << r.err;
  const auto lines = Lines(r.out);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_NE(lines.back().find("\"D0\":500"), std::string::npos) << lines.back();
  EXPECT_EQ(lines.back().find("errors\":{\""), std::string::npos) << lines.back();
  size_t notConnected = 0;
  for (const std::string& line : lines) {
    if (line.find("\"D0\":\"not connected\"") != std::string::npos) ++notConnected;
  }
  EXPECT_GE(notConnected, 1u) << r.out;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

bool HavePymodbus() {
  if (!std::filesystem::exists("/usr/bin/python3")) return false;
  int status = 0;
  RunProgram({"timeout", "20", "/usr/bin/python3", "-c", "import pymodbus"}, status);
  return status == 0;
}

// Waits until something accepts connections on 127.0.0.1:port.
bool Listening(uint16_t port, int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 50) {
    const int fd = ConnectLoopback(port);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    SleepMs(50);
  }
  return false;
}

// A server killed (SIGKILL) under a poll and started again on its port 2 s later: pymodbus, and
// this program's own slave (tessivo-cli serve).
TEST(CliPoll, ReconnectsToAServerKilledAndStartedAgain) {
  TempDir dir;
  const uint16_t port = FreePort();
  struct Peer {
    const char* name;
    bool pymodbus;
    const char* values;  // the last cycle's values, read once the server is back
  };
  // serve's registers start at 0, pymodbus' all hold 0x1234.
  const Peer peers[] = {
      {"tessivo-cli serve", false, "\"values\":{\"D0\":0,\"D1\":0,\"D2\":0}"},
      {"pymodbus", true, "\"values\":{\"D0\":4660,\"D1\":4660,\"D2\":4660}"},
  };
  // Either kind of server, until killed.
  struct Server {
    std::unique_ptr<BackgroundProgram> program;
    std::unique_ptr<CliProcess> serve;
    void Kill() {
      if (program) program->Kill(SIGKILL);
      if (serve) {
        serve->Signal(SIGKILL);
        serve->Finish();
      }
    }
  };
  const auto start = [&](const Peer& peer) {
    Server server;
    if (peer.pymodbus) {
      // Its stop file is never made: it ends by the kill (or by itself after 30 s).
      server.program = std::make_unique<BackgroundProgram>(
          std::vector<std::string>{"/usr/bin/python3", TESSIVO_PYMODBUS_SERVER,
                                   std::to_string(port), (dir / "stop").string()});
    } else {
      server.serve = std::make_unique<CliProcess>(
          std::vector<std::string>{"serve", "--listen", "127.0.0.1:" + std::to_string(port)});
    }
    return server;
  };
  const std::string file = WriteStructureFile(dir, {TestStructure("Rig", port, ManyDetails(3))});
  for (const Peer& peer : peers) {
    SCOPED_TRACE(peer.name);
    if (peer.pymodbus && !HavePymodbus()) GTEST_SKIP() << "python3-pymodbus is not installed";
    Server server = start(peer);
    ASSERT_TRUE(Listening(port, 20000));
    CliProcess poll(
        {"poll", "--structure", "Rig", "--file", file, "--interval", "100", "--format", "json"});
    ASSERT_TRUE(poll.WaitFor("\"seq\":2", false, 10000));
    server.Kill();
    ASSERT_TRUE(poll.WaitFor("Connection lost: ", true, 10000));
    SleepMs(2000);
    server = start(peer);
    ASSERT_TRUE(poll.WaitFor("Reconnected after ", true, 20000));
    SleepMs(300);
    poll.Signal(SIGTERM);
    const CliResult r = poll.Finish();
    server.Kill();
    EXPECT_EQ(Count(r.err, "Connection lost: "), 1u) << r.err;
    EXPECT_EQ(Count(r.err, "Reconnected after "), 1u) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_NE(lines.back().find(peer.values), std::string::npos) << lines.back();
    EXPECT_GE(Count(r.out, "\"D0\":\"not connected\""), 1u) << r.out;
  }
}

// pymodbus as the devices: units 1 and 2 on one serial line (a socat pty pair), polled in turn
// over the one port, and unit 2 behind a TCP port, all in one run. The second structure on the
// line asks for another baud rate: it is told that the first one's holds (a pty keeps no rate).
TEST(CliPoll, PymodbusUnitsOnOneLineAndBehindATcpPort) {
  if (!HavePymodbus()) GTEST_SKIP() << "python3-pymodbus is not installed";
  SocatPair line;
  ASSERT_TRUE(line.ok());
  TempDir dir;
  const std::string stop = (dir / "stop").string();
  const uint16_t port = FreePort();
  BackgroundProgram rtu({"/usr/bin/python3", TESSIVO_PYMODBUS_UNITS, "rtu", line.b, stop});
  BackgroundProgram tcp(
      {"/usr/bin/python3", TESSIVO_PYMODBUS_UNITS, "tcp", std::to_string(port), stop});
  ASSERT_TRUE(Listening(port, 20000));
  // The serial server is up once it answers.
  bool up = false;
  for (int i = 0; i < 40 && !up; ++i) {
    up = RunCli({"read", "--rtu", line.a, "--unit", "1", "--start", "0", "--count", "1",
                 "--timeout", "500"})
             .status == 0;
  }
  ASSERT_TRUE(up);

  const auto serial = [&](const std::string& name, uint8_t unit, uint32_t baud) {
    Modbus::ModbusStructure s = TestStructure(
        name, 502,
        {Detail("D0", Modbus::DataType::UINT16, 0), Detail("D1", Modbus::DataType::UINT16, 1)});
    s.serialPort = line.a;
    s.baudRate = baud;
    s.unitId = unit;
    return s;
  };
  Modbus::ModbusStructure net =
      TestStructure("C", port, {Detail("D3", Modbus::DataType::UINT16, 3)});
  net.unitId = 2;
  std::vector<Modbus::ModbusStructure> list = {serial("A", 1, 9600), serial("B", 2, 19200), net};
  for (size_t i = 0; i < list.size(); ++i) {
    list[i].id = static_cast<int32_t>(i + 1);
    for (auto& d : list[i].details) d.id += 10 * list[i].id;
  }
  const std::string file = WriteStructureFile(dir, list);
  const CliResult r =
      RunCli({"poll", "--structure", "A", "--structure", "B", "--structure", "C", "--file", file,
              "--interval", "100", "--cycles", "4", "--format", "csv", "--timeout", "1000"});
  std::ofstream(stop) << "stop";
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  std::map<std::string, size_t> rows;
  for (const std::string& row : Lines(r.out)) {
    for (const char* want :
         {";A;D0;0;100;", ";A;D1;1;101;", ";B;D0;0;200;", ";B;D1;1;201;", ";C;D3;3;203;"}) {
      rows[want] += row.find(want) != std::string::npos;
    }
  }
  // Every cycle of each, every value right: no answer of one unit was taken for the other's.
  for (const auto& [want, n] : rows) EXPECT_EQ(n, 4u) << want << "\n" << r.out;
  EXPECT_EQ(Lines(r.out).size(), 1u + 4 * 5) << r.out;
  EXPECT_EQ(Count(r.err, "Structure \"B\" shares " + line.a +
                             " with a poll that opened it first and is polled with its settings: "
                             "line 9600 8N1 instead of 19200 8N1."),
            1u)
      << r.err;
  EXPECT_EQ(Count(r.err, "shares"), 1u) << r.err;
}

// A USB serial adapter pulled out and put back: the port's name goes away (socat ended) and
// comes back for a new line (socat made again at the same link); the poll opens it again.
TEST(CliPoll, ReopensASerialPortThatWentAndCameBack) {
  TempDir dir;
  const std::string port = (dir / "ttyUSB").string(), devicePort = (dir / "device").string();
  auto line = std::make_unique<SocatPair>(port, devicePort);
  ASSERT_TRUE(line->ok());
  auto device = std::make_unique<LibmodbusRtuServer>(devicePort, 1, Fill);
  ASSERT_TRUE(device->ok());
  const std::string file = WriteStructureFile(dir, {TestStructure("Line", 502, ManyDetails(2))});
  CliProcess poll({"poll", "--structure", "Line", "--file", file, "--rtu", port, "--baud", "115200",
                   "--unit", "1", "--interval", "100", "--format", "json"});
  ASSERT_TRUE(poll.WaitFor("\"seq\":2", false, 10000));
  device.reset();
  line.reset();
  ASSERT_TRUE(poll.WaitFor("Connection lost: ", true, 10000));
  ASSERT_TRUE(poll.WaitFor("not connected", false, 10000));
  line = std::make_unique<SocatPair>(port, devicePort);
  ASSERT_TRUE(line->ok());
  device = std::make_unique<LibmodbusRtuServer>(devicePort, 1, Fill);
  ASSERT_TRUE(device->ok());
  ASSERT_TRUE(poll.WaitFor("Reconnected after ", true, 20000));
  SleepMs(300);
  poll.Signal(SIGTERM);
  const CliResult r = poll.Finish();
  EXPECT_EQ(Count(r.err, "Connection lost: "), 1u) << r.err;
  EXPECT_EQ(Count(r.err, "Reconnected after "), 1u) << r.err;
  const auto lines = Lines(r.out);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_NE(lines.back().find("\"values\":{\"D0\":500,\"D1\":501}"), std::string::npos)
      << lines.back();
}

// --stats counts requests: contiguous details are read in blocks of at most 125 registers, and
// maxGap lets a block span the registers no detail needs.
TEST(CliPoll, StatsCountTheBlockRequests) {
  LibmodbusTcpServer server(Fill);
  const struct Case {
    const char* name;
    int details;
    int stride;  // registers from one detail to the next
    int maxGap;
    int requestsPerCycle;
  } cases[] = {
      {"1,000 contiguous", 1000, 1, 0, 8},
      {"every other register, no gap allowed", 500, 2, 0, 500},
      {"every other register, gap 1", 500, 2, 1, 8},
      {"every third register, gap 1", 300, 3, 1, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<Modbus::ModbusDetail> details;
    for (int i = 0; i < c.details; ++i) {
      details.push_back(Detail("D" + std::to_string(i), Modbus::DataType::UINT16,
                               static_cast<uint16_t>(i * c.stride)));
    }
    auto structure = TestStructure("Wide", server.port(), details);
    structure.maxGap = static_cast<uint16_t>(c.maxGap);
    const std::string file = WriteStructureFile(dir, {structure});
    const CliResult r = RunCli({"poll", "--structure", "Wide", "--file", file, "--interval", "100",
                                "--cycles", "3", "--format", "json", "--stats"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string total = std::to_string(3 * c.requestsPerCycle);
    EXPECT_NE(r.err.find("Total: " + total + "  OK: " + total + "  "), std::string::npos) << r.err;
    EXPECT_EQ(Lines(r.out).size(), 3u);
  }
}

// On a silent device the cycle in progress waits a time-out per detail; a second signal cuts it
// short, and the cycle is still written whole, with an error for every detail. Without the cut
// the run would outlast the process deadline (five details times the engine's time-out).
TEST(CliPoll, SecondSignalCutsASilentCycleShort) {
  // Takes each request and sends nothing back, so every read has to run into its time-out.
  FakeTcpSlave silent([](int, const std::vector<uint8_t>&) {});
  TempDir dir;
  const std::string file =
      WriteStructureFile(dir, {TestStructure("Mute", silent.port(), ManyDetails(5))});
  CliOptions options;
  // Five reads of 3000 ms make 15 s, so a run that ignores the second signal is killed at 8 s and
  // reports -1 instead of 1.
  options.timeoutMs = 8000;
  CliProcess poll(
      {"poll", "--structure", "Mute", "--file", file, "--format", "json", "--timeout", "3000"},
      options);
  SleepMs(300);
  poll.Signal(SIGTERM);
  // The pause keeps the two signals apart; a second SIGTERM sent while the first is still pending
  // would merge with it.
  SleepMs(300);
  poll.Signal(SIGTERM);
  const CliResult r = poll.Finish();
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string path = WriteText(dir, "out.ndjson", r.out);
  int status = -1;
  // Cycle 1, no values, five errors: details that were never asked count as failed too.
  EXPECT_EQ(RunPython(kNdjsonCheck, {path}, status), "1 0 5\n") << r.out;
}

TEST(CliPoll, CsvReadByPythonQuotedAsTheRecorderQuotes) {
  LibmodbusTcpServer server(Fill);
  TempDir dir;
  auto quoted = Detail("Temp; \"inner\"", Modbus::DataType::UINT16, 1, 3, "°C");
  quoted.scale = 0.5;
  auto plain = Detail("Count", Modbus::DataType::UINT16, 2);
  const std::string file =
      WriteStructureFile(dir, {TestStructure("Pump;1", server.port(), {quoted, plain})});
  const CliResult r = RunCli({"poll", "--structure", "Pump;1", "--file", file, "--interval", "100",
                              "--cycles", "2", "--format", "csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string path = WriteText(dir, "out.csv", r.out);
  int status = -1;
  const std::string rows = RunPython(R"(
import csv, sys
for row in csv.reader(open(sys.argv[1], encoding='utf-8', newline=''), delimiter=';'):
    print('|'.join(row[1:]))
)",
                                     {path}, status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(rows,
            "seq|structure|name|address|value|unit|raw|error\n"
            "1|Pump;1|Temp; \"inner\"|1|250.5|°C|501|\n"
            "1|Pump;1|Count|2|502||502|\n"
            "2|Pump;1|Temp; \"inner\"|1|250.5|°C|501|\n"
            "2|Pump;1|Count|2|502||502|\n");
  // Time stamps: ISO 8601 UTC with milliseconds.
  EXPECT_TRUE(Lines(r.out).at(1).size() > 24 && Lines(r.out)[1][23] == 'Z') << r.out;
}

TEST(CliPoll, JsonHasNullForNanAndInfAndErrorsForFailedReads) {
  LibmodbusTcpServer server(Fill);
  TempDir dir;
  const std::string file =
      WriteStructureFile(dir, {TestStructure("S", server.port(),
                                             {Detail("N", Modbus::DataType::FLOAT32, 200),
                                              Detail("I", Modbus::DataType::FLOAT32, 202, 3, "bar"),
                                              Detail("Gone", Modbus::DataType::UINT16, 5000),
                                              Detail("Ok", Modbus::DataType::UINT16, 3)})});
  const CliResult r = RunCli({"read", "--structure", "S", "--file", file, "--format", "json"});
  EXPECT_EQ(r.status, 1);  // one read got an exception
  const std::string path = WriteText(dir, "out.json", r.out);
  int status = -1;
  const std::string parsed = RunPython(R"(
import json, sys
def refuse(c): raise ValueError(c)
o = json.load(open(sys.argv[1], encoding='utf-8'), parse_constant=refuse)
print(o['structure'], o['values'], o['errors'], o['raw']['Ok'], o['units'])
)",
                                       {path}, status);
  ASSERT_EQ(status, 0) << r.out;
  // A float that is not finite shows up twice, as null among the values and by name among the
  // errors. The refused read appears only among the errors, and the units list only the detail
  // that has one.
  EXPECT_EQ(parsed,
            "S {'N': None, 'I': None, 'Ok': 503} {'N': 'nan', 'I': 'inf', 'Gone': 'exception 2'} "
            "[503] {'I': 'bar'}\n");
}

TEST(CliPoll, FailOnEndsWithStatusFour) {
  LibmodbusTcpServer server(Fill);
  TempDir dir;
  auto hot = Detail("Hot", Modbus::DataType::UINT16, 0);  // 500
  hot.alarmHigh = 400;
  hot.alarmLow = 1;
  const std::string file = WriteStructureFile(
      dir, {TestStructure("A", server.port(), {hot}),
            TestStructure("E", server.port(), {Detail("Gone", Modbus::DataType::UINT16, 5000)})});
  const CliResult alarm = RunCli({"poll", "--structure", "A", "--file", file, "--interval", "100",
                                  "--fail-on", "alarm", "--cycles", "20"});
  EXPECT_EQ(alarm.status, 4) << alarm.err;
  EXPECT_NE(alarm.out.find("Threshold alarm: Hot > 400.000 (is: 500.000)"), std::string::npos)
      << alarm.out;
  EXPECT_EQ(Lines(alarm.out).size(), 2u) << alarm.out;  // the value, then the event

  const CliResult error = RunCli({"poll", "--structure", "E", "--file", file, "--interval", "100",
                                  "--fail-on", "error", "--cycles", "20", "--format", "ndjson"});
  EXPECT_EQ(error.status, 4);
  EXPECT_EQ(Lines(error.out).size(), 1u);
  const CliResult plain =
      RunCli({"poll", "--structure", "E", "--file", file, "--interval", "100", "--cycles", "2"});
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(RunCli({"poll", "--tcp", "127.0.0.1:1", "--start", "0", "--alarms"}).status, 2);
}

}  // namespace

// RTU frames carry no transaction id: an answer that comes late, or twice, has the shape of the
// next request's. Over RTU over TCP and on a serial line, with the time-out and retry of the
// field report, every value polled is right or an error, never the other detail's value.
TEST(CliPoll, LateAndDoubledRtuAnswersAreNeverShifted) {
  const struct Case {
    const char* name;
    bool serial;
    RtuMisbehaviour how;
    bool laterCyclesRight;  // every cycle after the first reads both values
  } cases[] = {
      {"RTU over TCP, first answer late", false, RtuMisbehaviour::FirstAnswerLate, true},
      {"RTU over TCP, every answer twice", false, RtuMisbehaviour::AnswersTwice, false},
      {"serial, first answer late", true, RtuMisbehaviour::FirstAnswerLate, true},
      {"serial, every answer twice", true, RtuMisbehaviour::AnswersTwice, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::atomic<bool> first{true};
    FakeTcpSlave tcpDevice(
        [&](int client, const std::vector<uint8_t>& q) {
          AnswerMisbehaving(client, q, c.how, first.exchange(false));
        },
        true);
    PtyPair pty;
    std::optional<MisbehavingSerialDevice> serialDevice;
    if (c.serial) serialDevice.emplace(pty.deviceFd, c.how);
    const std::string file =
        WriteStructureFile(dir, {TestStructure("Rig", tcpDevice.port(),
                                               {Detail("A", Modbus::DataType::UINT16, 3100),
                                                Detail("B", Modbus::DataType::UINT16, 3180)})});
    std::vector<std::string> args{"poll",      "--structure", "Rig",       "--file",   file,
                                  "--timeout", "1000",        "--retries", "1",        "--cycles",
                                  "4",         "--interval",  "100",       "--format", "ndjson"};
    if (c.serial) {
      args.insert(args.end(), {"--rtu", pty.path, "--baud", "1200"});
    } else {
      args.insert(args.end(), {"--rtu-over-tcp", "127.0.0.1:" + std::to_string(tcpDevice.port())});
    }
    const CliResult r = RunCli(args);
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out << r.err;
    for (size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE(lines[i]);
      EXPECT_EQ(lines[i].find("\"A\":3180"), std::string::npos);
      EXPECT_EQ(lines[i].find("\"B\":3100"), std::string::npos);
      if (i > 0 && c.laterCyclesRight) {
        EXPECT_NE(lines[i].find("\"values\":{\"A\":3100,\"B\":3180}"), std::string::npos);
      }
    }
  }
}
