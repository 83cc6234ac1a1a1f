// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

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
  enum class Kind : int32_t { DELAY, NO_ANSWER, EXCEPTION, WRONG_CRC, TRUNCATED, BUSY };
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
};

// What the rules decided for one request. A request without an answer is not carried out; an
// exception is sent instead of carrying it out.
struct FaultDecision {
  int delayMs = 0;
  bool noAnswer = false;
  uint8_t exceptionCode = 0;  // 0: none
  bool wrongCrc = false;      // RTU framing only
  bool truncated = false;
  std::string text;  // what was injected, for the log and the trace; empty for nothing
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
  // A wrong CRC needs RTU framing: without it such rules neither match nor fire.
  FaultDecision Decide(uint8_t unitId, uint8_t functionCode, bool rtuFraming);

 private:
  struct State {
    FaultRule rule;
    uint64_t matched = 0;
    std::mt19937 random;
  };
  mutable std::mutex mutex_;
  std::vector<State> states_;
};

// Applies the decision's changes to an answer already built: a wrong CRC (RTU framing: the last
// two bytes) and a cut-off answer. unitAt is where the unit id sits in the frame.
void ApplyFaultToFrame(const FaultDecision& fault, bool rtuFraming, size_t unitAt,
                       std::vector<uint8_t>& frame);
