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

// The reconnect of a poll (PollEngine::Reconnect) as it goes on from cycle to cycle.
// The Register tab's cyclic poll loop (and any single list of details read in cycles); at most
// one worker thread exists. Every operation is called on the UI thread. Structures poll on
// their links instead (monitoring/poll_link.hpp).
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

  Clock clock_;
  Sleep sleep_;  // empty: the real clock, waited on waitCv_ so that Stop ends the wait at once
  std::mutex waitMutex_;
  std::condition_variable waitCv_;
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

// After each cycle of a poll: notices a lost link (takeLoss), closes it, logs the loss once and
// calls reopen at the back-off's times; logs the recovery. One per poll thread and link.
class LinkKeeper {
 public:
  void Reset() {
    lost_ = false;
    backoff_ = std::chrono::seconds(0);
  }
  bool Lost() const { return lost_; }
  // running: whether the poll still runs (no reopen once it stops).
  void AfterCycle(const PollEngine::Reconnect& reconnect, std::chrono::steady_clock::time_point now,
                  bool running, const PollEngine::Clock& clock);

 private:
  bool lost_ = false;
  std::chrono::steady_clock::time_point lostAt_{}, retryAt_{};
  std::chrono::seconds backoff_{0};
};

// One cycle over the details: each read with read, decoded and formatted, with the time of the
// request it came from (startsRequest, as PollEngine::SetStartsRequest). Stops early, with the
// results so far, once abandon returns true. linkLost: failed reads are marked notConnected.
std::vector<Modbus::PollingResult> RunPollCycle(
    const std::vector<Modbus::ModbusDetail>& details, const PollEngine::ReadOperation& read,
    const std::function<bool(const Modbus::ModbusDetail&)>& startsRequest,
    const std::function<bool()>& abandon, bool linkLost = false);
// The same into results, resized to the details read: the strings and vectors of the cycle
// before keep their storage, so a cycle allocates nothing once warm. texts: valueText and
// displayText are formatted (left empty for a consumer that shows none).
void RunPollCycle(std::vector<Modbus::PollingResult>& results,
                  const std::vector<Modbus::ModbusDetail>& details,
                  const PollEngine::ReadOperation& read,
                  const std::function<bool(const Modbus::ModbusDetail&)>& startsRequest,
                  const std::function<bool()>& abandon, bool linkLost, bool texts);
