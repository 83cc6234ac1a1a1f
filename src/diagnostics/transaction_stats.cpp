// SPDX-License-Identifier: GPL-3.0-or-later
#include "diagnostics/transaction_stats.hpp"

#include "text/language.hpp"
#include "text/numbers.hpp"

// Sorts trace frames into outcomes, keeps signed tallies of them and turns the tallies into
// figures and a line of text. OutcomeOf picks the first flag that applies, and Count books that
// outcome with the frame's latency. Stats derives the published numbers afresh on each call, and
// StatisticsText prints them.
TraceOutcome OutcomeOf(const Modbus::TraceFrame& frame) {
  if (frame.isCancelled) return TraceOutcome::Cancelled;
  if (frame.isTimeout) return TraceOutcome::Timeout;
  if (frame.isCrcError) return TraceOutcome::CrcError;
  return frame.isException ? TraceOutcome::Exception : TraceOutcome::Ok;
}

// A record taken back must come with the outcome and latency it was added with, or the sums no
// longer match the records held.
void TransactionCounter::Count(TraceOutcome outcome, int64_t latencyUs, int sign) {
  total_ += sign;
  byOutcome_[static_cast<int>(outcome)] += sign;
  if (IsAnswered(outcome)) {
    answered_ += sign;
    latencySum_ += sign * latencyUs;
  }
}

TransactionStats TransactionCounter::Stats() const {
  const auto count = [this](TraceOutcome o) {
    return static_cast<uint32_t>(byOutcome_[static_cast<int>(o)]);
  };
  TransactionStats stats;
  stats.total = static_cast<uint32_t>(total_);
  stats.exceptions = count(TraceOutcome::Exception);
  // Count books an exception in its own slot alone, so it is added here: 2 plain and 1 exception
  // give ok 3.
  stats.ok = count(TraceOutcome::Ok) + stats.exceptions;
  stats.timeouts = count(TraceOutcome::Timeout);
  stats.crcErrors = count(TraceOutcome::CrcError);
  stats.cancelled = count(TraceOutcome::Cancelled);
  if (answered_ > 0) {
    // Microseconds to milliseconds: a sum of 25000 over 2 answers gives 12.5.
    stats.avgLatencyMs = static_cast<double>(latencySum_) / static_cast<double>(answered_) / 1000.0;
  }
  return stats;
}

std::string StatisticsText(const TransactionStats& stats) {
  std::string text;
  text += Tr("Total: ", "Gesamt: ");
  text += std::to_string(stats.total);
  text += "  OK: ";
  text += std::to_string(stats.ok);
  text += "  Timeout: ";
  text += std::to_string(stats.timeouts);
  text += Tr("  CRC Errors: ", "  CRC-Fehler: ");
  text += std::to_string(stats.crcErrors);
  text += Tr("  Cancelled: ", "  Abgebrochen: ");
  text += std::to_string(stats.cancelled);
  text += "  Exception: ";
  text += std::to_string(stats.exceptions);
  text += Tr("  Avg Latency: ", "  Mittlere Latenz: ");
  text += FormatFixed(stats.avgLatencyMs, 1);
  text += " ms";
  return text;
}
