// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// The history of one charted value, in two tiers of fixed capacity: the last 15 minutes at full
// rate, and minimum, maximum and last value per 10-second bucket for the last 24 hours. A read
// that failed is stored as a gap (NaN), so a chart breaks its line there instead of drawing a
// zero. Times are milliseconds on the caller's clock; nothing here reads a clock.
//
// Memory is bounded whatever the run length: both tiers are allocated once, at the first
// append, and never grow (MemoryBytes). At more than 10 samples a second the full-rate tier
// covers less than 15 minutes.
class TrendHistory {
 public:
  static constexpr int64_t kFineSpanMs = 15 * 60 * 1000;
  static constexpr size_t kFineCapacity = 9000;  // 15 min at 10 Hz, the poll's fastest rate
  static constexpr int64_t kBucketMs = 10 * 1000;
  static constexpr int64_t kCoarseSpanMs = 24 * 60 * 60 * 1000;
  static constexpr size_t kCoarseCapacity = kCoarseSpanMs / kBucketMs;

  struct Point {
    int64_t timeMs = 0;
    double value = 0;  // NaN: a gap
  };

  struct Bucket {
    int64_t startMs = 0;  // a multiple of kBucketMs
    double min = 0;
    double max = 0;
    double last = 0;
    uint32_t count = 0;  // samples with a value; 0 means the bucket is a gap
    uint32_t gaps = 0;   // failed reads in the bucket
  };

  // A sample at timeMs; NaN for a failed read. A time before the newest sample is taken as
  // the newest time, so the tiers stay in order when the caller's clock steps back.
  void Append(int64_t timeMs, double value);

  // The visible window [fromMs, toMs] for a plot `columns` pixels wide: the full-rate tier when
  // it reaches back to fromMs or still holds every sample, otherwise the buckets; reduced to each
  // column's first gap, its minimum and its maximum in time order once there are more than two
  // points per column. The nearest point outside each end is included, so a line runs to the
  // window's edges.
  std::vector<Point> Window(int64_t fromMs, int64_t toMs, int columns) const;

  // The window's points from the same tier without reduction: full-rate samples, or each
  // bucket's last value at its start (NaN for a bucket without a value).
  std::vector<Point> Samples(int64_t fromMs, int64_t toMs) const;

  // The value shown at a time: the newest sample at or before it (a bucket's last value when
  // the full-rate tier no longer reaches back), NaN for a gap or when there is none.
  double ValueAt(int64_t timeMs) const;

  // The buckets of the last 24 hours, oldest first, the one being filled included.
  std::vector<Bucket> Buckets() const;
  size_t FineSize() const { return fine_.size(); }
  bool Empty() const { return fine_.size() == 0 && coarse_.size() == 0; }

  // The bytes the history holds once it has seen a sample, and never more.
  size_t MemoryBytes() const;
  static constexpr size_t MaxMemoryBytes() {
    return sizeof(TrendHistory) + kFineCapacity * sizeof(Point) + kCoarseCapacity * sizeof(Bucket);
  }

 private:
  // A ring of fixed capacity, oldest first by index.
  template <class T>
  class Ring {
   public:
    void Reserve(size_t capacity) {
      slots_.reserve(capacity);
      capacity_ = capacity;
    }
    size_t size() const { return size_; }
    size_t capacity() const { return slots_.capacity(); }
    const T& operator[](size_t i) const { return slots_[(head_ + i) % capacity_]; }
    T& back() { return slots_[(head_ + size_ - 1) % capacity_]; }
    const T& back() const { return slots_[(head_ + size_ - 1) % capacity_]; }
    const T& front() const { return slots_[head_]; }
    void PopFront() {
      head_ = (head_ + 1) % capacity_;
      --size_;
    }
    void PushBack(const T& value);
    // f on the elements [first, end), oldest first: the slots in at most two straight runs.
    template <class F>
    void ForEach(size_t first, size_t end, F f) const {
      for (size_t i = first; i < end;) {
        const size_t slot = (head_ + i) % capacity_;
        const size_t stop = std::min(end - i, capacity_ - slot);
        for (size_t k = 0; k < stop; ++k) f(slots_[slot + k]);
        i += stop;
      }
    }

   private:
    std::vector<T> slots_;
    size_t capacity_ = 0;
    size_t head_ = 0;
    size_t size_ = 0;
  };

  bool FineReaches(int64_t fromMs) const;
  std::vector<Point> FineRange(int64_t fromMs, int64_t toMs, bool withNeighbours) const;
  std::vector<Point> CoarseRange(int64_t fromMs, int64_t toMs, bool asMinMax,
                                 bool withNeighbours) const;

  Ring<Point> fine_;
  Ring<Bucket> coarse_;
  int64_t newestMs_ = 0;
  bool fineComplete_ = true;  // nothing has left the full-rate tier yet
};

// Min/max reduction of time-ordered points to `columns` equal columns over [fromMs, toMs]:
// per column its first gap, its minimum and its maximum, in time order. Points outside the
// range are kept as they are.
std::vector<TrendHistory::Point> DecimateMinMax(const std::vector<TrendHistory::Point>& points,
                                                int64_t fromMs, int64_t toMs, int columns);
