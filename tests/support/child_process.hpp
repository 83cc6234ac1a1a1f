// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

// Whether an executable of that name is on PATH.
bool OnPath(const std::string& program);

// Runs args[0] (looked up on PATH) with the rest as arguments, standard input from /dev/null and
// standard error discarded, and returns what it printed on standard output. status is its exit
// status, -1 when it could not be run or did not exit normally.
std::string RunProgram(std::vector<std::string> args, int& status);

// A program (looked up on PATH) running in the background, standard streams on /dev/null, until
// Kill or destruction; the test ends it only through its own pid.
class BackgroundProgram {
 public:
  explicit BackgroundProgram(std::vector<std::string> args);
  ~BackgroundProgram();  // SIGKILL when still running
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;
  bool started() const { return pid_ > 0; }
  void Kill(int signal);  // the signal, then waits for the program to end

 private:
  int pid_ = -1;
};
