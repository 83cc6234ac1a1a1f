// SPDX-License-Identifier: GPL-3.0-or-later
// PCAP export of a trace log of 100,000 and of 1,000,000 records (the bound) against libpcap's
// pcap_dump writing the same packets in the same run, and the pcapng export (interfaces and a
// comment on every packet) against the classic one: time and peak extra resident memory, plus
// the statistics pass over the log. Every writer ends with the file flushed to the disk
// (fsync), as the export does. Runs by hand, on one CPU and on two:
//   taskset -c 2 build/bench/pcap_bench [rounds]
//   taskset -c 2,3 build/bench/pcap_bench [rounds]
#include <pcap/pcap.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "diagnostics/pcap_export.hpp"
#include "diagnostics/pcap_streams.hpp"
#include "diagnostics/pcapng_export.hpp"
#include "diagnostics/trace_log.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Kilobytes of a line of /proc/self/status ("VmHWM", "VmRSS").
long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size() + 1);
  }
  return -1;
}

// Sets the peak resident size back to the current one, so that each phase shows its own peak.
void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// A poll mix: mostly two-register reads, some 60-register reads, exceptions and time-outs.
void Fill(TraceLog& log, size_t records) {
  const std::vector<uint8_t> request = {0, 1, 0, 0, 0, 6, 1, 3, 0, 0, 0, 2};
  const std::vector<uint8_t> shortResponse = {0, 1, 0, 0, 0, 7, 1, 3, 4, 0, 10, 0, 20};
  std::vector<uint8_t> longResponse = {0, 1, 0, 0, 0, 123, 1, 3, 120};
  longResponse.resize(129, 0x5A);
  const std::vector<uint8_t> exception = {0, 1, 0, 0, 0, 3, 1, 0x83, 2};
  for (size_t i = 0; i < records; ++i) {
    Modbus::TraceFrame f;
    f.timestampUs = (1'700'000'000'000 + static_cast<int64_t>(i) * 100) * 1000;
    f.ipAddress = i % 2 ? "192.168.10.20" : "10.0.0.5";
    f.port = 502;
    f.unitId = 1;
    f.request = request;
    f.request[1] = static_cast<uint8_t>(i);
    switch (i % 20) {
      case 0:
        f.isTimeout = true;
        f.latencyUs = (1000) * 1000;
        break;
      case 1:
        f.response = exception;
        f.isException = true;
        f.latencyUs = (3) * 1000;
        break;
      case 2:
        f.response = longResponse;
        f.latencyUs = (12) * 1000;
        break;
      default:
        f.response = shortResponse;
        f.latencyUs = (static_cast<int64_t>(i % 9)) * 1000;
    }
    log.Append(f);
  }
}

bool DumpWithLibpcap(const TraceLog& log, const std::string& path) {
  pcap_t* dead = pcap_open_dead(DLT_EN10MB, 65535);
  pcap_dumper_t* dumper = pcap_dump_open(dead, path.c_str());
  if (!dumper) return false;
  std::vector<uint8_t> packet(kPcapPacketHeadersSize + 65535);
  // The export's own stream layout, so that both files hold the same packets.
  PcapStreams streams(false);
  const auto dump = [&](const PcapPacket& p) {
    WritePcapPacket(packet.data(), p.segment, p.frame);
    pcap_pkthdr header{};
    const PcapTime t = PcapTimeOf(p.timeUs);
    header.ts.tv_sec = t.seconds;
    header.ts.tv_usec = t.microseconds;
    header.caplen = header.len = static_cast<bpf_u_int32>(kPcapPacketHeadersSize + p.frame.size());
    pcap_dump(reinterpret_cast<u_char*>(dumper), &header, packet.data());
  };
  {
    const TraceView records = log.View();
    uint32_t index = 0;
    for (const auto& r : records) streams.Lay(r, index++, dump);
  }
  const bool flushed = pcap_dump_flush(dumper) == 0 && fsync(fileno(pcap_dump_file(dumper))) == 0;
  pcap_dump_close(dumper);
  pcap_close(dead);
  return flushed;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// One size: the export and libpcap alternating, each round measured on its own peak.
bool Run(size_t records, int rounds, const std::string& ours, const std::string& peer,
         const std::string& ng) {
  const long rssStart = StatusKb("VmRSS");
  TraceLog log;
  auto start = Clock::now();
  Fill(log, records);
  std::printf("records: %zu, filled in %.3f s, log holds %.1f MB resident\n", log.Size(),
              Seconds(start), (StatusKb("VmRSS") - rssStart) / 1024.0);

  std::vector<double> oursTotal, peerTotal, ngTotal, stats;
  long oursPeakKb = 0, peerPeakKb = 0, ngPeakKb = 0;
  size_t ngBytes = 0;
  for (int round = 0; round < rounds; ++round) {
    long base = StatusKb("VmRSS");
    ResetPeak();
    start = Clock::now();
    std::string error;
    if (!ExportPcapFile(log, ours, &error)) {
      std::fprintf(stderr, "export failed: %s\n", error.c_str());
      return false;
    }
    oursTotal.push_back(Seconds(start));
    oursPeakKb = std::max(oursPeakKb, StatusKb("VmHWM") - base);

    base = StatusKb("VmRSS");
    ResetPeak();
    start = Clock::now();
    if (!ExportPcapngFile(log, ng, &error)) {
      std::fprintf(stderr, "pcapng export failed: %s\n", error.c_str());
      return false;
    }
    ngTotal.push_back(Seconds(start));
    ngPeakKb = std::max(ngPeakKb, StatusKb("VmHWM") - base);

    base = StatusKb("VmRSS");
    ResetPeak();
    start = Clock::now();
    if (!DumpWithLibpcap(log, peer)) {
      std::fprintf(stderr, "pcap_dump failed\n");
      return false;
    }
    peerTotal.push_back(Seconds(start));
    peerPeakKb = std::max(peerPeakKb, StatusKb("VmHWM") - base);

    start = Clock::now();
    const TransactionStats s = log.Statistics();
    stats.push_back(Seconds(start));
    if (s.total != records) return false;
  }
  const std::string ourBytes = ReadAll(ours);
  const bool identical = ourBytes == ReadAll(peer);
  ngBytes = ReadAll(ng).size();
  std::remove(ours.c_str());
  std::remove(peer.c_str());
  std::remove(ng.c_str());

  std::printf("  capture %.1f MB, identical to libpcap's file: %s; pcapng %.1f MB\n",
              ourBytes.size() / 1e6, identical ? "yes" : "NO", ngBytes / 1e6);
  std::printf("  ours: streamed atomic write + fsync:  %8.1f ms, peak +%.1f MB (median of %d)\n",
              Median(oursTotal) * 1e3, oursPeakKb / 1024.0, rounds);
  std::printf("  libpcap pcap_dump + fsync:            %8.1f ms, peak +%.1f MB\n",
              Median(peerTotal) * 1e3, peerPeakKb / 1024.0);
  std::printf("  time ratio ours / libpcap:            %8.2f (target <= 0.6)\n",
              Median(oursTotal) / Median(peerTotal));
  std::printf("  extra memory ours - libpcap:          %+8.1f MB (target within 2 MB)\n",
              (oursPeakKb - peerPeakKb) / 1024.0);
  std::printf("  pcapng export + fsync:                %8.1f ms, peak +%.1f MB\n",
              Median(ngTotal) * 1e3, ngPeakKb / 1024.0);
  std::printf("  time ratio pcapng / classic export:   %8.2f\n",
              Median(ngTotal) / Median(oursTotal));
  std::printf("  extra memory pcapng - classic:        %+8.1f MB\n",
              (ngPeakKb - oursPeakKb) / 1024.0);
  std::printf("  statistics pass:                      %8.1f ms\n", Median(stats) * 1e3);
  return identical;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  const std::string dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  const std::string ours = dir + "/tessivo-bench-ours.pcap";
  const std::string peer = dir + "/tessivo-bench-libpcap.pcap";
  const std::string ng = dir + "/tessivo-bench-ours.pcapng";
  bool ok = true;
  for (const size_t records : {size_t{100'000}, size_t{1'000'000}}) {
    ok = Run(records, rounds, ours, peer, ng) && ok;
  }
  return ok ? 0 : 1;
}
