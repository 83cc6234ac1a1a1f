// SPDX-License-Identifier: GPL-3.0-or-later
// The slave's cost per request and the headless runs' memory, against libmodbus in the same run.
//
//   bench_slave_cost rate CPU_A CPU_B   libmodbus clients (1 and 8, threads on CPU_A) reading
//                                       10 and 125 holding registers from three servers, each a
//                                       process of its own on CPU_B: a libmodbus server (its
//                                       select() loop over many clients), our core slave
//                                       (ModbusConnection) and `tessivo-cli serve`. Requests
//                                       per second, the median of 5 rounds taken in turn.
//                                       CPU_A == CPU_B puts both ends on one CPU.
//   bench_slave_cost cost               instructions (valgrind --tool=callgrind, the server's
//                                       whole run after 5,000 reads less its run after none) and
//                                       system calls (strace -c -f attached for 2,000 reads) of
//                                       each server per request, 10 and 125 registers from one
//                                       libmodbus client
//   bench_slave_cost rss-serve [N]      RSS of `tessivo-cli serve` and of the libmodbus server
//                                       after the first 1,000 and after N reads (2,000,000) of
//                                       125 registers, served in turn in 20 parts
//   bench_slave_cost rss-poll [S]       RSS of `tessivo-cli poll` of 100 details every 100 ms
//                                       for S seconds (600), and of the libmodbus server it
//                                       polls, at 5 s and at the end
//
// Placement of `rss-*` and `cost` comes from outside (taskset). valgrind and strace are optional:
// without them `cost` says so and goes on.
//   bench_slave_cost serve-libmodbus PORT | serve-core PORT   the servers (run by the above)
#include <fcntl.h>
#include <modbus.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.hpp"
#include "bench_structure.hpp"
#include "engine/modbus_connection.hpp"
#include "model/structure_file.hpp"
#include "support/peers.hpp"
#include "support/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;

volatile sig_atomic_t gStop = 0;
void OnStop(int) {
  gStop = 1;
}

constexpr int kRounds = 9;

// libmodbus' own many-clients server: select() over the listening socket and every client.
int ServeLibmodbus(uint16_t port) {
  modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
  modbus_mapping_t* mapping = modbus_mapping_new(1000, 1000, 1000, 1000);
  const int listenFd = modbus_tcp_listen(ctx, 16);
  if (listenFd < 0) return 1;
  fd_set all;
  FD_ZERO(&all);
  FD_SET(listenFd, &all);
  int maxFd = listenFd;
  uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
  for (;;) {
    fd_set ready = all;
    timeval tick{0, 100000};  // to see SIGTERM that came between two selects
    const int n = select(maxFd + 1, &ready, nullptr, nullptr, &tick);
    if (gStop) return 0;
    if (n < 0 && errno != EINTR) return 1;
    if (n <= 0) continue;
    for (int fd = 0; fd <= maxFd; ++fd) {
      if (!FD_ISSET(fd, &ready)) continue;
      if (fd == listenFd) {
        const int client = accept(listenFd, nullptr, nullptr);
        if (client < 0) continue;
        FD_SET(client, &all);
        maxFd = std::max(maxFd, client);
        continue;
      }
      modbus_set_socket(ctx, fd);
      const int rc = modbus_receive(ctx, query);
      if (rc > 0) {
        modbus_reply(ctx, query, rc, mapping);
      } else if (rc < 0) {
        close(fd);
        FD_CLR(fd, &all);
      }
    }
  }
}

int ServeCore(uint16_t port) {
  ConnectionSettings s;
  s.role = ConnectionSettings::Slave;
  s.listenAddress = "127.0.0.1";
  s.port = port;
  ModbusConnection slave;
  if (!slave.Connect(s)) return 1;
  while (!gStop) std::this_thread::sleep_for(std::chrono::milliseconds(100));  // until SIGTERM
  return 0;
}

std::string Self() {
  return std::filesystem::read_symlink("/proc/self/exe").string();
}

// A child process on `cpu` (negative: where this one runs), its output to `output`.
pid_t Start(std::vector<std::string> args, int cpu, const std::string& output = "/dev/null") {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  bench::PinTo(cpu);
  const int null = open("/dev/null", O_RDWR);
  dup2(null, STDIN_FILENO);
  const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(out, STDOUT_FILENO);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

void Stop(pid_t pid, int sig = SIGTERM) {
  kill(pid, sig);
  int status = 0;
  waitpid(pid, &status, 0);
}

struct Server {
  const char* name;
  std::vector<std::string> args;  // with the port at the end
};

std::vector<Server> Servers(uint16_t a, uint16_t b, uint16_t c) {
  return {{"libmodbus server", {Self(), "serve-libmodbus", std::to_string(a)}},
          {"core slave", {Self(), "serve-core", std::to_string(b)}},
          {"tessivo-cli serve",
           {TESSIVO_CLI_PATH, "serve", "--listen", "127.0.0.1:" + std::to_string(c)}}};
}

uint16_t PortOf(const Server& s) {
  const std::string& last = s.args.back();
  return static_cast<uint16_t>(std::atoi(last.substr(last.rfind(':') + 1).c_str()));
}

modbus_t* ClientOrDie(uint16_t port) {
  const auto until = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    modbus_t* m = modbus_new_tcp("127.0.0.1", port);
    modbus_set_slave(m, 1);
    if (modbus_connect(m) == 0) return m;
    modbus_free(m);
    if (Clock::now() > until) {
      std::fprintf(stderr, "no server on port %u\n", port);
      std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void ReadOrDie(modbus_t* m, int n) {
  uint16_t regs[125];
  if (modbus_read_registers(m, 0, n, regs) != n) {
    std::fprintf(stderr, "read failed: %s\n", modbus_strerror(errno));
    std::exit(1);
  }
}

// Requests per second of `clients` clients on `cpu` reading `total` times in all.
double Rate(uint16_t port, int clients, int regs, int total, int cpu) {
  std::vector<modbus_t*> ms;
  for (int i = 0; i < clients; ++i) ms.push_back(ClientOrDie(port));
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  const int each = total / clients;
  for (modbus_t* m : ms) {
    threads.emplace_back([&, m] {
      bench::PinTo(cpu);
      while (!go) std::this_thread::yield();
      for (int i = 0; i < each; ++i) ReadOrDie(m, regs);
    });
  }
  const auto t0 = Clock::now();
  go = true;
  for (auto& t : threads) t.join();
  const std::chrono::duration<double> s = Clock::now() - t0;
  for (modbus_t* m : ms) {
    modbus_close(m);
    modbus_free(m);
  }
  return each * clients / s.count();
}

int RateBench(int clientCpu, int serverCpu) {
  std::printf("clients on CPU %d, server on CPU %d; requests/s, median of %d rounds\n", clientCpu,
              serverCpu, kRounds);
  const auto servers = Servers(FreePort(), FreePort(), FreePort());
  std::vector<pid_t> pids;
  for (const auto& s : servers) pids.push_back(Start(s.args, serverCpu));
  for (const auto& s : servers) modbus_free(ClientOrDie(PortOf(s)));  // each is up
  for (int clients : {1, 8}) {
    for (int regs : {10, 125}) {
      std::vector<std::vector<double>> rates(servers.size());
      std::vector<std::vector<double>> busy(servers.size());  // the server's CPU, per request
      for (int round = 0; round < kRounds; ++round) {
        for (size_t i = 0; i < servers.size(); ++i) {
          const double before = bench::CpuSecondsOf(pids[i]);
          rates[i].push_back(Rate(PortOf(servers[i]), clients, regs, 40000, clientCpu));
          busy[i].push_back((bench::CpuSecondsOf(pids[i]) - before) * 1e6 / 40000);
        }
      }
      const double peer = bench::Median(rates[0]);
      std::printf("%d client(s), %3d regs: libmodbus %8.0f", clients, regs, peer);
      for (size_t i = 1; i < servers.size(); ++i) {
        std::printf("  %s %8.0f (%.3f)", servers[i].name, bench::Median(rates[i]),
                    bench::Median(rates[i]) / peer);
      }
      std::printf("\n   server CPU per request:");
      for (size_t i = 0; i < servers.size(); ++i) {
        std::printf("  %s %.2f us", servers[i].name, bench::Median(busy[i]));
      }
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  for (pid_t p : pids) Stop(p);
  return 0;
}

bool Have(const char* tool) {
  const std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A counting tool attached to `pid` while `n` reads of `regs` registers are served; its output.
std::string Attached(const std::vector<std::string>& tool, const std::string& out, pid_t pid,
                     uint16_t port, int n, int regs) {
  modbus_t* m = ClientOrDie(port);
  std::vector<std::string> args = tool;
  args.push_back(std::to_string(pid));
  const pid_t counter = Start(args, -1);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));  // attached
  for (int i = 0; i < n; ++i) ReadOrDie(m, regs);
  Stop(counter, SIGINT);
  modbus_close(m);
  modbus_free(m);
  return ReadAll(out);
}

// callgrind's "totals: N" line.
double CallgrindTotal(const std::string& text) {
  const size_t at = text.find("\ntotals:");
  return at == std::string::npos ? -1 : std::atof(text.c_str() + at + 9);
}

// Instructions the server runs for `n` reads of `regs` registers, start-up and end included.
double InstructionsOf(const Server& server, const std::string& out, int n, int regs) {
  std::vector<std::string> args{"valgrind", "--tool=callgrind", "--callgrind-out-file=" + out};
  args.insert(args.end(), server.args.begin(), server.args.end());
  const pid_t pid = Start(args, -1);
  modbus_t* m = ClientOrDie(PortOf(server));
  for (int i = 0; i < n; ++i) ReadOrDie(m, regs);
  modbus_close(m);
  modbus_free(m);
  Stop(pid);
  return CallgrindTotal(ReadAll(out));
}

// strace -c's "total" line: % time, seconds, usecs/call, calls.
double StraceCalls(const std::string& text) {
  const size_t at = text.rfind("total");
  if (at == std::string::npos) return -1;
  const size_t line = text.rfind('\n', at);
  double pct = 0, seconds = 0, calls = 0;
  long usecs = 0;
  if (std::sscanf(text.c_str() + line + 1, "%lf %lf %ld %lf", &pct, &seconds, &usecs, &calls) !=
      4) {
    return -1;
  }
  return calls;
}

int CostBench() {
  const bool valgrind = Have("valgrind");
  const bool strace = Have("strace");
  if (!valgrind) std::printf("valgrind not found: no instruction counts\n");
  if (!strace) std::printf("strace not found: no system call counts\n");
  TempDir dir;
  const std::string out = (dir.path() / "out").string();
  const auto servers = Servers(FreePort(), FreePort(), FreePort());
  for (int regs : {10, 125}) {
    std::printf("%3d regs, per request:\n", regs);
    for (const Server& server : servers) {
      double instructions = -1, calls = -1;
      if (valgrind) {
        constexpr int n = 5000;
        instructions =
            (InstructionsOf(server, out, n, regs) - InstructionsOf(server, out, 0, regs)) / n;
      }
      if (strace) {
        constexpr int n = 2000;
        const pid_t pid = Start(server.args, -1);
        modbus_free(ClientOrDie(PortOf(server)));
        calls = StraceCalls(Attached({"strace", "-c", "-f", "-o", out, "-p"}, out, pid,
                                     PortOf(server), n, regs)) /
                n;
        Stop(pid);
      }
      std::printf("  %-18s %7.0f instructions  %5.2f system calls\n", server.name, instructions,
                  calls);
    }
    std::fflush(stdout);
  }
  return 0;
}

long RssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

int RssServe(long total) {
  const auto servers = Servers(FreePort(), FreePort(), FreePort());
  const Server* pair[] = {&servers[0], &servers[2]};
  pid_t pids[2];
  modbus_t* clients[2];
  long start[2];
  for (int i = 0; i < 2; ++i) {
    pids[i] = Start(pair[i]->args, -1);
    clients[i] = ClientOrDie(PortOf(*pair[i]));
    for (int k = 0; k < 1000; ++k) ReadOrDie(clients[i], 125);
    start[i] = RssKb(pids[i]);
  }
  const auto t0 = Clock::now();
  const long part = total / 20;
  for (int p = 0; p < 20; ++p) {
    for (int i = 0; i < 2; ++i) {
      for (long k = 0; k < part; ++k) ReadOrDie(clients[i], 125);
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("RSS over %ld reads of 125 registers each (%.0f s in all):\n", part * 20, seconds);
  for (int i = 0; i < 2; ++i) {
    const long end = RssKb(pids[i]);
    std::printf("  %-18s start %6ld kB  end %6ld kB  growth %+ld kB\n", pair[i]->name, start[i],
                end, end - start[i]);
    modbus_close(clients[i]);
    modbus_free(clients[i]);
    Stop(pids[i]);
  }
  return 0;
}

int RssPoll(int seconds) {
  TempDir dir;
  const uint16_t port = FreePort();
  const pid_t server = Start({Self(), "serve-libmodbus", std::to_string(port)}, -1);
  modbus_free(ClientOrDie(port));
  const std::string file = (dir.path() / "bench.json").string();
  std::ofstream(file) << StructuresToJson({BenchStructure(port)});
  const std::string cycles = (dir.path() / "cycles.ndjson").string();
  const auto t0 = Clock::now();
  const pid_t poll = Start({TESSIVO_CLI_PATH, "poll", "--structure", "Bench", "--file", file,
                            "--interval", "100", "--format", "ndjson"},
                           -1, cycles);
  std::this_thread::sleep_until(t0 + std::chrono::seconds(5));
  const long pollStart = RssKb(poll), serverStart = RssKb(server);
  std::this_thread::sleep_until(t0 + std::chrono::seconds(std::max(5, seconds)));
  const long pollEnd = RssKb(poll), serverEnd = RssKb(server);
  const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  const std::string text = ReadAll(cycles);
  std::printf("RSS over %.0f s of polling 100 details every 100 ms (%ld output lines):\n", elapsed,
              static_cast<long>(std::count(text.begin(), text.end(), '\n')));
  std::printf("  tessivo-cli poll   at 5 s %6ld kB  end %6ld kB  growth %+ld kB\n", pollStart,
              pollEnd, pollEnd - pollStart);
  std::printf("  libmodbus server   at 5 s %6ld kB  end %6ld kB  growth %+ld kB\n", serverStart,
              serverEnd, serverEnd - serverStart);
  const bool running = kill(poll, 0) == 0;
  Stop(poll);
  Stop(server);
  if (!running) std::printf("  (the poll had ended before the time was up)\n");
  return running ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  struct sigaction stop {};
  stop.sa_handler = OnStop;  // the servers end their loops on SIGTERM and return normally
  sigaction(SIGTERM, &stop, nullptr);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve-libmodbus" && argc == 3) return ServeLibmodbus(std::atoi(argv[2]));
  if (mode == "serve-core" && argc == 3) return ServeCore(std::atoi(argv[2]));
  if (mode == "rate" && argc == 4) return RateBench(std::atoi(argv[2]), std::atoi(argv[3]));
  if (mode == "cost") return CostBench();
  if (mode == "rss-serve") return RssServe(argc > 2 ? std::atol(argv[2]) : 2000000);
  if (mode == "rss-poll") return RssPoll(argc > 2 ? std::atoi(argv[2]) : 600);
  std::fprintf(stderr,
               "usage: bench_slave_cost rate CPU_A CPU_B | cost | rss-serve [N] | rss-poll [S]\n");
  return 2;
}
