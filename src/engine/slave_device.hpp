// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// What a simulated device tells about itself beyond its four tables: its identification
// objects (FC 43 / 14), its server id (FC 17), its exception status (FC 7), the serial-line
// diagnostics (FC 8, 11, 12) and its file records (FC 20, 21).

// The counters FC 8 reads (sub-functions 11 to 18), as the serial-line standard defines them.
struct DiagnosticCounters {
  uint16_t busMessages = 0;       // every request seen on the line with a good CRC
  uint16_t busCommErrors = 0;     // CRC errors
  uint16_t busExceptions = 0;     // exception answers sent
  uint16_t serverMessages = 0;    // requests for this device (or broadcast) it processed
  uint16_t serverNoResponse = 0;  // of them, the ones it did not answer
  uint16_t serverNak = 0;         // exception 7 answers
  uint16_t serverBusy = 0;        // exception 6 answers
  uint16_t characterOverruns = 0;
};

struct SlaveDevice {
  // Object id -> value: 0x00 vendor name, 0x01 product code, 0x02 revision (basic, mandatory),
  // 0x03 vendor URL, 0x04 product name, 0x05 model name, 0x06 user application name (regular),
  // 0x80-0xFF extended objects. A value longer than one answer holds (244 bytes) is cut there.
  std::map<uint8_t, std::string> objects{{0x00, "Tessivo"}, {0x01, "TSV-SIM"}, {0x02, "1.0"}};
  std::vector<uint8_t> serverId{0x01};
  bool runIndicator = true;
  std::vector<uint8_t> additionalData;  // after the run indicator in FC 17's answer
  uint8_t exceptionStatus = 0;          // the eight outputs FC 7 reads
  // FC 7, 8, 11 and 12 over TCP (MBAP); on a serial line they are always answered.
  bool serialCodesOverTcp = true;

  uint16_t diagnosticRegister = 0;
  bool listenOnly = false;  // FC 8/4: nothing is answered until FC 8/1
  DiagnosticCounters counters;
  uint16_t eventCounter = 0;  // FC 11: requests completed normally
  // FC 12: the newest first, at most 64. A vector, not a deque: a deque fed at one end and
  // emptied at the other allocates a block every few hundred requests.
  std::vector<uint8_t> events;

  // File number (1..65535) -> its records (record numbers 0..9999).
  std::map<uint16_t, std::vector<uint16_t>> files;
};

constexpr size_t kMaxEvents = 64;
constexpr size_t kMaxFileRecords = 10000;
constexpr size_t kMaxObjectLength = 244;

// The conformity level FC 43 / 14 reports: 0x81 basic, 0x82 regular, 0x83 extended, each with
// individual access.
uint8_t ConformityLevel(const SlaveDevice& device);
// The newest event first; the log keeps the last 64.
void AddEvent(SlaveDevice& device, uint8_t event);
