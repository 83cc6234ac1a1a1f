// SPDX-License-Identifier: GPL-3.0-or-later
#include "diagnostics/pcap_streams.hpp"

#include "text/host_text.hpp"

// Assigns each trace record to a synthetic TCP stream and opens a new stream when an unknown
// endpoint key turns up. Lay in the header calls StreamOf, which reads the address text, fixes
// both endpoints and draws client ports from a shared counter. The address tests also tell TCP
// peers from serial port names.
bool IsDottedIpv4(std::string_view text) {
  size_t pos = 0;
  for (int n = 0; n < 4; ++n) {
    if (n > 0 && (pos >= text.size() || text[pos++] != '.')) return false;
    const size_t start = pos;
    unsigned value = 0;
    while (pos < text.size() && pos - start < 3 && text[pos] >= '0' && text[pos] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[pos++] - '0');
    }
    if (pos == start || value > 255) return false;
  }
  return pos == text.size();
}

std::optional<std::array<uint8_t, 16>> PcapDeviceAddress6(std::string_view ipAddress) {
  if (ipAddress.find(':') == std::string_view::npos) return std::nullopt;
  // Without a zone find returns npos, and substr then keeps the whole text.
  return ParseIpv6(ipAddress.substr(0, ipAddress.find('%')));
}

bool IsIpAddress(std::string_view text) {
  return IsDottedIpv4(text) || PcapDeviceAddress6(text).has_value();
}

// The remainder is taken before the addition: counts 0 to 60535 give ports 5000 to 65535, and
// count 60536 gives 5000 again.
uint16_t PcapStreams::NextClientPort() {
  // 5000 upwards; past 65535 the ports start over (a capture of 60,000 devices).
  return static_cast<uint16_t>(kPcapClient.port + clientPorts_++ % (65536u - kPcapClient.port));
}

PcapStream& PcapStreams::StreamOf(const Modbus::TraceFrame& r) {
  const uint16_t listening = r.isSlave ? r.localPort : 0;
  const KeyRef key(r.isSlave, r.ipAddress, r.port, listening);
  // Neither key less than the other means equal. Map insertions leave iterators valid, so last_
  // survives new streams.
  if (last_ != byKey_.end() && !KeyLess{}(last_->first, key) && !KeyLess{}(key, last_->first)) {
    return streams_[last_->second];
  }
  auto found = byKey_.find(key);
  if (found == byKey_.end()) {
    PcapStream s;
    s.number = static_cast<uint32_t>(streams_.size());
    PcapEndpoint peer{PcapDeviceAddress(r.ipAddress), r.port};
    PcapEndpoint tessivo{kPcapClient.address, 0};
    if (const auto v6 = PcapDeviceAddress6(r.ipAddress)) {
      peer.v6 = tessivo.v6 = true;
      peer.address6 = *v6;
      tessivo.address6 = kPcapClient6;
    }
    if (r.isSlave) {
      // The master's own endpoint; a serial master has no port, so it gets one of ours.
      s.client = peer;
      if (s.client.port == 0) s.client.port = NextClientPort();
      s.server = tessivo;
      s.server.port = listening != 0 ? listening : uint16_t{502};
    } else {
      s.client = tessivo;
      s.client.port = NextClientPort();
      s.server = peer;
    }
    if (serverPortAs502_) s.server.port = 502;
    streams_.push_back(s);
    found = byKey_.emplace(Key(r.isSlave, r.ipAddress, r.port, listening), s.number).first;
  }
  last_ = found;
  // The reference points into a vector, so it holds only until the next new stream is added.
  return streams_[found->second];
}
