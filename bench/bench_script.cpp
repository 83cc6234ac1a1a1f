// SPDX-License-Identifier: GPL-3.0-or-later
// A slave whose Lua script reacts to every write, under a libmodbus client writing and reading
// at full speed, against the same slave without the script in the same run: answers per second
// with the script divided by those without. The target is at least 0.8.
//
//   taskset -c 0 bench_script      client and listener on one CPU
//   taskset -c 0,1 bench_script    on two
//
// Each round alternates a write of one holding register (which the script answers by setting
// two others, one of them a FLOAT32) with a read of ten; each figure is the median of
// alternating rounds.
#include <modbus.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_common.hpp"
#include "engine/modbus_connection.hpp"
#include "sim/simulation_runner.hpp"
#include "sim/slave_script.hpp"
#include "support/peers.hpp"

namespace {

using bench::Median;

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 7;
constexpr int kRequestsPerRound = 20000;

constexpr const char* kScript =
    "on_write(1, 'holding', 0, 1, function(u)\n"
    "  local v = get(u, 'holding', 0)\n"
    "  set(u, 'holding', 1, (v * 3) % 65536)\n"
    "  set_float32(u, 2, v / 10, 'ABCD')\n"
    "end)\n";

double Round(modbus_t* ctx) {
  uint16_t regs[10];
  const auto t0 = Clock::now();
  for (int i = 0; i < kRequestsPerRound; i += 2) {
    if (modbus_write_register(ctx, 0, static_cast<uint16_t>(i)) != 1 ||
        modbus_read_registers(ctx, 0, 10, regs) != 10) {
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
  sim::SlaveScript script(
      [&slave](uint8_t u) -> RegisterBank& { return slave.bank(u); },
      [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); },
      sim::SimulationRunner::SteadyMillis);
  std::string error;
  if (!script.LoadText(kScript, "bench.lua", error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
  modbus_set_slave(ctx, 1);
  if (modbus_connect(ctx) != 0) return 1;
  std::vector<double> plain, scripted;
  for (int r = 0; r < kRounds; ++r) {
    slave.SetSlaveHooks(nullptr);
    plain.push_back(Round(ctx));
    slave.SetSlaveHooks(script.Hooks());
    scripted.push_back(Round(ctx));
  }
  // The script did its work: register 1 is three times the last value written.
  uint16_t check[2] = {};
  modbus_read_registers(ctx, 0, 2, check);
  modbus_close(ctx);
  modbus_free(ctx);
  slave.Disconnect();
  if (check[1] != static_cast<uint16_t>(check[0] * 3)) {
    std::fprintf(stderr, "the script did not react: %u %u\n", check[0], check[1]);
    return 1;
  }
  const double p = Median(plain);
  const double q = Median(scripted);
  std::printf("without script   %9.0f answers/s\n", p);
  std::printf("with script      %9.0f answers/s (a reaction to every write)\n", q);
  std::printf("ratio            %9.3f (target >= 0.8)\n", q / p);
  return 0;
}
