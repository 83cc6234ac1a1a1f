#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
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

// The trace of master transactions, oldest first, shared by the recording threads and the
// window. Keeps the newest maxRecords records, so that a poll left running for days does not
// exhaust memory; the oldest are dropped beyond that.
class TraceLog {
 public:
  static constexpr size_t kDefaultMaxRecords = 1'000'000;
  using Notification = std::function<void(const Modbus::TraceFrame&)>;

  explicit TraceLog(size_t maxRecords = kDefaultMaxRecords);
  TraceLog(const TraceLog&) = delete;
  TraceLog& operator=(const TraceLog&) = delete;

  // Stores a copy and then, outside the lock, calls the append notification with the frame.
  void Append(const Modbus::TraceFrame& frame);
  std::vector<Modbus::TraceFrame> Snapshot() const;
  void Clear();
  TransactionStats Statistics() const;
  size_t Size() const;

  // The records appended since the cursor, with the rows to drop and whether a Clear came
  // in between; copies only what the view does not hold yet.
  TraceUpdate ReadSince(const TraceCursor& cursor) const;

  // Runs visit(records) with the lock held for the whole call; used to build a capture without
  // copying the log. The visitor must not call back into the log.
  template <class Visitor>
  void VisitRecords(Visitor&& visit) const {
    std::lock_guard lock(mutex_);
    visit(static_cast<const std::deque<Modbus::TraceFrame>&>(records_));
  }

  // Replaces the callback; the shell sets it once, to post WM_APP_TRACE.
  void SetAppendNotification(Notification notification);

 private:
  const size_t maxRecords_;
  mutable std::mutex mutex_;
  std::deque<Modbus::TraceFrame> records_;
  uint64_t firstNumber_ = 0;  // running number of records_.front()
  uint64_t clears_ = 0;
  std::shared_ptr<const Notification> notification_;
};
