// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/event_poster.hpp"

#include <QCoreApplication>
#include <QObject>
#include <QString>

#include <algorithm>

namespace {

// Carries reports from worker threads to one target object as queued Qt events. Log lines share a
// single pending event, while signals pass through an atomic flag each. Two running counts, lines
// posted and lines taken, give every log line a position; a request result stores the posted count
// as its mark, and the take functions release lines only up to the oldest waiting mark. The batch
// lock guards the pending event, counts and marks, and a separate post lock guards the target.
QString JoinLines(std::deque<QString>::const_iterator begin,
                  std::deque<QString>::const_iterator end) {
  qsizetype size = 0;
  for (auto it = begin; it != end; ++it) size += it->size() + 2;
  QString text;
  text.reserve(size);
  for (auto it = begin; it != end; ++it) {
    text += *it;
    text += QLatin1String("\r\n");
  }
  return text;
}

}  // namespace

EventPoster::EventPoster(QObject* target) : target_(target) {}

// Whether posting is still possible is decided here, under the lock. The closed_ tests in the
// callers are only shortcuts, since Close may run just after one of them.
bool EventPoster::Post(QEvent* event) {
  std::lock_guard lock(postMutex_);
  if (target_ == nullptr) {
    delete event;
    return false;
  }
  QCoreApplication::postEvent(target_, event);
  return true;
}

bool EventPoster::PostLog(const std::string& utf8Line) {
  if (closed_) return false;
  QString line = QString::fromUtf8(utf8Line.data(), static_cast<qsizetype>(utf8Line.size()));
  LogEvent* fresh = nullptr;
  {
    std::lock_guard lock(batch_->mutex);
    ++batch_->postedLines;
    if (LogEvent* pending = batch_->pending) {
      pending->lines_.push_back(std::move(line));
      if (pending->lines_.size() > kMaxPendingLines) {
        pending->lines_.pop_front();
        ++batch_->droppedLines;
        // A dropped line counts as taken too, so the two counts still line up with the marks. If
        // the three lines before a mark of 3 are all dropped, takenLines is 3 and that result
        // waits for nothing.
        ++batch_->takenLines;
      }
      return true;
    }
    fresh = new LogEvent(batch_);
    fresh->lines_.push_back(std::move(line));
    batch_->pending = fresh;
  }
  // Posted outside the batch lock: a failed post deletes the event, whose destructor takes it.
  return Post(fresh);
}

bool EventPoster::PostSlaveWrite(uint16_t start, std::vector<uint16_t> values) {
  if (closed_) return false;
  return Post(new SlaveWriteEvent(start, std::move(values)));
}

bool EventPoster::PostPollResults(int source, std::vector<Modbus::PollingResult> results,
                                  int32_t structureId) {
  if (closed_) return false;
  return Post(new PollResultsEvent(source, std::move(results), structureId));
}

bool EventPoster::PostSignal(std::atomic<bool>& pending, AppEventType type) {
  if (closed_) return false;
  if (pending.exchange(true)) return true;  // one is queued already and will show this too
  if (Post(new SignalEvent(type))) return true;
  // Without this reset, later signals would be reported as queued although none is in the queue.
  pending = false;
  return false;
}

bool EventPoster::PostAlarm() {
  return PostSignal(alarmPending_, WM_APP_ALARM);
}
bool EventPoster::PostTrace() {
  return PostSignal(tracePending_, WM_APP_TRACE);
}

bool EventPoster::PostRequestResult(RequestResult result) {
  if (closed_) return false;
  uint64_t mark = 0;
  {
    std::lock_guard lock(batch_->mutex);
    mark = batch_->postedLines;
    batch_->resultMarks.push_back(mark);  // later lines wait until the result is shown
  }
  if (Post(new RequestResultEvent(std::move(result), mark))) return true;
  std::lock_guard lock(batch_->mutex);
  std::deque<uint64_t>& marks = batch_->resultMarks;
  // A result that was not posted will not be shown, so its mark has to go or it would hold back
  // every later line.
  marks.erase(std::find(marks.begin(), marks.end(), mark));
  return false;
}

size_t EventPoster::ShowableLocked(size_t n) const {
  if (batch_->resultMarks.empty()) return n;
  const uint64_t mark = batch_->resultMarks.front();
  // The comparison prevents unsigned wrap-around, because drops can push takenLines past the mark.
  // Mark 10 with 7 taken leaves 3 lines showable; with 12 taken it leaves 0.
  const uint64_t left = mark > batch_->takenLines ? mark - batch_->takenLines : 0;
  return static_cast<size_t>(std::min<uint64_t>(n, left));
}

std::deque<QString> EventPoster::TakeFrontLocked(LogEvent& event, size_t n) {
  n = std::min(n, event.lines_.size());
  std::deque<QString> lines;
  // The cut is computed after n is limited to the lines present, so it cannot pass the end. The
  // strings are moved out first and their emptied places erased afterwards.
  const auto cut = event.lines_.begin() + static_cast<std::ptrdiff_t>(n);
  lines.assign(std::make_move_iterator(event.lines_.begin()), std::make_move_iterator(cut));
  event.lines_.erase(event.lines_.begin(), cut);
  batch_->takenLines += n;
  // Emptied: it delivers nothing now, and the next line posts a fresh event.
  if (event.lines_.empty() && batch_->pending == &event) batch_->pending = nullptr;
  return lines;
}

QString EventPoster::TakeLogLinesUpTo(uint64_t mark, size_t maxLines, bool& more) {
  std::deque<QString> lines;
  {
    std::lock_guard lock(batch_->mutex);
    std::deque<uint64_t>& marks = batch_->resultMarks;
    // Two threads may queue their results in another order than they stored their marks, so a
    // result can arrive while a smaller mark is still in front.
    if (!marks.empty() && marks.front() < mark) {
      more = true;  // an earlier result is shown first
      return {};
    }
    // Every line not yet taken sits in the pending event, oldest first.
    LogEvent* pending = batch_->pending;
    const uint64_t owed = mark > batch_->takenLines ? mark - batch_->takenLines : 0;
    if (pending != nullptr && owed > 0) {
      lines = TakeFrontLocked(*pending, static_cast<size_t>(std::min<uint64_t>(owed, maxLines)));
    }
    // With mark 5, 2 lines taken and maxLines 2, this call takes two and reports more, as 4 is
    // below 5. The next call takes one line, reports none left and removes the mark.
    more = batch_->pending != nullptr && batch_->takenLines < mark;
    // Done: the caller shows the result now, and the lines after it may follow.
    if (!more && !marks.empty() && marks.front() == mark) marks.pop_front();
  }
  return JoinLines(lines.begin(), lines.end());
}

QString EventPoster::TakeLogLines(LogEvent& event, size_t maxLines, bool& more, bool& held) {
  std::deque<QString> lines;
  {
    std::lock_guard lock(batch_->mutex);
    const size_t showable = ShowableLocked(std::min(maxLines, event.lines_.size()));
    lines = TakeFrontLocked(event, showable);
    more = !event.lines_.empty();
    // Tells a stop at maxLines from a stop at a mark: if even one further line may not be shown,
    // the rest waits for a result.
    held = more && ShowableLocked(1) == 0;
  }
  return JoinLines(lines.begin(), lines.end());
}

void EventPoster::RepostLog(LogEvent& event) {
  LogEvent* fresh = nullptr;
  {
    std::lock_guard lock(batch_->mutex);
    if (event.lines_.empty()) return;
    fresh = new LogEvent(batch_);
    // The counts stay as they are, since these lines are neither newly posted nor taken. The
    // handled event is left empty.
    fresh->lines_.swap(event.lines_);
    // Lines are only ever added to the pending event, so one with lines left is still it.
    batch_->pending = fresh;
  }
  Post(fresh);
}

QString EventPoster::TakePendingLog() {
  std::deque<QString> lines;
  {
    std::lock_guard lock(batch_->mutex);
    if (batch_->pending == nullptr) return {};
    lines = TakeFrontLocked(*batch_->pending, ShowableLocked(batch_->pending->lines_.size()));
  }
  return JoinLines(lines.begin(), lines.end());
}

void EventPoster::Close() {
  // Set before waiting for the lock, so new callers turn back early while a post in progress
  // finishes.
  closed_ = true;
  std::lock_guard lock(postMutex_);
  target_ = nullptr;
}

uint64_t EventPoster::DroppedLogLines() const {
  std::lock_guard lock(batch_->mutex);
  return batch_->droppedLines;
}
