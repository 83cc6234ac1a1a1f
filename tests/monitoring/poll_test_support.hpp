// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#ifndef _WIN32
#include <pthread.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "monitoring/poll_engine.hpp"
#include "support/wait.hpp"

// A clock for the poll loop that moves only when the loop sleeps (by the whole step asked for)
// or a test moves it. Each step also sleeps realSleep for real (or yields), so that the loop
// neither hogs a CPU nor races through thousands of cycles while a test looks on.
struct FakeTime {
  std::atomic<int64_t> nowMs{0};
  std::atomic<int> sleeps{0};
  std::chrono::microseconds realSleep{0};

  PollEngine::Clock Clock() {
    return [this] {
      return std::chrono::steady_clock::time_point(std::chrono::milliseconds(nowMs.load()));
    };
  }
  PollEngine::Sleep Sleep() {
    return [this](std::chrono::milliseconds d) {
      ++sleeps;
      nowMs += d.count();
      if (realSleep.count() > 0) {
        std::this_thread::sleep_for(realSleep);
      } else {
        std::this_thread::yield();
      }
    };
  }
};

// Holds the poll thread at one point (a read, a sleep) until the test lets it go on.
class Gate {
 public:
  // On the poll thread: counts the arrival, tells the test, and waits until released.
  void Arrive() {
    std::unique_lock lock(mutex_);
    ++arrivals_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_; });
  }
  // On the test thread, bounded in real time.
  bool WaitArrived() {
    return WaitUntil(
        mutex_, cv_, [&] { return arrivals_ > 0; }, std::chrono::seconds(10));
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }
  int arrivals() {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int arrivals_ = 0;
  bool released_ = false;
};

#ifndef _WIN32
// While it lives, creating a thread fails for real: the default stack size is one that no
// address space can hold. ok() says whether it could be set up.
class ThreadCreationFails {
 public:
  ThreadCreationFails() {
    if (pthread_getattr_default_np(&saved_) != 0) return;
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    ok_ = pthread_attr_setstacksize(&huge, size_t{1} << 50) == 0 &&
          pthread_setattr_default_np(&huge) == 0;
    pthread_attr_destroy(&huge);
  }
  ~ThreadCreationFails() {
    pthread_setattr_default_np(&saved_);
    pthread_attr_destroy(&saved_);
  }
  ThreadCreationFails(const ThreadCreationFails&) = delete;
  ThreadCreationFails& operator=(const ThreadCreationFails&) = delete;
  bool ok() const { return ok_; }

 private:
  pthread_attr_t saved_{};
  bool ok_ = false;
};
#endif
