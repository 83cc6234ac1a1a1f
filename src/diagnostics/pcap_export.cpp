#include "diagnostics/pcap_export.hpp"

#include <cstring>

#include "diagnostics/trace_log.hpp"
#include "platform/atomic_file.hpp"

namespace {

uint8_t* PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  return p + 2;
}

uint8_t* PutLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
  return p + 4;
}

uint8_t* PutBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
  return p + 2;
}

uint8_t* PutBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
  return p + 4;
}

uint8_t* PutBytes(uint8_t* p, std::span<const uint8_t> bytes) {
  if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
  return p + bytes.size();
}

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
    if (value > (UINT64_MAX - digit) / 10) overflow = true;
    value = value * 10 + digit;
  }
  if (i == digits) return false;
  if (overflow) {
    value = UINT64_MAX;
  } else if (negative) {
    value = ~value + 1;
  }
  low8 = static_cast<uint8_t>(value);
  pos = i;
  return true;
}

size_t PacketRecordSize(size_t frameSize) {
  return kPcapRecordHeaderSize + kPcapPacketHeadersSize + frameSize;
}

uint8_t* PutPacketRecord(uint8_t* p, int64_t timeMs, const PcapEndpoint& source,
                         const PcapEndpoint& destination, uint32_t recordIndex,
                         std::span<const uint8_t> frame) {
  const PcapTime time = PcapTimeOf(timeMs);
  const auto length = static_cast<uint32_t>(kPcapPacketHeadersSize + frame.size());
  p = PutLe32(p, time.seconds);
  p = PutLe32(p, time.microseconds);
  p = PutLe32(p, length);
  p = PutLe32(p, length);
  WritePcapPacket(p, source, destination, recordIndex, frame);
  return p + length;
}

}  // namespace

PcapTime PcapTimeOf(int64_t timeMs) {
  const int64_t seconds = timeMs / 1000;
  const int64_t microseconds = (timeMs - seconds * 1000) * 1000;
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

void WritePcapPacket(uint8_t* out, const PcapEndpoint& source, const PcapEndpoint& destination,
                     uint32_t recordIndex, std::span<const uint8_t> frame) {
  // The constant fields: Ethernet broadcast from 00:00:00:00:00:01 carrying IPv4; IPv4 without
  // options, don't fragment, TTL 64, TCP, checksum not computed; TCP acknowledgement 0, header
  // of 5 words, PSH+ACK, full window, checksum and urgent pointer 0. The rest is filled below.
  static constexpr uint8_t kTemplate[kPcapPacketHeadersSize] = {
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00,
      0x45, 0x00, 0,    0,    0,    0,    0x40, 0x00, 64,   6,    0x00, 0x00, 0,    0,
      0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
      0x00, 0x00, 0x00, 0x00, 0x50, 0x18, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};
  std::memcpy(out, kTemplate, sizeof kTemplate);
  PutBe16(out + 16, static_cast<uint16_t>(frame.size() + 40));
  PutBe16(out + 18, static_cast<uint16_t>(recordIndex));
  PutBytes(out + 26, source.address);
  PutBytes(out + 30, destination.address);
  PutBe16(out + 34, source.port);
  PutBe16(out + 36, destination.port);
  PutBe32(out + 38, recordIndex * 100u);
  PutBytes(out + kPcapPacketHeadersSize, frame);
}

namespace {

uint8_t* PutGlobalHeader(uint8_t* p) {
  p = PutLe32(p, 0xA1B2C3D4);  // microsecond time stamps
  p = PutLe16(p, 2);
  p = PutLe16(p, 4);
  p = PutLe32(p, 0);      // time-zone correction
  p = PutLe32(p, 0);      // accuracy of time stamps
  p = PutLe32(p, 65535);  // snapshot length
  return PutLe32(p, 1);   // Ethernet
}

// Fills a buffer of about a megabyte with packet records and hands each full one to flush, so
// that a capture of any length needs no more memory than that. flush(bytes) returns false to
// stop early (a failed write).
template <class Flush>
bool WriteCapture(const TraceView& records, Flush&& flush) {
  constexpr size_t kBuffer = size_t{1} << 20;
  // Room for the largest packet record (a frame cannot exceed 64 KB in a capture that readers
  // take; larger ones still fit, the buffer grows for them).
  std::vector<uint8_t> buffer(kBuffer + PacketRecordSize(65535));
  uint8_t* p = PutGlobalHeader(buffer.data());
  const auto room = [&](size_t frameSize) {
    const size_t need = PacketRecordSize(frameSize);
    if (static_cast<size_t>(p - buffer.data()) + need <= kBuffer) return true;
    const size_t used = static_cast<size_t>(p - buffer.data());
    if (used > 0 && !flush(std::span<const uint8_t>(buffer.data(), used))) return false;
    if (need > buffer.size()) buffer.resize(need);
    p = buffer.data();
    return true;
  };

  uint32_t recordIndex = 0;
  const std::string* lastAddressText = nullptr;
  std::array<uint8_t, 4> peerAddress{};
  for (const Modbus::TraceFrame& r : records) {
    // Consecutive records mostly come from one peer; read its address once.
    if (!lastAddressText || *lastAddressText != r.ipAddress) {
      peerAddress = PcapDeviceAddress(r.ipAddress);
      lastAddressText = &r.ipAddress;
    }
    // The client sends the request, the server answers. As master Tessivo is the client and the
    // device the server; as slave the master is the client and Tessivo serves on its port.
    const PcapEndpoint peer{peerAddress, r.port};
    const PcapEndpoint client = r.isSlave ? peer : kPcapClient;
    const PcapEndpoint server = r.isSlave ? PcapEndpoint{kPcapClient.address, r.localPort} : peer;
    if (!r.request.empty()) {
      if (!room(r.request.size())) return false;
      p = PutPacketRecord(p, r.timestampMs, client, server, recordIndex, r.request);
    }
    if (!r.response.empty()) {
      if (!room(r.response.size())) return false;
      // Wrapping sum: a nonsense latency must not be undefined behaviour.
      const auto responseMs = static_cast<int64_t>(static_cast<uint64_t>(r.timestampMs) +
                                                   static_cast<uint64_t>(r.latencyMs));
      p = PutPacketRecord(p, responseMs, server, client, recordIndex, r.response);
    }
    ++recordIndex;
  }
  const size_t used = static_cast<size_t>(p - buffer.data());
  return used == 0 || flush(std::span<const uint8_t>(buffer.data(), used));
}

}  // namespace

std::vector<uint8_t> BuildPcapCapture(const TraceLog& log) {
  std::vector<uint8_t> out;
  WriteCapture(log.View(), [&out](std::span<const uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
    return true;
  });
  return out;
}

bool ExportPcapFile(const TraceLog& log, const std::filesystem::path& path, std::string* error) {
  platform::AtomicFileWriter file;
  if (!file.Open(path, error)) return false;
  // A failed write stops the build; the commit then reports it and the old file stays whole.
  WriteCapture(log.View(), [&file](std::span<const uint8_t> bytes) { return file.Append(bytes); });
  return file.Commit(error);
}
