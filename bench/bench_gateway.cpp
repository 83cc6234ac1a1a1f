// SPDX-License-Identifier: GPL-3.0-or-later
// tessivo-cli gateway at plant scale, against a minimal C poller in the same run.
//
//   bench_gateway [SECONDS]   two gateway processes, 100 devices each (libmodbus servers on
//                loopback, 20 holding registers each, polled every second), publish into one
//                private mosquitto, read by one subscriber; then two gateway_peer processes
//                (libmodbus + libmosquitto, one request and one message per device and second)
//                do the same. For each: the values that arrived against those expected (every
//                one counted), the resident memory per device, the latency from the read's time
//                stamp to the subscriber (p50/p99) and the CPU time per published value, with
//                the ratio of ours to the peer's.
//
// Placement comes from outside: `taskset -c 2 bench_gateway` puts every process and thread on
// one CPU, `taskset -c 2,3 bench_gateway` gives them two; both are the same for us and the peer.
#include <fcntl.h>
#include <modbus.h>
#include <mosquitto.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.hpp"
#include "bridge/mosquitto_peer.hpp"
#include "support/libmodbus_server.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace {

constexpr int kProcesses = 2;
constexpr int kDevicesEach = 100;
constexpr int kDetails = 20;

long long NowMs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// "2026-12-31T19:00:00.123Z" as milliseconds since 1970; -1 when it is not that form.
long long IsoMs(const std::string& text) {
  tm t{};
  int ms = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &t.tm_year, &t.tm_mon, &t.tm_mday,
                  &t.tm_hour, &t.tm_min, &t.tm_sec, &ms) != 7) {
    return -1;
  }
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  return static_cast<long long>(timegm(&t)) * 1000 + ms;
}

// One subscriber for every data message: counts the values and the latencies.
struct Counter {
  std::mutex mutex;
  long long values = 0;
  std::vector<long long> latencyMs;
  bool counting = false;
};

void OnMessage(mosquitto*, void* self, const mosquitto_message* m) {
  auto* counter = static_cast<Counter*>(self);
  const long long now = NowMs();
  const std::string payload(static_cast<const char*>(m->payload),
                            static_cast<size_t>(m->payloadlen));
  const size_t ts = payload.find("\"ts\":\"");
  const size_t values = payload.find("\"values\":{");
  if (ts == std::string::npos || values == std::string::npos) return;
  const long long at = IsoMs(payload.substr(ts + 6, 24));
  long long n = 0;
  for (size_t i = values; i < payload.size() && payload[i] != '}'; ++i) n += payload[i] == ':';
  --n;  // the colon of "values" itself
  std::lock_guard lock(counter->mutex);
  if (!counter->counting) return;
  counter->values += n;
  if (at > 0) counter->latencyMs.push_back(now - at);
}

pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

long RssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

double Percentile(std::vector<long long> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return static_cast<double>(v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))]);
}

struct Result {
  long long values = 0;
  long long expected = 0;
  double cpuPerValueUs = 0;
  double rssPerDeviceKiB = 0;
  double p50 = 0, p99 = 0;
};

// Starts the processes, lets them settle, then counts for `seconds`.
Result Measure(const std::vector<std::vector<std::string>>& commands, Counter& counter,
               int seconds) {
  std::vector<pid_t> pids;
  for (const auto& c : commands) pids.push_back(Spawn(c));
  std::this_thread::sleep_for(std::chrono::seconds(4));  // connected, first cycles out
  std::vector<double> cpu0;
  for (pid_t p : pids) cpu0.push_back(bench::CpuSecondsOf(p));
  {
    std::lock_guard lock(counter.mutex);
    counter.values = 0;
    counter.latencyMs.clear();
    counter.counting = true;
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  Result r;
  double cpu = 0;
  long rss = 0;
  for (size_t i = 0; i < pids.size(); ++i) {
    cpu += bench::CpuSecondsOf(pids[i]) - cpu0[i];
    rss += RssKiB(pids[i]);
  }
  {
    std::lock_guard lock(counter.mutex);
    counter.counting = false;
    r.values = counter.values;
    r.p50 = Percentile(counter.latencyMs, 0.50);
    r.p99 = Percentile(counter.latencyMs, 0.99);
  }
  for (pid_t p : pids) {
    kill(p, SIGTERM);
    int status = 0;
    waitpid(p, &status, 0);
  }
  r.expected = static_cast<long long>(kProcesses) * kDevicesEach * kDetails * seconds;
  r.cpuPerValueUs = r.values ? cpu * 1e6 / static_cast<double>(r.values) : 0;
  r.rssPerDeviceKiB = static_cast<double>(rss) / (kProcesses * kDevicesEach);
  return r;
}

void Print(const char* name, const Result& r) {
  std::printf(
      "%-14s values %lld of %lld (%.2f%%)  CPU %.2f us/value  RSS %.1f KiB/device  "
      "latency p50 %.0f ms p99 %.0f ms\n",
      name, r.values, r.expected,
      100.0 * static_cast<double>(r.values) / static_cast<double>(std::max(1LL, r.expected)),
      r.cpuPerValueUs, r.rssPerDeviceKiB, r.p50, r.p99);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 20;
  signal(SIGPIPE, SIG_IGN);
  MosquittoBroker broker;
  if (!broker.Start()) {
    std::fprintf(stderr, "mosquitto did not start\n");
    return 1;
  }
  std::vector<std::unique_ptr<LibmodbusTcpServer>> devices;
  for (int i = 0; i < kProcesses * kDevicesEach; ++i) {
    devices.push_back(std::make_unique<LibmodbusTcpServer>([i](modbus_mapping_t* m) {
      for (int r = 0; r < kDetails; ++r) m->tab_registers[r] = static_cast<uint16_t>(i + r);
    }));
  }

  TempDir dir;
  std::vector<std::string> files;
  for (int p = 0; p < kProcesses; ++p) {
    std::string text = "{\n  \"structures\": [\n";
    for (int d = 0; d < kDevicesEach; ++d) {
      const int index = p * kDevicesEach + d;
      text += std::string(d ? ",\n" : "") + "    {\"id\": " + std::to_string(index + 1) +
              ", \"name\": \"D" + std::to_string(index) +
              "\", \"ip\": \"127.0.0.1\", \"port\": " + std::to_string(devices[index]->port()) +
              ", \"unitId\": 1, \"details\": [";
      for (int r = 0; r < kDetails; ++r) {
        text += std::string(r ? ", " : "") +
                "{\"id\": " + std::to_string(index * kDetails + r + 1) + ", \"name\": \"P" +
                std::to_string(r) +
                "\", \"dataType\": \"UINT16\", \"registerAddress\": " + std::to_string(r) +
                ", \"functionCode\": 3}";
      }
      text += "]}";
    }
    text += "\n  ]\n}\n";
    const std::string file = (dir / ("plant" + std::to_string(p) + ".json")).string();
    std::ofstream(file) << text;
    files.push_back(file);
  }
  const std::string settings = (dir / "gateway.ini").string();
  std::ofstream(settings) << "language=dword:1\nmqtt_per_value_topics=dword:0\n";

  mosquitto_lib_init();
  Counter counter;
  // Both gateways' and both peers' data messages, QoS 0 as they publish them.
  mosquitto* sub = mosquitto_new("bench-subscriber", true, &counter);
  mosquitto_message_callback_set(sub, OnMessage);
  if (mosquitto_connect(sub, "127.0.0.1", broker.port(), 60) != MOSQ_ERR_SUCCESS) return 1;
  mosquitto_subscribe(sub, nullptr, "bench/+/+/data", 0);
  mosquitto_loop_start(sub);

  const std::string url = "tcp://127.0.0.1:" + std::to_string(broker.port());
  std::vector<std::vector<std::string>> ours;
  for (int p = 0; p < kProcesses; ++p) {
    ours.push_back({TESSIVO_CLI_PATH, "gateway", "--settings", settings, "--file", files[p],
                    "--mqtt", url, "--topic-prefix", "bench", "--client-id",
                    "gw" + std::to_string(p), "--interval", "1000"});
  }
  const Result gateway = Measure(ours, counter, seconds);
  Print("gateway", gateway);
  std::vector<std::vector<std::string>> peerCommands;
  for (int p = 0; p < kProcesses; ++p) {
    std::string ports;
    for (int d = 0; d < kDevicesEach; ++d) {
      ports += (d ? "," : "") + std::to_string(devices[p * kDevicesEach + d]->port());
    }
    peerCommands.push_back({TESSIVO_GATEWAY_PEER_PATH, std::to_string(broker.port()), ports,
                            std::to_string(kDetails), "bench/peer" + std::to_string(p),
                            std::to_string(seconds + 6)});
  }
  const Result peer = Measure(peerCommands, counter, seconds);
  Print("libmodbus+mosq", peer);
  std::printf("ratio (ours / peer): CPU per value %.2f, memory per device %.2f\n",
              gateway.cpuPerValueUs / std::max(1e-9, peer.cpuPerValueUs),
              gateway.rssPerDeviceKiB / std::max(1e-9, peer.rssPerDeviceKiB));
  mosquitto_loop_stop(sub, true);
  mosquitto_destroy(sub);
  mosquitto_lib_cleanup();
  return 0;
}
