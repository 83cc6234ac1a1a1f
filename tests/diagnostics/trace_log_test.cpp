// SPDX-License-Identifier: GPL-3.0-or-later
#include "diagnostics/trace_log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "diagnostics/pcap_export.hpp"

#include "text/language.hpp"

namespace {

using Modbus::TraceFrame;

// Tests the trace log, its statistics and its incremental reads. Frames from Record go in through
// Append, and the tests check what Snapshot, View, ReadSince and Statistics give back. Timestamps
// serve as serial numbers, so a list of stamps shows which records were kept and in what order.
// The View struct applies each update from ReadSince to its own rows, which must end up equal to a
// fresh snapshot. Several tests run writers and readers at the same time and check conditions that
// must hold whenever a read falls.
TraceFrame Record(int64_t timestampMs, int64_t latencyMs = 0) {
  TraceFrame f;
  f.timestampUs = timestampMs;  // a tag here, not a time
  f.ipAddress = "10.0.0.7";
  f.port = 502;
  f.unitId = 1;
  f.request = {0, 1, 0, 0, 0, 6, 1, 3, 0, 0, 0, 2};
  f.latencyUs = latencyMs * 1000;
  return f;
}

// One record of a test case as a plain aggregate, so the order of the values matters: {2500,
// false, true, false, true} is a time-out that was also cancelled, with a latency of 2500 ms.
struct Outcome {
  int64_t latencyMs;
  bool isException = false;
  bool isTimeout = false;
  bool isCrcError = false;
  bool isCancelled = false;
};

TEST(TraceLogStatistics, CountsEachRecordOnceAndAveragesAnsweredLatencies) {
  struct Case {
    const char* name;
    std::vector<Outcome> records;
    TransactionStats expected;  // total, ok, timeouts, crc errors, exceptions, average, cancelled
  } cases[] = {
      {"empty log", {}, {0, 0, 0, 0, 0, 0.0, 0}},
      {"time-outs got no answer: out of the average",
       {{3000, false, true}, {0, false, true}},
       {2, 0, 2, 0, 0, 0.0, 0}},
      {"0 ms answers count in the average", {{0}, {0}, {0}, {9}}, {4, 4, 0, 0, 0, 2.25, 0}},
      {"449 answers at 0 ms and 10 time-outs average 0.0",
       std::vector<Outcome>(449, Outcome{0}),
       {449, 449, 0, 0, 0, 0.0, 0}},
      {"timeout wins over crc error", {{5, false, true, true}}, {1, 0, 1, 0, 0, 0.0, 0}},
      {"crc error wins over exception, and its answer counts",
       {{5, true, false, true}},
       {1, 0, 0, 1, 0, 5.0, 0}},
      {"exception counts as ok and as exception", {{4, true}, {6}}, {2, 2, 0, 0, 1, 5.0, 0}},
      {"cancelled is no time-out and has no latency",
       {{2500, false, true, false, true}, {10}},
       {2, 1, 0, 0, 0, 10.0, 1}},
      {"cancelled wins over everything", {{7, true, false, true, true}}, {1, 0, 0, 0, 0, 0.0, 1}},
      {"latencies 1, 2 and 2", {{1}, {2}, {2}}, {3, 3, 0, 0, 0, 5.0 / 3.0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TraceLog log;
    TransactionCounter counter;
    std::vector<Outcome> records = c.records;
    // The case of 449 records is recognised by its size and gets its ten time-outs here, which is
    // why the checks below use records.size() and 459. If time-outs counted, the average would be
    // 30000 / 459, about 65 ms, instead of 0.0.
    if (records.size() == 449) {
      for (int i = 0; i < 10; ++i) records.push_back({3000, false, true});
    }
    for (const auto& o : records) {
      TraceFrame f = Record(0, o.latencyMs);
      // Several flags may be set at once. The expected counts put each record under one heading,
      // in the order cancelled, time-out, CRC error, ok.
      f.isException = o.isException;
      f.isTimeout = o.isTimeout;
      f.isCrcError = o.isCrcError;
      f.isCancelled = o.isCancelled;
      log.Append(f);
      // A view that keeps running counters and drops a record again ends where it began.
      counter.Add(f);
      // The extra record has a latency of 100 ms, so a Remove that left the latency sum alone
      // would show in the average.
      counter.Add(Record(1, 100));
      counter.Remove(Record(1, 100));
    }
    for (const TransactionStats& s : {log.Statistics(), counter.Stats()}) {
      EXPECT_EQ(s.total, records.size());
      EXPECT_EQ(s.ok, c.expected.ok);
      EXPECT_EQ(s.timeouts, records.size() == 459 ? 10u : c.expected.timeouts);
      EXPECT_EQ(s.crcErrors, c.expected.crcErrors);
      EXPECT_EQ(s.exceptions, c.expected.exceptions);
      EXPECT_EQ(s.cancelled, c.expected.cancelled);
      // Exceptions are missing from the sum because they are already part of ok.
      EXPECT_EQ(s.ok + s.timeouts + s.crcErrors + s.cancelled, s.total);
      EXPECT_DOUBLE_EQ(s.avgLatencyMs, c.expected.avgLatencyMs);
    }
  }
}

TEST(TraceLogStatistics, TextInBothLanguagesWithOneDecimalWhateverTheLocale) {
  // A German locale must not turn the decimal point into a comma.
  const bool haveGermanLocale = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  // The numbers probe rounding and width: 5.0 / 3.0 must print as 1.7, 3000.04 as 3000.0, and the
  // largest 32-bit count must not turn negative.
  struct Case {
    bool english;
    TransactionStats stats;
    const char* expected;
  } cases[] = {
      {true,
       {},
       "Total: 0  OK: 0  Timeout: 0  CRC Errors: 0  Cancelled: 0  Exception: 0  Avg Latency: "
       "0.0 ms"},
      {true,
       {9, 4, 2, 1, 1, 12.5, 2},
       "Total: 9  OK: 4  Timeout: 2  CRC Errors: 1  Cancelled: 2  Exception: 1  Avg Latency: "
       "12.5 ms"},
      {false,
       {4, 3, 0, 0, 0, 5.0 / 3.0, 1},
       "Gesamt: 4  OK: 3  Timeout: 0  CRC-Fehler: 0  Abgebrochen: 1  Exception: 0  Mittlere "
       "Latenz: "
       "1.7 ms"},
      {false,
       {4294967295u, 0, 4294967295u, 0, 0, 3000.04, 0},
       "Gesamt: 4294967295  OK: 0  Timeout: 4294967295  CRC-Fehler: 0  Abgebrochen: 0  "
       "Exception: 0  Mittlere Latenz: 3000.0 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    isEnglish = c.english;
    EXPECT_EQ(StatisticsText(c.stats), c.expected);
  }
  // The locale belongs to the whole process, so it goes back to C before GTEST_SKIP returns from
  // the test.
  std::setlocale(LC_ALL, "C");
  if (!haveGermanLocale) GTEST_SKIP() << "de_DE.UTF-8 is not installed; checked in the C locale";
}

TEST(TraceLog, AppendNotifiesSnapshotCopiesClearEmpties) {
  TraceLog log;
  std::vector<int64_t> notified;
  log.SetAppendNotification([&](const TraceFrame& f) { notified.push_back(f.timestampUs); });
  log.Append(Record(1));
  TraceFrame withResponse = Record(2, 9);
  withResponse.response = {0, 1, 0, 0, 0, 7, 1, 3, 4, 0, 1, 0, 2};
  log.Append(withResponse);
  EXPECT_EQ(notified, (std::vector<int64_t>{1, 2}));

  std::vector<TraceFrame> snapshot = log.Snapshot();
  ASSERT_EQ(snapshot.size(), 2u);
  EXPECT_EQ(snapshot[0].timestampUs, 1);
  EXPECT_EQ(snapshot[1].response, withResponse.response);
  EXPECT_EQ(snapshot[1].ipAddress, "10.0.0.7");
  snapshot[1].response.clear();  // the log keeps its own copy
  EXPECT_EQ(log.Snapshot()[1].response, withResponse.response);

  log.Clear();
  EXPECT_TRUE(log.Snapshot().empty());
  EXPECT_EQ(log.Statistics().total, 0u);
  log.SetAppendNotification(nullptr);
  log.Append(Record(3));  // no notification set: must not call an empty function
  EXPECT_EQ(notified.size(), 2u);
  EXPECT_EQ(log.Size(), 1u);
}

// A bound of 0 is the headless form: every append is still heard, none is kept.
TEST(TraceLog, BoundZeroKeepsNothingButStillNotifies) {
  TraceLog log(0);
  int notified = 0;
  log.SetAppendNotification([&](const TraceFrame&) { ++notified; });
  for (int64_t t = 0; t < 3000; ++t) log.Append(Record(t));
  EXPECT_EQ(notified, 3000);
  EXPECT_EQ(log.Size(), 0u);
  EXPECT_TRUE(log.View().empty());
  EXPECT_EQ(log.Statistics().total, 0u);
}

TEST(TraceLog, KeepsOnlyTheNewestRecordsBeyondTheBound) {
  TraceLog log(3);
  for (int64_t t = 0; t < 5; ++t) log.Append(Record(t));
  std::vector<int64_t> kept;
  for (const auto& f : log.Snapshot()) kept.push_back(f.timestampUs);
  EXPECT_EQ(kept, (std::vector<int64_t>{2, 3, 4}));
  // Statistics leave out the records that the bound pushed out: of 5 appended, 0 and 1 are gone
  // and 3 are counted.
  EXPECT_EQ(log.Statistics().total, 3u);
  EXPECT_EQ(TraceLog::kDefaultMaxRecords, 1'000'000u);
}

// A list of time stamps kept up to date the way a window would: drop rows from the top,
// append new ones, start over after a Clear.
struct View {
  TraceCursor cursor;
  std::vector<int64_t> rows;

  // The order matters: a clear empties the rows first, dropped then counts from the top of what is
  // left, and the new rows come last. Without storing the cursor, the next call would hand out the
  // same records again.
  TraceUpdate Refresh(const TraceLog& log) {
    TraceUpdate u = log.ReadSince(cursor);
    if (u.cleared) rows.clear();
    // Only rows this view holds are counted as dropped; records that came and went between two
    // looks are not reported.
    EXPECT_LE(u.dropped, rows.size());
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(u.dropped));
    for (const auto& f : u.appended) rows.push_back(f.timestampUs);
    cursor = u.cursor;
    return u;
  }
};

std::vector<int64_t> Stamps(const TraceLog& log) {
  std::vector<int64_t> stamps;
  for (const auto& f : log.Snapshot()) stamps.push_back(f.timestampUs);
  return stamps;
}

TEST(TraceLog, ReadSinceHandsOutOnlyWhatTheViewLacks) {
  TraceLog log(3);
  View view;
  int64_t t = 0;
  // With a bound of 3, the fourth step appends 2 and 3 to 0 and 1, so 0 drops out. The fifth
  // appends 4 to 8: all three rows go, 6, 7 and 8 arrive, and the view never sees 4 and 5.
  struct Step {
    const char* name;
    int appends;
    bool clear;
    bool expectCleared;
    uint64_t expectDropped;
    size_t expectAppended;
  } steps[] = {
      {"first look at an empty log", 0, false, false, 0, 0},
      {"two new records", 2, false, false, 0, 2},
      {"nothing new", 0, false, false, 0, 0},
      {"bound pushes one viewed record out", 2, false, false, 1, 2},
      {"more appended than the bound holds", 5, false, false, 3, 3},
      {"clear", 0, true, true, 0, 0},
      {"after clear only the new records", 1, false, false, 0, 1},
      {"clear then appends between two looks", 4, true, true, 0, 3},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    // Clear runs before the appends, so a step with both leaves records behind: the last step
    // appends 10 to 13 and keeps 11, 12 and 13.
    if (s.clear) log.Clear();
    for (int i = 0; i < s.appends; ++i) log.Append(Record(t++));
    const TraceUpdate u = view.Refresh(log);
    EXPECT_EQ(u.cleared, s.expectCleared);
    EXPECT_EQ(u.dropped, s.expectDropped);
    EXPECT_EQ(u.appended.size(), s.expectAppended);
    EXPECT_EQ(view.rows, Stamps(log));
  }

  SCOPED_TRACE("a view that first looks after a Clear starts over");
  // A new cursor reports a clear here, though not in the first step, where the log had not been
  // cleared yet.
  View late;
  const TraceUpdate u = late.Refresh(log);
  EXPECT_TRUE(u.cleared);
  EXPECT_EQ(late.rows, Stamps(log));
}

TEST(TraceLog, ConcurrentAppendsReadsAndCapturesStayConsistent) {
  constexpr int kWriters = 4;
  constexpr int kPerWriter = 3000;
  TraceLog log(1000);
  std::atomic<int> notifications{0};
  log.SetAppendNotification([&](const TraceFrame&) { ++notifications; });

  std::atomic<int> writersDone{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // The writer number is captured by value because the loop changes it while threads start. The
    // stamps w * 3000 + i do not repeat between writers.
    writers.emplace_back([&, w] {
      for (int i = 0; i < kPerWriter; ++i) log.Append(Record(w * kPerWriter + i, i % 7));
      ++writersDone;
    });
  }
  View view;
  while (writersDone.load() < kWriters) {
    view.Refresh(log);
    ASSERT_LE(view.rows.size(), 1000u);
    const TransactionStats s = log.Statistics();
    ASSERT_EQ(s.ok + s.timeouts + s.crcErrors + s.cancelled, s.total);
  }
  for (auto& t : writers) t.join();
  // One more look after the join picks up what arrived since the last one in the loop. The order
  // across writers is not known beforehand, so the log itself is the reference.
  view.Refresh(log);
  EXPECT_EQ(view.rows, Stamps(log));
  EXPECT_EQ(log.Size(), 1000u);
  EXPECT_EQ(notifications.load(), kWriters * kPerWriter);
}

// Bounds and reads that cross chunk borders: the records a view shows are exactly the newest
// ones, in order, whatever the bound and wherever the chunks split them.
TEST(TraceLog, BoundAndReadsAcrossChunkBorders) {
  constexpr size_t kChunk = TraceChunk::kRecords;
  struct Case {
    const char* name;
    size_t bound;
    int64_t appends;
    int refreshEvery;
  } cases[] = {
      {"bound below one chunk", kChunk / 3, 3 * static_cast<int64_t>(kChunk) + 5, 977},
      {"bound of exactly two chunks", 2 * kChunk, 5 * static_cast<int64_t>(kChunk), 4096},
      {"bound between chunks, no drop yet", 5 * kChunk / 2, 2 * static_cast<int64_t>(kChunk), 1},
      {"bound of one record", 1, static_cast<int64_t>(kChunk) + 3, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TraceLog log(c.bound);
    View view;
    // Responses of changing length: a recycled chunk must hold the new bytes, not the old.
    const auto responseOf = [](int64_t t) { return std::vector<uint8_t>(t % 5 * 3, t % 251); };
    for (int64_t t = 0; t < c.appends; ++t) {
      TraceFrame f = Record(t);
      f.response = responseOf(t);
      log.Append(f);
      if (t % c.refreshEvery == 0) view.Refresh(log);
    }
    // The stamp tells what the response must be, so bytes left over from an older record show up.
    for (const TraceFrame& f : log.View()) ASSERT_EQ(f.response, responseOf(f.timestampUs));
    view.Refresh(log);
    const auto kept = static_cast<int64_t>(std::min<size_t>(c.bound, c.appends));
    std::vector<int64_t> expected(static_cast<size_t>(kept));
    // The kept records are the last ones: with a bound of 1 and kChunk + 3 appends, the only stamp
    // is kChunk + 2.
    std::iota(expected.begin(), expected.end(), c.appends - kept);
    EXPECT_EQ(Stamps(log), expected);
    EXPECT_EQ(view.rows, expected);
    EXPECT_EQ(log.Size(), expected.size());
    EXPECT_EQ(log.View().size(), expected.size());
    EXPECT_EQ(log.Statistics().total, expected.size());
  }
}

// A reader that takes its time (an export, a first refresh) holds a view while recording goes
// on: Append must complete without waiting for it, across new chunks and chunks the bound lets
// go, and the reader still sees exactly the records of its moment.
TEST(TraceLog, AppendNeverWaitsForAReaderInTheMiddleOfItsRead) {
  constexpr size_t kBound = 3 * TraceChunk::kRecords;
  TraceLog log(kBound);
  for (int64_t t = 0; t < static_cast<int64_t>(kBound); ++t) log.Append(Record(t));

  std::mutex m;
  std::condition_variable cv;
  bool readerPaused = false;
  bool appendsDone = false;
  bool appendsDoneWhilePaused = false;
  std::vector<int64_t> seen;
  std::thread reader([&] {
    const TraceView view = log.View();
    size_t n = 0;
    for (const TraceFrame& f : view) {
      seen.push_back(f.timestampUs);
      // Pauses once, after 100 records, so the rest of the view is read after the log has let go
      // of those records.
      if (++n == 100) {
        std::unique_lock lock(m);
        readerPaused = true;
        cv.notify_all();
        // Waits for the appends below; with a deadline, so a reader that blocks them fails the
        // test instead of hanging it.
        appendsDoneWhilePaused =
            cv.wait_for(lock, std::chrono::seconds(10), [&] { return appendsDone; });
      }
    }
  });
  {
    std::unique_lock lock(m);
    // The appends must not start earlier: the reader could then take its view late and find newer
    // records in it.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return readerPaused; }));
  }
  // More than the bound: every chunk the reader holds is dropped from the log meanwhile.
  for (int64_t t = 0; t < static_cast<int64_t>(kBound) + 10; ++t) log.Append(Record(1'000'000 + t));
  {
    std::lock_guard lock(m);
    // Set under the mutex, so the change cannot slip in between the reader's check and its wait,
    // which would lose the wake-up.
    appendsDone = true;
  }
  cv.notify_all();
  reader.join();
  EXPECT_TRUE(appendsDoneWhilePaused) << "Append waited for the reader";
  std::vector<int64_t> expected(kBound);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(seen, expected);
  // Of the kBound + 10 new records the newest kBound stay, so the first ten of them are gone too.
  EXPECT_EQ(Stamps(log).front(), 1'000'010);
}

// Recording threads, exports, snapshots and statistics at once (also run under TSan): every
// read is consistent with itself.
TEST(TraceLog, AppendsDuringExportsAndSnapshotsStayConsistent) {
  constexpr int kWriters = 3;
  constexpr int kPerWriter = 6000;
  TraceLog log(2 * TraceChunk::kRecords + 100);
  std::atomic<int> writersDone{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kPerWriter; ++i) {
        TraceFrame f = Record(w * kPerWriter + i, i % 7);
        // Each record gets an answer of the same 9 bytes, because the size check below needs
        // records of equal length.
        f.response = {0, 1, 0, 0, 0, 3, 1, 0x83, 2};
        log.Append(f);
      }
      ++writersDone;
    });
  }
  int rounds = 0;
  while (writersDone.load() < kWriters && rounds < 1000) {
    ++rounds;
    const std::vector<TraceFrame> snapshot = log.Snapshot();
    ASSERT_LE(snapshot.size(), 2 * TraceChunk::kRecords + 100);
    const std::vector<uint8_t> capture = BuildPcapCapture(log);
    // Each record gives two packets of 16 + 54 + 12 and 16 + 54 + 9 bytes.
    ASSERT_EQ((capture.size() - kPcapGlobalHeaderSize) % (82 + 79), 0u);
    const TransactionStats s = log.Statistics();
    ASSERT_EQ(s.ok + s.timeouts + s.crcErrors + s.cancelled, s.total);
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(log.Size(), 2 * TraceChunk::kRecords + 100);
}

}  // namespace
