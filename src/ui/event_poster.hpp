// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "monitoring/poll_engine.hpp"
#include "ui/app_events.hpp"

class QEvent;
class QObject;
class QString;

// The one way from a worker thread to the window: every callback of the engine, the trace log,
// the poll engine and the alarm manager posts through this. Any thread may post.
//
// Floods: log lines are batched, one pending WM_APP_LOG holding every line that arrived since
// the last was handled, and a batch keeps at most the newest kMaxPendingLines lines (older ones
// would fall out of the log box anyway). WM_APP_ALARM and WM_APP_TRACE are coalesced: at most one
// of each waits in the queue.
//
// Close, at the start of shutdown, stops all posting, so that no callback can reach a window
// that is about to go away; a post after it returns false and frees its payload.
class EventPoster {
 public:
  static constexpr size_t kMaxPendingLines = 100'000;

  explicit EventPoster(QObject* target);
  EventPoster(const EventPoster&) = delete;
  EventPoster& operator=(const EventPoster&) = delete;

  bool PostLog(const std::string& utf8Line);  // the line without its line end
  bool PostSlaveWrite(uint16_t start, std::vector<uint16_t> values);
  bool PostPollResults(int source, std::vector<Modbus::PollingResult> results,
                       int32_t structureId = 0);
  bool PostAlarm();
  bool PostTrace();
  // Marked with the count of log lines posted before it, see TakeLogLinesUpTo.
  bool PostRequestResult(RequestResult result);

  // Called by the window's handlers first thing, so that a signal arriving while the handler
  // runs is posted again.
  void AlarmHandled() { alarmPending_ = false; }
  void TraceHandled() { tracePending_ = false; }

  // The handler's side of a WM_APP_LOG, UI thread: takes up to maxLines of the event's oldest
  // lines as one text with "\r\n" line ends; more tells whether lines are left in it, held
  // whether those wait behind a request result that is not shown yet (lines posted after a
  // result stand after its line).
  QString TakeLogLines(LogEvent& event, size_t maxLines, bool& more, bool& held);
  // The handler's side of a WM_APP_REQUEST_RESULT, UI thread: takes the oldest waiting lines,
  // at most maxLines and none posted after the result (mark: RequestResultEvent::logMark);
  // more tells whether lines posted before it (or an earlier result) are still waiting. Once it
  // says none, the caller shows the result at once: the lines after it are let through.
  QString TakeLogLinesUpTo(uint64_t mark, size_t maxLines, bool& more);
  // Moves what is left of the event being handled into a fresh one at the back of the queue, so
  // that whatever was posted meanwhile (input, paints, other messages) is served first.
  void RepostLog(LogEvent& event);
  // The lines of the waiting WM_APP_LOG that may be shown now (those not held behind a request
  // result), taken out of it. The window appends them before a line of its own. UI thread.
  QString TakePendingLog();

  void Close();
  bool IsClosed() const { return closed_.load(); }
  uint64_t DroppedLogLines() const;

 private:
  bool Post(QEvent* event);  // takes ownership
  bool PostSignal(std::atomic<bool>& pending, AppEventType type);
  // With the batch lock held: how many of n oldest waiting lines may be shown now, and taking
  // the first n of an event's lines.
  size_t ShowableLocked(size_t n) const;
  std::deque<QString> TakeFrontLocked(LogEvent& event, size_t n);

  std::atomic<bool> closed_{false};
  std::mutex postMutex_;  // held across each post, so Close waits for a post in progress
  QObject* target_;
  std::shared_ptr<LogBatch> batch_ = std::make_shared<LogBatch>();
  std::atomic<bool> alarmPending_{false};
  std::atomic<bool> tracePending_{false};
};
