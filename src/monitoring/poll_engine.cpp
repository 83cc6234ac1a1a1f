// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitoring/poll_engine.hpp"

#include <system_error>

#include "model/value_text.hpp"
#include "platform/clock.hpp"
#include "text/language.hpp"

namespace {

constexpr std::chrono::milliseconds kWaitStep{50};

}  // namespace

PollEngine::PollEngine(Clock clock, Sleep sleep)
    : clock_(std::move(clock)), sleep_(std::move(sleep)) {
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

bool PollEngine::Start(uint32_t intervalMs) {
  if (running_) return true;
  intervalMs_ = intervalMs;
  discardCycle_ = false;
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
  running_ = false;
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

void PollEngine::StopDiscardingCycle(const std::function<void()>& wake) {
  discardCycle_ = true;
  running_ = false;
  if (wake) wake();
  Stop();
}

void PollEngine::Loop() {
  const auto interval = std::chrono::milliseconds(intervalMs_);
  while (running_) {
    const auto t0 = clock_();
    std::vector<Modbus::ModbusDetail> details;
    ReadOperation read;
    ResultSink sink;
    {
      std::lock_guard lock(mutex_);
      details = details_;
      read = read_;
      sink = sink_;
    }
    if (!details.empty() && read) {
      std::vector<Modbus::PollingResult> results;
      results.reserve(details.size());
      for (const auto& detail : details) {
        if (discardCycle_) break;
        Modbus::PollingResult result;
        result.detailId = detail.id;
        result.detailName = detail.name;
        result.timestampMs = platform::SystemMillis();
        std::vector<uint16_t> registers;
        result.ok = read(detail, registers);
        if (result.ok && !registers.empty()) {
          result.value = decodeRegisters(registers, detail);
          // Formatted once here; every consumer of the result shows this text.
          result.valueText = FormatValueText(result.value, detail, NumberForm::Display, false);
          result.displayText = WithUnit(result.valueText, result.value, detail.unit);
        } else {
          result.error = Tr("Read error", "Lesefehler");
        }
        result.registers = std::move(registers);
        results.push_back(std::move(result));
      }
      if (sink && !discardCycle_) sink(results);
    }
    if (clock_() - t0 < interval && running_) {
      // Whole steps: the last one may overrun the deadline, and Stop is seen after each step.
      while (clock_() < t0 + interval) {
        sleep_(kWaitStep);
        if (!running_) break;
      }
    }
  }
}
