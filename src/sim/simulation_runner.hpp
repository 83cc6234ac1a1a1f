// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/value_generator.hpp"

class RegisterBank;

namespace sim {

// Drives the generators: one timer thread that writes every generator's value into its unit's
// bank each tick. A generator's whole range goes in with one bank call, under the bank's lock,
// so no master ever reads half of a 32-bit value.
class SimulationRunner {
 public:
  using BankOf = std::function<RegisterBank&(uint8_t unitId)>;
  // Milliseconds on a monotonic clock; tests pass their own.
  using Clock = std::function<int64_t()>;

  explicit SimulationRunner(BankOf bankOf, Clock clock = SteadyMillis);
  ~SimulationRunner();  // stops the thread
  SimulationRunner(const SimulationRunner&) = delete;
  SimulationRunner& operator=(const SimulationRunner&) = delete;

  // Replaces the generators; their time starts again at 0.
  void SetGenerators(std::vector<Generator> generators);
  std::vector<Generator> Generators() const;

  // Writes every generator's value at the moment into its bank (the thread's one tick).
  void Step(int64_t elapsedMs);

  // Starts the thread (a running one keeps running with the new tick); it does nothing while
  // there are no generators.
  void Start(int tickMs = 100);
  void Stop();
  bool Running() const;

  static int64_t SteadyMillis();

 private:
  void Run();

  BankOf bankOf_;
  Clock clock_;
  mutable std::mutex mutex_;  // guards what follows; never held during a bank write
  std::condition_variable wake_;
  std::vector<Generator> generators_;
  int64_t startMs_ = 0;
  int tickMs_ = 100;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace sim
