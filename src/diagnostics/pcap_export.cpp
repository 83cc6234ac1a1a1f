// SPDX-License-Identifier: GPL-3.0-or-later
#include "diagnostics/pcap_export.hpp"

#include <cstring>
#include <utility>

#include "diagnostics/capture_writer.hpp"
#include "diagnostics/pcap_streams.hpp"
#include "diagnostics/pcapng_export.hpp"
#include "diagnostics/trace_log.hpp"
#include "platform/atomic_file.hpp"

namespace {

// Turns trace records into a classic pcap file by putting Ethernet, IP and TCP headers before the
// frames. PcapWriter's Begin writes the file header; its Add lets PcapStreams lay a record out as
// packets and writes them into a CaptureBuffer, which passes its bytes to a flush callback.
// WriteCapture runs the whole sequence, for BuildPcapCapture into a vector and for ExportPcapFile
// into an atomically replaced file. The pcapng format is handed on to its own functions.
uint8_t* PutBytes(uint8_t* p, std::span<const uint8_t> bytes) {
  if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
  return p + bytes.size();
}

// A fixed set, so the result does not depend on the locale as isspace does.
bool IsCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One "%u" conversion as sscanf does it: white space, an optional sign, decimal digits, the
// value wrapped to unsigned long (saturated on overflow, negated after). Only the low 8 bits
// are kept, which the wrap does not change except on overflow.
bool ReadScanfUnsigned(std::string_view text, size_t& pos, uint8_t& low8) {
  size_t i = pos;
  while (i < text.size() && IsCSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const size_t digits = i;
  uint64_t value = 0;
  bool overflow = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Tested before the multiplication, since the product would already have wrapped. The flag
    // stays set while the remaining digits are consumed.
    if (value > (UINT64_MAX - digit) / 10) overflow = true;
    value = value * 10 + digit;
  }
  if (i == digits) return false;
  if (overflow) {
    value = UINT64_MAX;
  } else if (negative) {
    // Negation in two's complement: "-1" becomes all ones and gives the byte 255.
    value = ~value + 1;
  }
  // Values above 255 are cut, not refused: "300" gives 44.
  low8 = static_cast<uint8_t>(value);
  pos = i;
  return true;
}

}  // namespace

// Splits microseconds into the two 32-bit fields of a record header: 1500000 gives 1 and 500000.
PcapTime PcapTimeOf(int64_t timeUs) {
  const int64_t seconds = timeUs / 1000000;
  const int64_t microseconds = timeUs - seconds * 1000000;
  return {static_cast<uint32_t>(seconds), static_cast<uint32_t>(microseconds)};
}

std::array<uint8_t, 4> PcapDeviceAddress(std::string_view ipAddress) {
  std::array<uint8_t, 4> address{192, 168, 1, 100};
  size_t pos = 0;
  for (size_t n = 0; n < address.size(); ++n) {
    if (n > 0) {
      if (pos >= ipAddress.size() || ipAddress[pos] != '.') break;
      ++pos;
    }
    if (!ReadScanfUnsigned(ipAddress, pos, address[n])) break;
  }
  return address;
}

// Has to choose by source.v6 just as WritePcapPacket does, because PcapWriter::Add reserves its
// room from this size.
size_t PcapPacketHeadersSize(const PcapSegment& segment) {
  return segment.source.v6 ? kPcapPacketHeadersSize6 : kPcapPacketHeadersSize;
}

namespace {

void WritePcapPacket6(uint8_t* out, const PcapSegment& segment, std::span<const uint8_t> frame) {
  // Ethernet as for IPv4 but carrying IPv6; IPv6 with no flow label, next header TCP, hop
  // limit 64; the TCP header as for IPv4.
  static constexpr uint8_t kEthernet[14] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00,
                                            0x00, 0x00, 0x00, 0x00, 0x01, 0x86, 0xDD};
  static constexpr uint8_t kTcpTail[8] = {0x50, 0x18, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};
  std::memcpy(out, kEthernet, sizeof kEthernet);
  uint8_t* ip = out + 14;
  std::memset(ip, 0, 40);
  ip[0] = 0x60;
  // The IPv6 length leaves out its own 40-byte header and counts the 20 bytes of TCP: a 12-byte
  // frame gives 32.
  PutBe16(ip + 4, static_cast<uint16_t>(frame.size() + 20));
  ip[6] = 6;
  ip[7] = 64;
  PutBytes(ip + 8, segment.source.address6);
  PutBytes(ip + 24, segment.destination.address6);
  uint8_t* tcp = ip + 40;
  PutBe16(tcp, segment.source.port);
  PutBe16(tcp + 2, segment.destination.port);
  PutBe32(tcp + 4, segment.sequence);
  PutBe32(tcp + 8, segment.acknowledgement);
  std::memcpy(tcp + 12, kTcpTail, sizeof kTcpTail);
  PutBytes(out + kPcapPacketHeadersSize6, frame);
}

}  // namespace

// Needs room at out for PcapPacketHeadersSize(segment) plus the frame; nothing is checked here.
// The source alone decides between IPv4 and IPv6.
void WritePcapPacket(uint8_t* out, const PcapSegment& segment, std::span<const uint8_t> frame) {
  if (segment.source.v6) {
    WritePcapPacket6(out, segment, frame);
    return;
  }
  // The constant fields: Ethernet broadcast from 00:00:00:00:00:01 carrying IPv4; IPv4 without
  // options, don't fragment, TTL 64, TCP, checksum not computed; TCP header of 5 words,
  // PSH+ACK, full window, checksum and urgent pointer 0. The rest is filled below.
  static constexpr uint8_t kTemplate[kPcapPacketHeadersSize] = {
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00,
      0x45, 0x00, 0,    0,    0,    0,    0x40, 0x00, 64,   6,    0x00, 0x00, 0,    0,
      0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
      0x00, 0x00, 0x00, 0x00, 0x50, 0x18, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};
  // Copied first, because the stores below overwrite its zero places. IPv4 starts at 14 and TCP at
  // 34.
  std::memcpy(out, kTemplate, sizeof kTemplate);
  // Unlike in IPv6, the total length includes the IP header: 20 + 20 + 12 gives 52 for a 12-byte
  // frame.
  PutBe16(out + 16, static_cast<uint16_t>(frame.size() + 40));
  PutBe16(out + 18, segment.identification);
  PutBytes(out + 26, segment.source.address);
  PutBytes(out + 30, segment.destination.address);
  PutBe16(out + 34, segment.source.port);
  PutBe16(out + 36, segment.destination.port);
  PutBe32(out + 38, segment.sequence);
  PutBe32(out + 42, segment.acknowledgement);
  PutBytes(out + kPcapPacketHeadersSize, frame);
}

namespace {

void PutGlobalHeader(uint8_t* p) {
  // Written little-endian like the other header fields; readers tell the byte order from how this
  // number appears.
  p = PutLe32(p, 0xA1B2C3D4);  // microsecond time stamps
  // Format version 2.4, major number first.
  p = PutLe16(p, 2);
  p = PutLe16(p, 4);
  p = PutLe32(p, 0);      // time-zone correction
  p = PutLe32(p, 0);      // accuracy of time stamps
  p = PutLe32(p, 65535);  // snapshot length
  PutLe32(p, 1);          // Ethernet
}

class PcapWriter final : public CaptureWriter {
 public:
  explicit PcapWriter(CaptureBuffer::Flush flush) : out_(std::move(flush)) {}

  bool Begin() override {
    uint8_t* p = out_.Room(kPcapGlobalHeaderSize);
    if (p == nullptr) return false;
    PutGlobalHeader(p);
    out_.Advance(kPcapGlobalHeaderSize);
    return true;
  }

  bool Add(const Modbus::TraceFrame& r) override {
    // The callback returns nothing, so a failed Room is carried out of it through this flag.
    bool failed = false;
    const auto put = [&](const PcapPacket& packet) {
      const auto length =
          static_cast<uint32_t>(PcapPacketHeadersSize(packet.segment) + packet.frame.size());
      uint8_t* p = out_.Room(kPcapRecordHeaderSize + length);
      if (p == nullptr) {
        failed = true;
        return;
      }
      const PcapTime time = PcapTimeOf(packet.timeUs);
      p = PutLe32(p, time.seconds);
      p = PutLe32(p, time.microseconds);
      // Captured and original length, equal because no packet is cut short.
      p = PutLe32(p, length);
      p = PutLe32(p, length);
      WritePcapPacket(p, packet.segment, packet.frame);
      out_.Advance(kPcapRecordHeaderSize + length);
    };
    // The index goes up once per record, however many packets the record is laid out as.
    streams_.Lay(r, recordIndex_++, put);
    return !failed;
  }

  bool Flush() override { return out_.Finish(); }

 private:
  CaptureBuffer out_;
  PcapStreams streams_{false};
  uint32_t recordIndex_ = 0;
};

bool WriteCapture(CaptureWriter& writer, const TraceView& records) {
  if (!writer.Begin()) return false;
  for (const Modbus::TraceFrame& r : records) {
    if (!writer.Add(r)) return false;
  }
  // The last, partly filled buffer goes out only here.
  return writer.Flush();
}

}  // namespace

std::unique_ptr<CaptureWriter> MakePcapWriter(CaptureBuffer::Flush flush) {
  return std::make_unique<PcapWriter>(std::move(flush));
}

std::unique_ptr<CaptureWriter> MakeCaptureWriter(CaptureFormat format, CaptureBuffer::Flush flush) {
  if (format == CaptureFormat::Pcapng) return MakePcapngWriter(std::move(flush));
  return MakePcapWriter(std::move(flush));
}

std::vector<uint8_t> BuildPcapCapture(const TraceLog& log) {
  std::vector<uint8_t> out;
  PcapWriter writer([&out](std::span<const uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
    return true;
  });
  WriteCapture(writer, log.View());
  return out;
}

bool ExportPcapFile(const TraceLog& log, const std::filesystem::path& path, std::string* error) {
  platform::AtomicFileWriter file;
  if (!file.Open(path, error)) return false;
  // A failed write stops the build; the commit then reports it and the old file stays whole.
  PcapWriter writer([&file](std::span<const uint8_t> bytes) { return file.Append(bytes); });
  WriteCapture(writer, log.View());
  return file.Commit(error);
}

// Only ASCII letters are lowered, so "run.PCAPNG" is pcapng; any other extension, or none, means
// pcap.
CaptureFormat CaptureFormatOf(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension == ".pcapng" ? CaptureFormat::Pcapng : CaptureFormat::Pcap;
}

bool ExportCaptureFile(const TraceLog& log, const std::filesystem::path& path, CaptureFormat format,
                       std::string* error) {
  if (format == CaptureFormat::Pcapng) return ExportPcapngFile(log, path, error);
  return ExportPcapFile(log, path, error);
}
