// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/console.hpp"

#include <csignal>

namespace platform {

// Ignores SIGPIPE for the whole process and copies argc words from argv, program name included.
void SetUpConsole() {
  std::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace platform
