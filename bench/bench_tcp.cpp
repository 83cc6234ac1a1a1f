// SPDX-License-Identifier: GPL-3.0-or-later
// Modbus TCP round trips on loopback, ours against libmodbus in the same run.
//
//   bench_tcp master [cpuA cpuB]   our master vs libmodbus's client, both against a libmodbus
//   server bench_tcp slave  [cpuA cpuB]   libmodbus's client against our slave vs against a
//   libmodbus
//                                  server, without and with a log callback on our slave
//   bench_tcp cancel [cpuA cpuB]   how long a read blocked on a silent device takes to end after
//                                  Disconnect from another thread (no peer to compare with)
//
// For counting system calls per transaction (bench/syscalls.sh runs them under strace -c):
//   bench_tcp serve-ours|serve-libmodbus PORT SECONDS   a slave on PORT for SECONDS
//   bench_tcp master-ours|master-libmodbus PORT N       N reads of 10 registers from PORT
//
// The client runs on cpuA and the server thread on cpuB (the same CPU when equal); without
// arguments nothing is pinned. Each figure is the median of several alternating rounds.
#include <modbus.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.hpp"
#include "engine/modbus_connection.hpp"
#include "support/libmodbus_server.hpp"
#include "support/peers.hpp"

namespace {

using bench::Median;
using bench::PinTo;

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 7;
constexpr int kRequestsPerRound = 20000;

double RateOnce(const std::function<bool()>& request) {
  return bench::RateOnce(kRequestsPerRound, request);
}

struct LibmodbusClient {
  explicit LibmodbusClient(uint16_t port) : ctx(modbus_new_tcp("127.0.0.1", port)) {
    modbus_set_slave(ctx, 1);
    if (modbus_connect(ctx) != 0) {
      std::fprintf(stderr, "libmodbus connect failed\n");
      std::exit(1);
    }
  }
  ~LibmodbusClient() {
    modbus_close(ctx);
    modbus_free(ctx);
  }
  bool Read(int n) {
    uint16_t regs[125];
    return modbus_read_registers(ctx, 0, n, regs) == n;
  }
  modbus_t* ctx;
};

void Report(const char* what, int n, double ours, double peer) {
  std::printf("%-34s %3d regs: ours %9.0f/s  libmodbus %9.0f/s  ratio %.3f\n", what, n, ours, peer,
              ours / peer);
}

void BenchMaster(int clientCpu, int serverCpu) {
  PinTo(serverCpu);
  LibmodbusTcpServer server;  // its thread keeps the affinity it starts with
  PinTo(clientCpu);
  ConnectionSettings s;
  s.ipAddress = "127.0.0.1";
  s.port = server.port();
  for (int n : {10, 125}) {
    std::vector<double> ours, peer;
    // Alternate rounds so that neither side profits from a warmer machine.
    for (int round = 0; round < kRounds; ++round) {
      {
        LibmodbusClient c(server.port());  // the server serves one client at a time
        peer.push_back(RateOnce([&] { return c.Read(n); }));
      }
      {
        ModbusConnection c;
        if (!c.Connect(s)) std::exit(1);
        std::vector<uint16_t> out;
        ours.push_back(RateOnce([&] { return c.ReadHoldingRegisters(1, 0, n, out); }));
      }
    }
    Report("master ReadHoldingRegisters", n, Median(ours), Median(peer));
  }
}

void BenchSlave(int clientCpu, int serverCpu) {
  PinTo(serverCpu);
  LibmodbusTcpServer peerServer;
  ConnectionSettings quietSettings;
  quietSettings.role = ConnectionSettings::Slave;
  quietSettings.port = FreePort();
  ModbusConnection quiet;
  if (!quiet.Connect(quietSettings)) std::exit(1);
  ConnectionSettings loggedSettings = quietSettings;
  loggedSettings.port = FreePort();
  std::atomic<size_t> lines{0};
  ModbusConnection logged;
  logged.logCallback = [&](const std::string& line) { lines += !line.empty(); };
  if (!logged.Connect(loggedSettings)) std::exit(1);
  PinTo(clientCpu);
  auto round = [](uint16_t port, int n) {
    LibmodbusClient c(port);
    return RateOnce([&] { return c.Read(n); });
  };
  for (int n : {10, 125}) {
    std::vector<double> peer, ours, oursLogged;
    for (int r = 0; r < kRounds; ++r) {
      peer.push_back(round(peerServer.port(), n));
      ours.push_back(round(quietSettings.port, n));
      oursLogged.push_back(round(loggedSettings.port, n));
    }
    Report("slave, no log callback", n, Median(ours), Median(peer));
    Report("slave, callback takes every line", n, Median(oursLogged), Median(peer));
  }
  std::printf("(log lines delivered: %zu)\n", lines.load());
}

void BenchCancel(int clientCpu, int serverCpu) {
  PinTo(serverCpu);
  FakeTcpSlave silent([](int, const std::vector<uint8_t>&) {});
  PinTo(clientCpu);
  ConnectionSettings s;
  s.ipAddress = "127.0.0.1";
  s.port = silent.port();
  std::vector<double> micros;
  for (int i = 0; i < 50; ++i) {
    ModbusConnection c;
    if (!c.Connect(s)) std::exit(1);
    const int before = silent.requests();
    Clock::time_point ended;
    std::thread reader([&] {
      PinTo(serverCpu);
      std::vector<uint16_t> out;
      c.ReadHoldingRegisters(1, 0, 1, out);
      ended = Clock::now();
    });
    while (silent.requests() == before) SleepMs(1);
    SleepMs(5);
    const auto t0 = Clock::now();
    c.Disconnect();
    reader.join();
    micros.push_back(std::chrono::duration<double, std::micro>(ended - t0).count());
  }
  std::sort(micros.begin(), micros.end());
  std::printf("Disconnect to the blocked read's return: median %.0f us, max %.0f us (50 runs)\n",
              micros[micros.size() / 2], micros.back());
}

void Serve(bool ours, uint16_t port, int seconds) {
  if (ours) {
    ConnectionSettings s;
    s.role = ConnectionSettings::Slave;
    s.port = port;
    ModbusConnection slave;
    if (!slave.Connect(s)) std::exit(1);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return;
  }
  modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
  modbus_mapping_t* mapping = modbus_mapping_new(0, 0, 1000, 0);
  const int listenFd = modbus_tcp_listen(ctx, 1);
  std::thread server([&] {
    const int client = modbus_tcp_accept(ctx, const_cast<int*>(&listenFd));
    if (client < 0) return;
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
      const int rc = modbus_receive(ctx, query);
      if (rc < 0) break;
      if (rc > 0) modbus_reply(ctx, query, rc, mapping);
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  std::_Exit(0);  // the server thread may still wait in its receive
}

void RunMaster(bool ours, uint16_t port, int n) {
  if (ours) {
    ConnectionSettings s;
    s.ipAddress = "127.0.0.1";
    s.port = port;
    ModbusConnection c;
    if (!c.Connect(s)) std::exit(1);
    std::vector<uint16_t> out;
    for (int i = 0; i < n; ++i) {
      if (!c.ReadHoldingRegisters(1, 0, 10, out)) std::exit(1);
    }
    return;
  }
  LibmodbusClient c(port);
  for (int i = 0; i < n; ++i) {
    if (!c.Read(10)) std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "master";
  if (mode.rfind("serve-", 0) == 0 && argc > 3) {
    Serve(mode == "serve-ours", static_cast<uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]));
    return 0;
  }
  if (mode.rfind("master-", 0) == 0 && argc > 3) {
    RunMaster(mode == "master-ours", static_cast<uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]));
    return 0;
  }
  const int clientCpu = argc > 2 ? std::atoi(argv[2]) : -1;
  const int serverCpu = argc > 3 ? std::atoi(argv[3]) : clientCpu;
  std::printf("client on CPU %d, server on CPU %d\n", clientCpu, serverCpu);
  if (mode == "master") BenchMaster(clientCpu, serverCpu);
  if (mode == "slave") BenchSlave(clientCpu, serverCpu);
  if (mode == "cancel") BenchCancel(clientCpu, serverCpu);
  return 0;
}
