// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/simulation_runner.hpp"

#include "engine/register_bank.hpp"

namespace sim {

// Keeps simulated registers moving: at each tick the current generators are evaluated for the time
// since their start and written to the banks that bankOf_ returns. Run is the thread's loop and
// calls Step for one round, which can also be called directly with a chosen time. The list, start
// time, tick and stop flag are shared between the caller and the thread under mutex_.
SimulationRunner::SimulationRunner(BankOf bankOf, Clock clock)
    : bankOf_(std::move(bankOf)), clock_(std::move(clock)) {}

SimulationRunner::~SimulationRunner() {
  Stop();
}

int64_t SimulationRunner::SteadyMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SimulationRunner::SetGenerators(std::vector<Generator> generators) {
  std::lock_guard lock(mutex_);
  generators_ = std::move(generators);
  // Elapsed time counts from here: with the clock at 5000 now, a tick at 5250 asks for the values
  // at 250 ms.
  startMs_ = clock_();
}

std::vector<Generator> SimulationRunner::Generators() const {
  std::lock_guard lock(mutex_);
  return generators_;
}

void SimulationRunner::Step(int64_t elapsedMs) {
  // Works on a copy, so another thread can replace the list while the loop runs.
  std::vector<Generator> generators = Generators();
  std::vector<uint16_t> one;
  std::vector<uint16_t> words;
  for (const Generator& g : generators) {
    const double value = GeneratorValue(g, elapsedMs);
    RegisterBank& bank = bankOf_(g.unitId);
    // A count of 0 still writes one value.
    const size_t count = std::max<size_t>(1, g.count);
    if (g.table == Table::COILS || g.table == Table::DISCRETE_INPUTS) {
      // Integer types arrive already rounded and clamped, so with UINT16 a value of 0.4 or -3
      // clears the bits and 0.5 sets them.
      const std::vector<bool> bits(count, value != 0);
      g.table == Table::COILS ? bank.SetCoils(g.address, bits)
                              : bank.SetDiscreteInputs(g.address, bits);
      continue;
    }
    // A type without a register form leaves its range in the bank as it was.
    if (!GeneratorRegisters(g, value, one)) continue;
    words.clear();
    for (size_t i = 0; i < count; ++i) words.insert(words.end(), one.begin(), one.end());
    g.table == Table::INPUT_REGISTERS ? bank.SetInputRegisters(g.address, words)
                                      : bank.SetHoldingRegisters(g.address, words);
  }
}

void SimulationRunner::Start(int tickMs) {
  std::lock_guard lock(mutex_);
  // At least 1, because Run divides by the tick.
  tickMs_ = std::max(1, tickMs);
  if (thread_.joinable()) return;
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
}

void SimulationRunner::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  // Joined without the lock: Run must take mutex_ again to see stop_ and leave, so holding it here
  // would deadlock.
  if (thread_.joinable()) thread_.join();
}

bool SimulationRunner::Running() const {
  std::lock_guard lock(mutex_);
  return thread_.joinable() && !stop_;
}

void SimulationRunner::Run() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    const int64_t elapsed = clock_() - startMs_;
    const bool any = !generators_.empty();
    lock.unlock();
    if (any) Step(elapsed);
    lock.lock();
    // The next tick at a whole multiple of the tick since the start, so ticks do not drift.
    const int64_t next = (elapsed / tickMs_ + 1) * tickMs_;
    // With a tick of 100, a step begun at 250 aims for 300; if it ends at 270 the wait is 30 ms.
    // If it ends at 330 the wait is the minimum of 1 ms, and the tick that was missed is not made
    // up.
    const int64_t waitMs = std::max<int64_t>(1, next - (clock_() - startMs_));
    // The predicate makes Stop end the wait at once and keeps a spurious wake-up from causing an
    // early tick.
    wake_.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return stop_; });
  }
}

}  // namespace sim
