// SPDX-License-Identifier: GPL-3.0-or-later
// A libmodbus client's latency against our TCP slave while another master sends requests and
// never reads its answers, against the same client's latency alone, in the same run: the p99 of
// each round (2000 reads of 10 registers), the median over alternating rounds. Under attack the
// slave queues that master's answers up to its bound and stops reading it; nobody else waits.
//
//   taskset -c 0 bench_slave_attack      client, attacker and listener on one CPU
//   taskset -c 0,1 bench_slave_attack    on two
#include <modbus.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench_common.hpp"
#include "engine/modbus_connection.hpp"
#include "support/peers.hpp"

namespace {

using bench::Median;
using Clock = std::chrono::steady_clock;
constexpr int kRounds = 7;
constexpr int kRequestsPerRound = 2000;

// The p99 in milliseconds of one round; a failed read ends the run.
double RoundP99(modbus_t* ctx) {
  std::vector<double> ms;
  ms.reserve(kRequestsPerRound);
  uint16_t regs[10];
  for (int i = 0; i < kRequestsPerRound; ++i) {
    const auto t0 = Clock::now();
    if (modbus_read_registers(ctx, 0, 10, regs) != 10) {
      std::fprintf(stderr, "request %d failed: %s\n", i, modbus_strerror(errno));
      std::exit(1);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() * 99 / 100];
}

}  // namespace

int main() {
  const uint16_t port = FreePort();
  ModbusConnection slave;
  ConnectionSettings s;
  s.role = ConnectionSettings::Slave;
  s.port = port;
  if (!slave.Connect(s)) return 1;

  modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
  modbus_set_response_timeout(ctx, 1, 0);
  if (modbus_connect(ctx) != 0) return 1;
  std::vector<double> alone, attacked;
  long attackRequests = 0;
  for (int r = 0; r < kRounds; ++r) {
    alone.push_back(RoundP99(ctx));
    auto attacker = std::make_unique<NonReadingMaster>(port);
    if (!attacker->connected()) return 1;
    SleepMs(300);  // until its answers have filled every buffer on the way
    attacked.push_back(RoundP99(ctx));
    attackRequests += attacker->sent();
  }
  modbus_close(ctx);
  modbus_free(ctx);
  slave.Disconnect();
  const double a = Median(alone);
  const double b = Median(attacked);
  std::printf("p99 alone                 %7.3f ms\n", a);
  std::printf("p99 under a non-reader    %7.3f ms (it sent %ld requests in %d rounds)\n", b,
              attackRequests, kRounds);
  std::printf("ratio                     %7.2f\n", b / a);
  return 0;
}
