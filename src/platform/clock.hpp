// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>

namespace platform {

// Milliseconds since 1970-01-01 UTC: the time base of every stored time stamp.
inline int64_t SystemMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Microseconds since 1970-01-01 UTC: the trace's time stamps, fine enough for the response
// times of a fast link.
inline int64_t SystemMicros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// A point in time for every time-out, on the monotonic clock so that clock changes never
// stretch or cut a wait.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;
  explicit Deadline(int timeoutMs) : end_(Clock::now() + std::chrono::milliseconds(timeoutMs)) {}

  // Milliseconds left, rounded up so that a poll never returns just before the deadline; 0 once
  // it has passed.
  int RemainingMs() const {
    const auto left = end_ - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
  }
  bool Expired() const { return Clock::now() >= end_; }

 private:
  Clock::time_point end_;
};

}  // namespace platform
