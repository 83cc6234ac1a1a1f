// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Modbus {

// One traced transaction, as the trace log, its statistics, the Diagnostics list and the
// PCAP export read it. Copied whole (both frames deep) whenever it is stored or handed on.
struct TraceFrame {
  int64_t timestampUs = 0;  // request sent, microseconds since 1970-01-01 UTC
  std::string ipAddress;    // the device's address, numeric IPv4 or IPv6 (master side: resolved)
  uint16_t port = 0;
  uint8_t unitId = 0;
  std::vector<uint8_t> request;   // MBAP framing (RTU requests are recorded in MBAP form)
  std::vector<uint8_t> response;  // as received, MBAP framing; empty when none arrived
  int64_t latencyUs = 0;          // request sent to response complete, µs, monotonic clock
  bool isException = false;
  bool isTimeout = false;
  bool isCrcError = false;
  bool isCancelled = false;  // cut short by Disconnect or Stop: no time-out, nothing answered

  // Served by our slave: ipAddress/port are then the master's (the client), and localPort is the
  // port Tessivo listens on (the server). For an RTU slave ipAddress is the serial port's name.
  bool isSlave = false;
  uint16_t localPort = 0;
  // What the simulator injected on purpose into this answer (a delay, no answer, a wrong CRC
  // ...), in the current language; empty for a genuine answer.
  std::string injectedFault;
  // Carried inside TLS (Modbus/TCP Security); the frames are the decrypted MBAP ones.
  bool overTls = false;
};

}  // namespace Modbus
