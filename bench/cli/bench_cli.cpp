// SPDX-License-Identifier: GPL-3.0-or-later
// tessivo-cli, measured against a peer in the same run.
//
//   bench_cli start [N]    `tessivo-cli read` of 10 holding registers started N times (1000),
//                          alternating with a minimal C program on libmodbus doing the same read
//                          (bench_cli_libmodbus_read); whole-process time, fork to exit
//   bench_cli poll [C]     `tessivo-cli poll` of a 100-detail structure at the fastest interval
//                          (100 ms) for C cycles (50), against the structure poll driven directly
//                          through the core (CoreContext, StructurePoll) in a process of its own
//                          at the same rate; CPU time per cycle and the period reached
//
// The libmodbus server runs in this process. Placement comes from outside: `taskset -c 2` puts
// every process and thread on one CPU, `taskset -c 2,3` gives them two.
#include <fcntl.h>
#include <modbus.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bench_structure.hpp"
#include "model/structure_file.hpp"
#include "support/libmodbus_server.hpp"
#include "support/temp_dir.hpp"
#include "wiring/core_context.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
  int status = -1;
  double wallMs = 0;
  double cpuMs = 0;  // user + system of the child
};

Run Spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  Run run;
  const auto start = Clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int wstatus = 0;
    rusage usage{};
    wait4(pid, &wstatus, 0, &usage);
    run.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    run.cpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
  }
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double Mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

void FillRegisters(modbus_mapping_t* m) {
  for (int i = 0; i < 1000; ++i) m->tab_registers[i] = static_cast<uint16_t>(i);
}

int Start(int n) {
  LibmodbusTcpServer server(FillRegisters);
  const std::string port = std::to_string(server.port());
  std::vector<double> cli, peer;
  int failures = 0;
  for (int i = 0; i < n; ++i) {
    const Run a = Spawn({TESSIVO_CLI_PATH, "read", "--tcp", "127.0.0.1:" + port, "--fc", "3",
                         "--start", "0", "--count", "10"});
    const Run b = Spawn({LIBMODBUS_READ_PATH, port});
    failures += (a.status != 0) + (b.status != 0);
    cli.push_back(a.wallMs);
    peer.push_back(b.wallMs);
  }
  std::printf("read of 10 registers, %d starts each, alternating (whole process, ms)\n", n);
  std::printf("  tessivo-cli read      median %.3f  mean %.3f\n", Median(cli), Mean(cli));
  std::printf("  libmodbus C program   median %.3f  mean %.3f\n", Median(peer), Mean(peer));
  std::printf("  ratio (cli / C)       median %.2f  mean %.2f\n", Median(cli) / Median(peer),
              Mean(cli) / Mean(peer));
  if (failures) std::printf("  FAILED runs: %d\n", failures);
  return failures ? 1 : 0;
}

// The peer of the poll benchmark, in a process of its own: the window's structure poll through
// the core for `cycles` cycles at 100 ms.
int CorePoll(const std::string& file, int cycles) {
  CoreContext context(file);
  LoadStructureFile(context.structures);
  std::mutex mutex;
  std::condition_variable done;
  int seen = 0;
  CoreSinks sinks;
  sinks.pollResults = [&](int32_t, std::vector<Modbus::PollingResult>) {
    std::lock_guard lock(mutex);
    if (++seen == cycles) done.notify_all();
  };
  InstallCoreCallbacks(context, std::move(sinks));
  context.structures.SelectedStructureId = context.structures.structures().front().id;
  if (context.structurePoll.DoStartStructPoll("100") != StructPollStart::Started) return 3;
  {
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return seen >= cycles; });
  }
  context.structurePoll.StopStructPoll();
  return 0;
}

int Poll(const char* self, int cycles) {
  LibmodbusTcpServer server(FillRegisters);
  TempDir dir;
  const std::string file = (dir / "structures.json").string();
  {
    std::FILE* f = std::fopen(file.c_str(), "w");
    const std::string text = StructuresToJson({BenchStructure(server.port())});
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  const std::string n = std::to_string(cycles);
  std::vector<Run> cli, core;
  for (int round = 0; round < 3; ++round) {
    cli.push_back(Spawn({TESSIVO_CLI_PATH, "poll", "--structure", "Bench", "--file", file,
                         "--interval", "100", "--cycles", n, "--format", "ndjson"}));
    core.push_back(Spawn({self, "core-poll", file, n}));
  }
  const auto report = [&](const char* name, const std::vector<Run>& runs) {
    std::vector<double> cpu, period;
    int failed = 0;
    for (const Run& r : runs) {
      cpu.push_back(r.cpuMs / cycles);
      period.push_back(r.wallMs / cycles);
      failed += r.status != 0;
    }
    std::printf("  %-22s CPU %.3f ms/cycle  period %.1f ms%s\n", name, Median(cpu), Median(period),
                failed ? "  (FAILED runs)" : "");
    return Median(cpu);
  };
  std::printf("poll of 100 details at 100 ms, %d cycles, median of 3 alternating rounds\n", cycles);
  const double a = report("tessivo-cli poll", cli);
  const double b = report("core structure poll", core);
  std::printf("  CPU ratio (cli / core) %.2f\n", a / b);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A private, empty settings folder: the children read no user settings.
  TempDir config;
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  setenv("XDG_DATA_HOME", (config.path() / "data").c_str(), 1);
  const std::string mode = argc > 1 ? argv[1] : "start";
  if (mode == "core-poll" && argc == 4) return CorePoll(argv[2], std::atoi(argv[3]));
  if (mode == "start") return Start(argc > 2 ? std::atoi(argv[2]) : 1000);
  if (mode == "poll") {
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    return Poll(self.c_str(), argc > 2 ? std::atoi(argv[2]) : 50);
  }
  std::fprintf(stderr, "usage: bench_cli start [N] | poll [CYCLES]\n");
  return 2;
}
