// SPDX-License-Identifier: GPL-3.0-or-later
#include "diagnostics/pcap_export.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>
#include <tuple>

#include "diagnostics/capture_writer.hpp"
#include "diagnostics/pcapng_export.hpp"
#include "diagnostics/trace_log.hpp"
#include "support/temp_dir.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using Modbus::TraceFrame;

// The 24 bytes a pcap capture starts with. An empty log gives just these; Packets checks them and
// starts reading behind them.
const Bytes kGlobalHeader = {0xD4, 0xC3, 0xB2, 0xA1, 2,    0,    4, 0, 0, 0, 0, 0,
                             0,    0,    0,    0,    0xFF, 0xFF, 0, 0, 1, 0, 0, 0};

// Times are given in milliseconds and stored in microseconds, so 1'234'567 becomes 1'234'567'000.
// The flags stay at their defaults, so a test that wants a time-out, a cancelled request or a
// slave record sets them itself.
TraceFrame Record(std::string ip, uint16_t port, Bytes request, Bytes response = {},
                  int64_t timestampMs = 0, int64_t latencyMs = 0) {
  TraceFrame f;
  f.ipAddress = std::move(ip);
  f.port = port;
  f.request = std::move(request);
  f.response = std::move(response);
  f.timestampUs = (timestampMs)*1000;
  f.latencyUs = (latencyMs)*1000;
  return f;
}

// The top byte is cast before the shift, because a byte of 0x80 or more shifted by 24 would not
// fit a signed int. There is no range check: the caller makes sure that four bytes follow the
// position.
uint32_t Le32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
// Packet fields are in network order, unlike the record headers that Le32 reads: 0x01 0xF6 gives
// 502.
uint16_t Be16(const Bytes& b, size_t at) {
  return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}
uint32_t Be32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

// One packet record of a capture, split into the fields the tests look at.
struct Packet {
  // The order matters: Packets fills these four from the 16-byte record header by position.
  uint32_t seconds, microseconds, capturedLength, wireLength;
  Bytes data;  // Ethernet onwards
  // The offsets count from the start of the Ethernet header, which takes 14 bytes, followed by 20
  // of IPv4 and 20 of TCP. The identification is 4 bytes into the IPv4 header, hence 18.
  uint16_t id() const { return Be16(data, 18); }
  // 14 + 20 + 4: the sequence number follows the two ports of the TCP header, and the
  // acknowledgement comes right after it at 42.
  uint32_t sequence() const { return Be32(data, 38); }
  uint32_t acknowledgement() const { return Be32(data, 42); }
  std::string source() const { return Endpoint(26, 34); }
  std::string destination() const { return Endpoint(30, 36); }
  // Whatever follows the 54 header bytes. The packet must be at least that long, since the
  // iterators are not checked.
  Bytes payload() const { return Bytes(data.begin() + 54, data.end()); }
  std::string Endpoint(size_t addressAt, size_t portAt) const {
    return std::to_string(data[addressAt]) + "." + std::to_string(data[addressAt + 1]) + "." +
           std::to_string(data[addressAt + 2]) + "." + std::to_string(data[addressAt + 3]) + ":" +
           std::to_string(Be16(data, portAt));
  }
};

// Walks through the capture record by record, each time using the captured length to find the next
// header. The checks are EXPECTs because an ASSERT cannot be used in a function that returns a
// value.
std::vector<Packet> Packets(const Bytes& capture) {
  EXPECT_GE(capture.size(), kGlobalHeader.size());
  EXPECT_TRUE(std::equal(kGlobalHeader.begin(), kGlobalHeader.end(), capture.begin()));
  std::vector<Packet> packets;
  size_t at = kGlobalHeader.size();
  while (at + 16 <= capture.size()) {
    Packet p{Le32(capture, at),
             Le32(capture, at + 4),
             Le32(capture, at + 8),
             Le32(capture, at + 12),
             {}};
    at += 16;
    // A packet that claims more bytes than are left ends the walk. The position then stays short
    // of the end and the "trailing bytes" check reports it.
    if (at + p.capturedLength > capture.size()) break;
    p.data.assign(capture.begin() + at, capture.begin() + at + p.capturedLength);
    at += p.capturedLength;
    packets.push_back(std::move(p));
  }
  EXPECT_EQ(at, capture.size()) << "trailing bytes";
  return packets;
}

TEST(PcapCapture, EmptyLogIsTheGlobalHeaderAlone) {
  TraceLog log;
  EXPECT_EQ(BuildPcapCapture(log), kGlobalHeader);
}

TEST(PcapCapture, RequestPacketByteForByte) {
  TraceLog log;
  const Bytes request = {0x00, 0x05, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x10, 0x00, 0x02};
  log.Append(Record("10.1.2.3", 502, request, {}, 1'234'567));
  const Bytes capture = BuildPcapCapture(log);
  // The second term is one record: 16 bytes of record header, 54 of packet headers and the 12 of
  // the request.
  ASSERT_EQ(capture.size(), 24u + 82u);
  Bytes expected = kGlobalHeader;
  const Bytes packet = {
      0xD2, 0x04, 0x00, 0x00, 0xD8, 0xA6, 0x08, 0x00,  // 1234 s, 567000 us
      0x42, 0x00, 0x00, 0x00, 0x42, 0x00, 0x00, 0x00,  // 66 bytes captured and on the wire
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00,
      0x45, 0x00, 0x00, 0x34, 0x00, 0x00, 0x40, 0x00, 0x40, 0x06, 0x00, 0x00,  // IPv4, length 52
      192,  168,  1,    1,    10,   1,    2,    3,                             // addresses
      0x13, 0x88, 0x01, 0xF6,                                                  // 5000 -> 502
      0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,  // the stream's first bytes each way
      0x50, 0x18, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};
  expected.insert(expected.end(), packet.begin(), packet.end());
  expected.insert(expected.end(), request.begin(), request.end());
  EXPECT_EQ(capture, expected);
}

TEST(PcapCapture, ResponseTimeDirectionAndRecordIndex) {
  TraceLog log;
  // Bytes that form no Modbus frame have to come through unchanged, since the export copies a
  // payload without looking into it.
  const Bytes notModbus = {0xDE, 0xAD, 0xBE, 0xEF, 0x00};
  Bytes longFrame(260);
  // With the factor 7 no value repeats within 256 bytes, so a payload that was shifted or cut
  // would not compare equal.
  for (size_t i = 0; i < longFrame.size(); ++i) longFrame[i] = static_cast<uint8_t>(i * 7);
  log.Append(Record("10.1.2.3", 502, {1, 2, 3}, notModbus, 1'234'567, 25));
  log.Append(Record("10.1.2.3", 502, {}, {}));  // produces no packet, still counts
  log.Append(Record("300.1.2.3", 1502, longFrame, {9}, 5'000, 0));
  log.Append(Record("", 7, {}, {4, 4}, 1, 2));  // a response without a request

  const std::vector<Packet> p = Packets(BuildPcapCapture(log));
  // Two packets each from the first and third record, none from the empty one and one from the
  // last, which has only an answer.
  ASSERT_EQ(p.size(), 5u);
  EXPECT_EQ(p[0].seconds, 1234u);
  EXPECT_EQ(p[0].microseconds, 567'000u);
  EXPECT_EQ(p[1].seconds, 1234u);
  // The answer is stamped with the request's time plus the latency: 567 ms + 25 ms.
  EXPECT_EQ(p[1].microseconds, 592'000u);
  EXPECT_EQ(p[0].source(), "192.168.1.1:5000");
  EXPECT_EQ(p[0].destination(), "10.1.2.3:502");
  EXPECT_EQ(p[1].source(), "10.1.2.3:502");
  EXPECT_EQ(p[1].destination(), "192.168.1.1:5000");
  EXPECT_EQ(p[1].payload(), notModbus);

  for (size_t i : {0, 1}) EXPECT_EQ(p[i].id(), 0u);
  // The identification is the record's index in the log, shared by request and answer. The empty
  // record took index 1, so the third one has 2.
  for (size_t i : {2, 3}) EXPECT_EQ(p[i].id(), 2u);
  EXPECT_EQ(p[2].source(), "192.168.1.1:5001");  // a second device, a second stream
  // 300 does not fit a byte and keeps its low eight bits: 300 - 256 = 44.
  EXPECT_EQ(p[2].destination(), "44.1.2.3:1502");
  EXPECT_EQ(p[2].payload(), longFrame);
  EXPECT_EQ(p[2].capturedLength, 54u + 260u);
  EXPECT_EQ(p[2].wireLength, 54u + 260u);
  EXPECT_EQ(Be16(p[2].data, 16), 300u);  // IPv4 total length
  EXPECT_EQ(p[3].microseconds, 0u);
  EXPECT_EQ(p[4].source(), "192.168.1.100:7");
  // The third device gets the third client port. The empty record belongs to the first device and
  // so used up none.
  EXPECT_EQ(p[4].destination(), "192.168.1.1:5002");
  EXPECT_EQ(p[4].id(), 3u);
  EXPECT_EQ(p[4].sequence(), 1u);
}

// Each device is one TCP stream whose numbers advance by what each side sent, whatever other
// devices send in between; a time-out (and a cancelled request) advances only by its request,
// the incomplete start of an answer stays out.
TEST(PcapCapture, EachDeviceIsOneStreamNumberedByTheBytesSent) {
  TraceLog log;
  log.Append(Record("10.0.0.1", 502, Bytes(12, 1), Bytes(13, 2)));
  log.Append(Record("10.0.0.2", 1502, Bytes(12, 3), Bytes(250, 4)));
  // Only the 12 request bytes count. The client's next number goes from 13 to 25, while the
  // acknowledgement stays at 14, because the three bytes of the broken answer are never written.
  TraceFrame timeout = Record("10.0.0.1", 502, Bytes(12, 5), Bytes(3, 6));
  timeout.isTimeout = true;
  log.Append(timeout);
  TraceFrame cancelled = Record("10.0.0.2", 1502, Bytes(12, 7), {});
  cancelled.isCancelled = true;
  log.Append(cancelled);
  log.Append(Record("10.0.0.1", 502, Bytes(12, 8), Bytes(9, 9)));
  log.Append(Record("10.0.0.1", 503, Bytes(12, 10), Bytes(9, 11)));  // another port: its own
  log.Append(Record("10.0.0.2", 1502, Bytes(12, 12), Bytes(11, 13)));

  const struct {
    const char* source;
    const char* destination;
    uint32_t sequence, acknowledgement;
    // Each frame is filled with one byte value of its own, so the first payload byte tells which
    // frame a packet carries and the order is checked along with the numbers.
    uint8_t fill;
  } expected[] = {
      {"192.168.1.1:5000", "10.0.0.1:502", 1, 1, 1},
      {"10.0.0.1:502", "192.168.1.1:5000", 1, 13, 2},
      {"192.168.1.1:5001", "10.0.0.2:1502", 1, 1, 3},
      {"10.0.0.2:1502", "192.168.1.1:5001", 1, 13, 4},
      {"192.168.1.1:5000", "10.0.0.1:502", 13, 14, 5},
      {"192.168.1.1:5001", "10.0.0.2:1502", 13, 251, 7},
      {"192.168.1.1:5000", "10.0.0.1:502", 25, 14, 8},
      {"10.0.0.1:502", "192.168.1.1:5000", 14, 37, 9},
      {"192.168.1.1:5002", "10.0.0.1:503", 1, 1, 10},
      {"10.0.0.1:503", "192.168.1.1:5002", 1, 13, 11},
      {"192.168.1.1:5001", "10.0.0.2:1502", 25, 251, 12},
      {"10.0.0.2:1502", "192.168.1.1:5001", 251, 37, 13},
  };
  const std::vector<Packet> p = Packets(BuildPcapCapture(log));
  ASSERT_EQ(p.size(), std::size(expected));
  for (size_t i = 0; i < p.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(p[i].source(), expected[i].source);
    EXPECT_EQ(p[i].destination(), expected[i].destination);
    EXPECT_EQ(p[i].sequence(), expected[i].sequence);
    EXPECT_EQ(p[i].acknowledgement(), expected[i].acknowledgement);
    // The flags byte of the TCP header, 13 bytes behind its start at 34.
    EXPECT_EQ(p[i].data[47], 0x18) << "PSH+ACK";
    ASSERT_FALSE(p[i].payload().empty());
    EXPECT_EQ(p[i].payload().front(), expected[i].fill);
  }
}

TEST(PcapCapture, TimeStampsSplitIntoSecondsAndMicroseconds) {
  EXPECT_EQ(PcapTimeOf(0).seconds, 0u);
  EXPECT_EQ(PcapTimeOf(1'700'000'000'123'000).seconds, 1'700'000'000u);
  EXPECT_EQ(PcapTimeOf(1'700'000'000'123'000).microseconds, 123'000u);
  // Microseconds as recorded, not rounded to milliseconds.
  EXPECT_EQ(PcapTimeOf(1'700'000'000'000'042).microseconds, 42u);
  // Past 2106 the seconds wrap to their low 32 bits.
  EXPECT_EQ(PcapTimeOf(4'294'967'296'500'000).seconds, 0u);
  // The time is 2^32 seconds and a half: the seconds wrap to 0, the fraction is kept.
  EXPECT_EQ(PcapTimeOf(4'294'967'296'500'000).microseconds, 500'000u);
}

TEST(PcapCapture, DeviceAddressReadsLikeScanfWithDefaults) {
  // Reading stops at the first character that does not fit, and the parts not reached keep
  // 192.168.1.100. In "10 .2.3.4" a blank stands where the dot is expected, so only the 10 is
  // taken, while a blank in front of a number is skipped. Each number keeps its low eight bits:
  // 256, 257 and 258 give 0, 1 and 2, and -1 gives 255. "0x10" is read as 0 and ends at the x.
  struct Case {
    const char* text;
    std::array<uint8_t, 4> expected;
  } cases[] = {
      {"10.1.2.3", {10, 1, 2, 3}},
      {"300.1.2.3", {44, 1, 2, 3}},
      {"", {192, 168, 1, 100}},
      {"10.0", {10, 0, 1, 100}},
      {"/dev/ttyUSB0", {192, 168, 1, 100}},
      {"COM3", {192, 168, 1, 100}},
      {"10. 2.\t3.4", {10, 2, 3, 4}},
      {"10 .2.3.4", {10, 168, 1, 100}},
      {"1..2.3", {1, 168, 1, 100}},
      {"1.2.3.4.5", {1, 2, 3, 4}},
      {"1.2.3.4x", {1, 2, 3, 4}},
      {"+7.8.9.10", {7, 8, 9, 10}},
      {"-1.2.3.4", {255, 2, 3, 4}},
      {"256.257.258.4294967296", {0, 1, 2, 0}},
      {"99999999999999999999999.1.2.3", {255, 1, 2, 3}},
      {"0x10.1.1.1", {0, 168, 1, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(PcapDeviceAddress(c.text), c.expected);
    // glibc's own sscanf is the reference for the reading rule.
    unsigned n[4] = {192, 168, 1, 100};
    // The count that sscanf returns is not needed: parts it does not reach keep the defaults set
    // above.
    std::sscanf(c.text, "%u.%u.%u.%u", &n[0], &n[1], &n[2], &n[3]);
    EXPECT_EQ(PcapDeviceAddress(c.text),
              (std::array<uint8_t, 4>{static_cast<uint8_t>(n[0]), static_cast<uint8_t>(n[1]),
                                      static_cast<uint8_t>(n[2]), static_cast<uint8_t>(n[3])}));
  }
}

TEST(PcapCapture, BuildWhileRecordingGivesWholeCaptures) {
  TraceLog log;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 5000; ++i) log.Append(Record("10.0.0.1", 502, {1, 2, 3}, {4}));
    done = true;
  });
  // Runs until the writer is done or 1000 captures have been built, whichever comes first.
  for (int i = 0; i < 1000 && !done; ++i) {
    const Bytes capture = BuildPcapCapture(log);
    // Each record adds one request of 3 bytes and one answer of 1 byte, 73 + 71 = 144 bytes with
    // their headers. Any whole number of records, zero included, leaves no remainder.
    ASSERT_EQ((capture.size() - 24) % ((16 + 54 + 3) + (16 + 54 + 1)), 0u)
        << "a record cut in half";
  }
  writer.join();
}

// A file that cannot be opened comes back as empty bytes, so a missing export fails the comparison
// instead of throwing.
Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Counts the entries of the folder itself, so an export that leaves a temporary file beside its
// result is noticed.
size_t FilesIn(const std::filesystem::path& dir) {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

TEST(PcapExportFile, WritesTheCaptureAndReplacesAnExistingFile) {
  TempDir dir;
  TraceLog log;
  log.Append(Record("10.1.2.3", 502, {1, 2, 3}, {4, 5}, 100, 3));
  // Blanks, letters outside ASCII and a "#" must reach the file system unchanged.
  const auto path = dir / "trace äöü #1.pcap";
  { std::ofstream(path) << "an older and much longer file that must be gone afterwards"; }
  std::string error;
  ASSERT_TRUE(ExportPcapFile(log, path, &error)) << error;
  EXPECT_EQ(ReadFile(path), BuildPcapCapture(log));
  EXPECT_EQ(FilesIn(dir.path()), 1u) << "temporary file left behind";

  log.Clear();
  ASSERT_TRUE(ExportPcapFile(log, path, &error)) << error;
  // After Clear the earlier, longer export must be gone down to the header; leftover bytes would
  // show here.
  EXPECT_EQ(ReadFile(path), kGlobalHeader);
}

TEST(PcapExportFile, ReportsFailureWhenTheFileCannotBeCreated) {
  TempDir dir;
  TraceLog log;
  for (const CaptureFormat format : {CaptureFormat::Pcap, CaptureFormat::Pcapng}) {
    std::string error;
    const auto path = dir / "missing-folder" / "trace.pcap";
    EXPECT_FALSE(ExportCaptureFile(log, path, format, &error));
    EXPECT_NE(error.find(path.string()), std::string::npos) << error;
    // errno 2 is ENOENT: the folder does not exist, and the export must not create it.
    EXPECT_NE(error.find("errno 2"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

TEST(PcapExportFile, ReportsFailureWhenNotEveryByteCanBeWritten) {
  // A file size limit makes the write itself fail part-way, as a full disk would.
  TempDir dir;
  TraceLog log;
  // As pcap this comes to 100 * 2 * 270 = 54,000 bytes, far above the limit of 4096 set below, so
  // the write has to break off part-way.
  for (int i = 0; i < 100; ++i) log.Append(Record("10.1.2.3", 502, Bytes(200, 1), Bytes(200, 2)));
  const auto path = dir / "trace.pcap";
  for (const CaptureFormat format : {CaptureFormat::Pcap, CaptureFormat::Pcapng}) {
    { std::ofstream(path) << "previous export"; }
    // Going over the limit raises this signal, which by default ends the process. Ignored, it lets
    // the write fail with an error the export can report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // Only the soft limit is lowered. The hard one stays as it was, so the process may raise the
    // limit again afterwards.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    const bool ok = ExportCaptureFile(log, path, format, &error);
    // Put back before the first check, so that nothing the checks or the test framework write runs
    // into the small limit.
    setrlimit(RLIMIT_FSIZE, &old);

    EXPECT_FALSE(ok);
    EXPECT_NE(error.find("write"), std::string::npos) << error;
    // A failed export must leave the file from before untouched, so the new content may not take
    // its place until it has been written in full.
    EXPECT_EQ(ReadFile(path),
              (Bytes{'p', 'r', 'e', 'v', 'i', 'o', 'u', 's', ' ', 'e', 'x', 'p', 'o', 'r', 't'}));
    EXPECT_EQ(FilesIn(dir.path()), 1u) << "temporary file left behind";
  }
}

// Only the last extension counts, in any case of letters, and whatever is not .pcapng falls back
// to pcap. "pcapng" alone is a name without an extension, and in "run.pcapng.gz" the extension is
// .gz.
TEST(PcapExportFile, FormatFollowsTheExtension) {
  const struct {
    const char* path;
    CaptureFormat format;
  } cases[] = {
      {"run.pcapng", CaptureFormat::Pcapng}, {"/tmp/a.b/RUN.PCAPNG", CaptureFormat::Pcapng},
      {"run.pcap", CaptureFormat::Pcap},     {"run", CaptureFormat::Pcap},
      {"pcapng", CaptureFormat::Pcap},       {"run.pcapng.gz", CaptureFormat::Pcap},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(CaptureFormatOf(c.path), c.format);
  }
}

// The capture built in one piece by a plain model of the stream rule: per device (as slave per
// master and listening port) a client port from 5000 on, numbers from 1 advancing by the bytes
// each side sent, no answer for a time-out or a cancelled request.
Bytes CaptureInOnePiece(const std::vector<TraceFrame>& records) {
  // One device's connection. Each counter holds the number of the next byte its side will send,
  // which is also what the other side acknowledges.
  struct Stream {
    PcapEndpoint client, server;
    uint32_t clientNext = 1, serverNext = 1;
  };
  // The local port is part of the key for slave records only. A master record puts 0 there, so a
  // differing local port does not split its stream.
  std::map<std::tuple<bool, std::string, uint16_t, uint16_t>, Stream> streams;
  uint16_t nextPort = 5000;
  Bytes out = kGlobalHeader;
  // Appends one packet with its record header: the four numbers low byte first, then the 54 bytes
  // of headers and the frame. The same length is written twice because nothing is cut off.
  const auto put = [&out](int64_t timeUs, const PcapSegment& segment, const Bytes& frame) {
    const PcapTime t = PcapTimeOf(timeUs);
    const auto length = static_cast<uint32_t>(kPcapPacketHeadersSize + frame.size());
    for (const uint32_t v : {t.seconds, t.microseconds, length, length}) {
      for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
    }
    const size_t at = out.size();
    out.resize(at + length);
    // The pointer is taken after the resize, which may have moved the buffer.
    WritePcapPacket(out.data() + at, segment, frame);
  };
  uint32_t index = 0;
  for (const auto& r : records) {
    const auto key = std::make_tuple(r.isSlave, r.ipAddress, r.port, r.isSlave ? r.localPort : 0);
    auto it = streams.find(key);
    if (it == streams.end()) {
      Stream s;
      const PcapEndpoint peer{PcapDeviceAddress(r.ipAddress), r.port};
      // Only master streams draw from the port counter. They do so at the device's first record,
      // even if that record has no bytes to write.
      s.client = r.isSlave ? peer : PcapEndpoint{kPcapClient.address, nextPort++};
      s.server = r.isSlave ? PcapEndpoint{kPcapClient.address, r.localPort} : peer;
      it = streams.emplace(key, s).first;
    }
    Stream& s = it->second;
    // Counted for each record, whether it writes a packet or not, and cut to the 16 bits of the
    // field.
    const auto id = static_cast<uint16_t>(index++);
    if (!r.request.empty()) {
      put(r.timestampUs, {s.client, s.server, id, s.clientNext, s.serverNext}, r.request);
      // Advanced before the answer is written, so that the answer acknowledges the request it
      // belongs to.
      s.clientNext += static_cast<uint32_t>(r.request.size());
    }
    if (!r.response.empty() && !r.isTimeout && !r.isCancelled) {
      // Added as unsigned numbers, where an overflow wraps around instead of being undefined.
      put(static_cast<int64_t>(static_cast<uint64_t>(r.timestampUs) +
                               static_cast<uint64_t>(r.latencyUs)),
          {s.server, s.client, id, s.serverNext, s.clientNext}, r.response);
      s.serverNext += static_cast<uint32_t>(r.response.size());
    }
  }
  return out;
}

// A fixed trace of several megabytes, so the export's buffers fill many times and records
// straddle their borders: the file is the same, byte for byte, as the one built in one piece.
TEST(PcapExportFile, StreamedFileIsByteIdenticalToTheCaptureBuiltInOnePiece) {
  TraceLog log;
  // The different divisors make the cases meet in changing combinations: empty requests and
  // answers, time-outs, cancelled requests and slave records over fifteen pairs of address and
  // port. Nothing is random, so a failure can be repeated.
  for (uint32_t i = 0; i < 40'000; ++i) {
    const char* ips[] = {"10.0.0.5", "192.168.10.20", "", "300.1.2.3", "/dev/ttyUSB0"};
    TraceFrame f = Record(ips[i % 5], static_cast<uint16_t>(502 + i % 3),
                          Bytes(i % 11 == 0 ? 0 : 12, static_cast<uint8_t>(i)),
                          Bytes(i % 7 == 0 ? 0 : 9 + (i * 37) % 250, static_cast<uint8_t>(i >> 3)),
                          1'700'000'000'000 + static_cast<int64_t>(i) * 13, i % 9);
    f.isTimeout = i % 13 == 0;
    f.isCancelled = i % 17 == 0;
    f.isSlave = i % 19 == 0;
    f.localPort = static_cast<uint16_t>(1502 + i % 2);
    log.Append(f);
  }
  const Bytes expected = CaptureInOnePiece(log.Snapshot());
  ASSERT_GT(expected.size(), 8u << 20);
  // The in-memory capture and the file are both held against the same model, so a difference
  // between the two would show which one is wrong.
  EXPECT_EQ(BuildPcapCapture(log), expected);
  TempDir dir;
  std::string error;
  ASSERT_TRUE(ExportPcapFile(log, dir / "trace.pcap", &error)) << error;
  EXPECT_EQ(ReadFile(dir / "trace.pcap"), expected);
}

// As slave, the master is the client: its request goes to Tessivo's listening port and the
// answer comes back from there. Master records in the same log keep their fixed client.
TEST(PcapCapture, SlaveRecordsGoFromTheMasterToTheListeningPort) {
  TraceLog log;
  // In a slave record the address and port are those of the master, and localPort is where the
  // request came in.
  TraceFrame served = Record("10.0.0.9", 40123, {1, 2, 3}, {4, 5}, 1000, 2);
  served.isSlave = true;
  served.localPort = 1502;
  log.Append(served);
  log.Append(Record("10.1.2.3", 502, {6}, {7}, 2000, 1));
  const std::vector<Packet> p = Packets(BuildPcapCapture(log));
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0].source(), "10.0.0.9:40123");
  EXPECT_EQ(p[0].destination(), "192.168.1.1:1502");
  EXPECT_EQ(p[0].payload(), (Bytes{1, 2, 3}));
  EXPECT_EQ(p[1].source(), "192.168.1.1:1502");
  EXPECT_EQ(p[1].destination(), "10.0.0.9:40123");
  EXPECT_EQ(p[1].payload(), (Bytes{4, 5}));
  EXPECT_EQ(p[1].microseconds, 2000u);
  // Still 5000, although it is the second stream of the log: the slave stream before it uses the
  // master's own port and takes none from the counter.
  EXPECT_EQ(p[2].source(), "192.168.1.1:5000");
  EXPECT_EQ(p[2].destination(), "10.1.2.3:502");
  EXPECT_EQ(p[3].source(), "10.1.2.3:502");
  EXPECT_EQ(p[3].id(), 1u);
}

}  // namespace

// A capture streamed record by record holds, after each record, exactly what the whole-log
// export writes for the records so far: a run that is killed keeps a readable file from its
// start, in either format. Mixed devices, slave records, time-outs and empty frames.
TEST(CaptureFileStream, FileAfterEachRecordIsTheExportOfTheRecordsSoFar) {
  for (const CaptureFormat format : {CaptureFormat::Pcap, CaptureFormat::Pcapng}) {
    SCOPED_TRACE(format == CaptureFormat::Pcap ? "pcap" : "pcapng");
    TempDir dir;
    const auto path = dir / "run.capture";
    CaptureFileStream stream;
    std::string error;
    ASSERT_TRUE(stream.Open(path, format, &error)) << error;
    // Gets the same records as the stream, so that the whole-log export can be asked at each stage
    // what the file should hold.
    TraceLog sofar;
    const auto build = [&] {
      return format == CaptureFormat::Pcap ? BuildPcapCapture(sofar) : BuildPcapngCapture(sofar);
    };
    // Already true before the first record: opening the stream writes what an export of an empty
    // log would.
    EXPECT_EQ(ReadFile(path), build());
    for (uint32_t i = 0; i < 60; ++i) {
      const char* ips[] = {"10.0.0.5", "192.168.10.20", "/dev/ttyUSB0"};
      TraceFrame f = Record(ips[i % 3], static_cast<uint16_t>(502 + i % 2),
                            Bytes(i % 11 == 0 ? 0 : 12, static_cast<uint8_t>(i)),
                            Bytes(i % 7 == 0 ? 0 : 9 + i, static_cast<uint8_t>(i >> 3)),
                            1'700'000'000'000 + static_cast<int64_t>(i) * 13, i % 9);
      f.isTimeout = i % 13 == 0;
      f.isSlave = i % 5 == 0;
      f.localPort = 1502;
      stream.Add(f);
      sofar.Append(f);
      // Compared after records 9, 19 and so on up to 59. The stream is still open at that point,
      // so Add must have handed its bytes to the file and not kept them in a buffer.
      if (i % 10 == 9) {
        EXPECT_EQ(ReadFile(path), build()) << "after record " << i;
      }
    }
    EXPECT_TRUE(stream.Close(&error)) << error;
    // Closing may not add or change anything: the file was complete after the last record.
    EXPECT_EQ(ReadFile(path), build());
  }
}

TEST(CaptureFileStream, OpenReportsAPathThatCannotBeCreated) {
  TempDir dir;
  CaptureFileStream stream;
  std::string error;
  EXPECT_FALSE(stream.Open(dir / "missing" / "x.pcap", CaptureFormat::Pcap, &error));
  EXPECT_FALSE(error.empty());
  stream.Add(Record("10.0.0.1", 502, {1}, {2}));  // after a failed open: ignored, no crash
  // Close has to report the failure too, so a caller that looks only at the end does not take the
  // run for a written capture.
  EXPECT_FALSE(stream.Close(&error));
}
