// SPDX-License-Identifier: GPL-3.0-or-later
// Monitoring, measured against a peer in the same run.
//
//   bench_monitoring cycle     one structure poll cycle of 100 details against a libmodbus server
//                              on loopback, through the real engine, sink, alarm manager,
//                              recorder and [Poll] log forwarding, against libmodbus's client
//                              doing the same 100 reads
//   bench_monitoring sizes     a poll cycle at 100, 1,000 and 10,000 details against libmodbus's
//                              client, and the result sink alone against a linear lookup
//   bench_monitoring records   1,000,000 appended records, then ExportCsv, against the same lines
//                              written with C stdio (also synced to disk); peak memory
//
// Placement comes from outside: `taskset -c 2` puts every thread on one CPU, `taskset -c 2,3`
// gives the two ends a CPU each. Each figure is the median of alternating rounds.
#include <modbus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "engine/modbus_connection.hpp"
#include "model/structure_store.hpp"
#include "monitoring/alarm_manager.hpp"
#include "monitoring/poll_engine.hpp"
#include "monitoring/recording_store.hpp"
#include "monitoring/structure_poll.hpp"
#include "settings/app_settings.hpp"
#include "support/libmodbus_server.hpp"
#include "support/temp_dir.hpp"
#include "text/language.hpp"
#include "wiring/communication_settings.hpp"

namespace {

using bench::Median;

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// Peak resident memory of the process so far, in MiB.
double PeakRssMiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

constexpr int kDetails = 100;
constexpr int kCyclesPerRound = 60;
constexpr int kRounds = 15;

// A mix as a device description would hold it: plain registers, 32-bit values, input registers
// and coils, a third with limits.
std::vector<Modbus::ModbusDetail> Details(int count = kDetails) {
  std::vector<Modbus::ModbusDetail> details;
  for (int i = 0; i < count; ++i) {
    Modbus::ModbusDetail d;
    d.name = "Point " + std::to_string(i);
    d.unit = i % 2 ? "°C" : "";
    d.registerAddress = static_cast<uint16_t>(i * 4 % 996);  // within the server's 1000
    switch (i % 4) {
      case 0:
        d.dataType = Modbus::DataType::UINT16;
        d.functionCode = 3;
        break;
      case 1:
        d.dataType = Modbus::DataType::FLOAT32;
        d.functionCode = 3;
        break;
      case 2:
        d.dataType = Modbus::DataType::INT32;
        d.functionCode = 4;
        break;
      default:
        d.dataType = Modbus::DataType::BOOLEAN;
        d.functionCode = 1;
        break;
    }
    if (i % 3 == 0) d.warnHigh = 1e9;
    details.push_back(d);
  }
  return details;
}

bool LibmodbusCycle(modbus_t* ctx, const std::vector<Modbus::ModbusDetail>& details) {
  uint16_t regs[8];
  uint8_t bits[8];
  for (const auto& d : details) {
    const int n = registerCountFor(d);
    int rc = -1;
    if (d.functionCode == 1)
      rc = modbus_read_bits(ctx, d.registerAddress, n, bits);
    else if (d.functionCode == 4)
      rc = modbus_read_input_registers(ctx, d.registerAddress, n, regs);
    else
      rc = modbus_read_registers(ctx, d.registerAddress, n, regs);
    if (rc != n) return false;
  }
  return true;
}

// Seconds per cycle of libmodbus's client reading the details `cycles` times over one connection.
double LibmodbusCycleSeconds(uint16_t port, const std::vector<Modbus::ModbusDetail>& details,
                             int cycles) {
  modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
  modbus_set_slave(ctx, 1);
  if (modbus_connect(ctx) != 0) std::exit(1);
  const auto t0 = Clock::now();
  for (int c = 0; c < cycles; ++c) {
    if (!LibmodbusCycle(ctx, details)) std::exit(1);
  }
  const double seconds = Seconds(Clock::now() - t0).count() / cycles;
  modbus_close(ctx);
  modbus_free(ctx);
  return seconds;
}

void BenchCycle() {
  LibmodbusTcpServer server([](modbus_mapping_t* map) {
    for (int i = 0; i < 1000; ++i) map->tab_registers[i] = static_cast<uint16_t>(i);
  });
  TempDir dir;
  StructureStore store(dir / "modbus_structures.json");
  Modbus::ModbusStructure structure;
  structure.ip = "127.0.0.1";
  structure.port = server.port();
  structure.details = Details();
  store.AddStructure(structure);
  store.SelectedStructureId = structure.id;

  // The loop's wait is skipped (each sleep moves the clock past the deadline) so that cycles run
  // back to back and the time between two deliveries is one cycle.
  std::atomic<int64_t> skippedMs{0};
  LinkRegistry links([&] { return Clock::now() + std::chrono::milliseconds(skippedMs.load()); },
                     [&](std::chrono::milliseconds) { skippedMs += 1000000; });
  AlarmManager alarms;
  RecordingStore recorder;
  recorder.ToggleRecording();
  const AppSettings settings;
  StructurePoll poll(store, links, alarms, recorder,
                     [&](ConnectionSettings& c) { ApplyCommunicationSettings(settings, c); });
  std::mutex m;
  std::condition_variable cv;
  std::vector<Clock::time_point> deliveries;
  std::vector<std::string> pendingLog;  // what the window's batched log event would carry
  poll.logCallback = [&](std::string line) {
    std::lock_guard lock(m);
    pendingLog.push_back(std::move(line));
    if (pendingLog.size() > 4096) pendingLog.clear();
  };
  poll.resultsCallback = [&](int32_t,
                             std::vector<Modbus::PollingResult>) {  // the copy a post carries
    const auto now = Clock::now();
    {
      std::lock_guard lock(m);
      deliveries.push_back(now);
    }
    cv.notify_all();
  };

  std::vector<double> ours, bare, peer;
  for (int round = 0; round < kRounds; ++round) {
    {
      std::unique_lock lock(m);
      deliveries.clear();
    }
    if (poll.DoStartStructPoll("100") != StructPollStart::Started) std::exit(1);
    {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return deliveries.size() >= kCyclesPerRound + 1; });
      ours.push_back(Seconds(deliveries[kCyclesPerRound] - deliveries[0]).count() /
                     kCyclesPerRound);
    }
    poll.StopStructPoll();  // the server serves one client at a time

    // The same reads through ReadDetail on this thread, without engine, sink or log: what the
    // Modbus engine alone costs.
    {
      ModbusConnection bareConnection;
      ConnectionSettings settings;
      settings.ipAddress = "127.0.0.1";
      settings.port = server.port();
      if (!bareConnection.Connect(settings)) std::exit(1);
      std::vector<uint16_t> registers;
      const auto t0 = Clock::now();
      for (int c = 0; c < kCyclesPerRound; ++c) {
        for (const auto& d : structure.details) {
          if (!ReadDetail(bareConnection, 1, d, registers)) std::exit(1);
        }
      }
      bare.push_back(Seconds(Clock::now() - t0).count() / kCyclesPerRound);
    }

    peer.push_back(LibmodbusCycleSeconds(server.port(), structure.details, kCyclesPerRound));
  }
  const double o = Median(ours), p = Median(peer);
  std::printf(
      "poll cycle, %d details: ours %.3f ms/cycle (%.2f us/detail)  libmodbus %.3f ms/cycle "
      "(%.2f us/detail)  ratio libmodbus/ours %.3f\n",
      kDetails, o * 1e3, o * 1e6 / kDetails, p * 1e3, p * 1e6 / kDetails, p / o);
  const double b = Median(bare);
  std::printf(
      "  ReadDetail alone on the calling thread: %.3f ms/cycle (%.2f us/detail), ratio "
      "libmodbus/bare %.3f\n",
      b * 1e3, b * 1e6 / kDetails, p / b);
  std::printf("  records kept: %zu, alarm events: %zu\n", recorder.Snapshot().size(),
              alarms.Snapshot().size());
}

// A structure poll cycle at 100, 1,000 and 10,000 details: the whole cycle through the real
// engine and sink against libmodbus's client doing the same reads, and the sink alone (alarm
// evaluation and recording of every result) against the sink as it was, one locked linear
// lookup per result. Cost per detail should stay flat as the structure grows.
void BenchSizes() {
  LibmodbusTcpServer server([](modbus_mapping_t* map) {
    for (int i = 0; i < 1000; ++i) map->tab_registers[i] = static_cast<uint16_t>(i);
  });
  for (const int n : {100, 1000, 10000}) {
    TempDir dir;
    StructureStore store(dir / "modbus_structures.json");
    Modbus::ModbusStructure structure;
    structure.ip = "127.0.0.1";
    structure.port = server.port();
    structure.details = Details(n);
    store.AddStructure(structure);
    store.SelectedStructureId = structure.id;
    const int cycles = std::max(3, 30000 / n);

    std::atomic<int64_t> skippedMs{0};
    LinkRegistry links([&] { return Clock::now() + std::chrono::milliseconds(skippedMs.load()); },
                       [&](std::chrono::milliseconds) { skippedMs += 1000000; });
    AlarmManager alarms;
    RecordingStore recorder;
    const AppSettings settings;
    StructurePoll poll(store, links, alarms, recorder,
                       [&](ConnectionSettings& c) { ApplyCommunicationSettings(settings, c); });
    std::mutex m;
    std::condition_variable cv;
    std::vector<Clock::time_point> deliveries;
    poll.resultsCallback = [&](int32_t, std::vector<Modbus::PollingResult>) {
      const auto now = Clock::now();
      {
        std::lock_guard lock(m);
        deliveries.push_back(now);
      }
      cv.notify_all();
    };
    std::vector<double> ours, peer, sink, linear;
    for (int round = 0; round < 3; ++round) {
      {
        std::lock_guard lock(m);
        deliveries.clear();
      }
      if (poll.DoStartStructPoll("100") != StructPollStart::Started) std::exit(1);
      {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return deliveries.size() >= static_cast<size_t>(cycles) + 1; });
        ours.push_back(Seconds(deliveries[static_cast<size_t>(cycles)] - deliveries[0]).count() /
                       cycles);
      }
      poll.StopStructPoll();

      peer.push_back(LibmodbusCycleSeconds(server.port(), structure.details, cycles));

      // The sink alone, on results as a cycle delivers them.
      std::vector<Modbus::PollingResult> results;
      for (const auto& d : store.structures().front().details) {
        Modbus::PollingResult r;
        r.detailId = d.id;
        r.ok = true;
        r.value = 1.0;
        results.push_back(r);
      }
      const int sinkRounds = std::max(5, 200000 / n);
      auto t = Clock::now();
      for (int i = 0; i < sinkRounds; ++i) poll.DeliverResults(structure.id, results);
      sink.push_back(Seconds(Clock::now() - t).count() / sinkRounds);
      const int linearRounds = std::max(2, 2000000 / (n * n) * 10);
      t = Clock::now();
      for (int i = 0; i < linearRounds; ++i) {
        for (const auto& r : results) {
          const auto d = store.CopyDetail(structure.id, r.detailId);
          if (!d) continue;
          alarms.Evaluate(*d, numericValue(r.value), r.timestampMs);
          recorder.AppendRecord(*d, r);
        }
      }
      linear.push_back(Seconds(Clock::now() - t).count() / linearRounds);
    }
    const double o = Median(ours), p = Median(peer), k = Median(sink), l = Median(linear);
    std::printf(
        "%5d details: cycle ours %8.2f ms (%5.2f us/detail)  libmodbus %8.2f ms (%5.2f "
        "us/detail)  ratio ours/libmodbus %.3f\n",
        n, o * 1e3, o * 1e6 / n, p * 1e3, p * 1e6 / n, o / p);
    std::printf(
        "               sink alone   ours %8.3f ms (%5.3f us/detail)  linear lookup %8.3f ms "
        "(%5.3f us/detail)\n",
        k * 1e3, k * 1e6 / n, l * 1e3, l * 1e6 / n);
  }
}

constexpr int kRecords = 1000000;

// The peer: the same lines through C stdio, synced like ours.
bool StdioExport(const std::vector<RecordedValue>& records, const char* path) {
  FILE* f = std::fopen(path, "w");
  if (!f) return false;
  std::fputs("Timestamp;Name;RawValue;DisplayValue;Unit\n", f);
  char time[32];
  for (const auto& r : records) {
    const std::time_t s = static_cast<std::time_t>(r.timestamp / 1000);
    std::tm utc{};
    gmtime_r(&s, &utc);
    std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%S", &utc);
    std::fprintf(f, "%s;%s;%s;%s;%s\n", time, r.detailName.c_str(), r.rawText.c_str(),
                 r.displayText.c_str(), r.unit.c_str());
  }
  const bool ok = std::fflush(f) == 0 && ::fsync(fileno(f)) == 0;
  return std::fclose(f) == 0 && ok;
}

void BenchRecords() {
  TempDir dir;
  int64_t now = 1709294400000;
  RecordingStore store;
  const auto details = Details();
  const double baseline = PeakRssMiB();
  store.ToggleRecording();
  const auto t0 = Clock::now();
  for (int i = 0; i < kRecords; ++i) {
    const auto& d = details[static_cast<size_t>(i % kDetails)];
    // A reading as the poll hands it on, its text made there, as it is made once per reading.
    Modbus::PollingResult reading;
    if (d.dataType == Modbus::DataType::BOOLEAN)
      reading.value = i % 2 == 0;
    else
      reading.value = 20.0 + (i % 1000) * 0.01;
    reading.displayText = formatValue(reading.value, d);
    reading.timestampMs = now += 100;
    store.AppendRecord(d, reading);
  }
  const double appendS = Seconds(Clock::now() - t0).count();
  const double afterAppend = PeakRssMiB();

  std::vector<double> ours;
  const auto ourPath = dir / "ours.csv";
  for (int round = 0; round < 3; ++round) {
    const auto t = Clock::now();
    if (!store.ExportCsv(ourPath)) std::exit(1);
    ours.push_back(Seconds(Clock::now() - t).count());
  }
  const double afterExport = PeakRssMiB();

  const auto records = store.Snapshot();  // the peer's input, taken after our peak was read
  std::vector<double> peer;
  const auto peerPath = dir / "peer.csv";
  for (int round = 0; round < 3; ++round) {
    const auto t = Clock::now();
    if (!StdioExport(records, peerPath.c_str())) std::exit(1);
    peer.push_back(Seconds(Clock::now() - t).count());
  }
  const auto size = std::filesystem::file_size(ourPath);
  const bool same = size == std::filesystem::file_size(peerPath);
  const double o = Median(ours), p = Median(peer);
  std::printf("append %d records: %.3f s (%.0f ns/record), peak RSS %.0f MiB (+%.0f MiB)\n",
              kRecords, appendS, appendS * 1e9 / kRecords, afterAppend, afterAppend - baseline);
  std::printf(
      "ExportCsv: ours %.3f s  stdio %.3f s  ratio stdio/ours %.3f  file %.1f MiB%s, "
      "peak RSS after export %.0f MiB (+%.0f MiB over the records)\n",
      o, p, p / o, size / 1048576.0, same ? "" : " (sizes differ!)", afterExport,
      afterExport - afterAppend);
}

}  // namespace

int main(int argc, char** argv) {
  isEnglish = true;
  const std::string mode = argc > 1 ? argv[1] : "cycle";
  if (mode == "cycle")
    BenchCycle();
  else if (mode == "records")
    BenchRecords();
  else if (mode == "sizes")
    BenchSizes();
  else {
    std::fprintf(stderr, "usage: bench_monitoring cycle|records|sizes\n");
    return 2;
  }
  return 0;
}
