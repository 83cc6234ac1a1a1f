// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <vector>

// Faults a simulated slave injects on purpose, so that a master's error handling can be tried:
// rules per unit id and optionally per function code, each firing always, on every n-th
// matching request, or at a percentage drawn from its own seeded sequence (the same seed gives
// the same faults run after run).
struct FaultRule {
  // SPLIT: a gap inside the answer; LATE: an answer after the master's time-out; OTHER_UNIT:
  // the answer from another unit id; GARBAGE: bytes before and after the answer; RESET: the
  // connection reset instead of an answer (over TCP); WRONG_TID: the answer under another
  // transaction id (MBAP).
  enum class Kind : int32_t {
    DELAY,
    NO_ANSWER,
    EXCEPTION,
    WRONG_CRC,
    TRUNCATED,
    BUSY,
    SPLIT,
    LATE,
    OTHER_UNIT,
    GARBAGE,
    RESET,
    WRONG_TID
  };
  enum class Trigger : int32_t { ALWAYS, EVERY_NTH, PERCENT };

  Kind kind = Kind::DELAY;
  int unitId = -1;        // -1: every unit served
  int functionCode = -1;  // -1: every function code
  Trigger trigger = Trigger::ALWAYS;
  uint32_t everyN = 2;   // EVERY_NTH: the n-th, 2n-th, ... matching request
  double percent = 50;   // PERCENT: chance per matching request, 0..100
  uint32_t seed = 1;     // PERCENT and a delay range
  int delayMinMs = 100;  // DELAY: a fixed delay when both are equal, else drawn from the range
  int delayMaxMs = 100;
  uint8_t exceptionCode = 4;  // EXCEPTION
  int splitAfter = 3;         // SPLIT: the gap follows this many bytes of the answer
  int gapMs = 50;             // SPLIT
  int timeoutMs = 1000;       // LATE: the master's time-out ...
  int marginMs = 100;         // ... and how much later than that the answer comes
  int otherUnit = -1;         // OTHER_UNIT: -1 is the unit id one higher
  int garbageBefore = 0;      // GARBAGE: random bytes (from the seed) before the answer ...
  int garbageAfter = 3;       // ... and after it
};

// What the rules decided for one request. A request without an answer is not carried out; an
// exception is sent instead of carrying it out.
struct FaultDecision {
  int delayMs = 0;
  bool noAnswer = false;
  uint8_t exceptionCode = 0;  // 0: none
  bool wrongCrc = false;      // RTU framing only
  bool truncated = false;
  size_t splitAfter = 0;  // 0: none
  int splitGapMs = 0;
  int otherUnit = -1;  // -1: the unit asked
  std::vector<uint8_t> garbageBefore, garbageAfter;
  bool reset = false;     // over TCP: the connection is reset instead of answered
  bool wrongTid = false;  // MBAP
  std::string text;       // what was injected, for the log and the trace; empty for nothing
};

// The rule names as the log, the trace and the editors show them.
std::string FaultKindName(FaultRule::Kind kind);

// The rule list of one slave. Decide runs on the listener thread, SetRules on any.
class SlaveFaults {
 public:
  // Replaces the rules; counters and random sequences start again.
  void SetRules(std::vector<FaultRule> rules);
  std::vector<FaultRule> Rules() const;
  // Every rule that matches the request counts it; those that fire are combined (delays add up).
  // A wrong CRC needs RTU framing, a wrong transaction id MBAP, a reset a TCP link: without
  // them such rules neither match nor fire.
  FaultDecision Decide(uint8_t unitId, uint8_t functionCode, bool rtuFraming, bool tcpLink = true);

 private:
  struct State {
    FaultRule rule;
    uint64_t matched = 0;
    std::mt19937 random;
  };
  mutable std::mutex mutex_;
  std::vector<State> states_;
  // Whether there are rules at all: a slave without any takes no lock per request.
  std::atomic<bool> any_{false};
};

// Applies the decision's changes to an answer already built: another unit id (with its CRC
// made good), a wrong transaction id, a wrong CRC (RTU framing: the last two bytes) and a
// cut-off answer. Garbage is not added here: it goes on the wire around the frame. unitAt is
// where the unit id sits in the frame.
void ApplyFaultToFrame(const FaultDecision& fault, bool rtuFraming, size_t unitAt,
                       std::vector<uint8_t>& frame);
