#include "diagnostics/trace_log.hpp"

#include <algorithm>
#include <utility>

TraceLog::TraceLog(size_t maxRecords) : maxRecords_(maxRecords) {}

void TraceLog::Append(const Modbus::TraceFrame& frame) {
  std::shared_ptr<const Notification> notification;
  {
    std::lock_guard lock(mutex_);
    records_.push_back(frame);
    while (records_.size() > maxRecords_) {
      records_.pop_front();
      ++firstNumber_;
    }
    notification = notification_;
  }
  if (notification && *notification) (*notification)(frame);
}

std::vector<Modbus::TraceFrame> TraceLog::Snapshot() const {
  std::lock_guard lock(mutex_);
  return {records_.begin(), records_.end()};
}

void TraceLog::Clear() {
  std::deque<Modbus::TraceFrame> old;
  {
    std::lock_guard lock(mutex_);
    firstNumber_ += records_.size();
    ++clears_;
    old.swap(records_);
  }
  // A million records take a while to free; recording threads need not wait for that.
}

TransactionStats TraceLog::Statistics() const {
  std::lock_guard lock(mutex_);
  TransactionStats stats;
  stats.total = static_cast<uint32_t>(records_.size());
  double latencySum = 0.0;
  uint64_t latencyCount = 0;
  for (const auto& r : records_) {
    if (r.isTimeout) {
      ++stats.timeouts;
    } else if (r.isCrcError) {
      ++stats.crcErrors;
    } else {
      ++stats.ok;
      if (r.isException) ++stats.exceptions;
    }
    if (r.latencyMs > 0) {
      latencySum += static_cast<double>(r.latencyMs);
      ++latencyCount;
    }
  }
  if (latencyCount > 0) stats.avgLatencyMs = latencySum / static_cast<double>(latencyCount);
  return stats;
}

size_t TraceLog::Size() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

TraceUpdate TraceLog::ReadSince(const TraceCursor& cursor) const {
  std::lock_guard lock(mutex_);
  const uint64_t next = firstNumber_ + records_.size();
  TraceUpdate update;
  update.cursor = {clears_, firstNumber_, next};
  // A cursor from before a Clear (or not from this log at all) cannot be brought up to date
  // row by row: the view starts over.
  if (cursor.clears != clears_ || cursor.first > cursor.next || cursor.next > next) {
    update.cleared = true;
    update.appended.assign(records_.begin(), records_.end());
    return update;
  }
  if (firstNumber_ > cursor.first)
    update.dropped = std::min(firstNumber_, cursor.next) - cursor.first;
  const uint64_t start = std::max(cursor.next, firstNumber_);
  update.appended.assign(records_.begin() + static_cast<std::ptrdiff_t>(start - firstNumber_),
                         records_.end());
  return update;
}

void TraceLog::SetAppendNotification(Notification notification) {
  auto shared = std::make_shared<const Notification>(std::move(notification));
  std::lock_guard lock(mutex_);
  notification_ = std::move(shared);
}
