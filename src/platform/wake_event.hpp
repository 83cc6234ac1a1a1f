#pragma once

namespace platform {

// A descriptor that another thread can make readable to wake every poll() that includes it.
// Blocking reads of sockets and serial lines wait on their own descriptor plus this one, so
// that closing a connection never has to close a descriptor another thread is blocked on.
class WakeEvent {
 public:
  WakeEvent();
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  void Signal();  // stays signalled until Clear
  void Clear();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace platform
