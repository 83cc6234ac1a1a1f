// SPDX-License-Identifier: GPL-3.0-or-later
// Modbus RTU master round trips over a socat pseudo-terminal pair at 115,200 baud, against a
// libmodbus RTU server, ours beside libmodbus' RTU client in the same run.
//
//   bench_rtu [cpuA cpuB]   client on cpuA, server thread (and socat) on cpuB
//
// libmodbus keeps no inter-frame silence of its own; it is given the same 1.75 ms pause after each
// answer that our master keeps before its next request, and it is reported without the pause too.
#include <modbus.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "engine/modbus_connection.hpp"
#include "support/libmodbus_server.hpp"
#include "support/peers.hpp"

namespace {

using bench::Median;
using bench::PinTo;

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 5;
constexpr int kRequestsPerRound = 1000;

double RateOnce(const std::function<bool()>& request) {
  return bench::RateOnce(kRequestsPerRound, request);
}

struct LibmodbusRtuClient {
  explicit LibmodbusRtuClient(const std::string& device)
      : ctx(modbus_new_rtu(device.c_str(), 115200, 'N', 8, 1)) {
    modbus_set_slave(ctx, 1);
    modbus_set_response_timeout(ctx, 1, 0);
    if (modbus_connect(ctx) != 0) {
      std::fprintf(stderr, "libmodbus connect failed\n");
      std::exit(1);
    }
  }
  ~LibmodbusRtuClient() {
    modbus_close(ctx);
    modbus_free(ctx);
  }
  bool Read(int n) {
    uint16_t regs[125];
    return modbus_read_registers(ctx, 0, n, regs) == n;
  }
  modbus_t* ctx;
};

}  // namespace

int main(int argc, char** argv) {
  const int clientCpu = argc > 1 ? std::atoi(argv[1]) : -1;
  const int serverCpu = argc > 2 ? std::atoi(argv[2]) : clientCpu;
  std::printf("client on CPU %d, server and socat on CPU %d\n", clientCpu, serverCpu);
  PinTo(serverCpu);
  SocatPair line;
  if (!line.ok()) {
    std::fprintf(stderr, "socat pair failed\n");
    return 1;
  }
  LibmodbusRtuServer server(line.a, 1);
  if (!server.ok()) return 1;
  PinTo(clientCpu);
  ConnectionSettings s;
  s.transport = ConnectionSettings::Transport::Rtu;
  s.serialPort = line.b;
  s.baudRate = 115200;
  for (int n : {10, 125}) {
    std::vector<double> ours, paused, plain;
    for (int round = 0; round < kRounds; ++round) {
      {
        ModbusConnection c;
        if (!c.Connect(s)) return 1;
        std::vector<uint16_t> out;
        ours.push_back(RateOnce([&] { return c.ReadHoldingRegisters(1, 0, n, out); }));
      }
      {
        LibmodbusRtuClient c(line.b);
        paused.push_back(RateOnce([&] {
          const bool ok = c.Read(n);
          usleep(1750);
          return ok;
        }));
      }
      {
        LibmodbusRtuClient c(line.b);
        plain.push_back(RateOnce([&] { return c.Read(n); }));
      }
    }
    std::printf(
        "RTU ReadHoldingRegisters %3d regs: ours %7.0f/s  libmodbus+1.75ms %7.0f/s  ratio %.3f  "
        "(plain libmodbus %7.0f/s, ratio %.3f)\n",
        n, Median(ours), Median(paused), Median(ours) / Median(paused), Median(plain),
        Median(ours) / Median(plain));
  }
  return 0;
}
