// SPDX-License-Identifier: GPL-3.0-or-later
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
  bool textBeforeFrame = false;   // a refused request's text precedes its exception response
  bool registersWritten = false;  // FC 0x06 / 0x10 / 0x17: notify the owner after the bank write
  uint16_t writeStart = 0;
  std::vector<uint16_t> writtenValues;
  // Set by the listener's fault rules, not by AnswerRequest: the answer waits this long, and
  // what was injected (empty for nothing).
  int delayMs = 0;
  std::string injectedFault;
  // The answer's data after its function code, as the handler builds it: kept with the reply so
  // that a reply used again for the next request allocates nothing.
  std::vector<uint8_t> data;
  // Injected faults on the wire: a gap after splitAfter bytes (0: none), bytes around the
  // frame, and a connection reset instead of the answer (TCP).
  size_t splitAfter = 0;
  int splitGapMs = 0;
  std::vector<uint8_t> garbageBefore, garbageAfter;
  bool reset = false;
  // The bytes as they go on the wire: the frame itself, or a copy in store with its garbage
  // around it (only then is anything copied).
  const std::vector<uint8_t>& Wire(std::vector<uint8_t>& store) const {
    if (garbageBefore.empty() && garbageAfter.empty()) return frame;
    store = garbageBefore;
    store.insert(store.end(), frame.begin(), frame.end());
    store.insert(store.end(), garbageAfter.begin(), garbageAfter.end());
    return store;
  }
};

// Answers one complete request: MBAP framing when `tcp`, else an RTU frame whose CRC the
// listener has tested. Requests for another unit, or too short for what their fields announce,
// get no answer. Refusals follow the protocol's order: exception 1 for an unsupported function,
// 3 for a quantity, byte count or value out of bounds, 2 for a run past address 65535. Unit 0
// over TCP is answered like the own unit; over RTU it is a broadcast: writes are carried out and
// not answered, everything else is ignored.
SlaveReply AnswerRequest(RegisterBank& bank, uint8_t ownUnitId, const std::vector<uint8_t>& adu,
                         bool tcp, bool withText);
// The same into `reply`, which is emptied first but keeps its buffers: a listener that answers
// every request into one reply allocates nothing once they have grown.
void AnswerRequest(RegisterBank& bank, uint8_t ownUnitId, const std::vector<uint8_t>& adu, bool tcp,
                   bool withText, SlaveReply& reply);
// Empties a reply for the next request, keeping its buffers.
void ResetReply(SlaveReply& reply);
