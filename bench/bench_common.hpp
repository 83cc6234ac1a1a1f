// SPDX-License-Identifier: GPL-3.0-or-later
// Set-up shared by the benchmarks: pinning a thread to a CPU, timing a round of requests, the
// median of the rounds, and a process's CPU time.
#pragma once

#include <pthread.h>
#include <sched.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace bench {

// Pins the calling thread to `cpu`; a negative cpu leaves it free.
inline void PinTo(int cpu) {
  if (cpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// Requests per second of `count` calls of `request`; a failed request ends the run.
inline double RateOnce(int count, const std::function<bool()>& request) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    if (!request()) {
      std::fprintf(stderr, "request %d failed\n", i);
      std::exit(1);
    }
  }
  const std::chrono::duration<double> s = std::chrono::steady_clock::now() - t0;
  return count / s.count();
}

// The median of `v`, 0 for none.
inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The time the threads of process `pid` have spent on a CPU, in seconds: the sum of each
// thread's schedstat (nanoseconds; utime and stime count whole clock ticks, too coarse for a
// process that runs a few milliseconds a second).
inline double CpuSecondsOf(pid_t pid) {
  double ns = 0;
  std::error_code ec;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream in(task.path() / "schedstat");
    double onCpu = 0;
    if (in >> onCpu) ns += onCpu;
  }
  return ns / 1e9;
}

}  // namespace bench
