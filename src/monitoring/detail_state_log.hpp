// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "monitoring/poll_engine.hpp"

// The protocol log's view of a running poll: one line when a detail's reads start failing and
// one when they work again, never one per cycle. A detail that works from its first cycle on
// says nothing.
class DetailStateLog {
 public:
  // The lines for the changes in this cycle ("[Poll] <name>: read failed (<error>)", "[Poll]
  // <name>: reading again"), without line ends.
  std::vector<std::string> Update(const std::vector<Modbus::PollingResult>& results);
  // A new poll: every detail starts unknown.
  void Reset() { ok_.clear(); }

 private:
  std::map<int32_t, bool> ok_;  // by detail id
};
