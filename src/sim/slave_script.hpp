// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/slave_hooks.hpp"

class RegisterBank;

// A Lua 5.4 script that makes a simulated slave behave like a device: it reacts to a master's
// writes and reads (on the serving thread, before the answer goes out) and runs timers (on the
// simulator's timer thread), all under one lock, the hooks' own, so no master sees half of what
// a call changed. The script runs sandboxed (no io, no os but its clocks, no loading of files or
// modules) and bounded: a call running longer than the time limit is stopped with a log line
// naming the script and line, and the slave keeps serving.
//
// The script's API: on_write(unit, table, address, count, fn) and on_read(...) (unit nil for
// every unit; fn(unit, table, address, count) gets the run the request touched), every(ms, fn)
// and after(ms, fn) (each gives an id for cancel(id)), get(unit, table, address) and
// set(unit, table, address, value) on "coils", "discrete", "input" and "holding", typed helpers
// get_float32(unit, address, order [, table]) and set_float32(unit, address, value, order
// [, table]) for int16, uint16, int32, uint32, int64, uint64, float32 and float64 (orders
// "ABCD", "DCBA", "BADC", "CDAB"; holding registers unless a table is named), log(text) and
// now_ms().
namespace sim {

class SlaveScript {
 public:
  using BankOf = std::function<RegisterBank&(uint8_t unitId)>;
  using Clock = std::function<int64_t()>;  // milliseconds, monotonic
  using LogSink = std::function<void(const std::string&)>;

  SlaveScript(BankOf bankOf, LogSink log, Clock clock);
  ~SlaveScript();
  SlaveScript(const SlaveScript&) = delete;
  SlaveScript& operator=(const SlaveScript&) = delete;

  // Reads and runs the file in a fresh state, which replaces the running one only when the
  // file runs; false with "file:line: what" in error (the old script keeps running then).
  bool Load(const std::filesystem::path& path, std::string& error);
  bool LoadText(std::string_view text, const std::string& name, std::string& error);
  void Unload();
  bool Loaded() const;
  const std::string& Name() const { return name_; }

  // The last error a call of the script ran into ("file:line: what"), empty while none did
  // since the last load; any thread.
  std::string LastError() const;

  // For the connection to call around each request; the same object for the script's life.
  std::shared_ptr<SlaveHooks> Hooks() const { return hooks_; }

  // Runs the timers due now; the clock time of the next one, or -1 when none is set.
  int64_t RunTimers();
  // Called (with the script lock held) when a call set a timer, so the timer thread can look
  // again at its next wake-up.
  std::function<void()> timersChanged;

  // Longest a call may run.
  int timeLimitMs = 10;
  // Memory the script's state may take.
  size_t memoryLimit = 64u << 20;

  struct State;  // the Lua state and what the script registered

  // For the functions the script calls (with the script lock held).
  RegisterBank& bankOfForScript(uint8_t unit);
  int64_t NowForScript() const;  // ms since the script was loaded
  void LogForScript(const std::string& text);

 private:
  bool Call(State& s, int args, std::string& error);  // the function and args on the stack
  void CallAndReport(State& s, int args);             // errors go to the log
  void Dispatch(bool write, uint8_t unit, const RequestSpan& span);

  BankOf bankOf_;
  LogSink log_;
  Clock clock_;
  std::string name_;
  std::shared_ptr<SlaveHooks> hooks_;
  std::unique_ptr<State> state_;  // guarded by hooks_->lock
  mutable std::mutex errorMutex_;
  std::string lastError_;
  // The last error line written, and the same errors left out since (under hooks_->lock).
  std::chrono::steady_clock::time_point lastReport_{};
  int suppressed_ = 0;
};

}  // namespace sim
