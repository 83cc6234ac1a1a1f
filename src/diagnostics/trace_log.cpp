// SPDX-License-Identifier: GPL-3.0-or-later
#include "diagnostics/trace_log.hpp"

#include <algorithm>
#include <utility>

namespace {
constexpr size_t kChunk = TraceChunk::kRecords;
}  // namespace

TraceLog::TraceLog(size_t maxRecords) : maxRecords_(maxRecords) {}

std::shared_ptr<TraceChunk> TraceLog::TakeChunk() {
  std::unique_ptr<TraceChunk> chunk;
  {
    std::lock_guard lock(pool_->mutex);
    if (!pool_->chunks.empty()) {
      chunk = std::move(pool_->chunks.back());
      pool_->chunks.pop_back();
    }
  }
  if (!chunk) chunk = std::make_unique<TraceChunk>();
  // The deleter runs after the last reference is gone (shared_ptr orders it after every read
  // through any of them), so the chunk may be written again from then on.
  return std::shared_ptr<TraceChunk>(chunk.release(), [pool = pool_](TraceChunk* done) {
    std::unique_ptr<TraceChunk> owned(done);
    std::lock_guard lock(pool->mutex);
    if (pool->chunks.size() < TraceChunkPool::kKept) pool->chunks.push_back(std::move(owned));
  });
}

void TraceLog::Append(const Modbus::TraceFrame& frame) {
  // What may allocate or free in bulk happens outside the lock: taking a chunk, and letting go
  // of one the bound has emptied. The copy into the slot reuses the buffers a recycled frame
  // already has, so once the log is full it allocates nothing.
  std::shared_ptr<TraceChunk> fresh;
  std::shared_ptr<TraceChunk> released;
  std::shared_ptr<const Notification> notification;
  if (maxRecords_ == 0) {
    {
      std::lock_guard lock(mutex_);
      notification = notification_;
    }
    if (notification && *notification) (*notification)(frame);
    return;
  }
  {
    std::unique_lock lock(mutex_);
    while (chunks_.empty() || tailFill_ == kChunk) {
      if (fresh) {
        chunks_.push_back(std::move(fresh));
        tailFill_ = 0;
        break;
      }
      lock.unlock();
      fresh = TakeChunk();
      lock.lock();
    }
    chunks_.back()->Fill(tailFill_++, frame);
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

std::vector<TraceView::Span> TraceLog::SpanRoom() const {
  // Allocated before the lock is taken: a reader holding the lock must not wait on the
  // allocator (just after freeing a large copy, that can take milliseconds).
  std::vector<TraceView::Span> spans;
  spans.reserve(std::min(maxRecords_, kDefaultMaxRecords) / kChunk + 2);
  return spans;
}

TraceView TraceLog::ViewFromLocked(uint64_t first, std::vector<TraceView::Span> spans) const {
  // Slot g counts from the first slot of chunks_.front(); the record numbered first sits at
  // g = frontSkip_ + (first - firstNumber_).
  const size_t skipped = static_cast<size_t>(std::max(first, firstNumber_) - firstNumber_);
  if (skipped >= size_) return {};
  size_t g = frontSkip_ + skipped;
  const size_t endSlot = frontSkip_ + size_;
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
  std::vector<TraceView::Span> spans = SpanRoom();
  std::lock_guard lock(mutex_);
  return ViewFromLocked(firstNumber_, std::move(spans));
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
  std::vector<TraceView::Span> spans = SpanRoom();
  {
    std::lock_guard lock(mutex_);
    const uint64_t next = firstNumber_ + size_;
    update.cursor = {clears_, firstNumber_, next};
    // A cursor from before a Clear (or not from this log at all) cannot be brought up to date
    // row by row: the view starts over.
    if (cursor.clears != clears_ || cursor.first > cursor.next || cursor.next > next) {
      update.cleared = true;
      view = ViewFromLocked(firstNumber_, std::move(spans));
    } else {
      if (firstNumber_ > cursor.first) {
        update.dropped = std::min(firstNumber_, cursor.next) - cursor.first;
      }
      view = ViewFromLocked(std::max(cursor.next, firstNumber_), std::move(spans));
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
