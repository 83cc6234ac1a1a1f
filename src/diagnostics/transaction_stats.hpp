#pragma once

#include <cstdint>
#include <string>

// Counters over the trace log. ok + timeouts + crcErrors == total; an exception response counts
// as ok and as an exception.
struct TransactionStats {
  uint32_t total = 0;
  uint32_t ok = 0;
  uint32_t timeouts = 0;
  uint32_t crcErrors = 0;
  uint32_t exceptions = 0;
  double avgLatencyMs = 0.0;  // mean of the positive latencies, 0 when there is none
};

// The one-line summary of the Diagnostics tab in the current language, the average with exactly
// one decimal: "Total: 3  OK: 2  Timeout: 1  CRC Errors: 0  Exception: 1  Avg Latency: 12.5ms".
std::string StatisticsText(const TransactionStats& stats);
