// SPDX-License-Identifier: GPL-3.0-or-later
// The request worker: jobs in order on one thread, Stop drops what has not started and waits
// for what runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "support/wait.hpp"
#include "ui/request_worker.hpp"

namespace {

TEST(RequestWorker, RunsJobsInOrderOnOneThreadAndStopDropsTheQueuedOnes) {
  RequestWorker worker;
  std::mutex mutex;
  std::vector<int> ran;
  std::vector<std::thread::id> threads;
  std::atomic<bool> release{false};
  std::atomic<bool> firstStarted{false};
  ASSERT_TRUE(worker.Submit([&] {
    firstStarted = true;
    // Bounded: the test releases it, or it gives up after 5 s.
    WaitUntil([&] { return release.load(); }, std::chrono::seconds(5),
              std::chrono::milliseconds(10));
    std::lock_guard lock(mutex);
    ran.push_back(0);
    threads.push_back(std::this_thread::get_id());
  }));
  for (int i = 1; i <= 3; ++i) {
    worker.Submit([&, i] {
      std::lock_guard lock(mutex);
      ran.push_back(i);
      threads.push_back(std::this_thread::get_id());
    });
  }
  WaitUntil([&] { return firstStarted.load(); }, std::chrono::seconds(5),
            std::chrono::milliseconds(10));
  ASSERT_TRUE(firstStarted);
  release = true;
  WaitUntil(
      [&] {
        std::lock_guard lock(mutex);
        return ran.size() == 4;
      },
      std::chrono::seconds(5), std::chrono::milliseconds(10));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
    ASSERT_EQ(threads.size(), 4u);
    for (const auto& id : threads) {
      EXPECT_EQ(id, threads[0]);
      EXPECT_NE(id, std::this_thread::get_id());
    }
  }

  // A job that runs when Stop is called finishes; the ones behind it never start.
  release = false;
  firstStarted = false;
  std::atomic<int> late{0};
  worker.Submit([&] {
    firstStarted = true;
    WaitUntil([&] { return release.load(); }, std::chrono::milliseconds(200),
              std::chrono::milliseconds(10));
  });
  worker.Submit([&] { ++late; });
  WaitUntil([&] { return firstStarted.load(); }, std::chrono::seconds(5),
            std::chrono::milliseconds(10));
  worker.Stop();
  EXPECT_EQ(late.load(), 0);
  EXPECT_FALSE(worker.Submit([&] { ++late; }));
  EXPECT_EQ(late.load(), 0);
}

}  // namespace
