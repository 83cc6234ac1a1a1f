// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "model/modbus_structure.hpp"
#include "model/value_decoding.hpp"

namespace Modbus {

// The outcome of reading one detail in one poll cycle.
struct PollingResult {
  int32_t detailId = 0;
  std::string detailName;
  DecodedValue value = false;       // bool false when nothing was decoded
  std::string displayText;          // formatValue of value; empty when nothing was decoded
  std::string valueText;            // displayText without the unit, for a cell of its own
  bool ok = false;                  // what the read operation returned
  std::string error;                // "Read error" / "Lesefehler" when nothing was decoded
  bool notConnected = false;        // failed while the poll's link was lost and not yet back
  std::vector<uint16_t> registers;  // as the read returned them (one 0/1 for a bit read)
  // When the read started, milliseconds since 1970-01-01 UTC: the one time of this reading in
  // the recording, the alarms, the trend, the Live Values table and the MQTT data.
  int64_t timestampMs = 0;
};

}  // namespace Modbus

// The one cyclic poll loop of the program, shared by the structure poll and the Register tab's
// cyclic poll; at most one worker thread exists. Every operation is called on the UI thread.
class PollEngine {
 public:
  using ReadOperation =
      std::function<bool(const Modbus::ModbusDetail& detail, std::vector<uint16_t>& registers)>;
  using ResultSink = std::function<void(const std::vector<Modbus::PollingResult>& results)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Sleep = std::function<void(std::chrono::milliseconds)>;

  // How the loop gets a lost link back. Each cycle asks takeLoss for a link lost during it (an
  // error number, -1 for none); on a loss it calls close, logs the loss once and then calls
  // reopen at the back-off's times, 1 s doubling up to maxBackoff, on the poll thread. Until
  // reopen succeeds the cycles still run, so each reading of a due cycle fails on the closed
  // link. Empty functions: no reconnect.
  struct Reconnect {
    std::function<int()> takeLoss;
    std::function<void()> close;
    std::function<bool()> reopen;
    std::function<void(const std::string&)> log;  // one line per change, without line end
    std::chrono::seconds firstBackoff{1};
    std::chrono::seconds maxBackoff{30};
  };

  // Tests pass their own clock and sleep to drive the period exactly; empty ones mean the real
  // steady clock and std::this_thread::sleep_for.
  explicit PollEngine(Clock clock = {}, Sleep sleep = {});
  ~PollEngine();  // stops the loop
  PollEngine(const PollEngine&) = delete;
  PollEngine& operator=(const PollEngine&) = delete;

  // Each takes effect from the next cycle of a running loop.
  void SetDetails(std::vector<Modbus::ModbusDetail> details);
  void SetReader(ReadOperation read);
  void SetResultSink(ResultSink sink);
  void SetReconnect(Reconnect reconnect);
  // Whether reading a detail sends a request of its own; a detail answered from an earlier
  // detail's request gets that request's time. Empty: every detail its own time.
  void SetStartsRequest(std::function<bool(const Modbus::ModbusDetail&)> startsRequest);

  // Starts the worker with the interval; while running, changes nothing and returns true. False
  // when the worker thread could not be created (the engine then stays stopped). With cycles
  // above 0 the loop ends by itself after exactly that many cycles.
  bool Start(uint32_t intervalMs, uint64_t cycles = 0);
  // Clears running and waits for the worker to end; a cycle's reads run to completion first.
  void Stop();
  // Stop for a poll whose reads may hang on a silent device: clears running, marks the cycle in
  // progress as dropped (its remaining reads are skipped and its results never reach the sink),
  // calls wake to end the read in flight (for the polling connection: its Disconnect), then
  // waits for the worker like Stop. wake runs on the caller's thread, even when no worker exists.
  void StopDiscardingCycle(const std::function<void()>& wake);
  bool IsRunning() const { return running_.load(); }

 private:
  void Loop();
  void WaitUntil(std::chrono::steady_clock::time_point deadline);
  // After a cycle: notices a lost link and, when due, tries to get it back.
  void KeepLink(const Reconnect& reconnect);

  Clock clock_;
  Sleep sleep_;  // empty: the real clock, waited on waitCv_ so that Stop ends the wait at once
  std::mutex waitMutex_;
  std::condition_variable waitCv_;
  bool linkLost_ = false;  // poll thread only, like the two below
  std::chrono::steady_clock::time_point lostAt_{}, retryAt_{};
  std::chrono::seconds backoff_{0};
  Reconnect reconnect_;
  std::function<bool(const Modbus::ModbusDetail&)> startsRequest_;
  std::thread worker_;
  std::atomic<bool> running_{false};
  std::atomic<bool> discardCycle_{false};  // set by StopDiscardingCycle, cleared by Start
  uint32_t intervalMs_ = 0;
  uint64_t cycleLimit_ = 0;
  mutable std::mutex mutex_;
  std::vector<Modbus::ModbusDetail> details_;
  ReadOperation read_;
  ResultSink sink_;
};
