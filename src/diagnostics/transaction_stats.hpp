// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include "engine/trace_frame.hpp"

// The counting rule, one outcome per record, checked in this order (every view that keeps its
// own counters, such as the Diagnostics list, counts the same way):
//   1. isCancelled          -> cancelled  (cut short by Disconnect or Stop; never a time-out)
//   2. else isTimeout       -> timeouts
//   3. else isCrcError      -> crcErrors
//   4. else                 -> ok, and also exceptions when isException
// So ok + timeouts + crcErrors + cancelled == total, and exceptions <= ok.
// The average latency is taken over every answered record, that is every record counted in ok
// or crcErrors (an answer arrived, if a damaged one), 0 ms included; time-outs and cancelled
// requests got no answer and stay out of it. 0 when no record was answered.
enum class TraceOutcome : uint8_t { Ok, Exception, CrcError, Timeout, Cancelled };

TraceOutcome OutcomeOf(const Modbus::TraceFrame& frame);
inline bool IsAnswered(TraceOutcome outcome) {
  return outcome != TraceOutcome::Timeout && outcome != TraceOutcome::Cancelled;
}

struct TransactionStats {
  uint32_t total = 0;
  uint32_t ok = 0;
  uint32_t timeouts = 0;
  uint32_t crcErrors = 0;
  uint32_t exceptions = 0;
  double avgLatencyMs = 0.0;
  uint32_t cancelled = 0;
};

// Counters by the rule above, kept exactly (integer latency sum), so that a view may take back
// a record it drops with Remove.
class TransactionCounter {
 public:
  void Add(const Modbus::TraceFrame& frame) { Count(OutcomeOf(frame), frame.latencyUs, 1); }
  void Remove(const Modbus::TraceFrame& frame) { Count(OutcomeOf(frame), frame.latencyUs, -1); }
  // For a view that keeps only each record's outcome and latency (µs).
  void Add(TraceOutcome outcome, int64_t latencyUs) { Count(outcome, latencyUs, 1); }
  void Remove(TraceOutcome outcome, int64_t latencyUs) { Count(outcome, latencyUs, -1); }
  void Reset() { *this = TransactionCounter(); }
  TransactionStats Stats() const;

 private:
  void Count(TraceOutcome outcome, int64_t latencyUs, int sign);

  int64_t total_ = 0;
  int64_t byOutcome_[5] = {};
  int64_t answered_ = 0;
  int64_t latencySum_ = 0;
};

// The one-line summary of the Diagnostics tab in the current language, the average with exactly
// one decimal: "Total: 3  OK: 2  Timeout: 1  CRC Errors: 0  Cancelled: 0  Exception: 1  Avg
// Latency: 12.5ms" (German "Gesamt", "CRC-Fehler", "Abgebrochen", "Avg Latenz").
std::string StatisticsText(const TransactionStats& stats);
