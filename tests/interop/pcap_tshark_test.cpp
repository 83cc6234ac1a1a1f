#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/pcap_export.hpp"
#include "diagnostics/trace_log.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;

bool TsharkInstalled() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (::access((dir + "/tshark").c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Runs tshark on the file and returns what it prints on standard output (its warnings, such as
// the one about running as root, go to /dev/null).
std::string RunTshark(const std::vector<std::string>& args, int& exitStatus) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  std::string program = "tshark";
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "tshark", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  if (spawned == 0) {
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(out[0]);
  exitStatus = -1;
  if (spawned == 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return text;
}

Modbus::TraceFrame Record(std::string ip, uint16_t port, Bytes request, Bytes response,
                          int64_t timestampMs, int64_t latencyMs) {
  Modbus::TraceFrame f;
  f.ipAddress = std::move(ip);
  f.port = port;
  f.unitId = request.size() > 6 ? request[6] : 0;
  f.request = std::move(request);
  f.response = std::move(response);
  f.timestampMs = timestampMs;
  f.latencyMs = latencyMs;
  return f;
}

TEST(PcapInterop, TsharkReadsTheExportedCapture) {
  if (!TsharkInstalled()) GTEST_SKIP() << "tshark is not installed";
  Bytes longResponse = {0x00, 0x01, 0x00, 0x00, 0x00, 0x7B, 0x11, 0x04, 0x78};
  for (int i = 0; i < 120; ++i) longResponse.push_back(static_cast<uint8_t>(i));

  TraceLog log;
  // TCP, answered.
  log.Append(Record("10.0.0.5", 502, {0x12, 0x34, 0, 0, 0, 6, 1, 0x03, 0, 0, 0, 2},
                    {0x12, 0x34, 0, 0, 0, 7, 1, 0x03, 4, 0, 10, 0, 20}, 1'700'000'000'123, 15));
  // TCP on another port, answered with an exception (illegal data address).
  log.Append(Record("10.0.0.6", 1502, {0x00, 0x02, 0, 0, 0, 6, 2, 0x06, 0, 9, 0, 1},
                    {0x00, 0x02, 0, 0, 0, 3, 2, 0x86, 0x02}, 1'700'000'001'000, 4));
  // TCP, timed out.
  log.Append(Record("10.0.0.5", 502, {0x00, 0x03, 0, 0, 0, 6, 1, 0x01, 0, 0, 0, 8}, {},
                    1'700'000'002'999, 1000));
  // RTU in MBAP form (trace-local transaction id), answered with a 129-byte frame.
  log.Append(Record("/dev/ttyUSB0", 502, {0x00, 0x01, 0, 0, 0, 6, 0x11, 0x04, 0, 0, 0, 60},
                    longResponse, 1'700'000'003'500, 120));
  // RTU, timed out.
  log.Append(Record("/dev/ttyUSB0", 502, {0x00, 0x02, 0, 0, 0, 6, 0x11, 0x05, 0, 3, 0xFF, 0}, {},
                    1'700'000'004'000, 1000));

  TempDir dir;
  const auto path = dir / "trace.pcap";
  std::string error;
  ASSERT_TRUE(ExportPcapFile(log, path, &error)) << error;

  int status = 0;
  const std::string out = RunTshark({"-r", path.string(),
                                     "-d", "tcp.port==1502,mbtcp",
                                     "-o", "tcp.analyze_sequence_numbers:FALSE",
                                     "-T", "fields",
                                     "-E", "separator=|",
                                     "-e", "frame.time_epoch",
                                     "-e", "frame.len",
                                     "-e", "ip.src",
                                     "-e", "tcp.srcport",
                                     "-e", "ip.dst",
                                     "-e", "tcp.dstport",
                                     "-e", "mbtcp.trans_id",
                                     "-e", "mbtcp.unit_id",
                                     "-e", "modbus.func_code",
                                     "-e", "modbus.exception_code"},
                                    status);
  ASSERT_EQ(status, 0) << out;

  // time | length | source | port | destination | port | transaction | unit | function | exception
  const std::vector<std::string> expected = {
      "1700000000.123000000|66|192.168.1.1|5000|10.0.0.5|502|4660|1|3|",
      "1700000000.138000000|67|10.0.0.5|502|192.168.1.1|5000|4660|1|3|",
      "1700000001.000000000|66|192.168.1.1|5000|10.0.0.6|1502|2|2|6|",
      "1700000001.004000000|63|10.0.0.6|1502|192.168.1.1|5000|2|2|6|2",
      "1700000002.999000000|66|192.168.1.1|5000|10.0.0.5|502|3|1|1|",
      "1700000003.500000000|66|192.168.1.1|5000|192.168.1.100|502|1|17|4|",
      "1700000003.620000000|183|192.168.1.100|502|192.168.1.1|5000|1|17|4|",
      "1700000004.000000000|66|192.168.1.1|5000|192.168.1.100|502|2|17|5|",
  };
  std::vector<std::string> lines;
  std::stringstream stream(out);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  EXPECT_EQ(lines, expected) << out;
}

}  // namespace
