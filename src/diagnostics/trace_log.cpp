#include "diagnostics/trace_log.hpp"

#include <algorithm>
#include <utility>

namespace {
constexpr size_t kChunk = TraceChunk::kRecords;
}  // namespace

TraceLog::TraceLog(size_t maxRecords) : maxRecords_(maxRecords) {}

void TraceLog::Append(const Modbus::TraceFrame& frame) {
  // Everything that allocates or frees happens outside the lock: the copy of the frame, a new
  // chunk, and letting go of a chunk the bound has emptied (thousands of frames to free).
  Modbus::TraceFrame copy = frame;
  std::shared_ptr<TraceChunk> fresh;
  std::shared_ptr<TraceChunk> released;
  std::shared_ptr<const Notification> notification;
  {
    std::unique_lock lock(mutex_);
    while (chunks_.empty() || tailFill_ == kChunk) {
      if (fresh) {
        chunks_.push_back(std::move(fresh));
        tailFill_ = 0;
        break;
      }
      lock.unlock();
      fresh = std::make_shared<TraceChunk>();
      lock.lock();
    }
    chunks_.back()->frames[tailFill_++] = std::move(copy);
    ++size_;
    if (size_ > maxRecords_) {
      --size_;
      ++firstNumber_;
      if (++frontSkip_ == kChunk) {
        released = std::move(chunks_.front());
        chunks_.pop_front();
        frontSkip_ = 0;
      }
    }
    notification = notification_;
  }
  if (notification && *notification) (*notification)(frame);
}

TraceView TraceLog::ViewFromLocked(uint64_t first) const {
  // Slot g counts from the first slot of chunks_.front(); the record numbered first sits at
  // g = frontSkip_ + (first - firstNumber_).
  const size_t skipped = static_cast<size_t>(std::max(first, firstNumber_) - firstNumber_);
  if (skipped >= size_) return {};
  size_t g = frontSkip_ + skipped;
  const size_t endSlot = frontSkip_ + size_;
  std::vector<TraceView::Span> spans;
  spans.reserve((endSlot - g) / kChunk + 2);
  while (g < endSlot) {
    const size_t chunk = g / kChunk;
    const size_t begin = g % kChunk;
    const size_t end = std::min(kChunk, endSlot - chunk * kChunk);
    spans.push_back({chunks_[chunk], begin, end});
    g = chunk * kChunk + end;
  }
  return {std::move(spans), size_ - skipped};
}

TraceView TraceLog::View() const {
  std::lock_guard lock(mutex_);
  return ViewFromLocked(firstNumber_);
}

std::vector<Modbus::TraceFrame> TraceLog::Snapshot() const {
  const TraceView view = View();
  return {view.begin(), view.end()};
}

void TraceLog::Clear() {
  std::deque<std::shared_ptr<TraceChunk>> old;
  {
    std::lock_guard lock(mutex_);
    firstNumber_ += size_;
    ++clears_;
    old.swap(chunks_);
    frontSkip_ = 0;
    tailFill_ = 0;
    size_ = 0;
  }
  // A million records take a while to free; recording threads need not wait for that.
}

TransactionStats TraceLog::Statistics() const {
  TransactionCounter counter;
  for (const Modbus::TraceFrame& r : View()) counter.Add(r);
  return counter.Stats();
}

size_t TraceLog::Size() const {
  std::lock_guard lock(mutex_);
  return size_;
}

TraceUpdate TraceLog::ReadSince(const TraceCursor& cursor) const {
  TraceUpdate update;
  TraceView view;
  {
    std::lock_guard lock(mutex_);
    const uint64_t next = firstNumber_ + size_;
    update.cursor = {clears_, firstNumber_, next};
    // A cursor from before a Clear (or not from this log at all) cannot be brought up to date
    // row by row: the view starts over.
    if (cursor.clears != clears_ || cursor.first > cursor.next || cursor.next > next) {
      update.cleared = true;
      view = ViewFromLocked(firstNumber_);
    } else {
      if (firstNumber_ > cursor.first) {
        update.dropped = std::min(firstNumber_, cursor.next) - cursor.first;
      }
      view = ViewFromLocked(std::max(cursor.next, firstNumber_));
    }
  }
  update.appended.assign(view.begin(), view.end());
  return update;
}

void TraceLog::SetAppendNotification(Notification notification) {
  auto shared = std::make_shared<const Notification>(std::move(notification));
  std::lock_guard lock(mutex_);
  notification_ = std::move(shared);
}
