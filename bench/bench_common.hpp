// SPDX-License-Identifier: GPL-3.0-or-later
// Set-up shared by the benchmarks: pinning a thread to a CPU, timing a round of requests, and
// the median of the rounds.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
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

}  // namespace bench
