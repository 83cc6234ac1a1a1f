// SPDX-License-Identifier: GPL-3.0-or-later
// Modbus/TCP Security against plain Modbus TCP on loopback, in the same run: requests per second
// of 10 holding registers with one connection kept open, our master against our slave over TLS
// and over TCP, and the time of a TLS connect (TCP connect, handshake, the slave's verdict)
// against a plain TCP connect.
//
//   bench_tls [cpuA cpuB]   the master on cpuA, the slave's thread on cpuB (the same CPU when
//                           equal); without arguments nothing is pinned. Medians of rounds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "engine/modbus_connection.hpp"
#include "support/peers.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_certs.hpp"

namespace {

constexpr int kRounds = 7;
constexpr int kRequestsPerRound = 10000;
constexpr int kConnects = 200;

ConnectionSettings Settings(bool tls, bool slave, uint16_t port, const TempDir& certs) {
  ConnectionSettings s;
  s.role = slave ? ConnectionSettings::Slave : ConnectionSettings::Master;
  s.ipAddress = "localhost";
  s.listenAddress = "127.0.0.1";
  s.port = port;
  if (!tls) return s;
  s.transport = ConnectionSettings::Transport::Tls;
  const std::string name = slave ? "server" : "operator";
  s.tlsCaFile = (certs / "ca.crt").string();
  s.tlsCertFile = (certs / (name + ".crt")).string();
  s.tlsKeyFile = (certs / (name + ".key")).string();
  return s;
}

struct Figures {
  double rate = 0;       // requests per second
  double connectUs = 0;  // one connect, median
};

Figures Measure(bool tls, int masterCpu, int slaveCpu, const TempDir& certs) {
  const uint16_t port = FreePort();
  bench::PinTo(slaveCpu);
  ModbusConnection slave;  // its listener keeps the affinity it starts with
  if (!slave.Connect(Settings(tls, true, port, certs))) {
    std::fprintf(stderr, "slave did not start\n");
    std::exit(1);
  }
  bench::PinTo(masterCpu);
  Figures f;
  std::vector<double> rates;
  std::vector<double> connects;
  ModbusConnection master;
  for (int i = 0; i < kConnects; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!master.Connect(Settings(tls, false, port, certs))) std::exit(1);
    connects.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    master.Disconnect();
  }
  if (!master.Connect(Settings(tls, false, port, certs))) std::exit(1);
  std::vector<uint16_t> out;
  for (int r = 0; r < kRounds; ++r) {
    rates.push_back(bench::RateOnce(kRequestsPerRound,
                                    [&] { return master.ReadHoldingRegisters(1, 0, 10, out); }));
  }
  master.Disconnect();
  slave.Disconnect();
  f.rate = bench::Median(rates);
  f.connectUs = bench::Median(connects);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int masterCpu = argc > 2 ? std::atoi(argv[1]) : -1;
  const int slaveCpu = argc > 2 ? std::atoi(argv[2]) : -1;
  TempDir certs;
  if (!MakeTlsCertificates(certs)) {
    std::fprintf(stderr, "openssl could not make the certificates\n");
    return 1;
  }
  // Alternating, so that a drift of the machine touches both alike.
  std::vector<double> tlsRates, tcpRates, tlsConnects, tcpConnects;
  for (int i = 0; i < 3; ++i) {
    const Figures tcp = Measure(false, masterCpu, slaveCpu, certs);
    const Figures tls = Measure(true, masterCpu, slaveCpu, certs);
    tcpRates.push_back(tcp.rate);
    tlsRates.push_back(tls.rate);
    tcpConnects.push_back(tcp.connectUs);
    tlsConnects.push_back(tls.connectUs);
  }
  const double tcpRate = bench::Median(tcpRates), tlsRate = bench::Median(tlsRates);
  std::printf("10 regs, one connection: TLS %9.0f/s  TCP %9.0f/s  ratio %.3f\n", tlsRate, tcpRate,
              tlsRate / tcpRate);
  std::printf("connect: TLS %8.0f us  TCP %8.0f us  (handshake and verdict %.0f us)\n",
              bench::Median(tlsConnects), bench::Median(tcpConnects),
              bench::Median(tlsConnects) - bench::Median(tcpConnects));
  return 0;
}
