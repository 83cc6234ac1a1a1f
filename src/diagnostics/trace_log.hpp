// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#include "diagnostics/transaction_stats.hpp"
#include "engine/trace_frame.hpp"

// A view's place in the log. Every appended record gets the next running number; a view that
// mirrors the log holds the records numbered [first, next) of clear generation `clears`.
// A default cursor stands for an empty view that has seen nothing yet.
struct TraceCursor {
  uint64_t clears = 0;
  uint64_t first = 0;
  uint64_t next = 0;
};

// What changed since a cursor, for a view that updates its rows instead of rebuilding them.
struct TraceUpdate {
  bool cleared = false;  // the log was cleared: drop every row, then append `appended`
  uint64_t dropped = 0;  // rows to remove from the top, the oldest records the bound pushed out
  std::vector<Modbus::TraceFrame> appended;  // records new to the view, oldest first
  TraceCursor cursor;                        // where the view stands once it has applied this
};

// Records live in chunks of fixed size. A slot is filled once, before the record counts as
// appended, and never written again (not by the bound, not by Clear, which start new chunks),
// so whoever holds a reference to a chunk may read its filled frames without the lock.
// A new chunk's frames are constructed as its slots are filled: a log that only ever holds a few
// records (one tessivo-cli read) touches a page of the chunk, not all 150 KB of it.
struct TraceChunk {
  static constexpr size_t kRecords = 1024;
  TraceChunk() : frames(std::allocator<Modbus::TraceFrame>().allocate(kRecords)) {}
  ~TraceChunk() {
    std::destroy_n(frames, constructed);
    std::allocator<Modbus::TraceFrame>().deallocate(frames, kRecords);
  }
  TraceChunk(const TraceChunk&) = delete;
  TraceChunk& operator=(const TraceChunk&) = delete;

  // Slots are filled in order from 0. A recycled chunk's slot takes the copy into the buffers
  // its frame already has; beyond those the frame is made in place. Under the log's lock.
  void Fill(size_t slot, const Modbus::TraceFrame& frame) {
    if (slot < constructed) {
      frames[slot] = frame;
      return;
    }
    new (frames + slot) Modbus::TraceFrame(frame);
    ++constructed;
  }

  Modbus::TraceFrame* const frames;  // room for kRecords; [0, constructed) are frames
  size_t constructed = 0;
};

// Chunks nobody refers to any more, kept for reuse: a recycled frame takes the next record's
// bytes into the buffers it already has, so a full log appends without allocating or freeing.
// Shared with the chunks themselves, whose last reference (perhaps a view outliving the log)
// hands them back.
struct TraceChunkPool {
  static constexpr size_t kKept = 4;
  std::mutex mutex;
  std::vector<std::unique_ptr<TraceChunk>> chunks;
};

// The records of the log as they stood when the view was taken, oldest first. Taking it costs a
// reference per chunk under the log's lock; reading it needs no lock, however long it takes.
class TraceView {
 public:
  struct Span {
    std::shared_ptr<const TraceChunk> chunk;
    size_t begin = 0;
    size_t end = 0;
  };

  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Modbus::TraceFrame;
    using difference_type = std::ptrdiff_t;
    using pointer = const Modbus::TraceFrame*;
    using reference = const Modbus::TraceFrame&;

    Iterator() = default;
    Iterator(const std::vector<Span>* spans, size_t span, size_t slot)
        : spans_(spans), span_(span), slot_(slot) {}
    reference operator*() const { return (*spans_)[span_].chunk->frames[slot_]; }
    pointer operator->() const { return &**this; }
    Iterator& operator++() {
      if (++slot_ == (*spans_)[span_].end && ++span_ < spans_->size()) {
        slot_ = (*spans_)[span_].begin;
      }
      if (span_ == spans_->size()) slot_ = 0;
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const Iterator& o) const { return span_ == o.span_ && slot_ == o.slot_; }

   private:
    const std::vector<Span>* spans_ = nullptr;
    size_t span_ = 0;
    size_t slot_ = 0;
  };

  TraceView() = default;
  TraceView(std::vector<Span> spans, size_t size) : spans_(std::move(spans)), size_(size) {}

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Iterator begin() const {
    return spans_.empty() ? end() : Iterator(&spans_, 0, spans_.front().begin);
  }
  Iterator end() const { return Iterator(&spans_, spans_.size(), 0); }

 private:
  std::vector<Span> spans_;  // none empty
  size_t size_ = 0;
};

// The trace of transactions, oldest first, shared by the recording threads and the window.
// Keeps the newest maxRecords records, so that a poll left running for days does not exhaust
// memory (0: keeps none and only notifies, for a headless run that streams what it needs);
// the oldest are dropped beyond that, and a chunk whose records are all dropped is let
// go. No reader holds the lock for more than a reference per chunk, so Append never waits for
// a snapshot, a refresh or an export to finish.
class TraceLog {
 public:
  static constexpr size_t kDefaultMaxRecords = 1'000'000;
  using Notification = std::function<void(const Modbus::TraceFrame&)>;

  explicit TraceLog(size_t maxRecords = kDefaultMaxRecords);
  TraceLog(const TraceLog&) = delete;
  TraceLog& operator=(const TraceLog&) = delete;

  // Stores a copy and then, outside the lock, calls the append notification with the frame.
  void Append(const Modbus::TraceFrame& frame);
  // The records now held; the lock only for the chunk references.
  TraceView View() const;
  std::vector<Modbus::TraceFrame> Snapshot() const;
  void Clear();
  // Counted outside the lock, over a view (the rule: transaction_stats.hpp).
  TransactionStats Statistics() const;
  size_t Size() const;

  // The records appended since the cursor, with the rows to drop and whether a Clear came
  // in between; copies only what the view does not hold yet, outside the lock.
  TraceUpdate ReadSince(const TraceCursor& cursor) const;

  // Replaces the callback; the front end sets it once, to hear of each append. It runs on the
  // appending thread, so it only hands the frame on.
  void SetAppendNotification(Notification notification);

 private:
  // Room for the spans of a whole view, taken before the lock.
  std::vector<TraceView::Span> SpanRoom() const;
  // The view of the held records numbered from first on, in spans; with the lock held.
  TraceView ViewFromLocked(uint64_t first, std::vector<TraceView::Span> spans) const;
  // A chunk from the pool or a new one, handed back to the pool when its last reference goes.
  std::shared_ptr<TraceChunk> TakeChunk();

  const std::shared_ptr<TraceChunkPool> pool_ = std::make_shared<TraceChunkPool>();

  const size_t maxRecords_;
  mutable std::mutex mutex_;
  std::deque<std::shared_ptr<TraceChunk>> chunks_;
  size_t frontSkip_ = 0;  // frames of chunks_.front() the bound has dropped
  size_t tailFill_ = 0;   // filled frames of chunks_.back()
  size_t size_ = 0;
  uint64_t firstNumber_ = 0;  // running number of the oldest record held
  uint64_t clears_ = 0;
  std::shared_ptr<const Notification> notification_;
};
