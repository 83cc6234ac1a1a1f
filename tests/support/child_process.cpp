// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/child_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sstream>

// Finds programs on PATH and runs them through posix_spawnp, either to completion with standard
// output collected or in the background until killed. Both ways build a null-terminated argv from
// the caller's strings and point the streams they don't use at /dev/null. RunProgram drains the
// output before it reaps the child. BackgroundProgram holds the pid, and its destructor goes
// through Kill, which reaps the child too.
bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string d; std::getline(dirs, d, ':');) {
    if (::access((d + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::string RunProgram(std::vector<std::string> args, int& status) {
  status = -1;
  if (args.empty()) return {};
  int out[2];
  // Close-on-exec keeps both pipe ends out of the child except for the copy dup2 makes on standard
  // output, so the read loop sees end of file once that copy is closed.
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  // Draining comes before waitpid: a child that prints more than the pipe holds would block in its
  // write and not exit.
  for (ssize_t n; spawned == 0 && (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(out[0]);
  int wstatus = 0;
  while (spawned == 0 && ::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (spawned == 0 && WIFEXITED(wstatus)) status = WEXITSTATUS(wstatus);
  return text;
}

BackgroundProgram::BackgroundProgram(std::vector<std::string> args) {
  if (args.empty()) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
}

BackgroundProgram::~BackgroundProgram() {
  Kill(SIGKILL);
}

void BackgroundProgram::Kill(int signal) {
  if (pid_ <= 0) return;
  ::kill(pid_, signal);
  int wstatus = 0;
  while (::waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
  }
  // Makes a second Kill, or the destructor after one, return at once instead of signalling a pid
  // the system may have given away again.
  pid_ = -1;
}
