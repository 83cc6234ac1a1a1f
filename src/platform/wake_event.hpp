// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace platform {

// Something another thread can signal to wake every wait that includes it. Blocking reads of
// sockets and serial lines wait on their own handle plus this one, so that closing a connection
// never has to close a handle another thread is blocked on.
// POSIX: an eventfd that poll() watches. Windows: a UDP socket on loopback that sends itself a
// datagram (select() waits on sockets only) and a manual-reset event for the serial line's
// overlapped reads.
class WakeEvent {
 public:
  WakeEvent();
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  void Signal();  // stays signalled until Clear
  void Clear();
  // Waits up to timeoutMs for a Signal; true when signalled. For a thread that only sleeps
  // between turns and must wake at once when told to stop.
  bool Wait(int timeoutMs) const;
#ifdef _WIN32
  unsigned long long socket() const {
    return socket_;
  }
  void* event() const {
    return event_;
  }
#else
  int fd() const {
    return fd_;
  }
#endif

 private:
#ifdef _WIN32
  unsigned long long socket_ = ~0ULL;
  void* event_ = nullptr;
#else
  int fd_ = -1;
#endif
};

}  // namespace platform
