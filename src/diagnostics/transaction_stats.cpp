#include "diagnostics/transaction_stats.hpp"

#include "text/language.hpp"
#include "text/numbers.hpp"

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
  text += "  Exception: ";
  text += std::to_string(stats.exceptions);
  text += Tr("  Avg Latency: ", "  Avg Latenz: ");
  text += FormatFixed(stats.avgLatencyMs, 1);
  text += "ms";
  return text;
}
