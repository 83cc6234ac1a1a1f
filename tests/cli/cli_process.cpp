// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/cli_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/child_process.hpp"

namespace {

// Starts the command line program as a child, gathers both of its output streams and reports how
// it ended. The constructor forks and keeps the read ends of two pipes; Pump moves what has
// arrived into the result, and WaitFor and Finish call it in a loop until their condition or a
// deadline is met. Both pipes have to be drained together, because a child blocks on a full one. A
// descriptor of -1 means that the stream has ended, and a pid of -1 that there is no child left to
// reap.
long long NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A settings folder that makes the program speak English, shared by every child of the run.
std::string ConfigHome() {
  // Made once, at the first call; the process id in the name keeps test programs that run in
  // parallel apart.
  static const std::string dir = [] {
    const auto path =
        std::filesystem::temp_directory_path() / ("tessivo-cli-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path / "tessivo");
    std::ofstream(path / "tessivo" / "settings.ini") << "language=dword:1\n";
    return path.string();
  }();
  return dir;
}

}  // namespace

CliProcess::CliProcess(std::vector<std::string> args, CliOptions options)
    : options_(std::move(options)) {
  const std::string config = options_.configHome.empty() ? ConfigHome() : options_.configHome;
  int out[2], err[2];
  // Close-on-exec keeps the original pipe ends out of the started program and of other children,
  // where a stray write end would hide the end of the output. The copies made by dup2 do not
  // inherit the flag and survive.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
  args.insert(args.begin(), TESSIVO_CLI_PATH);
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must not change before the exec.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  deadlineMs_ = NowMs() + options_.timeoutMs;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // The user's own structure file stays out of the tests: a folder that holds none.
    const std::string dataHome = options_.dataHome.empty() ? config + "/data" : options_.dataHome;
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    // Leaving with _exit skips the exit handlers and buffered output copied from the test program.
    if (!options_.cwd.empty() && ::chdir(options_.cwd.c_str()) != 0) ::_exit(126);
    const int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, STDIN_FILENO);
    // With a file as target nobody writes to the output pipe, so it ends at once and the captured
    // text stays empty.
    if (!options_.stdoutPath.empty()) {
      const int fd = ::open(options_.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, STDOUT_FILENO);
    } else {
      ::dup2(out[1], STDOUT_FILENO);
    }
    ::dup2(err[1], STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  outFd_ = out[0];
  errFd_ = err[0];
}

CliProcess::~CliProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (outFd_ >= 0) ::close(outFd_);
  if (errFd_ >= 0) ::close(errFd_);
}

void CliProcess::Pump(int timeoutMs) {
  // The poll call skips negative descriptors, so a stream that has ended can keep its place in the
  // array.
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  if (::poll(fds, 2, timeoutMs) <= 0) return;
  char buffer[4096];
  for (int i = 0; i < 2; ++i) {
    // A hang-up without data must be read as well: the read returns 0 and closes the stream, while
    // skipping it would make the loop spin.
    if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
    const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) {
      (i == 0 ? result_.out : result_.err).append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      ::close(fds[i].fd);
      (i == 0 ? outFd_ : errFd_) = -1;
    }
  }
}

bool CliProcess::WaitFor(const std::string& text, bool onErr, int timeoutMs) {
  const long long end = NowMs() + timeoutMs;
  for (;;) {
    // Text gathered by an earlier call counts too, and the last chunk is searched before the loop
    // gives up on closed streams.
    if ((onErr ? result_.err : result_.out).find(text) != std::string::npos) return true;
    const long long left = end - NowMs();
    if (left <= 0 || (outFd_ < 0 && errFd_ < 0)) return false;
    Pump(static_cast<int>(std::min<long long>(left, 100)));
  }
}

void CliProcess::Signal(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

CliResult CliProcess::Finish() {
  while (outFd_ >= 0 || errFd_ >= 0) {
    const long long left = deadlineMs_ - NowMs();
    if (left <= 0) {
      ::kill(pid_, SIGKILL);
      break;
    }
    Pump(static_cast<int>(std::min<long long>(left, 100)));
  }
  if (pid_ > 0) {
    // Output closed; the exit follows at once, but wait with the same deadline.
    int wstatus = 0;
    // A child can close its output and keep running, so the wait does not block and kills it once
    // the deadline has passed.
    while (::waitpid(pid_, &wstatus, WNOHANG) == 0) {
      if (NowMs() > deadlineMs_) ::kill(pid_, SIGKILL);
      ::usleep(10'000);
    }
    result_.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    pid_ = -1;
  }
  return result_;
}

CliResult RunCli(std::vector<std::string> args, CliOptions options) {
  CliProcess process(std::move(args), std::move(options));
  return process.Finish();
}

std::string RunPython(const std::string& script, const std::vector<std::string>& args,
                      int& status) {
  std::vector<std::string> all = {"python3", "-c", script};
  // Python passes the words after the script on as sys.argv[1] and up.
  all.insert(all.end(), args.begin(), args.end());
  return RunProgram(all, status);
}
