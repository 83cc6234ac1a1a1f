// SPDX-License-Identifier: GPL-3.0-or-later
// Many structures polling at once, each on a port of its own, against 20 in the same run, and
// against libmodbus's client reading the same registers.
//
//   bench_plant [SECONDS] [LARGE] [SMALL]   (10 s, 200 and 20 structures by default)
//
// Each structure has 20 UINT16 details (one block read a cycle) at 1 s, served by the program's
// own TCP slave listening on a loopback port per structure, in this process (200 libmodbus
// server processes would be heavier than what is measured). Per run: the CPU time of the poll
// threads per structure cycle (their thread clocks), the poll threads and the threads of the
// process, the resident memory the polls added, and the p99 lateness of a cycle's first read
// against its structure's grid. The peer: one thread with libmodbus's client reading the same 20
// registers from every slave once a second, its CPU per structure cycle.
#include <modbus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/modbus_connection.hpp"
#include "model/structure_store.hpp"
#include "monitoring/alarm_manager.hpp"
#include "monitoring/recording_store.hpp"
#include "monitoring/structure_poll.hpp"
#include "support/peers.hpp"
#include "support/temp_dir.hpp"

namespace {

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

size_t ProcessThreads() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++n;
  }
  return n;
}

double ResidentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

struct Slaves {
  std::vector<std::unique_ptr<ModbusConnection>> connections;
  std::vector<uint16_t> ports;

  explicit Slaves(int n) {
    for (int i = 0; i < n; ++i) {
      auto slave = std::make_unique<ModbusConnection>();
      for (uint16_t r = 0; r < 20; ++r) slave->bank().SetHoldingRegisters(r, {r});
      ConnectionSettings s;
      s.role = ConnectionSettings::Slave;
      s.listenAddress = "127.0.0.1";
      bool up = false;
      for (int attempt = 0; attempt < 5 && !up; ++attempt) {
        s.port = FreePort();
        up = slave->Connect(s);
      }
      if (!up) {
        std::fprintf(stderr, "no slave on a free port\n");
        std::exit(1);
      }
      ports.push_back(s.port);
      connections.push_back(std::move(slave));
    }
  }
};

struct Figures {
  double cpuPerCycleMs = 0;
  size_t pollThreads = 0;
  size_t processThreads = 0;
  double addedMiB = 0;
  double p99LateMs = 0;
  size_t cycles = 0;
  size_t failed = 0;
};

Figures RunOurs(const Slaves& slaves, int n, int seconds) {
  TempDir dir;
  StructureStore store(dir / "modbus_structures.json");
  for (int i = 0; i < n; ++i) {
    Modbus::ModbusStructure s;
    s.name = "S" + std::to_string(i);
    s.ip = "127.0.0.1";
    s.port = slaves.ports[static_cast<size_t>(i)];
    s.pollIntervalMs = 1000;
    for (uint16_t r = 0; r < 20; ++r) {
      Modbus::ModbusDetail d;
      d.name = "D" + std::to_string(r);
      d.registerAddress = r;
      s.details.push_back(d);
    }
    store.AddStructure(s);
  }
  LinkRegistry links;
  AlarmManager alarms;
  RecordingStore recorder;
  StructurePoll poll(store, links, alarms, recorder, {});
  std::mutex m;
  std::map<std::thread::id, std::pair<double, double>> cpu;  // first and last thread clock
  std::map<int32_t, std::vector<int64_t>> starts;
  size_t failed = 0;
  poll.resultsCallback = [&](int32_t id, std::vector<Modbus::PollingResult> results) {
    const double now = ThreadCpuMs();
    std::lock_guard lock(m);
    auto [entry, added] = cpu.try_emplace(std::this_thread::get_id(), now, now);
    entry->second.second = now;
    starts[id].push_back(results.front().timestampMs);
    for (const auto& r : results) failed += r.ok ? 0 : 1;
  };
  const size_t threadsBefore = ProcessThreads();
  const double residentBefore = ResidentMiB();
  for (const auto& s : store.structures()) {
    const auto plan = poll.PlanFor(s.id, "1000");
    if (!plan || poll.StartPlannedPoll(*plan) != StructPollStart::Started) {
      std::fprintf(stderr, "start failed\n");
      std::exit(1);
    }
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  Figures f;
  f.pollThreads = links.PollThreads();
  f.processThreads = ProcessThreads() - threadsBefore;
  f.addedMiB = ResidentMiB() - residentBefore;
  poll.StopStructPoll();

  std::lock_guard lock(m);
  double cpuMs = 0;
  for (const auto& [thread, span] : cpu) cpuMs += span.second - span.first;
  std::vector<double> late;
  size_t measuredCycles = 0;
  for (const auto& [id, at] : starts) {
    // The first cycle of each thread opens its clock span; the cycles after it are measured.
    measuredCycles += at.size() - 1;
    for (size_t k = 0; k < at.size(); ++k) {
      late.push_back(static_cast<double>(at[k] - (at[0] + static_cast<int64_t>(k) * 1000)));
    }
  }
  // One link a structure here: a thread's span covers its structure's cycles after the first.
  f.cycles = measuredCycles;
  f.cpuPerCycleMs = measuredCycles ? cpuMs / static_cast<double>(measuredCycles) : 0;
  std::sort(late.begin(), late.end());
  f.p99LateMs = late.empty() ? 0 : late[late.size() * 99 / 100];
  f.failed = failed;
  return f;
}

double RunLibmodbus(const Slaves& slaves, int n, int seconds) {
  double cpuMs = 0;
  size_t cycles = 0;
  std::thread peer([&] {
    std::vector<modbus_t*> contexts;
    for (int i = 0; i < n; ++i) {
      modbus_t* ctx = modbus_new_tcp("127.0.0.1", slaves.ports[static_cast<size_t>(i)]);
      if (ctx == nullptr || modbus_connect(ctx) != 0) std::exit(1);
      contexts.push_back(ctx);
    }
    uint16_t regs[20];
    auto next = std::chrono::steady_clock::now();
    const double start = ThreadCpuMs();
    for (int s = 0; s < seconds; ++s) {
      for (modbus_t* ctx : contexts) {
        if (modbus_read_registers(ctx, 0, 20, regs) != 20) std::exit(1);
        ++cycles;
      }
      next += std::chrono::seconds(1);
      std::this_thread::sleep_until(next);
    }
    cpuMs = ThreadCpuMs() - start;
    for (modbus_t* ctx : contexts) {
      modbus_close(ctx);
      modbus_free(ctx);
    }
  });
  peer.join();
  return cycles ? cpuMs / static_cast<double>(cycles) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  const int large = argc > 2 ? std::atoi(argv[2]) : 200;
  const int small = argc > 3 ? std::atoi(argv[3]) : 20;
  if (seconds < 2 || small < 1 || large < small) return 2;
  const Slaves slaves(large);
  std::map<int, Figures> ours;
  std::map<int, double> peer;
  for (const int n : {small, large}) {
    ours[n] = RunOurs(slaves, n, seconds);
    peer[n] = RunLibmodbus(slaves, n, seconds);
    const Figures& f = ours[n];
    std::printf(
        "%4d structures: CPU %.4f ms per structure cycle (libmodbus %.4f, ratio %.2f), poll "
        "threads %zu, process threads +%zu, memory +%.1f MiB, p99 lateness %.0f ms, %zu cycles, "
        "%zu failed reads\n",
        n, f.cpuPerCycleMs, peer[n], peer[n] > 0 ? f.cpuPerCycleMs / peer[n] : 0.0, f.pollThreads,
        f.processThreads, f.addedMiB, f.p99LateMs, f.cycles, f.failed);
  }
  std::printf(
      "per structure cycle, %d against %d structures: CPU ratio %.2f\n", large, small,
      ours[small].cpuPerCycleMs > 0 ? ours[large].cpuPerCycleMs / ours[small].cpuPerCycleMs : 0.0);
  return 0;
}
