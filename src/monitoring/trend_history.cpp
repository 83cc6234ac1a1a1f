// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitoring/trend_history.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Keeps a time series in two rings: single points for the recent past and buckets with min, max
// and last value for a longer one. Append feeds both and never lets time run backwards, because
// the binary searches need sorted rings. A query uses the points when they reach back to its start
// and the buckets otherwise; Window also thins the result to the columns asked for. NaN stands for
// a gap, on the way in and out.
constexpr double kGap = std::numeric_limits<double>::quiet_NaN();

// Plain division rounds towards zero, which would put -1 into the bucket at 0; with a bucket of
// 1000 the shift gives (-1 - 999) / 1000 = -1, so the start is -1000.
int64_t BucketStart(int64_t timeMs) {
  const int64_t b = TrendHistory::kBucketMs;
  // Floor, also for times before 1970.
  return (timeMs >= 0 ? timeMs / b : (timeMs - b + 1) / b) * b;
}

// First index whose time is not below timeMs, by binary search over the ring's order.
template <class Ring, class TimeOf>
size_t LowerIndex(const Ring& ring, int64_t timeMs, TimeOf timeOf) {
  size_t lo = 0;
  size_t hi = ring.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (timeOf(ring[mid]) < timeMs) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

}  // namespace

template <class T>
void TrendHistory::Ring<T>::PushBack(const T& value) {
  if (size_ < capacity_) {
    // Wraps past the end of the storage: with capacity 4, head 1 and size 3, the new value goes to
    // slot 0, left free by a removed front.
    const size_t slot = (head_ + size_) % capacity_;
    if (slot < slots_.size()) {
      slots_[slot] = value;
    } else {
      slots_.push_back(value);  // within the reserved capacity: no reallocation
    }
    ++size_;
    return;
  }
  slots_[head_] = value;  // full: the oldest goes
  head_ = (head_ + 1) % capacity_;
}

void TrendHistory::Append(int64_t timeMs, double value) {
  // The first call reserves both rings and has no earlier time to compare with. Later calls raise
  // a time that lies before the newest one up to it.
  if (fine_.capacity() == 0) {
    fine_.Reserve(kFineCapacity);
    coarse_.Reserve(kCoarseCapacity);
  } else {
    timeMs = std::max(timeMs, newestMs_);
  }
  newestMs_ = timeMs;

  // Tested before the push, which overwrites the oldest point of a full ring without changing its
  // size.
  if (fine_.size() == kFineCapacity) fineComplete_ = false;
  fine_.PushBack({timeMs, value});
  while (fine_.size() > 0 && fine_.front().timeMs < timeMs - kFineSpanMs) {
    fine_.PopFront();
    fineComplete_ = false;
  }

  const int64_t start = BucketStart(timeMs);
  // A bucket is made only when a value arrives, so a silent stretch leaves no bucket at all.
  if (coarse_.size() == 0 || coarse_.back().startMs != start) {
    coarse_.PushBack({start, 0, 0, 0, 0, 0});
  }
  Bucket& bucket = coarse_.back();
  if (std::isnan(value)) {
    ++bucket.gaps;
  } else {
    if (bucket.count == 0) {
      bucket.min = bucket.max = value;
    } else {
      bucket.min = std::min(bucket.min, value);
      bucket.max = std::max(bucket.max, value);
    }
    bucket.last = value;
    ++bucket.count;
  }
  // A bucket exactly one span older than the current one goes, whereas a fine point exactly one
  // span old stays.
  while (coarse_.size() > 0 && coarse_.front().startMs <= start - kCoarseSpanMs) {
    coarse_.PopFront();
  }
}

bool TrendHistory::FineReaches(int64_t fromMs) const {
  // While no point has been dropped, the fine ring holds the whole history and also answers for
  // times before its first point.
  return fine_.size() > 0 && (fineComplete_ || fine_.front().timeMs <= fromMs);
}

std::vector<TrendHistory::Point> TrendHistory::FineRange(int64_t fromMs, int64_t toMs,
                                                         bool withNeighbours) const {
  const auto timeOf = [](const Point& p) { return p.timeMs; };
  size_t first = LowerIndex(fine_, fromMs, timeOf);
  // The search for toMs + 1 makes the range include toMs. Callers ensure toMs is not below fromMs,
  // so end - first cannot wrap.
  size_t end = LowerIndex(fine_, toMs + 1, timeOf);
  if (withNeighbours) {
    if (first > 0) --first;
    if (end < fine_.size()) ++end;
  }
  std::vector<Point> points;
  points.reserve(end - first);
  fine_.ForEach(first, end, [&points](const Point& p) { points.push_back(p); });
  return points;
}

std::vector<TrendHistory::Point> TrendHistory::CoarseRange(int64_t fromMs, int64_t toMs,
                                                           bool asMinMax,
                                                           bool withNeighbours) const {
  const auto timeOf = [](const Bucket& b) { return b.startMs; };
  // Rounded down, because the bucket that covers fromMs usually starts before it.
  size_t first = LowerIndex(coarse_, BucketStart(fromMs), timeOf);
  size_t end = LowerIndex(coarse_, toMs + 1, timeOf);
  if (withNeighbours) {
    if (first > 0) --first;
    if (end < coarse_.size()) ++end;
  }
  std::vector<Point> points;
  points.reserve((end - first) * 2);
  coarse_.ForEach(first, end, [&points, asMinMax](const Bucket& b) {
    // Only a bucket without a single number becomes a gap; gaps mixed with numbers do not show.
    if (b.count == 0) {
      points.push_back({b.startMs, kGap});
    } else if (!asMinMax) {
      points.push_back({b.startMs, b.last});
    } else {
      // The order within a bucket is not kept; the band it draws is the same.
      points.push_back({b.startMs, b.min});
      // Half a bucket later, the maximum still lies before the next bucket's start, so the times
      // keep rising.
      points.push_back({b.startMs + kBucketMs / 2, b.max});
    }
  });
  return points;
}

std::vector<TrendHistory::Point> TrendHistory::Window(int64_t fromMs, int64_t toMs,
                                                      int columns) const {
  if (toMs < fromMs) return {};
  const std::vector<Point> points =
      FineReaches(fromMs) ? FineRange(fromMs, toMs, true) : CoarseRange(fromMs, toMs, true, true);
  // Up to two points per column pass unthinned. Zero or negative columns also return here, which
  // keeps them out of DecimateMinMax.
  if (columns <= 0 || points.size() <= static_cast<size_t>(columns) * 2) return points;
  return DecimateMinMax(points, fromMs, toMs, columns);
}

std::vector<TrendHistory::Point> TrendHistory::Samples(int64_t fromMs, int64_t toMs) const {
  if (toMs < fromMs) return {};
  return FineReaches(fromMs) ? FineRange(fromMs, toMs, false)
                             : CoarseRange(fromMs, toMs, false, false);
}

double TrendHistory::ValueAt(int64_t timeMs) const {
  const auto pointTime = [](const Point& p) { return p.timeMs; };
  if (FineReaches(timeMs)) {
    // Finds the first point later than timeMs; the one before it is the latest value at or before
    // that time.
    const size_t after = LowerIndex(fine_, timeMs + 1, pointTime);
    return after == 0 ? kGap : fine_[after - 1].value;
  }
  const size_t after =
      LowerIndex(coarse_, BucketStart(timeMs) + 1, [](const Bucket& b) { return b.startMs; });
  if (after == 0) return kGap;
  // This is the bucket's last value, so it may have been taken slightly after timeMs.
  const Bucket& b = coarse_[after - 1];
  return b.count == 0 ? kGap : b.last;
}

std::vector<TrendHistory::Bucket> TrendHistory::Buckets() const {
  std::vector<Bucket> buckets;
  buckets.reserve(coarse_.size());
  for (size_t i = 0; i < coarse_.size(); ++i) buckets.push_back(coarse_[i]);
  return buckets;
}

size_t TrendHistory::MemoryBytes() const {
  // Counts reserved slots, not filled ones, so the figure does not grow with the number of points.
  return sizeof(TrendHistory) + fine_.capacity() * sizeof(Point) +
         coarse_.capacity() * sizeof(Bucket);
}

// Keeps at most three original points per column: the first gap, the lowest and the highest value,
// so spikes and breaks survive. Points outside the range pass unchanged. Needs points in time
// order and columns above zero.
std::vector<TrendHistory::Point> DecimateMinMax(const std::vector<TrendHistory::Point>& points,
                                                int64_t fromMs, int64_t toMs, int columns) {
  using Point = TrendHistory::Point;
  constexpr size_t kNone = std::numeric_limits<size_t>::max();
  std::vector<Point> out;
  out.reserve(static_cast<size_t>(columns) * 3 + 2);
  // A point at offset t from fromMs is in column floor(t * columns / span): it stays in column
  // c while t * columns < (c + 1) * span, a multiplication per point instead of a division.
  const int64_t span = std::max<int64_t>(toMs - fromMs, 1);
  const size_t n = points.size();
  size_t i = 0;
  while (i < n && points[i].timeMs < fromMs) out.push_back(points[i++]);
  while (i < n && points[i].timeMs <= toMs) {
    // With a span of 100 and 4 columns, offset 30 gives column 1 and limit 200: offset 49 (196)
    // stays, 50 (200) starts the next. Offset 100 would give column 4, so it is held to 3, which
    // has no limit.
    const int64_t column =
        std::min<int64_t>(columns - 1, (points[i].timeMs - fromMs) * columns / span);
    const int64_t limit =
        column == columns - 1 ? std::numeric_limits<int64_t>::max() : (column + 1) * span;
    size_t gap = kNone;
    size_t low = kNone;
    size_t high = kNone;
    double lowValue = std::numeric_limits<double>::infinity();
    double highValue = -std::numeric_limits<double>::infinity();
    for (; i < n && points[i].timeMs <= toMs; ++i) {
      const Point& p = points[i];
      // Cannot fire on a column's first point, so each pass of the outer loop consumes at least
      // one.
      if ((p.timeMs - fromMs) * columns >= limit) break;
      if (std::isnan(p.value)) {
        if (gap == kNone) gap = i;
        continue;
      }
      // The kNone test lets an infinite value be chosen; the strict comparison keeps the first of
      // equal values.
      if (low == kNone || p.value < lowValue) {
        low = i;
        lowValue = p.value;
      }
      if (high == kNone || p.value > highValue) {
        high = i;
        highValue = p.value;
      }
    }
    // One value, or several equal ones, would otherwise be written twice.
    if (high == low) high = kNone;
    // In time order, which is index order.
    size_t chosen[3] = {gap, low, high};
    // Three swaps sort the three indices; kNone, the largest size_t, ends up last and is skipped.
    if (chosen[0] > chosen[1]) std::swap(chosen[0], chosen[1]);
    if (chosen[1] > chosen[2]) std::swap(chosen[1], chosen[2]);
    if (chosen[0] > chosen[1]) std::swap(chosen[0], chosen[1]);
    for (size_t k : chosen) {
      if (k != kNone) out.push_back(points[k]);
    }
  }
  while (i < n) out.push_back(points[i++]);
  return out;
}
