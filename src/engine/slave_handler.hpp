#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/register_bank.hpp"

// What the slave does with one request: the bank changes it made, the frame to send back and
// the log line. Kept apart from the I/O so every request can be checked (and fuzzed) directly.
struct SlaveReply {
  std::vector<uint8_t> frame;     // the complete response ADU; empty when the request is ignored
  std::string text;               // the log line; empty for none (or when no text was wanted)
  bool textBeforeFrame = false;   // the unknown-function text precedes its exception response
  bool registersWritten = false;  // FC 0x06 / 0x10: notify the owner after the bank write
  uint16_t writeStart = 0;
  std::vector<uint16_t> writtenValues;
};

// Answers one complete request: MBAP framing when `tcp`, else an RTU frame whose CRC the
// listener has tested. Requests for another unit (0 is every unit's), or too short for their
// function, get no answer. Unsupported functions get exception 1.
SlaveReply AnswerRequest(RegisterBank& bank, uint8_t ownUnitId, const std::vector<uint8_t>& adu,
                         bool tcp, bool withText);
