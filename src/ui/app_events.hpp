// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QEvent>
#include <QString>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "monitoring/poll_engine.hpp"
#include "ui/request_worker.hpp"

// The six messages through which worker threads reach the window. Each event owns its payload
// by value; Qt deletes an event once it is delivered, or when its receiver is destroyed before
// delivery, so the payload is freed on every path.
enum AppEventType : int {
  WM_APP_LOG = 32769,
  WM_APP_SLAVE_WRITE = 32770,
  WM_APP_POLL_RESULTS = 32771,
  WM_APP_ALARM = 32772,
  WM_APP_TRACE = 32773,
  WM_APP_REQUEST_RESULT = 32774,
};

// Reserves the six numbers with Qt, so no other registered type takes one. Called once at start.
void RegisterAppEventTypes();

struct LogBatch;

// WM_APP_LOG: the lines that arrived since the last one was handled. While it waits in the queue
// the poster keeps adding lines to it (under the batch's lock); the handler takes them through
// the poster (EventPoster::TakeLogLines).
class LogEvent : public QEvent {
 public:
  explicit LogEvent(std::shared_ptr<LogBatch> batch);
  ~LogEvent() override;

 private:
  friend class EventPoster;
  std::shared_ptr<LogBatch> batch_;
  std::deque<QString> lines_;  // guarded by batch_->mutex
};

// The shared state of the log batching: the pending event, if one is queued and not yet handled.
struct LogBatch {
  std::mutex mutex;
  LogEvent* pending = nullptr;
  uint64_t droppedLines = 0;  // oldest pending lines dropped because the box would drop them too
  uint64_t postedLines = 0;   // every line ever posted
  uint64_t takenLines = 0;    // every line taken out (or dropped); the rest wait in pending
  // The logMark of each WM_APP_REQUEST_RESULT posted and not yet shown, oldest first: no line
  // posted after the first of them is shown before it.
  std::deque<uint64_t> resultMarks;
};

// WM_APP_SLAVE_WRITE: a remote master wrote these holding registers.
class SlaveWriteEvent : public QEvent {
 public:
  SlaveWriteEvent(uint16_t start, std::vector<uint16_t> values)
      : QEvent(Type(WM_APP_SLAVE_WRITE)), start(start), values(std::move(values)) {}
  const uint16_t start;
  const std::vector<uint16_t> values;
};

// WM_APP_POLL_RESULTS: one cycle's results; source 0 is the structure poll, 1 the Register tab's.
class PollResultsEvent : public QEvent {
 public:
  PollResultsEvent(int source, std::vector<Modbus::PollingResult> results, int32_t structureId = 0)
      : QEvent(Type(WM_APP_POLL_RESULTS)),
        source(source),
        structureId(structureId),
        results(std::move(results)) {}
  const int source;
  const int32_t structureId;  // source 0: the polled structure
  const std::vector<Modbus::PollingResult> results;
};

// WM_APP_ALARM and WM_APP_TRACE carry nothing: the handler reads the store.
class SignalEvent : public QEvent {
 public:
  explicit SignalEvent(AppEventType type) : QEvent(Type(type)) {}
};

// WM_APP_REQUEST_RESULT: a hand read, write, connect or disconnect has ended on the request
// worker. logMark counts the log lines posted before it (the request's own TX/RX lines among
// them): the window shows those first, so that they stand before the result's line.
class RequestResultEvent : public QEvent {
 public:
  RequestResultEvent(RequestResult result, uint64_t logMark)
      : QEvent(Type(WM_APP_REQUEST_RESULT)), result(std::move(result)), logMark(logMark) {}
  const RequestResult result;
  const uint64_t logMark;
};
