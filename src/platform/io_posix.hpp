// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cerrno>
#include <cstdint>

#include "platform/handles.hpp"

// Helpers shared by the POSIX files of the platform layer; nothing above it includes this.
namespace platform {

// Error numbers for outcomes where Linux reports none, so that texts are deterministic:
// a peer that closed gives 0, a time-out EAGAIN, a wait ended by the wake event ECANCELED.
constexpr int kErrPeerClosed = kErrorPeerClosed;
constexpr int kErrTimeout = kErrorTimeout;
constexpr int kErrCancelled = kErrorCancelled;
static_assert(kErrTimeout == EAGAIN && kErrCancelled == ECANCELED);

// Waits until fd has the requested events (POLLIN or POLLOUT), the time-out passes, or wakeFd
// (when >= 0) becomes readable; a negative time-out waits without limit. EINTR restarts the
// wait with the remaining time. Errors and hang-ups count as ready.
IoStatus WaitFor(int fd, short events, Micros timeout, int wakeFd, int& error);

inline Micros MsToMicros(int ms) {
  return ms < 0 ? -1 : static_cast<Micros>(ms) * 1000;
}

void CloseFd(int& fd);

}  // namespace platform
