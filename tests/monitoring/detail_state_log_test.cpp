// SPDX-License-Identifier: GPL-3.0-or-later
// The protocol log of a running poll: a line per change of a detail's state, none per cycle.
#include <gtest/gtest.h>

#include "monitoring/detail_state_log.hpp"
#include "support/language_guard.hpp"

namespace {

// Feeds one DetailStateLog hand-built readings, cycle by cycle, and compares the lines each Update
// returns. The log remembers states between calls, so every expectation rests on the updates
// before it.
Modbus::PollingResult Reading(int32_t id, const char* name, bool ok) {
  Modbus::PollingResult r;
  r.detailId = id;
  r.detailName = name;
  r.ok = ok;
  if (!ok) r.error = "Read error";
  return r;
}

TEST(DetailStateLog, OneLinePerChangeOfEachDetail) {
  English english;
  DetailStateLog log;
  using Lines = std::vector<std::string>;
  // A detail seen for the first time gets a line only if it failed: T, read well, stays silent.
  EXPECT_EQ(log.Update({Reading(1, "T", true), Reading(2, "P", false)}),
            (Lines{"[Poll] P: read failed (Read error)"}));
  for (int cycle = 0; cycle < 20; ++cycle) {
    EXPECT_EQ(log.Update({Reading(1, "T", true), Reading(2, "P", false)}), Lines{});
  }
  // Both details flip in one update, and their lines follow the order of the readings.
  EXPECT_EQ(log.Update({Reading(1, "T", false), Reading(2, "P", true)}),
            (Lines{"[Poll] T: read failed (Read error)", "[Poll] P: reading again"}));
  EXPECT_EQ(log.Update({Reading(1, "T", true), Reading(2, "P", true)}),
            (Lines{"[Poll] T: reading again"}));
  log.Reset();
  EXPECT_EQ(log.Update({Reading(1, "T", true)}), Lines{});
}

}  // namespace
