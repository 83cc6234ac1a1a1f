// SPDX-License-Identifier: GPL-3.0-or-later
// TraceLog::Append latency while the window reads a full log (1,000,000 records, the bound, so
// every append also drops the oldest record): during a PCAP export, during the Diagnostics
// tab's first refresh (ReadSince from an empty cursor, then the statistics) and during a
// snapshot. A recording thread appends one record every 100 us, as a busy master would, and
// times each call.
//
// Peer, in the same run: the log as it was before its records moved into shared chunks, a deque
// under one mutex whose export built the whole capture while holding it and whose readers
// copied every record under it.
//
//   taskset -c 2 build/bench/bench_trace_append     (recorder and reader share one CPU)
//   taskset -c 2,3 build/bench/bench_trace_append   (a CPU each)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/pcap_export.hpp"
#include "diagnostics/trace_log.hpp"
#include "platform/atomic_file.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kRecords = 1'000'000;

Modbus::TraceFrame Frame(size_t i) {
  Modbus::TraceFrame f;
  f.timestampUs = (1'700'000'000'000 + static_cast<int64_t>(i) * 100) * 1000;
  f.ipAddress = i % 2 ? "192.168.10.20" : "10.0.0.5";
  f.port = 502;
  f.unitId = 1;
  f.request = {0, 1, 0, 0, 0, 6, 1, 3, 0, 0, 0, 2};
  f.request[1] = static_cast<uint8_t>(i);
  f.response = {0, 1, 0, 0, 0, 7, 1, 3, 4, 0, 10, 0, 20};
  f.latencyUs = (static_cast<int64_t>(i % 9)) * 1000;
  f.isTimeout = i % 20 == 0;
  return f;
}

// The previous design, kept here as the peer.
class LockedLog {
 public:
  void Append(const Modbus::TraceFrame& frame) {
    std::lock_guard lock(mutex_);
    records_.push_back(frame);
    while (records_.size() > kRecords) records_.pop_front();
  }
  std::vector<Modbus::TraceFrame> CopyAll() const {
    std::lock_guard lock(mutex_);
    return {records_.begin(), records_.end()};
  }
  // The statistics pass, which also held the lock throughout.
  size_t Statistics() const {
    std::lock_guard lock(mutex_);
    TransactionCounter counter;
    for (const auto& r : records_) counter.Add(r);
    return counter.Stats().total;
  }
  bool Export(const std::string& path) const {
    std::vector<uint8_t> out;
    {
      std::lock_guard lock(mutex_);
      size_t size = kPcapGlobalHeaderSize;
      for (const auto& r : records_) size += 2 * (16 + 54) + r.request.size() + r.response.size();
      out.resize(size);
      uint8_t* p = out.data() + kPcapGlobalHeaderSize;
      uint32_t index = 0;
      const auto put = [&](int64_t us, const PcapEndpoint& a, const PcapEndpoint& b,
                           const std::vector<uint8_t>& frame) {
        const PcapTime t = PcapTimeOf(us);
        const auto length = static_cast<uint32_t>(kPcapPacketHeadersSize + frame.size());
        for (const uint32_t v : {t.seconds, t.microseconds, length, length}) {
          for (int s = 0; s < 32; s += 8) *p++ = static_cast<uint8_t>(v >> s);
        }
        WritePcapPacket(p, {a, b, static_cast<uint16_t>(index), index * 100u, 0}, frame);
        p += length;
      };
      for (const auto& r : records_) {
        const PcapEndpoint device{PcapDeviceAddress(r.ipAddress), r.port};
        if (!r.request.empty()) put(r.timestampUs, kPcapClient, device, r.request);
        if (!r.response.empty()) put(r.timestampUs + r.latencyUs, device, kPcapClient, r.response);
        ++index;
      }
      out.resize(static_cast<size_t>(p - out.data()));
    }
    return platform::WriteFileAtomically(path, std::span<const uint8_t>(out));
  }

 private:
  mutable std::mutex mutex_;
  std::deque<Modbus::TraceFrame> records_;
};

struct Latencies {
  double medianUs = 0, p99Us = 0, maxUs = 0;
  size_t count = 0;
  // From the time the record was due (one every 100 us) to the end of its Append: a call that
  // waits holds up every record due meanwhile, which the call's own time does not show.
  double dueP99Us = 0, dueMaxUs = 0;
};

// Runs read() on this thread while another thread appends one record every 100 us to append.
template <class AppendFn, class ReadFn>
Latencies DuringRead(AppendFn&& append, ReadFn&& read, double& readMs) {
  std::atomic<bool> stop{false};
  std::vector<double> us;
  std::vector<double> due;
  us.reserve(200'000);
  due.reserve(200'000);
  std::thread recorder([&] {
    size_t i = kRecords;
    auto next = Clock::now();
    // Bounded: at most ten minutes' worth of appends, even if read() never returned.
    for (size_t n = 0; !stop.load() && n < 6'000'000; ++n) {
      const Modbus::TraceFrame frame = Frame(i++);
      const auto t0 = Clock::now();
      append(frame);
      const auto t1 = Clock::now();
      us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      due.push_back(std::chrono::duration<double, std::micro>(t1 - next).count());
      next += std::chrono::microseconds(100);
      std::this_thread::sleep_until(next);
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the recorder is running
  const auto t0 = Clock::now();
  read();
  readMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop = true;
  recorder.join();
  std::sort(us.begin(), us.end());
  Latencies l;
  l.count = us.size();
  if (!us.empty()) {
    l.medianUs = us[us.size() / 2];
    l.p99Us = us[us.size() * 99 / 100];
    l.maxUs = us.back();
    std::sort(due.begin(), due.end());
    l.dueP99Us = due[due.size() * 99 / 100];
    l.dueMaxUs = due.back();
  }
  return l;
}

void Print(const char* what, const char* who, const Latencies& l, double readMs) {
  std::printf(
      "%-26s %-8s read %6.1f ms | Append n=%5zu median %5.2f us p99 %8.2f us max %9.2f us"
      " | from due p99 %9.2f us max %9.2f us\n",
      what, who, readMs, l.count, l.medianUs, l.p99Us, l.maxUs, l.dueP99Us, l.dueMaxUs);
}

}  // namespace

int main() {
  const std::string dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  const std::string path = dir + "/tessivo-bench-append.pcap";
  TraceLog log;
  LockedLog peer;
  for (size_t i = 0; i < kRecords; ++i) {
    const Modbus::TraceFrame f = Frame(i);
    log.Append(f);
    peer.Append(f);
  }
  const auto ours = [&](const Modbus::TraceFrame& f) { log.Append(f); };
  const auto theirs = [&](const Modbus::TraceFrame& f) { peer.Append(f); };
  double ms = 0;
  bool ok = true;

  Latencies l = DuringRead(
      ours, [&] { ok = ExportPcapFile(log, path) && ok; }, ms);
  Print("PCAP export, 1M records", "ours", l, ms);
  l = DuringRead(
      theirs, [&] { ok = peer.Export(path) && ok; }, ms);
  Print("PCAP export, 1M records", "previous", l, ms);

  size_t rows = 0;
  l = DuringRead(
      ours,
      [&] {
        rows = log.ReadSince(TraceCursor{}).appended.size();
        rows += log.Statistics().total;
      },
      ms);
  Print("first Diagnostics refresh", "ours", l, ms);
  l = DuringRead(
      theirs, [&] { rows = peer.CopyAll().size() + peer.Statistics(); }, ms);
  Print("first Diagnostics refresh", "previous", l, ms);

  l = DuringRead(
      ours, [&] { rows = log.Snapshot().size(); }, ms);
  Print("snapshot", "ours", l, ms);
  l = DuringRead(
      theirs, [&] { rows = peer.CopyAll().size(); }, ms);
  Print("snapshot", "previous", l, ms);

  std::remove(path.c_str());
  std::printf("records held: ours %zu, exports %s\n", log.Size(), ok ? "ok" : "FAILED");
  return ok && rows > 0 ? 0 : 1;
}
