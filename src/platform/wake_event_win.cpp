// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/wake_event.hpp"

#include "platform/io_win.hpp"

namespace platform {

// A UDP socket bound to a loopback port and connected to itself: Signal sends it a datagram,
// which keeps it readable until Clear reads every queued one. The event is for the serial line,
// whose overlapped reads wait with WaitForMultipleObjects.
WakeEvent::WakeEvent() {
  event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!EnsureWinsock()) return;
  SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof address;
  u_long nonBlocking = 1;
  if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &len) != 0 ||
      ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
    ::closesocket(s);
    return;
  }
  socket_ = s;
}

WakeEvent::~WakeEvent() {
  if (socket_ != ~0ULL) ::closesocket(static_cast<SOCKET>(socket_));
  if (event_) CloseHandle(event_);
}

void WakeEvent::Signal() {
  if (event_) SetEvent(event_);
  const char one = 1;
  if (socket_ != ~0ULL) ::send(static_cast<SOCKET>(socket_), &one, 1, 0);
}

void WakeEvent::Clear() {
  if (event_) ResetEvent(event_);
  if (socket_ == ~0ULL) return;
  char sink[16];
  while (::recv(static_cast<SOCKET>(socket_), sink, sizeof sink, 0) > 0) {
  }
}

bool WakeEvent::Wait(int timeoutMs) const {
  if (!event_) return false;
  return WaitForSingleObject(event_, static_cast<DWORD>(timeoutMs < 0 ? 0 : timeoutMs)) ==
         WAIT_OBJECT_0;
}

}  // namespace platform
