// SPDX-License-Identifier: GPL-3.0-or-later
// The slave simulator under a libmodbus client at full speed, against the plain slave in the
// same run: answers per second with 100 value generators (one per 100 holding registers,
// 10,000 registers in all, FLOAT32 sines and ramps, UINT16 counters) written at 10 Hz, divided
// by the same without generators. The target is at least 0.9.
//
//   taskset -c 0 bench_simulator      client, listener and generator thread on one CPU
//   taskset -c 0,1 bench_simulator    on two
//
// Each figure is the median of alternating rounds; each round reads 125 registers at a time,
// walking through the generated range.
#include <modbus.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_common.hpp"
#include "engine/modbus_connection.hpp"
#include "sim/simulation_runner.hpp"
#include "support/peers.hpp"

namespace {

using bench::Median;

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 7;
constexpr int kRequestsPerRound = 20000;
constexpr int kRegisters = 10000;

std::vector<sim::Generator> Generators() {
  std::vector<sim::Generator> all;
  for (int i = 0; i < kRegisters / 100; ++i) {
    sim::Generator g;
    g.address = static_cast<uint16_t>(i * 100);
    g.periodMs = 1000;
    switch (i % 3) {
      case 0:
        g.kind = sim::Generator::Kind::SINE;
        g.type = Modbus::DataType::FLOAT32;
        g.count = 50;
        g.amplitude = 100;
        break;
      case 1:
        g.kind = sim::Generator::Kind::RAMP;
        g.type = Modbus::DataType::FLOAT32;
        g.count = 50;
        g.step = 0.5;
        g.periodMs = 100;
        break;
      default:
        g.kind = sim::Generator::Kind::COUNTER;
        g.count = 100;
        g.periodMs = 100;
        break;
    }
    all.push_back(g);
  }
  return all;
}

double Round(modbus_t* ctx) {
  uint16_t regs[125];
  const auto t0 = Clock::now();
  for (int i = 0; i < kRequestsPerRound; ++i) {
    const int address = (i * 125) % (kRegisters - 125);
    if (modbus_read_registers(ctx, address, 125, regs) != 125) {
      std::fprintf(stderr, "request failed: %s\n", modbus_strerror(errno));
      std::exit(1);
    }
  }
  const std::chrono::duration<double> s = Clock::now() - t0;
  return kRequestsPerRound / s.count();
}

}  // namespace

int main() {
  const uint16_t port = FreePort();
  ModbusConnection slave;
  ConnectionSettings s;
  s.role = ConnectionSettings::Slave;
  s.port = port;
  if (!slave.Connect(s)) return 1;
  sim::SimulationRunner runner([&slave](uint8_t u) -> RegisterBank& { return slave.bank(u); });

  modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
  modbus_set_slave(ctx, 1);
  if (modbus_connect(ctx) != 0) return 1;
  std::vector<double> plain, simulated;
  for (int r = 0; r < kRounds; ++r) {
    runner.Stop();
    plain.push_back(Round(ctx));
    runner.SetGenerators(Generators());
    runner.Start(100);
    simulated.push_back(Round(ctx));
  }
  runner.Stop();
  modbus_close(ctx);
  modbus_free(ctx);
  slave.Disconnect();
  const double p = Median(plain);
  const double q = Median(simulated);
  std::printf("plain slave      %9.0f answers/s\n", p);
  std::printf("with generators  %9.0f answers/s (100 generators, 10 Hz)\n", q);
  std::printf("ratio            %9.3f (target >= 0.9)\n", q / p);
  return 0;
}
