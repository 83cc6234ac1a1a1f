// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/stop_signals.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "text/language.hpp"

// Turns stop signals into something a thread can wait for. The constructor blocks the signals and
// opens two descriptors, one for signals and one for Wake, and Wait polls both until its deadline.
// Because the signals are blocked, one that arrives between two Waits stays pending for the next.
std::string StopRequestName() {
  return Tr("SIGINT or SIGTERM", "SIGINT oder SIGTERM");
}

StopSignals::StopSignals(bool reloadAndStats) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  if (reloadAndStats) {
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGUSR1);
  }
  // Threads started later inherit the mask; the signals then wait for the signalfd only.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signalFd_ = signalfd(-1, &set, SFD_CLOEXEC);
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

StopSignals::~StopSignals() {
  if (signalFd_ >= 0) close(signalFd_);
  if (wakeFd_ >= 0) close(wakeFd_);
}

// Adds 1 to the eventfd's counter. The read in Wait takes the whole count, so several wakes before
// it end only one Wait.
void StopSignals::Wake() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
}

StopSignals::Reason StopSignals::Wait(std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const bool forever = timeout.count() < 0;
  const auto end = Clock::now() + (forever ? std::chrono::milliseconds(0) : timeout);
  for (;;) {
    int waitMs = -1;
    if (!forever) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
      // Two hours take a slice of 3600000 ms and then the rest; an expired slice makes poll return
      // 0 and the loop goes round.
      if (left <= 0) return Reason::Deadline;
      // poll takes an int; long runs wait in slices.
      waitMs = left > 3'600'000 ? 3'600'000 : static_cast<int>(left);
    }
    pollfd fds[2] = {{signalFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const int n = poll(fds, 2, waitMs);
    if (n < 0 && errno != EINTR) return Reason::Signal;  // cannot wait: stop rather than hang
    if (n <= 0) continue;
    // Looked at before the wake, which stays readable for the next Wait if both came together.
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info{};
      [[maybe_unused]] const ssize_t r = read(signalFd_, &info, sizeof info);
      if (info.ssi_signo == SIGHUP) return Reason::Reload;
      if (info.ssi_signo == SIGUSR1) return Reason::Stats;
      return Reason::Signal;
    }
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t r = read(wakeFd_, &count, sizeof count);
      return Reason::Woken;
    }
  }
}
