// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitoring/poll_engine.hpp"

#include <algorithm>
#include <system_error>

#include "model/value_text.hpp"
#include "platform/clock.hpp"
#include "text/language.hpp"

#include "text/error_text.hpp"

// Runs a poll loop on a worker thread. Each cycle copies the details and callbacks under mutex_,
// reads through RunPollCycle, passes the results to the sink, lets LinkKeeper handle a lost link
// and waits for the next deadline. What a setter changes therefore counts from the next copy on,
// not in the middle of a cycle. Start and Stop steer the loop through running_.
PollEngine::PollEngine(Clock clock, Sleep sleep)
    : clock_(std::move(clock)), sleep_(std::move(sleep)) {
  if (!clock_ && !sleep_) return;  // the real time, waited on waitCv_
  // With one of the two given, the other gets its real counterpart, so WaitUntil can choose its
  // way of waiting by sleep_ alone.
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
  if (!sleep_) sleep_ = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

PollEngine::~PollEngine() {
  Stop();
}

void PollEngine::SetDetails(std::vector<Modbus::ModbusDetail> details) {
  std::lock_guard lock(mutex_);
  details_ = std::move(details);
}

void PollEngine::SetReader(ReadOperation read) {
  std::lock_guard lock(mutex_);
  read_ = std::move(read);
}

void PollEngine::SetResultSink(ResultSink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

void PollEngine::SetStartsRequest(std::function<bool(const Modbus::ModbusDetail&)> startsRequest) {
  std::lock_guard lock(mutex_);
  startsRequest_ = std::move(startsRequest);
}

void PollEngine::SetReconnect(Reconnect reconnect) {
  std::lock_guard lock(mutex_);
  reconnect_ = std::move(reconnect);
}

// While a loop runs, this returns true and leaves its interval and limit as they are. Cycles are
// counted from 1, so a limit of 0 is not met and the loop runs until stopped.
bool PollEngine::Start(uint32_t intervalMs, uint64_t cycles) {
  if (running_) return true;
  // Assigning to a std::thread that is still joinable would terminate the program.
  if (worker_.joinable()) worker_.join();  // a loop that ended after its cycles
  intervalMs_ = intervalMs;
  cycleLimit_ = cycles;
  discardCycle_ = false;
  // Set before the thread exists, since Loop ends at once when it finds this false.
  running_ = true;
  try {
    worker_ = std::thread(&PollEngine::Loop, this);
  } catch (const std::system_error&) {
    running_ = false;
    return false;
  }
  return true;
}

void PollEngine::Stop() {
  {
    // Changing running_ under waitMutex_ keeps the notification from falling between the waiter's
    // check and its sleep.
    std::lock_guard lock(waitMutex_);
    running_ = false;
  }
  waitCv_.notify_all();
  // A stop from the worker itself, say out of the sink, must not join its own thread; a later
  // Start or Stop joins it.
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

void PollEngine::StopDiscardingCycle(const std::function<void()>& wake) {
  // Set before wake, so that a read returning because of it finds the flag: the remaining details
  // are skipped and the sink is not called.
  discardCycle_ = true;
  running_ = false;
  if (wake) wake();
  Stop();
}

void PollEngine::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  if (!sleep_) {
    std::unique_lock lock(waitMutex_);
    waitCv_.wait_until(lock, deadline, [this] { return !running_.load(); });
    return;
  }
  for (auto now = clock_(); now < deadline && running_; now = clock_()) {
    // Rounded up, since 0.4 ms left would otherwise become a sleep of 0 and the loop would spin.
    sleep_(std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
  }
}

namespace {

std::string SecondsText(std::chrono::steady_clock::duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + " s";
}

}  // namespace

// Called between cycles. While the link is up it asks takeLoss, where a negative number means no
// loss; once lost, it tries reopen whenever retryAt_ has passed.
void LinkKeeper::AfterCycle(const PollEngine::Reconnect& reconnect,
                            std::chrono::steady_clock::time_point now, bool running,
                            const PollEngine::Clock& clock) {
  if (!reconnect.takeLoss || !reconnect.reopen) return;
  if (!lost_) {
    const int error = reconnect.takeLoss();
    if (error < 0) return;
    lost_ = true;
    lostAt_ = now;
    backoff_ = reconnect.firstBackoff;
    retryAt_ = now + backoff_;
    if (reconnect.close) reconnect.close();
    if (reconnect.log) {
      reconnect.log(Tr("Connection lost: ", "Verbindung verloren: ") + ErrorNumberText(error) +
                    Tr(". Reconnecting in ", ". Neuer Versuch in ") + SecondsText(backoff_) + ".");
    }
    return;
  }
  if (now < retryAt_ || !running) return;
  if (!reconnect.reopen()) {
    // With a first backoff of 1 s and a maximum of 5 s the waits are 1, 2, 4 and then 5 s.
    backoff_ = std::min(backoff_ * 2, reconnect.maxBackoff);
    retryAt_ = now + backoff_;
    return;
  }
  reconnect.takeLoss();  // nothing from before the reopen counts
  lost_ = false;
  if (reconnect.log) {
    // The clock is read again because reopen may have taken time since now was measured.
    reconnect.log(Tr("Reconnected after ", "Wieder verbunden nach ") +
                  SecondsText((clock ? clock() : std::chrono::steady_clock::now()) - lostAt_) +
                  ".");
  }
}

void PollEngine::Loop() {
  const auto interval = std::chrono::milliseconds(intervalMs_);
  const auto now = [this] { return clock_ ? clock_() : std::chrono::steady_clock::now(); };
  // Cycles start on a grid of absolute deadlines, so the period does not drift by the reads.
  auto deadline = now();
  LinkKeeper keeper;
  for (uint64_t cycle = 1; running_; ++cycle) {
    std::vector<Modbus::ModbusDetail> details;
    ReadOperation read;
    ResultSink sink;
    Reconnect reconnect;
    std::function<bool(const Modbus::ModbusDetail&)> startsRequest;
    {
      // Copied so that reads and the sink run without the lock and a slow device does not block
      // the setters.
      std::lock_guard lock(mutex_);
      details = details_;
      read = read_;
      sink = sink_;
      reconnect = reconnect_;
      startsRequest = startsRequest_;
    }
    if (!details.empty() && read) {
      std::vector<Modbus::PollingResult> results = RunPollCycle(
          details, read, startsRequest, [this] { return discardCycle_.load(); }, keeper.Lost());
      if (sink && !discardCycle_) sink(results);
    }
    // Checked before the wait, so the last cycle ends without sitting out another interval.
    if (!running_ || discardCycle_ || cycle == cycleLimit_) break;
    keeper.AfterCycle(reconnect, now(), running_, clock_);
    deadline += interval;
    const auto t = now();
    // With an interval of 1000 ms, a deadline at 1000 and t at 3400, the deadline moves to 3000: a
    // cycle starts now and the next is due at 4000. An interval of 0 skips the division and runs
    // cycles back to back.
    if (t >= deadline) {
      // Late: the next cycle starts at once, and the one after it is back on the grid.
      if (interval.count() > 0) deadline += ((t - deadline) / interval) * interval;
      continue;
    }
    WaitUntil(deadline);
  }
  running_ = false;
}

std::vector<Modbus::PollingResult> RunPollCycle(
    const std::vector<Modbus::ModbusDetail>& details, const PollEngine::ReadOperation& read,
    const std::function<bool(const Modbus::ModbusDetail&)>& startsRequest,
    const std::function<bool()>& abandon, bool linkLost) {
  std::vector<Modbus::PollingResult> results;
  results.reserve(details.size());
  RunPollCycle(results, details, read, startsRequest, abandon, linkLost, true);
  return results;
}

// Overwrites the entries already in results, so a caller passing the same vector each cycle reuses
// their memory.
void RunPollCycle(std::vector<Modbus::PollingResult>& results,
                  const std::vector<Modbus::ModbusDetail>& details,
                  const PollEngine::ReadOperation& read,
                  const std::function<bool(const Modbus::ModbusDetail&)>& startsRequest,
                  const std::function<bool()>& abandon, bool linkLost, bool texts) {
  size_t n = 0;
  int64_t requestMs = 0;
  for (const auto& detail : details) {
    if (abandon && abandon()) break;
    if (n == results.size()) results.emplace_back();
    Modbus::PollingResult& result = results[n];
    result.detailId = detail.id;
    result.detailName = detail.name;
    // Asked before the read, which may change the answer. Details served by one request share its
    // time; the first always takes a stamp, as requestMs is still 0.
    if (!startsRequest || startsRequest(detail) || n == 0) {
      requestMs = platform::SystemMillis();
    }
    ++n;
    result.timestampMs = requestMs;
    result.registers.clear();
    result.ok = read(detail, result.registers);
    // A read that succeeds without registers counts as failed, as there is nothing to decode.
    if (result.ok && !result.registers.empty()) {
      result.value = decodeRegisters(result.registers, detail);
      if (texts) {
        // Formatted once here; every consumer of the result shows this text.
        result.valueText = FormatValueText(result.value, detail, NumberForm::Display, false);
        result.displayText = WithUnit(result.valueText, result.value, detail.unit);
      } else {
        result.valueText.clear();
        result.displayText.clear();
      }
      result.error.clear();
      result.notConnected = false;
    } else {
      result.value = false;
      result.valueText.clear();
      result.displayText.clear();
      result.error = Tr("Read error", "Lesefehler");
      // linkLost was taken before the cycle, so the cycle in which the link drops still reports
      // plain read errors.
      result.notConnected = linkLost;
    }
  }
  // Drops entries left from a longer list or behind the point where the cycle was abandoned.
  results.resize(n);
}
