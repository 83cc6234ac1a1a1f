// SPDX-License-Identifier: GPL-3.0-or-later
// The poll loop: its period, Stop, re-targeting and a worker that cannot be created.
#include "monitoring/poll_engine.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <tuple>

#include "monitoring/poll_test_support.hpp"
#include "support/language_guard.hpp"
#include "support/wait.hpp"
#include "text/error_text.hpp"

namespace {

using namespace std::chrono;
using std::chrono::steady_clock;

Modbus::ModbusDetail Detail(int32_t id, std::string name = "d") {
  Modbus::ModbusDetail d;
  d.id = id;
  d.name = std::move(name);
  d.dataType = Modbus::DataType::UINT16;
  return d;
}

// Cycles start on a grid of absolute deadlines: the reads do not stretch the period, one sleep
// waits out the rest of it, and a late cycle starts at once while the next is back on the grid.
TEST(PollEngine, CyclesStartOnAnAbsoluteGrid) {
  struct Case {
    const char* name;
    uint32_t intervalMs;
    std::vector<int64_t> readMs;  // per cycle, the last repeated
    std::vector<int64_t> startsMs;
    int sleepsPerCycle;  // -1: not checked
  };
  const Case cases[] = {
      {"120 ms with 5 ms of reading", 120, {5}, {0, 120, 240, 360, 480, 600}, 1},
      {"1000 ms with no reading", 1000, {0}, {0, 1000, 2000, 3000, 4000, 5000}, 1},
      {"reads longer than the interval start the next cycle at once",
       120,
       {300},
       {0, 300, 600, 900, 1200, 1500},
       0},
      {"reads ending exactly at the deadline", 100, {100}, {0, 100, 200, 300, 400, 500}, 0},
      {"one late cycle, then back on the grid",
       100,
       {10, 150, 10},
       {0, 100, 250, 300, 400, 500},
       -1},
      {"a cycle late by several intervals skips the missed deadlines",
       100,
       {10, 330, 10},
       {0, 100, 430, 500, 600, 700},
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTime time;
    std::mutex m;
    std::condition_variable cv;
    std::vector<int64_t> starts;
    std::vector<int> sleepsAtStart;
    PollEngine engine(time.Clock(), time.Sleep());
    engine.SetDetails({Detail(1)});
    engine.SetReader([&](const Modbus::ModbusDetail&, std::vector<uint16_t>& regs) {
      size_t cycle = 0;
      {
        std::lock_guard lock(m);
        cycle = starts.size();
        starts.push_back(time.nowMs.load());
        sleepsAtStart.push_back(time.sleeps.load());
      }
      cv.notify_all();
      time.nowMs += c.readMs[std::min(cycle, c.readMs.size() - 1)];
      regs = {7};
      return true;
    });
    ASSERT_TRUE(engine.Start(c.intervalMs));
    ASSERT_TRUE(WaitUntil(m, cv, [&] { return starts.size() >= 6; }));
    engine.Stop();
    EXPECT_FALSE(engine.IsRunning());
    for (size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(starts[i], c.startsMs[i]) << "cycle " << i;
      if (i > 0 && c.sleepsPerCycle >= 0) {
        EXPECT_EQ(sleepsAtStart[i] - sleepsAtStart[i - 1], c.sleepsPerCycle) << "cycle " << i;
      }
    }
  }
}

// Start with a cycle count makes exactly that many cycles, then the loop ends by itself.
TEST(PollEngine, CycleCountIsExact) {
  for (uint64_t n : {1u, 4u}) {
    SCOPED_TRACE(n);
    FakeTime time;
    std::atomic<int> delivered{0};
    PollEngine engine(time.Clock(), time.Sleep());
    engine.SetDetails({Detail(1)});
    engine.SetReader([](const Modbus::ModbusDetail&, std::vector<uint16_t>& regs) {
      regs = {1};
      return true;
    });
    engine.SetResultSink([&](const std::vector<Modbus::PollingResult>&) { ++delivered; });
    ASSERT_TRUE(engine.Start(100, n));
    ASSERT_TRUE(WaitUntil([&] { return !engine.IsRunning(); }, seconds(10), milliseconds(1)));
    engine.Stop();
    EXPECT_EQ(delivered.load(), static_cast<int>(n));
  }
}

TEST(PollEngine, CycleReadsInOrderAndDeliversResults) {
  English english;
  FakeTime time;
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::vector<Modbus::PollingResult>> cycles;
  PollEngine engine(time.Clock(), time.Sleep());
  Modbus::ModbusDetail temp = Detail(1, "Temp");
  temp.dataType = Modbus::DataType::INT16;
  temp.scale = 0.5;
  temp.unit = "V";
  engine.SetDetails({temp, Detail(2, "Broken"), Detail(3, "Empty")});
  engine.SetReader([](const Modbus::ModbusDetail& d, std::vector<uint16_t>& regs) {
    if (d.id == 1) regs = {0xFFFE};  // -2
    return d.id != 2;                // 3 succeeds without registers
  });
  engine.SetResultSink([&](const std::vector<Modbus::PollingResult>& results) {
    {
      std::lock_guard lock(m);
      cycles.push_back(results);
    }
    cv.notify_all();
  });
  ASSERT_TRUE(engine.Start(1000));
  ASSERT_TRUE(WaitUntil(m, cv, [&] { return !cycles.empty(); }));
  engine.Stop();
  const auto& r = cycles.front();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].detailId, 1);
  EXPECT_EQ(r[0].detailName, "Temp");
  EXPECT_TRUE(r[0].ok);
  EXPECT_EQ(r[0].value, Modbus::DecodedValue(int64_t{-2}));
  EXPECT_EQ(r[0].displayText, "-1.000 V");
  EXPECT_EQ(r[0].error, "");
  EXPECT_FALSE(r[1].ok);
  EXPECT_EQ(r[1].value, Modbus::DecodedValue(false));
  EXPECT_EQ(r[1].displayText, "");
  EXPECT_EQ(r[1].error, "Read error");
  // Success without registers: ok stays true and the error text is set as well.
  EXPECT_TRUE(r[2].ok);
  EXPECT_EQ(r[2].displayText, "");
  EXPECT_EQ(r[2].error, "Read error");
}

TEST(PollEngine, GermanErrorText) {
  LanguageGuard german(false);
  FakeTime time;
  std::mutex m;
  std::condition_variable cv;
  std::string error;
  PollEngine engine(time.Clock(), time.Sleep());
  engine.SetDetails({Detail(1)});
  engine.SetReader([](const Modbus::ModbusDetail&, std::vector<uint16_t>&) { return false; });
  engine.SetResultSink([&](const std::vector<Modbus::PollingResult>& results) {
    {
      std::lock_guard lock(m);
      error = results.at(0).error;
    }
    cv.notify_all();
  });
  ASSERT_TRUE(engine.Start(100));
  ASSERT_TRUE(WaitUntil(m, cv, [&] { return !error.empty(); }));
  engine.Stop();
  EXPECT_EQ(error, "Lesefehler");
}

TEST(PollEngine, StopDuringWaitEndsAfterTheSleep) {
  FakeTime time;
  Gate inSleep;
  std::atomic<int> reads{0};
  PollEngine engine(time.Clock(), [&](milliseconds d) {
    ++time.sleeps;
    time.nowMs += d.count();
    inSleep.Arrive();
  });
  engine.SetDetails({Detail(1)});
  engine.SetReader([&](const Modbus::ModbusDetail&, std::vector<uint16_t>&) {
    ++reads;
    return true;
  });
  ASSERT_TRUE(engine.Start(1000));
  ASSERT_TRUE(inSleep.WaitArrived());
  std::thread stopper([&] { engine.Stop(); });
  EXPECT_TRUE(WaitUntil([&] { return !engine.IsRunning(); }, seconds(10), milliseconds(1)));
  inSleep.Release();
  stopper.join();
  EXPECT_EQ(inSleep.arrivals(), 1);
  EXPECT_EQ(time.nowMs.load(), 1000);  // one sleep to the deadline
  EXPECT_EQ(reads.load(), 1);
}

// Stop waits for the cycle in progress and delivers it; the discarding stop skips the rest of
// the cycle and delivers nothing.
TEST(PollEngine, StopDuringReads) {
  struct Case {
    const char* name;
    bool discard;
    int reads;
    int deliveries;
  };
  const Case cases[] = {
      {"Stop lets the cycle finish", false, 3, 1},
      {"StopDiscardingCycle drops it", true, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTime time;
    Gate inRead;
    std::atomic<int> deliveries{0};
    bool woken = false;
    PollEngine engine(time.Clock(), time.Sleep());
    engine.SetDetails({Detail(1), Detail(2), Detail(3)});
    engine.SetReader([&](const Modbus::ModbusDetail&, std::vector<uint16_t>& regs) {
      inRead.Arrive();
      regs = {1};
      return true;
    });
    engine.SetResultSink([&](const std::vector<Modbus::PollingResult>& results) {
      EXPECT_EQ(results.size(), 3u);
      ++deliveries;
    });
    ASSERT_TRUE(engine.Start(1000));
    ASSERT_TRUE(inRead.WaitArrived());
    std::thread stopper([&] {
      if (!c.discard) return engine.Stop();
      engine.StopDiscardingCycle([&] {
        woken = true;
        inRead.Release();  // stands in for the connection's Disconnect waking the read
      });
    });
    EXPECT_TRUE(WaitUntil([&] { return !engine.IsRunning(); }, seconds(10), milliseconds(1)));
    inRead.Release();
    stopper.join();
    EXPECT_EQ(inRead.arrivals(), c.reads);
    EXPECT_EQ(deliveries.load(), c.deliveries);
    EXPECT_EQ(woken, c.discard);
  }
}

TEST(PollEngine, SecondStartRetargetsTheRunningLoop) {
  FakeTime time;
  std::mutex m;
  std::condition_variable cv;
  struct Read {
    std::string name;
    int64_t atMs;
    std::thread::id thread;
  };
  std::vector<Read> reads;
  auto reader = [&](const Modbus::ModbusDetail& d, std::vector<uint16_t>& regs) {
    {
      std::lock_guard lock(m);
      reads.push_back({d.name, time.nowMs.load(), std::this_thread::get_id()});
    }
    cv.notify_all();
    regs = {1};
    return true;
  };
  PollEngine engine(time.Clock(), time.Sleep());
  engine.SetDetails({Detail(1, "structure")});
  engine.SetReader(reader);
  ASSERT_TRUE(engine.Start(1000));
  ASSERT_TRUE(WaitUntil(m, cv, [&] { return !reads.empty(); }));
  engine.SetDetails({Detail(9, "Poll")});
  EXPECT_TRUE(engine.Start(100));
  ASSERT_TRUE(WaitUntil(m, cv, [&] {
    return std::count_if(reads.begin(), reads.end(),
                         [](const Read& r) { return r.name == "Poll"; }) >= 3;
  }));
  engine.Stop();
  std::vector<Read> polls;
  for (const Read& r : reads) {
    EXPECT_EQ(r.thread, reads.front().thread);
    if (r.name == "Poll")
      polls.push_back(r);
    else
      EXPECT_TRUE(polls.empty()) << "old details read after the switch";
  }
  for (size_t i = 1; i < polls.size(); ++i) EXPECT_EQ(polls[i].atMs - polls[i - 1].atMs, 1000);
}

// Making thread creation fail needs glibc's default thread attributes: not on Windows.
#ifndef _WIN32
TEST(PollEngine, WorkerThatCannotBeCreatedLeavesEngineStopped) {
  FakeTime time;
  PollEngine engine(time.Clock(), time.Sleep());
  engine.SetDetails({Detail(1)});
  bool started = true;
  {
    ThreadCreationFails noThreads;
    ASSERT_TRUE(noThreads.ok());
    started = engine.Start(100);
  }
  EXPECT_FALSE(started);
  EXPECT_FALSE(engine.IsRunning());
  // Nothing is left behind: a later Start works.
  EXPECT_TRUE(engine.Start(100));
  EXPECT_TRUE(engine.IsRunning());
  engine.Stop();
}
#endif

// The one check on the real clock: no cycle starts before its point on the grid. Measured
// against the grid rather than between neighbours, since a cycle the machine started late is
// followed by one on time, a shorter gap that is right.
TEST(PollEngine, RealClockKeepsTheInterval) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<steady_clock::time_point> cycles;
  PollEngine engine;
  engine.SetDetails({Detail(1)});
  engine.SetReader([&](const Modbus::ModbusDetail&, std::vector<uint16_t>&) {
    {
      std::lock_guard lock(m);
      cycles.push_back(steady_clock::now());
    }
    cv.notify_all();
    return true;
  });
  const auto start = steady_clock::now();
  ASSERT_TRUE(engine.Start(100));
  ASSERT_TRUE(WaitUntil(m, cv, [&] { return cycles.size() >= 3; }));
  engine.Stop();
  for (size_t i = 1; i < cycles.size(); ++i)
    EXPECT_GE(cycles[i] - start, milliseconds(100) * static_cast<int>(i)) << "cycle " << i;
}

}  // namespace

#ifdef _WIN32
constexpr int kReset = 10054;  // WSAECONNRESET
#else
constexpr int kReset = 104;  // ECONNRESET
#endif

// A link lost during a cycle is closed, said once, and reopened at the back-off's times (1 s
// doubling up to its limit) on the loop's clock; the cycles go on meanwhile.
TEST(PollEngine, LostLinkIsReopenedWithBackoff) {
  struct Case {
    const char* name;
    bool english;
    int maxBackoffS;
    int failedReopens;
    std::vector<int64_t> attemptsMs;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"doubling",
       true,
       30,
       2,
       {2000, 4000, 8000},
       {"Connection lost: #. Reconnecting in 1 s.", "Reconnected after 7 s."}},
      {"held at the limit",
       false,
       2,
       3,
       {2000, 4000, 6000, 8000},
       {"Verbindung verloren: #. Neuer Versuch in 1 s.", "Wieder verbunden nach 7 s."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LanguageGuard language(c.english);
    FakeTime time;
    std::mutex m;
    std::vector<int64_t> attempts;
    std::vector<std::string> log;
    std::atomic<int> cycles{0}, closes{0};
    bool connected = true;  // poll thread only
    PollEngine engine(time.Clock(), time.Sleep());
    engine.SetDetails({Detail(1)});
    engine.SetReader([&](const Modbus::ModbusDetail&, std::vector<uint16_t>& regs) {
      ++cycles;
      regs = {1};
      return connected && time.nowMs.load() != 0;  // the first read fails on a sound link
    });
    // Per cycle: its time, and whether its reading failed and failed as not connected.
    std::vector<std::tuple<int64_t, bool, bool>> readings;
    engine.SetResultSink([&](const std::vector<Modbus::PollingResult>& results) {
      std::lock_guard lock(m);
      readings.emplace_back(time.nowMs.load(), !results.at(0).ok, results.at(0).notConnected);
    });
    PollEngine::Reconnect r;
    r.takeLoss = [&] { return time.nowMs.load() == 1000 ? kReset : -1; };
    r.close = [&] {
      ++closes;
      connected = false;
    };
    r.reopen = [&] {
      std::lock_guard lock(m);
      attempts.push_back(time.nowMs.load());
      connected = static_cast<int>(attempts.size()) > c.failedReopens;
      return connected;
    };
    r.log = [&](const std::string& line) {
      std::lock_guard lock(m);
      log.push_back(line);
    };
    r.maxBackoff = seconds(c.maxBackoffS);
    engine.SetReconnect(r);
    ASSERT_TRUE(engine.Start(1000));
    ASSERT_TRUE(WaitUntil([&] { return cycles.load() >= 12; }, seconds(10), milliseconds(1)));
    engine.Stop();
    std::lock_guard lock(m);
    EXPECT_EQ(attempts, c.attemptsMs);
    std::vector<std::string> expected = c.log;  // # stands for the error number's text
    expected[0].replace(expected[0].find('#'), 1, ErrorNumberText(kReset));
    EXPECT_EQ(log, expected);
    EXPECT_EQ(closes.load(), 1);
    // Failed from the loss (noticed after the cycle at 1 s) until the last attempt brought it
    // back (after the cycle at 8 s): only those readings are not connected.
    ASSERT_GE(readings.size(), 10u);
    for (const auto& [at, failed, notConnected] : readings) {
      SCOPED_TRACE(at);
      EXPECT_EQ(failed, at == 0 || (at >= 2000 && at <= 8000));
      EXPECT_EQ(notConnected, at >= 2000 && at <= 8000);
    }
  }
#ifndef _WIN32
  LanguageGuard english(true);
  EXPECT_EQ(ErrorNumberText(kReset), "104 (connection reset by peer)");
#endif
}

// A detail answered from an earlier detail's request carries that request's time.
TEST(PollEngine, DetailsOfOneRequestShareItsTime) {
  FakeTime time;
  std::mutex m;
  std::condition_variable cv;
  std::vector<Modbus::PollingResult> got;
  PollEngine engine(time.Clock(), time.Sleep());
  engine.SetDetails({Detail(1), Detail(2), Detail(3)});
  engine.SetReader([](const Modbus::ModbusDetail&, std::vector<uint16_t>& regs) {
    std::this_thread::sleep_for(milliseconds(5));  // the time stamps are the real clock's
    regs = {1};
    return true;
  });
  engine.SetStartsRequest([](const Modbus::ModbusDetail& d) { return d.id != 2; });
  engine.SetResultSink([&](const std::vector<Modbus::PollingResult>& results) {
    {
      std::lock_guard lock(m);
      if (got.empty()) got = results;
    }
    cv.notify_all();
  });
  ASSERT_TRUE(engine.Start(1000, 1));
  ASSERT_TRUE(WaitUntil(m, cv, [&] { return !got.empty(); }));
  engine.Stop();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].timestampMs, got[0].timestampMs);
  EXPECT_GT(got[2].timestampMs, got[1].timestampMs);
}
