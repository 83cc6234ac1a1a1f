// SPDX-License-Identifier: GPL-3.0-or-later
// The slave's Lua scripts on their own: loading, the sandbox, the time bound and timers under
// an injected clock. The scripts against real masters are in tests/interop/script_test.cpp.
#include "sim/slave_script.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "engine/register_bank.hpp"
#include "support/language_guard.hpp"

namespace {

struct Fixture {
  RegisterBank bank;
  int64_t now = 1000;
  std::mutex logMutex;
  std::vector<std::string> log;
  sim::SlaveScript script{[this](uint8_t) -> RegisterBank& { return bank; },
                          [this](const std::string& line) {
                            std::lock_guard lock(logMutex);
                            log.push_back(line);
                          },
                          [this] { return now; }};

  std::string Load(const std::string& text) {
    std::string error;
    return script.LoadText(text, "dev.lua", error) ? "" : error;
  }
  void Write(uint16_t address, uint16_t value) {
    bank.SetHoldingRegisters(address, {value});
    std::lock_guard lock(script.Hooks()->lock);
    script.Hooks()->onWrite(1, {3, address, 1});
  }
  void Read(uint16_t address, uint16_t count) {
    std::lock_guard lock(script.Hooks()->lock);
    script.Hooks()->onRead(1, {3, address, count});
  }
  uint16_t Holding(uint16_t address) { return bank.GetHoldingRegisters(address, 1)[0]; }
};

TEST(SlaveScript, ErrorsNameTheFileAndLine) {
  English english;
  struct Case {
    const char* name;
    const char* script;
    const char* error;
  } cases[] = {
      {"syntax error", "local a = 1\n\nif a then\n",
       "dev.lua:4: 'end' expected (to close 'if' at "
       "line 3) near <eof>"},
      {"error at the top level", "\nerror('no pump')", "dev.lua:2: no pump"},
      {"bad table", "set(1, 'holdings', 0, 1)",
       "dev.lua:1: bad argument #2 to 'set' (invalid "
       "option 'holdings')"},
      {"value out of range", "set_int16(1, 0, 40000)",
       "dev.lua:1: bad argument #3 to 'set_int16' (value out of the type's range)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    EXPECT_EQ(f.Load(c.script), c.error);
    EXPECT_FALSE(f.script.Loaded());
    EXPECT_EQ(f.script.LastError(), c.error);
  }
}

// Nothing that reaches outside the state: each attempt fails with Lua's own error, named by line.
TEST(SlaveScript, SandboxRefusesTheWayOut) {
  struct Case {
    const char* script;
    const char* error;
  } cases[] = {
      {"io.open('/etc/passwd')", "attempt to index a nil value (global 'io')"},
      {"require('os')", "attempt to call a nil value (global 'require')"},
      {"os.execute('true')", "attempt to call a nil value (field 'execute')"},
      {"os.remove('x')", "attempt to call a nil value (field 'remove')"},
      {"dofile('x.lua')", "attempt to call a nil value (global 'dofile')"},
      {"loadfile('x.lua')", "attempt to call a nil value (global 'loadfile')"},
      {"load('return 1')", "attempt to call a nil value (global 'load')"},
      {"string.dump(print)", "attempt to call a nil value (field 'dump')"},
      {"package.loadlib('x', 'y')", "attempt to index a nil value (global 'package')"},
      {"debug.getinfo(1)", "attempt to index a nil value (global 'debug')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Fixture f;
    EXPECT_EQ(f.Load(std::string("\n") + c.script), std::string("dev.lua:2: ") + c.error);
  }
  // What it may use: its clocks and the usual libraries.
  Fixture f;
  EXPECT_EQ(f.Load("assert(os.time() > 0 and os.clock() >= 0)\n"
                   "assert(string.format('%d', 3) == '3' and math.max(1, 2) == 2)\n"
                   "assert(table.concat({'a', 'b'}) == 'ab' and utf8.char(228) == 'ä')"),
            "");
}

// A runaway call is stopped after the time limit, with its line, also where it catches errors
// with pcall; the next call runs again.
TEST(SlaveScript, RunawayCallsAreStopped) {
  English english;
  Fixture f;
  ASSERT_EQ(f.Load("on_write(1, 'holding', 0, 1, function()\n"
                   "  while true do end\n"
                   "end)\n"
                   "on_write(1, 'holding', 1, 1, function()\n"
                   "  while true do pcall(function() while true do end end) end\n"
                   "end)\n"
                   "on_write(1, 'holding', 2, 1, function() set(1, 'holding', 3, 7) end)\n"),
            "");
  for (uint16_t address : {0, 1}) {
    SCOPED_TRACE(address);
    const auto start = std::chrono::steady_clock::now();
    f.Write(address, 1);
    // Bounded: well under a second, whatever the machine's load.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    const std::string error = f.script.LastError();
    EXPECT_EQ(
        error.rfind(address == 0 ? "dev.lua:2: stopped after 10 ms" : "dev.lua:5: stopped", 0), 0u)
        << error;
  }
  f.Write(2, 1);
  EXPECT_EQ(f.Holding(3), 7);
  std::lock_guard lock(f.logMutex);
  ASSERT_EQ(f.log.size(), 2u);
  EXPECT_EQ(f.log[0], "Script error: dev.lua:2: stopped after 10 ms");
}

// Handlers see the run a request touched, only where it overlaps theirs and for their unit.
TEST(SlaveScript, HandlersMatchTheirRun) {
  Fixture f;
  ASSERT_EQ(f.Load("on_write(1, 'holding', 10, 5, function(u, t, a, n)\n"
                   "  set(u, 'holding', 100, a) set(u, 'holding', 101, n)\n"
                   "  set(u, 'holding', 102, get(u, t, a) + 1)\n"
                   "end)\n"
                   "on_write(2, 'holding', 0, 100, function() set(1, 'holding', 103, 1) end)\n"
                   "on_read(nil, 'holding', 50, 1, function(u, t, a, n)\n"
                   "  set(u, 'holding', 50, get(u, 'holding', 50) + n)\n"
                   "end)\n"),
            "");
  f.Write(9, 5);  // just outside
  EXPECT_EQ(f.Holding(100), 0);
  f.Write(14, 41);
  EXPECT_EQ(f.Holding(100), 14);
  EXPECT_EQ(f.Holding(101), 1);
  EXPECT_EQ(f.Holding(102), 42);
  EXPECT_EQ(f.Holding(103), 0);  // unit 2's handler
  f.Read(48, 3);                 // covers 50
  f.Read(51, 1);
  EXPECT_EQ(f.Holding(50), 3);
}

// after and every run on the injected clock: a pump started by a command raises its running bit
// two seconds later, a counter ticks every 100 ms, and a cancelled timer never runs.
TEST(SlaveScript, TimersFollowTheClock) {
  Fixture f;
  ASSERT_EQ(f.Load("local state = 'off'\n"
                   "on_write(1, 'holding', 0, 1, function()\n"
                   "  if get(1, 'holding', 0) == 1 and state == 'off' then\n"
                   "    state = 'starting' set(1, 'holding', 1, 1)\n"
                   "    after(2000, function() state = 'running' set(1, 'holding', 1, 2) end)\n"
                   "  end\n"
                   "end)\n"
                   "every(100, function() set(1, 'holding', 2, get(1, 'holding', 2) + 1) end)\n"
                   "local never = after(50, function() set(1, 'holding', 3, 1) end)\n"
                   "cancel(never)\n"),
            "");
  EXPECT_EQ(f.script.RunTimers(), 1100);  // the counter's first tick, on the clock
  f.Write(0, 1);
  EXPECT_EQ(f.Holding(1), 1);
  f.now = 2999;
  f.script.RunTimers();
  EXPECT_EQ(f.Holding(1), 1);
  // Ticks missed while the thread was held up are not made up: one run, then on the grid.
  EXPECT_EQ(f.Holding(2), 1);
  f.now = 3000;
  EXPECT_EQ(f.script.RunTimers(), 3100);
  EXPECT_EQ(f.Holding(1), 2);
  EXPECT_EQ(f.Holding(2), 2);
  EXPECT_EQ(f.Holding(3), 0);
}

// A timer that fails every time writes its error once a second, then with the count left out.
TEST(SlaveScript, RepeatedErrorsDoNotFloodTheLog) {
  English english;
  Fixture f;
  ASSERT_EQ(f.Load("every(1, function() error('sensor gone') end)"), "");
  for (int i = 1; i <= 200; ++i) {
    f.now = 1000 + i;
    f.script.RunTimers();
  }
  std::lock_guard lock(f.logMutex);
  ASSERT_GE(f.log.size(), 1u);
  EXPECT_EQ(f.log[0], "Script error: dev.lua:1: sensor gone");
  EXPECT_LE(f.log.size(), 3u);  // 200 failures within well under three seconds of real time
  EXPECT_EQ(f.script.LastError(), "dev.lua:1: sensor gone");
}

// A reload that fails keeps the script before it; one that runs replaces its handlers.
TEST(SlaveScript, ReloadReplacesOnlyWhenTheNewScriptRuns) {
  Fixture f;
  ASSERT_EQ(f.Load("on_write(1, 'holding', 0, 1, function() set(1, 'holding', 1, 11) end)"), "");
  EXPECT_NE(f.Load("on_write(1, 'holding', 0, 1, function() set(1, 'holding', 1, 22) end"), "");
  f.Write(0, 1);
  EXPECT_EQ(f.Holding(1), 11);
  EXPECT_EQ(f.Load("on_write(1, 'holding', 0, 1, function() set(1, 'holding', 1, 33) end)"), "");
  f.Write(0, 1);
  EXPECT_EQ(f.Holding(1), 33);
  f.script.Unload();
  f.Write(0, 1);  // no script: nothing happens
  EXPECT_EQ(f.Holding(1), 33);
}

// A script that eats memory runs out of its own limit, not the process's.
TEST(SlaveScript, MemoryIsBounded) {
  English english;
  Fixture f;
  f.script.memoryLimit = 4u << 20;
  EXPECT_EQ(f.Load("local t = {} for i = 1, 100 do t[i] = string.rep('x', 1 << 20) .. i end"),
            "dev.lua: out of memory");
}

}  // namespace
