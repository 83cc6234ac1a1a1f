// SPDX-License-Identifier: GPL-3.0-or-later
// Block reads, measured against a peer in the same run.
//
//   bench_block_read     1,000 contiguous UINT16 details against a libmodbus server on
//                        loopback: requests per cycle and cycle time with block reads against
//                        one request per detail, and libmodbus's client reading the same
//                        registers in blocks of 125
//
// Placement comes from outside (`taskset -c 2`, `taskset -c 2,3`). Each figure is the median of
// alternating rounds.
#include <modbus.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "bench_common.hpp"
#include "engine/modbus_connection.hpp"
#include "monitoring/block_read.hpp"
#include "monitoring/structure_poll.hpp"
#include "support/libmodbus_server.hpp"

namespace {

double MsOf(const std::function<bool()>& cycle) {
  const auto t0 = std::chrono::steady_clock::now();
  if (!cycle()) {
    std::fprintf(stderr, "a cycle failed\n");
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  LibmodbusTcpServer server, peerServer;  // each serves one master at a time
  ModbusConnection connection;
  ConnectionSettings settings;
  settings.role = ConnectionSettings::Master;
  settings.ipAddress = "127.0.0.1";
  settings.port = server.port();
  if (!connection.Connect(settings)) return 1;
  modbus_t* peer = modbus_new_tcp("127.0.0.1", peerServer.port());
  if (!peer || modbus_connect(peer) != 0) return 1;

  std::vector<Modbus::ModbusDetail> details(1000);
  for (size_t i = 0; i < details.size(); ++i) {
    details[i].id = static_cast<int32_t>(i + 1);
    details[i].registerAddress = static_cast<uint16_t>(i);
  }
  BlockReader blocks(connection, 1, details, 0, 125);
  std::vector<uint16_t> regs;
  const auto perDetail = [&] {
    for (const auto& d : details) {
      if (!ReadDetail(connection, 1, d, regs)) return false;
    }
    return true;
  };
  const auto blocked = [&] {
    for (const auto& d : details) {
      if (!blocks.Read(d, regs)) return false;
    }
    return true;
  };
  const auto libmodbus = [&] {
    uint16_t buf[125];
    for (int a = 0; a < 1000; a += 125) {
      if (modbus_read_registers(peer, a, 125, buf) != 125) return false;
    }
    return true;
  };
  std::vector<double> single, block, lib;
  for (int round = 0; round < 30; ++round) {
    single.push_back(MsOf(perDetail));
    block.push_back(MsOf(blocked));
    lib.push_back(MsOf(libmodbus));
  }
  const double s = bench::Median(single), b = bench::Median(block), l = bench::Median(lib);
  std::printf("requests per cycle: block %zu, per detail %zu\n", blocks.RequestsPerCycle(),
              details.size());
  std::printf("cycle: block %.3f ms, per detail %.3f ms, libmodbus 8 x 125 %.3f ms\n", b, s, l);
  std::printf("block / per detail %.4f (target <= 0.05), block / libmodbus %.2f\n", b / s, b / l);
  modbus_close(peer);
  modbus_free(peer);
  return 0;
}
