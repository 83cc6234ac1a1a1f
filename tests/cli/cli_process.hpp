// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

// tessivo-cli as a black box: started with its arguments, standard output and error captured,
// English texts (a private settings folder), ended by the test only through its own pid.
struct CliResult {
  int status = -1;  // exit status; -1 when it did not exit normally (or was killed at the deadline)
  std::string out;
  std::string err;
};

struct CliOptions {
  std::string cwd;         // working directory; empty: the test's
  std::string dataHome;    // XDG_DATA_HOME; empty: a folder without a structure file
  std::string stdoutPath;  // standard output to this file instead of the pipe
  int timeoutMs = 60000;   // killed after this long
  std::string configHome;  // XDG_CONFIG_HOME of the child; empty: the shared English one
};

class CliProcess {
 public:
  explicit CliProcess(std::vector<std::string> args, CliOptions options = {});
  ~CliProcess();  // kills a child still running
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  // Reads output until `text` appeared on the stream (stdout, or stderr when onErr) or the
  // deadline passed; true when it appeared.
  bool WaitFor(const std::string& text, bool onErr, int timeoutMs);
  void Signal(int signal);
  // Reads everything until the child exits (or the deadline), then reaps it.
  CliResult Finish();

 private:
  void Pump(int timeoutMs);
  CliOptions options_;
  int pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  CliResult result_;
  long long deadlineMs_ = 0;
};

CliResult RunCli(std::vector<std::string> args, CliOptions options = {});

// Runs python3 with the script and the arguments; its standard output, status in status.
std::string RunPython(const std::string& script, const std::vector<std::string>& args, int& status);
