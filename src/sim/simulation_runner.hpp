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

  // Run on the thread besides the generators (a script's timers): runs what is due and gives
  // the clock time it wants to run next, or -1 for none. Empty for none.
  void SetTimerHook(std::function<int64_t()> runTimers);
  // The thread looks again at when to run the hook next.
  void Wake();

  // Starts the thread (a running one keeps running with the new tick); while there are no
  // generators it only runs the timer hook.
  void Start(int tickMs = kDefaultTickMs);
  void Stop();
  bool Running() const;

  static int64_t SteadyMillis();
  static constexpr int kDefaultTickMs = 100;
  static constexpr int kMinTickMs = 10;
  static constexpr int kMaxTickMs = 1000;

 private:
  void Run();

  BankOf bankOf_;
  Clock clock_;
  mutable std::mutex mutex_;  // guards what follows; never held during a bank write
  std::condition_variable wake_;
  std::vector<Generator> generators_;
  int64_t startMs_ = 0;
  int tickMs_ = kDefaultTickMs;
  bool stop_ = false;
  bool woken_ = false;
  std::function<int64_t()> timerHook_;
  std::thread thread_;
};

}  // namespace sim
