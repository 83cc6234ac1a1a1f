// SPDX-License-Identifier: GPL-3.0-or-later
// The value generators' sequences at chosen moments, their typed writes into the bank, and two
// masters reading while the timer thread writes.
#include <gtest/gtest.h>
#include <modbus.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <set>
#include <thread>

#include "engine/modbus_connection.hpp"
#include "model/value_decoding.hpp"
#include "sim/simulation_file.hpp"
#include "sim/simulation_runner.hpp"
#include "support/endpoints.hpp"
#include "support/peers.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace {

using Modbus::ByteOrder;
using Modbus::DataType;
using sim::Generator;

Generator Make(Generator::Kind kind, DataType type = DataType::INT32, double periodMs = 100) {
  Generator g;
  g.kind = kind;
  g.type = type;
  g.periodMs = periodMs;
  return g;
}

std::vector<double> Sequence(const Generator& g, std::initializer_list<int64_t> moments) {
  std::vector<double> values;
  for (int64_t t : moments) values.push_back(sim::GeneratorValue(g, t));
  return values;
}

TEST(Generators, SequencesAtChosenMoments) {
  Generator ramp = Make(Generator::Kind::RAMP);
  ramp.from = 10;
  ramp.to = 16;
  ramp.step = 3;
  Generator falling = ramp;
  falling.from = 5;
  falling.to = 0;
  falling.step = -2.5;
  falling.type = DataType::FLOAT32;
  Generator sine = Make(Generator::Kind::SINE, DataType::FLOAT64, 400);
  sine.amplitude = 2;
  sine.offset = 10;
  Generator roundedSine = sine;
  roundedSine.type = DataType::INT16;
  roundedSine.amplitude = 100000;  // clamped to the type
  Generator toggle = Make(Generator::Kind::TOGGLE);
  Generator counter = Make(Generator::Kind::COUNTER, DataType::UINT16);
  counter.from = 65534;
  counter.step = 1;
  Generator signedCounter = Make(Generator::Kind::COUNTER, DataType::INT16);
  signedCounter.from = 32766;
  signedCounter.step = 1;
  struct Case {
    const char* name;
    Generator g;
    std::vector<double> expected;
  } cases[] = {
      {"ramp steps each period and starts again", ramp, {10, 10, 13, 16, 10, 13}},
      {"ramp downwards", falling, {5, 5, 2.5, 0, 5, 2.5}},
      {"sine over its period", sine, {10, 10, 12, 10, 8, 10}},
      {"integer sine rounds and clamps", roundedSine, {10, 10, 32767, 10, -32768, 10}},
      {"toggle", toggle, {0, 0, 1, 0, 1, 0}},
      {"counter wraps within UINT16", counter, {65534, 65534, 65535, 0, 1, 2}},
      {"counter wraps within INT16", signedCounter, {32766, 32766, 32767, -32768, -32767, -32766}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 0, just before the first step, then one moment in each following period (or quarter).
    const bool isSine = c.g.kind == Generator::Kind::SINE;
    const auto got = isSine ? Sequence(c.g, {0, 400, 100, 200, 300, 800})
                            : Sequence(c.g, {0, 99, 100, 250, 399, 450});
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-9) << i;
  }
}

TEST(Generators, RandomFollowsItsSeedWithinItsRange) {
  Generator g = Make(Generator::Kind::RANDOM, DataType::FLOAT64);
  g.minimum = -5;
  g.maximum = 5;
  g.seed = 42;
  std::vector<double> first;
  for (int64_t k = 0; k < 500; ++k) {
    const double v = sim::GeneratorValue(g, k * 100 + 50);
    EXPECT_EQ(v, sim::GeneratorValue(g, k * 100));  // one value per period
    EXPECT_GE(v, -5);
    EXPECT_LE(v, 5);
    first.push_back(v);
  }
  EXPECT_GT(std::set<double>(first.begin(), first.end()).size(), 450u);
  g.seed = 43;
  EXPECT_NE(sim::GeneratorValue(g, 0), first[0]);
}

// The runner puts typed values into the right table of the right unit, a FLOAT32 into its two
// registers in the byte order chosen.
TEST(Generators, RunnerWritesTypedValuesIntoTheBanks) {
  ModbusConnection slave;
  int64_t now = 1000;
  sim::SimulationRunner runner([&](uint8_t u) -> RegisterBank& { return slave.bank(u); },
                               [&] { return now; });
  Generator sine = Make(Generator::Kind::SINE, DataType::FLOAT32, 400);
  sine.unitId = 2;
  sine.table = sim::Table::INPUT_REGISTERS;
  sine.address = 10;
  sine.count = 2;
  sine.order = ByteOrder::LITTLE_ENDIAN_SWAP;
  sine.amplitude = 1.5;
  Generator toggle = Make(Generator::Kind::TOGGLE);
  toggle.table = sim::Table::DISCRETE_INPUTS;
  toggle.address = 3;
  toggle.count = 3;
  runner.SetGenerators({sine, toggle});
  runner.Step(100);
  const std::vector<uint16_t> regs = slave.bank(2).GetInputRegisters(10, 4);
  Modbus::ModbusDetail d;
  d.dataType = DataType::FLOAT32;
  d.byteOrder = ByteOrder::LITTLE_ENDIAN_SWAP;
  for (size_t i = 0; i < 2; ++i) {
    const auto v =
        decodeRegisters(std::vector<uint16_t>(regs.begin() + 2 * i, regs.begin() + 2 * i + 2), d);
    EXPECT_FLOAT_EQ(static_cast<float>(numericValue(v)), 1.5f);
  }
  EXPECT_EQ(slave.bank(1).GetDiscreteInputs(2, 5),
            (std::vector<bool>{false, true, true, true, false}));
  EXPECT_EQ(slave.bank(2).GetDiscreteInputs(3, 1), std::vector<bool>{false});
}

// A FLOAT32 ramp written every millisecond while two libmodbus masters read it: every pair of
// registers read is one the ramp wrote, never the halves of two.
TEST(Generators, MastersNeverSeeATornFloat) {
  const uint16_t port = FreePort();
  ModbusConnection slave;
  ASSERT_TRUE(slave.Connect(TcpSlave(port)));
  Generator ramp = Make(Generator::Kind::RAMP, DataType::FLOAT32, 1);
  ramp.from = 1.1;
  ramp.to = 1000;
  ramp.step = 0.37;
  ramp.address = 100;
  std::set<std::pair<uint16_t, uint16_t>> written;
  for (double v = ramp.from; v <= ramp.to; v += ramp.step) {
    std::vector<uint16_t> r;
    ASSERT_TRUE(sim::GeneratorRegisters(ramp, static_cast<float>(v), r));
    written.insert({r[0], r[1]});
  }
  for (int k = 0; k < 3000; ++k) {
    std::vector<uint16_t> r;
    ASSERT_TRUE(sim::GeneratorRegisters(ramp, sim::GeneratorValue(ramp, k), r));
    written.insert({r[0], r[1]});
  }
  sim::SimulationRunner runner([&](uint8_t u) -> RegisterBank& { return slave.bank(u); });
  runner.SetGenerators({ramp});
  runner.Start(1);
  // The registers read 0, 0 until the runner's first step; on a busy machine that step can come
  // after the masters' first reads, which are no torn values.
  WaitUntil(
      [&] {
        return slave.bank().GetHoldingRegisters(100, 2) != std::vector<uint16_t>{0, 0};
      },
      std::chrono::seconds(5), std::chrono::milliseconds(1));

  std::atomic<int> torn{0};
  std::atomic<int> reads{0};
  std::atomic<int> distinct{0};
  const auto master = [&] {
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
    modbus_set_response_timeout(ctx, 1, 0);
    if (modbus_connect(ctx) == 0) {
      std::set<std::pair<uint16_t, uint16_t>> seen;
      for (int i = 0; i < 1500; ++i) {
        uint16_t regs[2] = {};
        if (modbus_read_registers(ctx, 100, 2, regs) != 2) break;
        ++reads;
        if (!written.count({regs[0], regs[1]})) ++torn;
        seen.insert({regs[0], regs[1]});
      }
      distinct += static_cast<int>(seen.size());
    }
    modbus_close(ctx);
    modbus_free(ctx);
  };
  std::thread a(master);
  std::thread b(master);
  a.join();
  b.join();
  runner.Stop();
  EXPECT_EQ(reads.load(), 3000);
  EXPECT_EQ(torn.load(), 0);
  // And the values did move under the readers.
  EXPECT_GT(distinct.load(), 20);
}

}  // namespace

namespace {

// Triangle and square waves over their period, noise around a value, and a CSV column replayed
// row by row.
TEST(Generators, WavesNoiseAndReplay) {
  Generator triangle = Make(Generator::Kind::TRIANGLE, DataType::FLOAT64, 400);
  triangle.amplitude = 2;
  triangle.offset = 10;
  Generator square = triangle;
  square.kind = Generator::Kind::SQUARE;
  Generator squareInt = square;
  squareInt.type = DataType::INT16;
  squareInt.amplitude = 40000;  // clamped to the type
  struct Case {
    const char* name;
    Generator g;
    std::vector<double> expected;
  } cases[] = {
      {"triangle", triangle, {10, 11, 12, 10, 8, 10, 10.5}},
      {"square", square, {12, 12, 12, 8, 8, 12, 12}},
      {"square in INT16", squareInt, {32767, 32767, 32767, -32768, -32768, 32767, 32767}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = Sequence(c.g, {0, 50, 100, 200, 300, 400, 425});
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-9) << i;
  }

  Generator noisy = Make(Generator::Kind::SINE, DataType::FLOAT64, 1000);
  noisy.amplitude = 0;
  noisy.offset = 10;
  noisy.noise = 0.5;
  std::set<double> seen;
  for (int64_t t = 0; t < 1000; ++t) {
    const double v = sim::GeneratorValue(noisy, t);
    EXPECT_GE(v, 9.5);
    EXPECT_LE(v, 10.5);
    EXPECT_EQ(v, sim::GeneratorValue(noisy, t));  // a pure function of the moment
    seen.insert(v);
  }
  EXPECT_GT(seen.size(), 900u);

  TempDir dir;
  {
    std::FILE* f = std::fopen((dir / "flow.csv").c_str(), "w");
    std::fputs("time;flow\n0;1.5\n1;\"2.5\"\r\n2; -3\n", f);
    std::fclose(f);
  }
  Generator replay = Make(Generator::Kind::REPLAY, DataType::FLOAT32, 100);
  replay.file = "flow.csv";
  std::string error;
  ASSERT_TRUE(sim::LoadReplaySamples(replay, dir.path(), error)) << error;
  EXPECT_EQ(Sequence(replay, {0, 150, 250, 300, 1050}),
            (std::vector<double>{1.5, 2.5, -3, 1.5, 2.5}));
  replay.column = 2;
  EXPECT_FALSE(sim::LoadReplaySamples(replay, dir.path(), error));
  EXPECT_NE(error.find("flow.csv:2: "), std::string::npos) << error;
  replay.file = "missing.csv";
  EXPECT_FALSE(sim::LoadReplaySamples(replay, dir.path(), error));
}

// The runner steps on its tick against the injected clock: with a 10 ms tick it reaches the
// value of a moment the clock jumps to; the tick is kept in the simulation file within its
// bounds.
TEST(Generators, TickIsASettingOfTheSimulation) {
  ModbusConnection slave;
  std::atomic<int64_t> now{0};
  sim::SimulationRunner runner([&](uint8_t u) -> RegisterBank& { return slave.bank(u); },
                               [&] { return now.load(); });
  Generator counter = Make(Generator::Kind::COUNTER, DataType::UINT16, 50);
  counter.step = 1;
  runner.SetGenerators({counter});
  runner.Start(10);
  now = 1000;  // 20 periods later
  EXPECT_TRUE(WaitUntil([&] { return slave.bank(1).GetHoldingRegisters(0, 1)[0] == 20; },
                        std::chrono::seconds(5)));
  runner.Stop();

  sim::Simulation s;
  s.tickMs = 20;
  sim::Simulation back;
  std::string error;
  ASSERT_TRUE(sim::ReadSimulation(sim::WriteSimulation(s), back, error)) << error;
  EXPECT_EQ(back.tickMs, 20);
  EXPECT_EQ(sim::WriteSimulation(sim::Simulation{}).find("tick_ms"), std::string::npos);
  for (const char* tick : {"5", "1001"}) {
    EXPECT_FALSE(sim::ReadSimulation(
        std::string("{\"format\":\"tessivo-simulation\",\"tick_ms\":") + tick + "}", back, error));
  }
}

}  // namespace
