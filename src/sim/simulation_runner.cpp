// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/simulation_runner.hpp"

#include "engine/register_bank.hpp"

namespace sim {

// Runs a background loop that turns elapsed time into generator values, writes them into the
// register banks and calls a timer hook in between. One mutex covers the shared settings; Run
// unlocks it before bank writes and the hook. SetTimerHook, Wake and Stop raise a flag under the
// mutex and then notify, which cuts the loop's wait short.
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
  startMs_ = clock_();
}

std::vector<Generator> SimulationRunner::Generators() const {
  std::lock_guard lock(mutex_);
  return generators_;
}

void SimulationRunner::Step(int64_t elapsedMs) {
  std::vector<Generator> generators = Generators();
  std::vector<uint16_t> one;
  std::vector<uint16_t> words;
  for (const Generator& g : generators) {
    const double value = GeneratorValue(g, elapsedMs);
    RegisterBank& bank = bankOf_(g.unitId);
    const size_t count = std::max<size_t>(1, g.count);
    if (g.table == Table::COILS || g.table == Table::DISCRETE_INPUTS) {
      const std::vector<bool> bits(count, value != 0);
      g.table == Table::COILS ? bank.SetCoils(g.address, bits)
                              : bank.SetDiscreteInputs(g.address, bits);
      continue;
    }
    if (!GeneratorRegisters(g, value, one)) continue;
    words.clear();
    // count repeats the whole encoded value, so a two-register value with count 3 gives six words.
    for (size_t i = 0; i < count; ++i) words.insert(words.end(), one.begin(), one.end());
    g.table == Table::INPUT_REGISTERS ? bank.SetInputRegisters(g.address, words)
                                      : bank.SetHoldingRegisters(g.address, words);
  }
}

void SimulationRunner::Start(int tickMs) {
  std::lock_guard lock(mutex_);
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
  // Joined without the mutex, because Run must take it again to see stop_ and leave its loop.
  if (thread_.joinable()) thread_.join();
}

void SimulationRunner::SetTimerHook(std::function<int64_t()> runTimers) {
  {
    std::lock_guard lock(mutex_);
    timerHook_ = std::move(runTimers);
    woken_ = true;
  }
  wake_.notify_all();
}

void SimulationRunner::Wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  wake_.notify_all();
}

bool SimulationRunner::Running() const {
  std::lock_guard lock(mutex_);
  return thread_.joinable() && !stop_;
}

void SimulationRunner::Run() {
  std::unique_lock lock(mutex_);
  int64_t lastTick = -1;
  while (!stop_) {
    const int64_t elapsed = clock_() - startMs_;
    const bool any = !generators_.empty();
    const std::function<int64_t()> hook = timerHook_;
    // Cleared before unlocking, so a Wake that arrives during Step or the hook still ends the wait
    // below at once.
    woken_ = false;
    const int64_t tick = elapsed / tickMs_;
    // Step locks the same non-recursive mutex through Generators(), so holding it here would
    // deadlock.
    lock.unlock();
    // A wake-up for the timers between two ticks does not step the generators again.
    if (any && tick != lastTick) Step(elapsed);
    lastTick = tick;
    const int64_t nextTimer = hook ? hook() : -1;
    lock.lock();
    // The next tick at a whole multiple of the tick since the start, so ticks do not drift.
    const int64_t now = clock_();
    // With a 100 ms tick and 250 ms elapsed, tick is 2 and the next is due at 300; if the work
    // ends at 270, the wait is 30 ms. Work that runs past 300 gives a negative wait, raised to 1
    // below, and ticks missed entirely are not made up.
    int64_t waitMs = any ? (tick + 1) * tickMs_ - (now - startMs_) : 1000;
    if (nextTimer >= 0) waitMs = std::min(waitMs, nextTimer - now);
    waitMs = std::max<int64_t>(1, waitMs);
    wake_.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return stop_ || woken_; });
  }
}

}  // namespace sim
