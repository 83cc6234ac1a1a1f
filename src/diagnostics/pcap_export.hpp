// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/trace_frame.hpp"

class TraceLog;

// The trace log as a classic libpcap capture (microsecond time stamps, Ethernet link type):
// every recorded frame becomes one synthetic Ethernet/IPv4/TCP packet between Tessivo
// (192.168.1.1) and its peer, so that a packet analyser decodes the Modbus exchanges. A device
// on a port other than 502 needs that port in the reader's Modbus/TCP port preference; the
// pcapng form (pcapng_export.hpp) needs none.

constexpr size_t kPcapGlobalHeaderSize = 24;
constexpr size_t kPcapRecordHeaderSize = 16;
constexpr size_t kPcapPacketHeadersSize = 54;   // Ethernet 14, IPv4 20, TCP 20
constexpr size_t kPcapPacketHeadersSize6 = 74;  // Ethernet 14, IPv6 40, TCP 20

struct PcapTime {
  uint32_t seconds = 0;
  uint32_t microseconds = 0;
};

// Microseconds since 1970 as the record header's seconds and microseconds.
PcapTime PcapTimeOf(int64_t timeUs);

// The device address of a record: the text read like "%u.%u.%u.%u", each number taken as its
// low 8 bits; positions that cannot be read keep 192, 168, 1 and 100 ("10.0" is 10.0.1.100).
std::array<uint8_t, 4> PcapDeviceAddress(std::string_view ipAddress);

struct PcapEndpoint {
  std::array<uint8_t, 4> address{};
  uint16_t port = 0;
  // An IPv6 peer's stream is IPv6 on both sides: address6 then holds the address.
  bool v6 = false;
  std::array<uint8_t, 16> address6{};
};

// Tessivo's address in every capture, and the first client port it takes as master; in the
// streams of IPv6 peers its address is fd00::1.
inline constexpr PcapEndpoint kPcapClient{{192, 168, 1, 1}, 5000};
inline constexpr std::array<uint8_t, 16> kPcapClient6{0xFD, 0, 0, 0, 0, 0, 0, 0,
                                                      0,    0, 0, 0, 0, 0, 0, 1};

// The TCP side of one packet: who sends it, the IPv4 identification (the record's index in
// the log) and where it stands in its stream.
struct PcapSegment {
  PcapEndpoint source;
  PcapEndpoint destination;
  uint16_t identification = 0;
  uint32_t sequence = 0;
  uint32_t acknowledgement = 0;
};

// kPcapPacketHeadersSize, or kPcapPacketHeadersSize6 for a segment between IPv6 endpoints.
size_t PcapPacketHeadersSize(const PcapSegment& segment);

// Writes the headers and the frame of one packet to out, which must hold
// PcapPacketHeadersSize(segment) + frame.size() bytes: PSH+ACK, checksums left 0. Between IPv6
// endpoints the packet is IPv6 (hop limit 64, no identification).
void WritePcapPacket(uint8_t* out, const PcapSegment& segment, std::span<const uint8_t> frame);

// The whole capture file: the global header, then for each record, oldest first, its request
// packet and its answer (each only when that frame is not empty; no answer for a time-out or a
// cancelled request). The packets form one TCP stream per device (pcap_streams.hpp): a master
// record goes from 192.168.1.1 on the stream's own client port (5000 upwards) to the device and
// back; a slave record (isSlave) from the master's address and port to Tessivo at 192.168.1.1
// on its listening port (localPort) and back. Reads a view of the log, so recording goes on
// meanwhile.
std::vector<uint8_t> BuildPcapCapture(const TraceLog& log);

// The export command's file half: the same bytes, streamed through the atomic writer in pieces
// of about a megabyte, so memory does not grow with the log and a failed export leaves the old
// file whole. True only when every byte was written and the file moved into place; otherwise
// error (when given) says why.
bool ExportPcapFile(const TraceLog& log, const std::filesystem::path& path,
                    std::string* error = nullptr);

// The two capture formats: classic libpcap, and pcapng with every device written on port 502
// (pcapng_export.hpp).
enum class CaptureFormat { Pcap, Pcapng };

// By the file name: ".pcapng" (in any case) is pcapng, everything else the classic format.
CaptureFormat CaptureFormatOf(const std::filesystem::path& path);

// ExportPcapFile or ExportPcapngFile.
bool ExportCaptureFile(const TraceLog& log, const std::filesystem::path& path, CaptureFormat format,
                       std::string* error = nullptr);
