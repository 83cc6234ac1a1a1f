// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Winsock 2 before windows.h, as Winsock wants it.
#include <winsock2.h>
#include <ws2tcpip.h>
// (a block of its own, so that the order stays)
#include <windows.h>

#include <cstdint>

#include "platform/handles.hpp"

// Helpers shared by the Windows files of the platform layer; nothing above it includes this.
namespace platform {

// WSAStartup once per process, on first use (a static's thread-safe initialisation). True when
// Winsock 2.2 is there.
bool EnsureWinsock();

// Waits with select() until the socket is readable (or writable, with write) or has an error,
// the time-out passes, or the wake socket (when not kNoSocket) becomes readable. A negative
// time-out waits without limit. Errors and hang-ups count as ready.
IoStatus WaitForSocket(NativeSocket socket, bool write, Micros timeout, NativeSocket wake,
                       int& error);

inline Micros MsToMicros(int ms) {
  return ms < 0 ? -1 : static_cast<Micros>(ms) * 1000;
}

// Milliseconds for a Win32 wait: a negative time-out is INFINITE, others rounded up.
inline DWORD WaitMillis(Micros timeout) {
  if (timeout < 0) return INFINITE;
  const Micros ms = (timeout + 999) / 1000;
  return ms >= static_cast<Micros>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
}

}  // namespace platform
