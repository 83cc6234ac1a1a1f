// SPDX-License-Identifier: GPL-3.0-or-later
// Both capture formats read back by tshark and capinfos as a user would open them: pcapng with no
// option at all, the classic PCAP with the Modbus/TCP port preference naming the devices' ports.
// Every Modbus frame must decode as Modbus/TCP, every answer that is not an exception must be
// paired with its request, and TCP must see whole streams.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/pcap_export.hpp"
#include "diagnostics/pcapng_export.hpp"
#include "diagnostics/trace_log.hpp"
#include "support/child_process.hpp"
#include "support/language_guard.hpp"
#include "support/temp_dir.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Adu(uint16_t id, uint8_t unit, const Bytes& pdu) {
  const size_t length = pdu.size() + 1;
  Bytes adu;
  adu.reserve(6 + length);
  for (const size_t v :
       {size_t{id} >> 8, size_t{id} & 0xFF, size_t{0}, size_t{0}, length >> 8, length & 0xFF}) {
    adu.push_back(static_cast<uint8_t>(v));
  }
  adu.push_back(unit);
  for (const uint8_t b : pdu) adu.push_back(b);
  return adu;
}

Modbus::TraceFrame Record(std::string ip, uint16_t port, Bytes request, Bytes response,
                          int64_t timestampMs, int64_t latencyMs) {
  Modbus::TraceFrame f;
  f.ipAddress = std::move(ip);
  f.port = port;
  f.unitId = request.size() > 6 ? request[6] : 0;
  f.request = std::move(request);
  f.response = std::move(response);
  f.timestampUs = (timestampMs)*1000;
  f.latencyUs = (latencyMs)*1000;
  f.isException = f.response.size() > 7 && (f.response[7] & 0x80);
  return f;
}

Bytes ReadRegisters(uint16_t count) {
  return {0x03, 0, 0, static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)};
}

Bytes RegistersAnswer(uint8_t code, uint16_t count) {
  Bytes pdu = {code, static_cast<uint8_t>(2 * count)};
  for (uint16_t i = 0; i < 2 * count; ++i) pdu.push_back(static_cast<uint8_t>(i));
  return pdu;
}

// Devices on 502 and 1502, RTU records (in the trace's MBAP form), an exception, time-outs (one
// with the start of an answer that never completed), a CRC error, a cancelled request, answers
// over 100 bytes, slave-side records, and 1,000 transactions in a row across two devices.
std::vector<Modbus::TraceFrame> Trace() {
  std::vector<Modbus::TraceFrame> t;
  int64_t ms = 1'700'000'000'000;
  const auto add = [&](Modbus::TraceFrame f) {
    f.timestampUs = (ms)*1000;
    ms += 20;
    t.push_back(std::move(f));
  };
  add(Record("10.0.0.5", 502, Adu(1, 1, ReadRegisters(2)), Adu(1, 1, RegistersAnswer(3, 2)), 0,
             15));
  add(Record("127.0.0.1", 1502, Adu(7, 2, {0x06, 0, 9, 0, 1}), Adu(7, 2, {0x86, 0x02}), 0, 4));
  add(Record("127.0.0.1", 1502, Adu(8, 2, ReadRegisters(60)), Adu(8, 2, RegistersAnswer(3, 60)), 0,
             9));
  Modbus::TraceFrame timeout = Record("10.0.0.5", 502, Adu(2, 1, {0x01, 0, 0, 0, 8}), {}, 0, 3000);
  timeout.isTimeout = true;
  add(timeout);
  timeout = Record("10.0.0.5", 502, Adu(3, 1, ReadRegisters(2)), {0, 3, 0}, 0, 3000);
  timeout.isTimeout = true;  // three bytes of an answer, then nothing
  add(timeout);
  add(Record("10.0.0.5", 502, Adu(4, 1, ReadRegisters(2)), Adu(4, 1, RegistersAnswer(3, 2)), 0, 6));
  add(Record("/dev/ttyUSB0", 502, Adu(0, 0x11, {0x04, 0, 0, 0, 60}),
             Adu(0, 0x11, RegistersAnswer(4, 60)), 0, 120));
  Modbus::TraceFrame crc = Record("/dev/ttyUSB0", 502, Adu(1, 0x11, ReadRegisters(1)),
                                  Adu(1, 0x11, RegistersAnswer(3, 1)), 0, 30);
  crc.isCrcError = true;
  add(crc);
  Modbus::TraceFrame rtuTimeout =
      Record("/dev/ttyUSB0", 502, Adu(2, 0x11, {0x05, 0, 3, 0xFF, 0}), {}, 0, 1000);
  rtuTimeout.isTimeout = true;
  add(rtuTimeout);
  Modbus::TraceFrame cancelled = Record("127.0.0.1", 1502, Adu(9, 2, ReadRegisters(1)), {}, 0, 200);
  cancelled.isCancelled = true;
  add(cancelled);
  Modbus::TraceFrame served = Record("10.0.0.9", 40123, Adu(0x70, 1, ReadRegisters(1)),
                                     Adu(0x70, 1, RegistersAnswer(3, 1)), 0, 1);
  served.isSlave = true;
  served.localPort = 1502;
  add(served);
  Modbus::TraceFrame refused = Record("10.0.0.9", 40123, Adu(0x71, 1, {0x03, 0x27, 0x10, 0, 1}),
                                      Adu(0x71, 1, {0x83, 0x02}), 0, 0);
  refused.isSlave = true;
  refused.localPort = 1502;
  add(refused);
  for (uint16_t i = 0; i < 1000; ++i) {
    const bool second = i % 2 != 0;
    const uint16_t id = static_cast<uint16_t>(100 + i);
    const uint16_t count = static_cast<uint16_t>(1 + i % 60);
    add(Record(second ? "127.0.0.1" : "10.0.0.5", second ? 1502 : 502,
               Adu(id, 1, ReadRegisters(count)), Adu(id, 1, RegistersAnswer(3, count)), 0, i % 7));
  }
  return t;
}

std::vector<std::vector<std::string>> Rows(const std::string& out) {
  std::vector<std::vector<std::string>> rows;
  std::stringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> cells;
    size_t start = 0;
    for (size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1) {
      cells.push_back(line.substr(start, bar - start));
    }
    cells.push_back(line.substr(start));
    rows.push_back(std::move(cells));
  }
  return rows;
}

std::string Tshark(std::vector<std::string> args) {
  args.insert(args.begin(), "tshark");
  int status = 0;
  std::string out = RunProgram(args, status);
  EXPECT_EQ(status, 0) << out;
  return out;
}

// What a reader must see in the capture of Trace(): for each packet its record, whether it is
// the answer, and (for an answer that is no exception) the packet number of its request.
struct Expected {
  size_t record;
  bool answer;
  size_t requestPacket;  // 0: not paired
};

std::vector<Expected> ExpectedPackets(const std::vector<Modbus::TraceFrame>& trace) {
  std::vector<Expected> packets;
  for (size_t i = 0; i < trace.size(); ++i) {
    const auto& r = trace[i];
    packets.push_back({i, false, 0});
    const size_t request = packets.size();
    if (r.isTimeout || r.isCancelled || r.response.empty()) continue;
    packets.push_back({i, true, r.isException ? 0 : request});
  }
  return packets;
}

void CheckReadsCleanly(const std::string& path, const std::vector<std::string>& options,
                       bool comments) {
  const std::vector<Modbus::TraceFrame> trace = Trace();
  const std::vector<Expected> expected = ExpectedPackets(trace);
  std::vector<std::string> args = {"-r", path};
  args.insert(args.end(), options.begin(), options.end());
  for (const char* field :
       {"frame.number", "_ws.col.Protocol", "mbtcp.trans_id", "modbus.request_frame",
        "modbus.response_time", "_ws.expert.severity", "frame.comment", "tcp.stream"}) {
    args.insert(args.end(), {"-e", field});
  }
  args.insert(args.end(), {"-T", "fields", "-E", "separator=|", "-E", "occurrence=a"});
  const auto rows = Rows(Tshark(args));
  ASSERT_EQ(rows.size(), expected.size());
  std::set<std::string> streams;
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    const Expected& e = expected[i];
    const Modbus::TraceFrame& r = trace[e.record];
    SCOPED_TRACE("packet " + std::to_string(i + 1) + " of record " + std::to_string(e.record));
    ASSERT_EQ(row.size(), 8u);
    EXPECT_EQ(row[1], "Modbus/TCP");
    EXPECT_EQ(row[2], std::to_string(r.request[0] << 8 | r.request[1]));
    EXPECT_EQ(row[3], e.requestPacket ? std::to_string(e.requestPacket) : "");
    if (e.requestPacket) {
      const std::string ms = std::to_string(r.latencyUs / 1000);
      EXPECT_EQ(row[4], "0." + std::string(3 - ms.size(), '0') + ms + "000000");
    }
    // Nothing above "note" (severity 0x400000 and up are warnings and errors) for an answered
    // transaction; a time-out or a cancelled request may earn a note.
    const bool answered = !r.isTimeout && !r.isCancelled && !r.isCrcError;
    if (answered && !row[5].empty()) {
      std::stringstream severities(row[5]);
      for (std::string s; std::getline(severities, s, ',');) {
        EXPECT_LT(std::stoul(s, nullptr, 0), 0x00600000ul) << "expert severity " << s;
      }
    }
    if (comments) {
      const std::string device =
          r.ipAddress + (r.isSlave || r.ipAddress[0] == '/' ? "" : ":" + std::to_string(r.port));
      EXPECT_NE(row[6].find(device), std::string::npos) << row[6];
      const char* what = r.isTimeout                 ? "time-out"
                         : r.isCancelled             ? "cancelled"
                         : r.isCrcError && e.answer  ? "CRC error"
                         : r.isException && e.answer ? "exception"
                         : e.answer                  ? "answer"
                                                     : "request";
      EXPECT_NE(row[6].find(what), std::string::npos) << row[6];
    } else {
      EXPECT_EQ(row[6], "");
    }
    streams.insert(row[7]);
  }
  // 10.0.0.5:502, 127.0.0.1:1502, /dev/ttyUSB0 and the master served on 1502.
  EXPECT_EQ(streams.size(), 4u);

  // The expert summary over the whole file: no warning or error at all.
  std::vector<std::string> expert = {"-r", path, "-q", "-z", "expert,warn"};
  expert.insert(expert.end(), options.begin(), options.end());
  const std::string summary = Tshark(expert);
  EXPECT_EQ(summary.find("Warns"), std::string::npos) << summary;
  EXPECT_EQ(summary.find("Errors"), std::string::npos) << summary;
}

void CheckCapinfos(const std::string& path, const char* type) {
  if (!OnPath("capinfos")) GTEST_SKIP() << "capinfos is not installed";
  int status = 0;
  const std::string out = RunProgram({"capinfos", "-t", "-c", "-M", path}, status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find(type), std::string::npos) << out;
  EXPECT_NE(out.find(std::to_string(ExpectedPackets(Trace()).size())), std::string::npos) << out;
}

TraceLog& FilledLog(TraceLog& log) {
  for (const auto& f : Trace()) log.Append(f);
  return log;
}

TEST(PcapInterop, PcapngDecodesWithoutSettings) {
  if (!OnPath("tshark")) GTEST_SKIP() << "tshark is not installed";
  English english;
  TraceLog log;
  TempDir dir;
  const std::string path = (dir / "trace.pcapng").string();
  std::string error;
  ASSERT_TRUE(ExportPcapngFile(FilledLog(log), path, &error)) << error;
  CheckReadsCleanly(path, {}, true);
  CheckCapinfos(path, "pcapng");

  // One interface per device, named by its real endpoint, and the program in the section header.
  const std::string interfaces = Tshark({"-r", path, "-T", "fields", "-e", "frame.interface_name",
                                         "-e", "frame.interface_description"});
  for (const char* name : {"10.0.0.5:502\tModbus/TCP device 10.0.0.5:502\n",
                           "127.0.0.1:1502\tModbus/TCP device 127.0.0.1:1502, written as port 502",
                           "/dev/ttyUSB0\tModbus RTU device on /dev/ttyUSB0; the trace holds no "
                           "line settings",
                           "Tessivo slave, port 1502\t"}) {
    EXPECT_NE(interfaces.find(name), std::string::npos) << name;
  }
  int status = 0;
  const std::string info = RunProgram({"capinfos", path}, status);
  EXPECT_NE(info.find("Tessivo " + std::string(TESSIVO_TEST_VERSION)), std::string::npos) << info;
}

TEST(PcapInterop, ClassicPcapDecodesWithThePortPreference) {
  if (!OnPath("tshark")) GTEST_SKIP() << "tshark is not installed";
  TraceLog log;
  TempDir dir;
  const std::string path = (dir / "trace.pcap").string();
  std::string error;
  ASSERT_TRUE(ExportPcapFile(FilledLog(log), path, &error)) << error;
  // The preference is a list of ports: naming 1502 alone would take 502 off it.
  CheckReadsCleanly(path, {"-o", "mbtcp.tcp.port:502,1502"}, false);
  CheckCapinfos(path, "pcap");

  // The real endpoints: each device its own client port from 5000 on, the served master as the
  // client of Tessivo's listening port.
  const auto rows = Rows(Tshark({"-r", path, "-o", "mbtcp.tcp.port:502,1502", "-T", "fields", "-E",
                                 "separator=|", "-e", "tcp.stream", "-e", "ip.src", "-e",
                                 "tcp.srcport", "-e", "ip.dst", "-e", "tcp.dstport"}));
  std::map<std::string, std::string> first;  // stream -> its first packet
  for (const auto& row : rows)
    first.emplace(row[0], row[1] + ":" + row[2] + ">" + row[3] + ":" + row[4]);
  EXPECT_EQ(first["0"], "192.168.1.1:5000>10.0.0.5:502");
  EXPECT_EQ(first["1"], "192.168.1.1:5001>127.0.0.1:1502");
  EXPECT_EQ(first["2"], "192.168.1.1:5002>192.168.1.100:502");
  EXPECT_EQ(first["3"], "10.0.0.9:40123>192.168.1.1:1502");
}

}  // namespace

// IPv6 peers: a master record to ::1 and a master served from 2001:db8::9, beside an IPv4
// device. tshark with no settings sees IPv6 packets carrying Modbus/TCP, each answer paired.
TEST(PcapInterop, Ipv6PeersAreIpv6PacketsInPcapng) {
  if (!OnPath("tshark")) GTEST_SKIP() << "tshark is not installed";
  English english;
  TraceLog log;
  int64_t ms = 1'700'000'000'000;
  log.Append(
      Record("::1", 1502, Adu(1, 1, ReadRegisters(2)), Adu(1, 1, RegistersAnswer(3, 2)), ms, 5));
  Modbus::TraceFrame served = Record("2001:db8::9", 40123, Adu(2, 1, ReadRegisters(1)),
                                     Adu(2, 1, RegistersAnswer(3, 1)), ms + 10, 1);
  served.isSlave = true;
  served.localPort = 1502;
  log.Append(served);
  log.Append(Record("10.0.0.5", 502, Adu(3, 1, ReadRegisters(1)), Adu(3, 1, RegistersAnswer(3, 1)),
                    ms + 20, 2));
  TempDir dir;
  const std::string path = (dir / "ipv6.pcapng").string();
  std::string error;
  ASSERT_TRUE(ExportPcapngFile(log, path, &error)) << error;
  std::vector<std::string> args = {"-r", path};
  for (const char* field : {"_ws.col.Protocol", "ipv6.src", "ipv6.dst", "ip.src", "ip.dst",
                            "mbtcp.trans_id", "modbus.request_frame", "frame.interface_name"}) {
    args.insert(args.end(), {"-e", field});
  }
  args.insert(args.end(), {"-T", "fields", "-E", "separator=|"});
  const auto rows = Rows(Tshark(args));
  const std::vector<std::vector<std::string>> expected = {
      {"Modbus/TCP", "fd00::1", "::1", "", "", "1", "", "[::1]:1502"},
      {"Modbus/TCP", "::1", "fd00::1", "", "", "1", "1", "[::1]:1502"},
      {"Modbus/TCP", "2001:db8::9", "fd00::1", "", "", "2", "", "Tessivo slave, port 1502"},
      {"Modbus/TCP", "fd00::1", "2001:db8::9", "", "", "2", "3", "Tessivo slave, port 1502"},
      {"Modbus/TCP", "", "", "192.168.1.1", "10.0.0.5", "3", "", "10.0.0.5:502"},
      {"Modbus/TCP", "", "", "10.0.0.5", "192.168.1.1", "3", "5", "10.0.0.5:502"},
  };
  EXPECT_EQ(rows, expected);
}
