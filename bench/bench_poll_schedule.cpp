// SPDX-License-Identifier: GPL-3.0-or-later
// The poll loop's schedule, measured against a reference loop in the same run.
//
//   bench_poll_schedule [CYCLES] [INTERVAL_MS]   (3000 cycles of 100 ms by default: 5 minutes)
//
// The poll engine with an empty cycle, and a reference thread sleeping to absolute deadlines
// with std::this_thread::sleep_until, run side by side (the reference half an interval after
// the engine, so that they never wake together) and so under the same load: mean period
// against the interval and the p99 lateness of a cycle start against its grid time.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "monitoring/poll_engine.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Lateness against the grid from origin (the loop's first deadline); a start before its grid time
// counts as on time.
void Report(const char* name, const std::vector<Clock::time_point>& starts,
            Clock::time_point origin, std::chrono::milliseconds interval) {
  const double meanMs =
      std::chrono::duration<double, std::milli>(starts.back() - starts.front()).count() /
      static_cast<double>(starts.size() - 1);
  std::vector<double> late;
  for (size_t i = 0; i < starts.size(); ++i) {
    const auto grid = origin + interval * static_cast<long long>(i);
    late.push_back(
        std::max(0.0, std::chrono::duration<double, std::milli>(starts[i] - grid).count()));
  }
  std::sort(late.begin(), late.end());
  std::printf("%-10s mean period %.3f ms (interval %lld), p99 lateness %.3f ms\n", name, meanMs,
              static_cast<long long>(interval.count()), late[late.size() * 99 / 100]);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t cycles = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 3000;
  const auto interval = std::chrono::milliseconds(argc > 2 ? std::atoi(argv[2]) : 100);
  if (cycles < 2 || interval.count() <= 0) return 2;

  std::vector<Clock::time_point> engineStarts;
  std::mutex m;
  std::condition_variable cv;
  PollEngine engine;
  Modbus::ModbusDetail detail;
  engine.SetDetails({detail});
  engine.SetReader([&](const Modbus::ModbusDetail&, std::vector<uint16_t>& regs) {
    {
      std::lock_guard lock(m);
      if (engineStarts.size() < cycles) engineStarts.push_back(Clock::now());
    }
    cv.notify_all();
    regs = {0};
    return true;
  });
  std::vector<Clock::time_point> referenceStarts;
  const auto first = Clock::now();
  engine.Start(static_cast<uint32_t>(interval.count()), cycles);
  std::thread reference([&] {
    auto deadline = first + interval / 2;
    for (size_t i = 0; i < cycles; ++i) {
      std::this_thread::sleep_until(deadline);
      referenceStarts.push_back(Clock::now());
      deadline += interval;
    }
  });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return engineStarts.size() >= cycles; });
  }
  engine.Stop();
  reference.join();
  Report("engine", engineStarts, first, interval);
  Report("reference", referenceStarts, first + interval / 2, interval);
  return 0;
}
