// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// The waits of the tests for what another thread or process brings about. Each has a deadline,
// so that a fault fails the test instead of hanging it; a test then checks what it waited for.

// Checks condition, then again every step, until it holds (true) or a check after the deadline
// found it false (false).
template <class Condition>
bool WaitUntil(Condition&& condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
  }
}

// For state another thread changes under m and signals through cv: waits until pred holds,
// checked under the lock.
template <class Predicate>
bool WaitUntil(std::mutex& m, std::condition_variable& cv, Predicate&& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  std::unique_lock lock(m);
  return cv.wait_for(lock, timeout, pred);
}
