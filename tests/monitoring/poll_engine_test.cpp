// SPDX-License-Identifier: GPL-3.0-or-later
// The poll loop: its period, Stop, re-targeting and a worker that cannot be created.
#include "monitoring/poll_engine.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "monitoring/poll_test_support.hpp"
#include "support/language_guard.hpp"
#include "support/wait.hpp"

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

TEST(PollEngine, PeriodIsReadsPlusWholeSleeps) {
  struct Case {
    const char* name;
    uint32_t intervalMs;
    int64_t readMs;
    int64_t periodMs;
    int sleepsPerCycle;
  };
  const Case cases[] = {
      {"120 ms with 5 ms of reading", 120, 5, 155, 3},
      {"1000 ms with no reading", 1000, 0, 1000, 20},
      {"reads longer than the interval start the next cycle at once", 120, 300, 300, 0},
      {"reads ending exactly at a step boundary", 130, 30, 130, 2},
      {"reads ending exactly at the deadline", 100, 100, 100, 0},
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
      {
        std::lock_guard lock(m);
        starts.push_back(time.nowMs.load());
        sleepsAtStart.push_back(time.sleeps.load());
      }
      cv.notify_all();
      time.nowMs += c.readMs;
      regs = {7};
      return true;
    });
    ASSERT_TRUE(engine.Start(c.intervalMs));
    ASSERT_TRUE(WaitUntil(m, cv, [&] { return starts.size() >= 6; }));
    engine.Stop();
    EXPECT_FALSE(engine.IsRunning());
    EXPECT_EQ(starts[0], 0);
    for (size_t i = 1; i < 6; ++i) {
      EXPECT_EQ(starts[i] - starts[i - 1], c.periodMs) << "cycle " << i;
      EXPECT_EQ(sleepsAtStart[i] - sleepsAtStart[i - 1], c.sleepsPerCycle) << "cycle " << i;
    }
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

TEST(PollEngine, StopDuringWaitEndsAfterOneSleep) {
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
  EXPECT_EQ(time.nowMs.load(), 50);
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

// The one check on the real clock: cycles are not closer than the interval (measured at the
// reader, a little after each cycle start, hence the slack).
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
  ASSERT_TRUE(engine.Start(100));
  ASSERT_TRUE(WaitUntil(m, cv, [&] { return cycles.size() >= 3; }));
  engine.Stop();
  for (size_t i = 1; i < cycles.size(); ++i) EXPECT_GE(cycles[i] - cycles[i - 1], milliseconds(90));
}

}  // namespace
