// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/wake_event.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace platform {

WakeEvent::WakeEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeEvent::~WakeEvent() {
  if (fd_ >= 0) close(fd_);
}

void WakeEvent::Signal() {
  const uint64_t one = 1;
  // A full counter (never reached) or EINTR leaves it readable anyway.
  [[maybe_unused]] ssize_t r = write(fd_, &one, sizeof one);
}

void WakeEvent::Clear() {
  uint64_t value = 0;
  [[maybe_unused]] ssize_t r = read(fd_, &value, sizeof value);
}

bool WakeEvent::Wait(int timeoutMs) const {
  pollfd wake{fd_, POLLIN, 0};
  return ::poll(&wake, 1, timeoutMs) > 0;
}

}  // namespace platform
