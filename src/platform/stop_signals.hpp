// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <string>

// SIGINT and SIGTERM (on Windows Ctrl+C, Ctrl+Break and closing the console, through
// SetConsoleCtrlHandler) as a request to finish, for the commands that run until stopped. It must
// be made before any thread starts, so that no thread is killed by them; Wait then returns when
// one arrives, when Wake is called (from any thread), or at the deadline.
// What the user sends to stop, for texts: "SIGINT or SIGTERM" / "SIGINT oder SIGTERM" on
// POSIX, "Ctrl+C" / "Strg+C" on Windows.
std::string StopRequestName();

class StopSignals {
 public:
  // Reload and Stats: SIGHUP and SIGUSR1, taken only when asked for (POSIX; never on Windows).
  enum class Reason { Signal, Woken, Deadline, Reload, Stats };

  explicit StopSignals(bool reloadAndStats = false);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  bool ok() const { return signalFd_ >= 0 && wakeFd_ >= 0; }
  void Wake();
  // timeout below zero: no deadline.
  Reason Wait(std::chrono::milliseconds timeout);

 private:
  int signalFd_ = -1;  // POSIX: a signalfd; Windows: an event HANDLE (handles fit in 32 bits)
  int wakeFd_ = -1;
};
