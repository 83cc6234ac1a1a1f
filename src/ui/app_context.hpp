// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <utility>

#include "monitoring/poll_engine.hpp"
#include "wiring/core_context.hpp"

// The window's process-wide stores: the core's, shared with tessivo-cli, plus the Register
// tab's own poll engine. Created by main() before the window and destroyed after it; tests
// build their own, with a temporary structure file. The Register tab's poll engine goes first,
// while the panel connection it reads still exists.
struct AppContext : CoreContext {
  explicit AppContext(std::filesystem::path structureFile)
      : CoreContext(std::move(structureFile)) {}

  PollEngine registerPollEngine;  // the Register tab's cyclic poll, on the panel connection
};
