// SPDX-License-Identifier: GPL-3.0-or-later
#include "diagnostics/pcapng_export.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "diagnostics/pcap_export.hpp"
#include "diagnostics/pcap_streams.hpp"
#include "diagnostics/trace_log.hpp"
#include "support/language_guard.hpp"
#include "support/temp_dir.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using Modbus::TraceFrame;

// Tests the pcapng capture built from a trace log by taking its bytes apart again. Blocks cuts a
// capture into blocks with their options, and the tests compare block order, interfaces,
// addresses, times and comments with what the logged records call for. Numbers are read as
// little-endian, except for the TCP ports inside the packets, which stay in network order. A
// further test exports a large log to disk and compares the file with the capture built in memory.
uint16_t Le16(const Bytes& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
// The top byte is cast before the shift because uint8_t promotes to signed int, where 0x80 or more
// moved by 24 bits would not fit.
uint32_t Le32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t Be16(const Bytes& b, size_t at) {
  return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

// One block of the file, with its options by code (the last of a code wins).
struct Block {
  uint32_t type = 0;
  Bytes body;  // between the length fields
  std::map<uint16_t, std::string> options;
};

// Splits the file into blocks, checking what every block must satisfy: a length that is a
// multiple of four, repeated at the end, options that end with opt_endofopt.
std::vector<Block> Blocks(const Bytes& file) {
  std::vector<Block> blocks;
  size_t at = 0;
  while (at < file.size()) {
    // Twelve bytes is the smallest block: type, length and the repeated length. EXPECT records a
    // failure but carries on, so the break is what keeps the reads below inside the file.
    EXPECT_LE(at + 12, file.size());
    if (at + 12 > file.size()) break;
    Block b;
    b.type = Le32(file, at);
    const uint32_t length = Le32(file, at + 4);
    EXPECT_EQ(length % 4, 0u);
    EXPECT_LE(at + length, file.size());
    // A length under 12 would turn the body range around, and a length of 0 would never move the
    // position forward.
    if (length < 12 || at + length > file.size()) break;
    EXPECT_EQ(Le32(file, at + length - 4), length) << "trailing length";
    b.body.assign(file.begin() + static_cast<long>(at) + 8,
                  file.begin() + static_cast<long>(at + length) - 4);
    // Options start behind the fixed fields: 16 bytes in a section header, 8 in an interface
    // description, 20 in an enhanced packet plus its data rounded up to four. A packet of 66 bytes
    // thus has its options at 20 + 68 = 88.
    size_t fixed = 0;
    if (b.type == 0x0A0D0D0A) fixed = 16;
    if (b.type == 1) fixed = 8;
    if (b.type == 6) fixed = 20 + ((Le32(b.body, 12) + 3) & ~3u);
    size_t o = fixed;
    bool ended = false;
    while (o + 4 <= b.body.size()) {
      const uint16_t code = Le16(b.body, o);
      const uint16_t size = Le16(b.body, o + 2);
      if (code == 0) {
        ended = true;
        EXPECT_EQ(o + 4, b.body.size());
        break;
      }
      b.options[code] = std::string(b.body.begin() + static_cast<long>(o) + 4,
                                    b.body.begin() + static_cast<long>(o) + 4 + size);
      // The size counts the value alone, so the padding is skipped here: a value of 5 bytes moves
      // o by 4 + 8 = 12.
      o += 4 + ((size + 3u) & ~3u);
    }
    // A block with no options at all fails here too, since the loop then never meets the end
    // marker.
    EXPECT_TRUE(ended) << "block of type " << b.type << " without opt_endofopt";
    blocks.push_back(std::move(b));
    at += length;
  }
  return blocks;
}

// Takes milliseconds and stores microseconds, so a latency of 15 becomes 15000. Tests set the
// flags on the returned frame before they append it.
TraceFrame Record(std::string ip, uint16_t port, Bytes request, Bytes response, int64_t timestampMs,
                  int64_t latencyMs) {
  TraceFrame f;
  f.ipAddress = std::move(ip);
  f.port = port;
  f.request = std::move(request);
  f.response = std::move(response);
  f.timestampUs = (timestampMs)*1000;
  f.latencyUs = (latencyMs)*1000;
  return f;
}

// A master device on 1502 and one on 502, an RTU device, a served master: the section header
// first, each interface before its first packet, every device written on port 502 with its
// real endpoint in the interface and the comments.
TEST(PcapngCapture, InterfacesPortsTimesAndComments) {
  English english;
  TraceLog log;
  // Each request and response is filled with its own byte value, so the first payload byte of a
  // packet tells which record and direction it came from.
  log.Append(Record("127.0.0.1", 1502, Bytes(12, 1), Bytes(13, 2), 1'700'000'000'123, 15));
  TraceFrame timeout = Record("10.0.0.5", 502, Bytes(11, 3), Bytes(3, 4), 1'700'000'001'000, 3000);
  timeout.isTimeout = true;
  log.Append(timeout);
  TraceFrame crc = Record("/dev/ttyUSB0", 502, Bytes(12, 5), Bytes(9, 6), 1'700'000'002'000, 40);
  crc.isCrcError = true;
  log.Append(crc);
  TraceFrame served = Record("10.0.0.9", 40123, Bytes(12, 7), Bytes(10, 8), 1'700'000'003'000, 1);
  served.isSlave = true;
  served.localPort = 1502;
  log.Append(served);
  // Same endpoint as the first record, so it must reuse interface 0. Its time of 5 ms lies before
  // all the others, yet its packets come last: the capture follows log order.
  TraceFrame exception = Record("127.0.0.1", 1502, Bytes(12, 9), Bytes(9, 10), 5, 2);
  exception.isException = true;
  log.Append(exception);

  const std::vector<Block> blocks = Blocks(BuildPcapngCapture(log));
  std::vector<uint32_t> types;
  for (const auto& b : blocks) types.push_back(b.type);
  // Five records give nine packets, not ten: the timed-out one contributes its request, while its
  // partial answer is only mentioned in the comment.
  EXPECT_EQ(types, (std::vector<uint32_t>{0x0A0D0D0A, 1, 6, 6, 1, 6, 1, 6, 6, 1, 6, 6, 6, 6}));
  ASSERT_EQ(blocks.size(), types.size());

  // The byte-order magic has this value only when read as little-endian, which justifies Le16 and
  // Le32 for the other block fields.
  EXPECT_EQ(Le32(blocks[0].body, 0), 0x1A2B3C4Du);
  EXPECT_EQ(Le16(blocks[0].body, 4), 1u);
  EXPECT_EQ(blocks[0].options.at(4), std::string("Tessivo ") + TESSIVO_TEST_VERSION);

  const struct {
    size_t block;
    const char* name;
    const char* description;
  } interfaces[] = {
      {1, "127.0.0.1:1502", "Modbus/TCP device 127.0.0.1:1502, written as port 502"},
      {4, "10.0.0.5:502", "Modbus/TCP device 10.0.0.5:502"},
      {6, "/dev/ttyUSB0",
       "Modbus RTU device on /dev/ttyUSB0; the trace holds no line settings; frames in "
       "Modbus/TCP form without CRC, on port 502"},
      {9, "Tessivo slave, port 1502",
       "Tessivo as Modbus/TCP slave on port 1502, written as port 502"},
  };
  for (const auto& i : interfaces) {
    SCOPED_TRACE(i.name);
    EXPECT_EQ(Le16(blocks[i.block].body, 0), 1u) << "Ethernet";
    EXPECT_EQ(blocks[i.block].options.at(2), i.name);
    EXPECT_EQ(blocks[i.block].options.at(3), i.description);
  }

  // The block field indexes the list of types above, while interface counts only the type 1 blocks
  // from 0: block 5 belongs to interface 1, which is block 4. An answer is stamped with the
  // request time plus the latency, as in 123 + 15 = 138.
  const struct {
    size_t block;
    uint32_t interface;
    int64_t timeMs;
    const char* source;
    const char* destination;
    uint8_t fill;
    const char* comment;
  } packets[] = {
      {2, 0, 1'700'000'000'123, "192.168.1.1:5000", "127.0.0.1:502", 1, "127.0.0.1:1502, request"},
      {3, 0, 1'700'000'000'138, "127.0.0.1:502", "192.168.1.1:5000", 2,
       "127.0.0.1:1502, answer after 15 ms"},
      {5, 1, 1'700'000'001'000, "192.168.1.1:5001", "10.0.0.5:502", 3,
       "10.0.0.5:502, request, time-out: no answer; left out: 3 bytes of an incomplete answer"},
      {7, 2, 1'700'000'002'000, "192.168.1.1:5002", "192.168.1.100:502", 5,
       "/dev/ttyUSB0 (RTU), request"},
      {8, 2, 1'700'000'002'040, "192.168.1.100:502", "192.168.1.1:5002", 6,
       "/dev/ttyUSB0 (RTU), answer with a CRC error after 40 ms"},
      {10, 3, 1'700'000'003'000, "10.0.0.9:40123", "192.168.1.1:502", 7,
       "master 10.0.0.9:40123 to Tessivo port 1502, request"},
      {11, 3, 1'700'000'003'001, "192.168.1.1:502", "10.0.0.9:40123", 8,
       "master 10.0.0.9:40123 to Tessivo port 1502, answer after 1 ms"},
      {12, 0, 5, "192.168.1.1:5000", "127.0.0.1:502", 9, "127.0.0.1:1502, request"},
      {13, 0, 7, "127.0.0.1:502", "192.168.1.1:5000", 10,
       "127.0.0.1:1502, exception answer after 2 ms"},
  };
  for (const auto& p : packets) {
    SCOPED_TRACE(p.block);
    const Bytes& b = blocks[p.block].body;
    EXPECT_EQ(Le32(b, 0), p.interface);
    // The 64-bit time is stored as two words with the high one first, although each word is
    // little-endian in itself.
    const uint64_t micros = static_cast<uint64_t>(Le32(b, 4)) << 32 | Le32(b, 8);
    EXPECT_EQ(micros, static_cast<uint64_t>(p.timeMs) * 1000);
    const uint32_t captured = Le32(b, 12);
    EXPECT_EQ(Le32(b, 16), captured);
    const Bytes packet(b.begin() + 20, b.begin() + 20 + captured);
    const auto endpoint = [&packet](size_t address, size_t port) {
      return std::to_string(packet[address]) + "." + std::to_string(packet[address + 1]) + "." +
             std::to_string(packet[address + 2]) + "." + std::to_string(packet[address + 3]) + ":" +
             std::to_string(Be16(packet, port));
    };
    // The offsets follow from 14 bytes of Ethernet and 20 of IPv4: source address at 26,
    // destination at 30, TCP ports at 34 and 36. After 20 bytes of TCP the Modbus data starts at
    // 54.
    EXPECT_EQ(endpoint(26, 34), p.source);
    EXPECT_EQ(endpoint(30, 36), p.destination);
    EXPECT_EQ(packet[54], p.fill);
    EXPECT_EQ(blocks[p.block].options.at(1), p.comment);
  }
}

TEST(PcapngCapture, CommentsInGerman) {
  LanguageGuard german(false);
  TraceLog log;
  TraceFrame timeout = Record("10.0.0.5", 502, Bytes(12, 1), Bytes(2, 2), 0, 3000);
  timeout.isTimeout = true;
  log.Append(timeout);
  // A cancelled request has no answer, so it yields one packet; the three records give 1 + 1 + 2
  // comments.
  TraceFrame cancelled = Record("10.0.0.5", 502, Bytes(12, 3), {}, 10, 0);
  cancelled.isCancelled = true;
  log.Append(cancelled);
  log.Append(Record("/dev/ttyS0", 502, Bytes(12, 1), Bytes(9, 2), 20, 5));
  std::vector<std::string> comments;
  std::vector<std::string> descriptions;
  for (const Block& b : Blocks(BuildPcapngCapture(log))) {
    if (b.type == 6) comments.push_back(b.options.at(1));
    if (b.type == 1) descriptions.push_back(b.options.at(3));
  }
  EXPECT_EQ(comments,
            (std::vector<std::string>{
                "10.0.0.5:502, Anfrage, Timeout: keine Antwort; weggelassen: 2 Bytes einer "
                "unvollständigen Antwort",
                "10.0.0.5:502, Anfrage, abgebrochen, bevor eine Antwort kam",
                "/dev/ttyS0 (RTU), Anfrage", "/dev/ttyS0 (RTU), Antwort nach 5 ms"}));
  ASSERT_EQ(descriptions.size(), 2u);
  EXPECT_EQ(descriptions[1],
            "Modbus-RTU-Gerät an /dev/ttyS0; die Aufzeichnung enthält keine "
            "Leitungseinstellungen; Rahmen in Modbus/TCP-Form ohne CRC, auf Port 502");
}

// Binary mode stops newline translation from changing bytes. A file that cannot be opened reads as
// empty and then fails the comparison.
Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Several megabytes, so the buffer fills many times and blocks straddle its borders: the file
// is the capture built in memory, and still splits into whole blocks.
TEST(PcapngExportFile, StreamedFileIsTheCaptureBuiltInMemory) {
  English english;
  TraceLog log;
  for (uint32_t i = 0; i < 30'000; ++i) {
    // Three addresses and two ports combine to six endpoints, and answers of 9 to 258 bytes keep
    // the block sizes changing: i = 7 gives 9 + 259 % 250 = 18.
    const char* ips[] = {"10.0.0.5", "127.0.0.1", "/dev/ttyUSB0"};
    TraceFrame f = Record(ips[i % 3], static_cast<uint16_t>(502 + 1000 * (i % 2)),
                          Bytes(12, static_cast<uint8_t>(i)),
                          Bytes(9 + (i * 37) % 250, static_cast<uint8_t>(i >> 3)),
                          1'700'000'000'000 + static_cast<int64_t>(i) * 13, i % 9);
    f.isTimeout = i % 11 == 0;
    log.Append(f);
  }
  const Bytes expected = BuildPcapngCapture(log);
  ASSERT_GT(expected.size(), 4u << 20);
  TempDir dir;
  std::string error;
  ASSERT_TRUE(ExportCaptureFile(log, dir / "trace.pcapng", CaptureFormat::Pcapng, &error)) << error;
  const Bytes written = ReadFile(dir / "trace.pcapng");
  EXPECT_EQ(written, expected);
  size_t packets = 0;
  for (const Block& b : Blocks(written)) packets += b.type == 6;
  // Two packets per record, less one for each time-out. There are 30,010 / 11 = 2728 multiples of
  // 11 below 30,000, which leaves 57,272 packets.
  EXPECT_EQ(packets, 30'000u + 30'000u - (30'000u + 10) / 11);
}

TEST(PcapngCapture, EmptyLogIsTheSectionHeaderAlone) {
  TraceLog log;
  const std::vector<Block> blocks = Blocks(BuildPcapngCapture(log));
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].type, 0x0A0D0D0Au);
}

}  // namespace

namespace {

// Which records pcapng names as serial ports: everything that is not plain dotted IPv4.
TEST(PcapngCapture, SerialPortsAreTheAddressesThatAreNoIpv4) {
  const struct {
    const char* text;
    bool ipv4;
  } cases[] = {{"127.0.0.1", true},     {"255.255.255.255", true}, {"0.0.0.0", true},
               {"/dev/ttyUSB0", false}, {"COM3", false},           {"", false},
               {"256.1.1.1", false},    {"1.2.3", false},          {"1.2.3.4.5", false},
               {"1..2.3", false},       {"01.2.3.4", true},        {"1234.1.1.1", false},
               {" 1.2.3.4", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsDottedIpv4(c.text), c.ipv4);
  }
}

}  // namespace
