// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "diagnostics/capture_buffer.hpp"
#include "diagnostics/pcap_export.hpp"
#include "engine/trace_frame.hpp"

// How both capture formats lay the trace out as TCP: one stream per device endpoint (address
// text and port; as slave, per master endpoint and listening port), in the order of first
// appearance. Tessivo as master is 192.168.1.1 on the stream's own client port, 5000 upwards;
// as slave the master's own address and port are the client and Tessivo serves at 192.168.1.1
// on its listening port. Sequence and acknowledgement numbers start at 1 and advance by the
// bytes each side sent, so readers see whole streams without gaps.
struct PcapStream {
  uint32_t number = 0;  // 0 for the first stream of the capture
  PcapEndpoint client;
  PcapEndpoint server;
  uint32_t clientNext = 1;  // sequence number of the client's next byte
  uint32_t serverNext = 1;
};

enum class PcapDirection : uint8_t { Request, Response };

// One packet of a record, as the writers get it.
struct PcapPacket {
  const Modbus::TraceFrame* record = nullptr;
  const PcapStream* stream = nullptr;
  PcapDirection direction = PcapDirection::Request;
  int64_t timeUs = 0;  // microseconds since 1970
  PcapSegment segment;
  std::span<const uint8_t> frame;
};

// Whether a record's answer goes into the capture: not for a time-out or a cancelled request,
// whose response holds at most the start of an answer that never completed (written, it would
// make readers take the next answer as its rest).
inline bool PcapWritesResponse(const Modbus::TraceFrame& r) {
  return !r.response.empty() && !r.isTimeout && !r.isCancelled;
}

// True for a dotted IPv4 address of four numbers 0..255; otherwise the record names a serial
// port (RTU records carry the port's name as their address).
bool IsDottedIpv4(std::string_view text);
// A dotted IPv4 or an IPv6 address (with or without a zone): a TCP peer, not a serial port.
bool IsIpAddress(std::string_view text);
// The IPv6 address of a record's text (its zone left out); empty for anything else.
std::optional<std::array<uint8_t, 16>> PcapDeviceAddress6(std::string_view ipAddress);

class PcapStreams {
 public:
  // serverPortAs502: the server side of every stream is written as port 502 (pcapng), so that
  // readers decode Modbus/TCP without settings; otherwise the real port (classic PCAP).
  explicit PcapStreams(bool serverPortAs502) : serverPortAs502_(serverPortAs502) {}
  PcapStreams(const PcapStreams&) = delete;
  PcapStreams& operator=(const PcapStreams&) = delete;

  // The record's packets, request first, each handed to emit(const PcapPacket&) as its stream
  // advances. recordIndex gives the IPv4 identification.
  template <class Emit>
  void Lay(const Modbus::TraceFrame& r, uint32_t recordIndex, Emit&& emit) {
    PcapStream& s = StreamOf(r);
    PcapPacket packet;
    packet.record = &r;
    packet.stream = &s;
    packet.segment.identification = static_cast<uint16_t>(recordIndex);
    if (!r.request.empty()) {
      packet.timeUs = r.timestampUs;
      packet.segment.source = s.client;
      packet.segment.destination = s.server;
      packet.segment.sequence = s.clientNext;
      packet.segment.acknowledgement = s.serverNext;
      packet.frame = r.request;
      s.clientNext += static_cast<uint32_t>(r.request.size());
      emit(static_cast<const PcapPacket&>(packet));
    }
    if (PcapWritesResponse(r)) {
      // Wrapping sum: a nonsense latency must not be undefined behaviour.
      packet.timeUs = static_cast<int64_t>(static_cast<uint64_t>(r.timestampUs) +
                                           static_cast<uint64_t>(r.latencyUs));
      packet.direction = PcapDirection::Response;
      packet.segment.source = s.server;
      packet.segment.destination = s.client;
      packet.segment.sequence = s.serverNext;
      packet.segment.acknowledgement = s.clientNext;
      packet.frame = r.response;
      s.serverNext += static_cast<uint32_t>(r.response.size());
      emit(static_cast<const PcapPacket&>(packet));
    }
  }

  size_t size() const { return streams_.size(); }

 private:
  // {isSlave, address text, port, listening port}
  using Key = std::tuple<bool, std::string, uint16_t, uint16_t>;
  using KeyRef = std::tuple<bool, std::string_view, uint16_t, uint16_t>;
  struct KeyLess {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return KeyRef(std::get<0>(a), std::get<1>(a), std::get<2>(a), std::get<3>(a)) <
             KeyRef(std::get<0>(b), std::get<1>(b), std::get<2>(b), std::get<3>(b));
    }
  };

  PcapStream& StreamOf(const Modbus::TraceFrame& r);
  uint16_t NextClientPort();

  using Map = std::map<Key, size_t, KeyLess>;

  const bool serverPortAs502_;
  std::vector<PcapStream> streams_;
  Map byKey_;
  Map::const_iterator last_ = byKey_.end();  // the previous record's, for runs from one device
  uint32_t clientPorts_ = 0;                 // client ports handed out so far
};
