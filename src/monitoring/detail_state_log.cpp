// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitoring/detail_state_log.hpp"

#include "text/language.hpp"

// Compares each result with the state kept in ok_ under its detail id and yields a line only when
// that state flips or a detail not seen before fails; a first success is recorded silently.
std::vector<std::string> DetailStateLog::Update(const std::vector<Modbus::PollingResult>& results) {
  std::vector<std::string> lines;
  for (const Modbus::PollingResult& r : results) {
    const auto it = ok_.find(r.detailId);
    const bool known = it != ok_.end();
    if (known && it->second == r.ok) continue;
    ok_[r.detailId] = r.ok;
    if (r.ok && !known) continue;
    if (r.ok) {
      lines.push_back("[Poll] " + r.detailName + Tr(": reading again", ": liest wieder"));
    } else {
      lines.push_back("[Poll] " + r.detailName + Tr(": read failed", ": Lesen fehlgeschlagen") +
                      (r.error.empty() ? std::string() : " (" + r.error + ")"));
    }
  }
  return lines;
}
