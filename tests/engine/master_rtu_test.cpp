// SPDX-License-Identifier: GPL-3.0-or-later
// The master over RTU, with a pseudo-terminal as the serial line and the test as the device.
#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <thread>

#include "engine/frames.hpp"
#include "engine/modbus_connection.hpp"
#include "platform/io_posix.hpp"
#include "platform/serial_termios_posix.hpp"
#include "support/endpoints.hpp"
#include "support/language_guard.hpp"
#include "support/log_capture.hpp"
#include "support/peers.hpp"
#include "text/language.hpp"

namespace {

using std::chrono::steady_clock;

// Runs the master on a real terminal line. The connection opens one end of a pseudo-terminal,
// while a Device thread reads the request at the other end and writes back its parts with delays.
// RtuRig keeps the connection, its log and its traces together, so that a test can compare the
// result, the texts and the recorded frames of one call. The order is to connect, start the
// Device, make the blocking call and only then ask for request(), which joins the thread. Other
// tests cover line settings, cancelling and port names.
std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A connection on a fresh pseudo-terminal with its log and trace collected.
struct RtuRig {
  RtuRig() {
    // Attached before Connect, so that the opening texts are caught too.
    log.Attach(c);
    c.traceCallback = [this](const Modbus::TraceFrame& f) { traces.push_back(f); };
  }
  PtyPair pty;
  LogCapture log;
  ModbusConnection c;
  std::vector<Modbus::TraceFrame> traces;
};

// Plays the device for one request: waits for the request, then writes each part after its delay.
class Device {
 public:
  struct Part {
    // Counted from the end of the part before it, or from the end of the request for the first
    // part.
    int delayMs;
    std::vector<uint8_t> bytes;
  };
  // The thread starts while the object is being built and keeps its own copy of the parts. It also
  // holds this, so a Device must not be moved.
  Device(int fd, std::vector<Part> parts)
      : thread_([this, fd, parts] {
          request_ = ReadUntilSilent(fd, 20, 3000);
          for (const auto& p : parts) {
            SleepMs(p.delayMs);
            WriteAll(fd, p.bytes);
          }
        }) {}
  ~Device() {
    // Needed when a test ends early: destroying a thread that is still joinable ends the whole
    // program.
    if (thread_.joinable()) thread_.join();
  }
  std::vector<uint8_t> request() {
    // After the join the thread can no longer write request_, so it can be read without a lock. A
    // second call finds nothing to join and returns the same bytes.
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  // Must stay above thread_: members are built in this order, and the thread writes here as soon
  // as it runs.
  std::vector<uint8_t> request_;
  std::thread thread_;
};

TEST(RtuMaster, OpensWithTextsAndLineSettings) {
  English english;
  PtyPair pty;
  struct Case {
    char parity;
    uint8_t stopBits;
    uint8_t dataBits;
    bool parenb, parodd, inpck, cstopb;
  } cases[] = {
      {'E', 1, 8, true, false, true, false},
      {'O', 2, 7, true, true, true, true},
      {'N', 0, 8, false, false, false, false},
      {'N', 3, 8, false, false, false, false},
  };
  // Only a value of 2 sets CSTOPB; 0 and 3 both end up as one stop bit. The connection goes at the
  // end of each round, freeing the port for the next.
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(1, k.parity) + std::to_string(k.stopBits));
    LogCapture log;
    ModbusConnection c;
    log.Attach(c);
    auto s = RtuMaster(pty.path);
    s.parity = k.parity;
    s.stopBits = k.stopBits;
    s.dataBits = k.dataBits;
    s.baudRate = 19200;
    ASSERT_TRUE(c.Connect(s));
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Opening " + pty.path + " @ 19200 Baud ...",
                                                     "Connected."}));
    // What reached the line: a pseudo-terminal keeps speed, stop bits and flow control but
    // forces 8 data bits without parity, so those are checked on the settings themselves.
    termios tio{};
    // Line settings belong to the terminal, not to a descriptor, so this one shows what the
    // connection has set.
    ASSERT_EQ(tcgetattr(pty.keepOpenFd, &tio), 0);
    EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, k.cstopb);
    EXPECT_EQ(cfgetospeed(&tio), B19200);
    EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), 0u);
    termios set{};
    // Fills a plain structure, with no device involved that could alter the flags.
    platform::ConfigureTermios(set, {19200, k.dataBits, k.stopBits, k.parity});
    EXPECT_EQ((set.c_cflag & PARENB) != 0, k.parenb);
    EXPECT_EQ((set.c_cflag & PARODD) != 0, k.parodd);
    EXPECT_EQ((set.c_iflag & INPCK) != 0, k.inpck);
    EXPECT_EQ((set.c_cflag & CSTOPB) != 0, k.cstopb);
    EXPECT_EQ(set.c_cflag & CSIZE, k.dataBits == 7 ? CS7 : CS8);
    // With a minimum of 0, a read need not wait for a first byte to arrive.
    EXPECT_EQ(set.c_cc[VMIN], 0);

    // The port is ours alone while open.
    LogCapture secondLog;
    ModbusConnection second;
    secondLog.Attach(second);
    // 16 is EBUSY on Linux.
    EXPECT_FALSE(second.Connect(s));
    EXPECT_TRUE(secondLog.Contains("Could not open serial port: port in use, 16 (device busy)"));
  }
  LogCapture log;
  ModbusConnection missing;
  log.Attach(missing);
  // The number in the text is the system's error code; 2 is ENOENT, no such file.
  EXPECT_FALSE(missing.Connect(RtuMaster("/dev/tessivo-no-such-port")));
  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{"Opening /dev/tessivo-no-such-port @ 9600 Baud ...",
                                      "Could not open serial port: 2"}));
  // The language is looked up when a text is made, so the same connection object answers in German
  // from here on.
  isEnglish = false;
  log.Clear();
  EXPECT_FALSE(missing.Connect(RtuMaster("/dev/tessivo-no-such-port")));
  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{"Öffne /dev/tessivo-no-such-port @ 9600 Baud ...",
                                      "Seriellen Port konnte nicht geöffnet werden: 2"}));
}

TEST(RtuMaster, ReadsAResponseFramedByItsCounts) {
  English english;
  RtuRig rig;
  ASSERT_TRUE(rig.c.Connect(RtuMaster(rig.pty.path)));
  // Bound by reference: these names are the rig's own members, not copies.
  auto& [pty, log, c, traces] = rig;
  const auto response = BuildRtuAdu(1, 0x03, {4, 0x12, 0x34, 0x56, 0x78});
  // The response comes in two parts 100 ms apart: still one frame, as its byte count says.
  Device device(pty.deviceFd, {{5, {response.begin(), response.begin() + 4}},
                               {100, {response.begin() + 4, response.end()}}});
  log.Clear();
  std::vector<uint16_t> out;
  ASSERT_TRUE(c.ReadHoldingRegisters(1, 0, 2, out));
  EXPECT_EQ(out, (std::vector<uint16_t>{0x1234, 0x5678}));
  EXPECT_EQ(device.request(), BuildRtuAdu(1, 0x03, {0, 0, 0, 2}));
  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{"TX: 01 03 00 00 00 02 C4 0B", "RX: " + HexDump(response)}));
  EXPECT_EQ(c.TransactionCounter(), 0);  // RTU requests leave the MBAP sequence alone
  ASSERT_EQ(traces.size(), 1u);
  // Recorded in MBAP form, without CRC.
  EXPECT_EQ(traces[0].request, (std::vector<uint8_t>{0, 0, 0, 0, 0, 6, 1, 3, 0, 0, 0, 2}));
  EXPECT_EQ(traces[0].response,
            (std::vector<uint8_t>{0, 0, 0, 0, 0, 7, 1, 3, 4, 0x12, 0x34, 0x56, 0x78}));
  EXPECT_EQ(traces[0].ipAddress, pty.path);
  EXPECT_EQ(traces[0].port, 502);
  EXPECT_FALSE(traces[0].isTimeout || traces[0].isCrcError || traces[0].isException);
}

TEST(RtuMaster, FailuresAndTheirTexts) {
  English english;
  const auto good = BuildRtuAdu(1, 0x03, {2, 0, 7});
  auto badCrc = good;
  // Only the last checksum byte changes; unit, code, count and data stay right, so nothing but the
  // checksum can refuse the frame.
  badCrc.back() ^= 0xFF;
  struct Case {
    const char* name;
    std::vector<Device::Part> parts;
    bool ok;
    std::vector<std::string> tail;  // last lines of the log
    bool crcError;
    bool timeout;
  } cases[] = {
      {"wrong CRC",
       {{0, badCrc}},
       false,
       {"RX: " + HexDump(badCrc), "RTU CRC error.", "ReadHoldingRegisters failed."},
       true,
       false},
      // The byte count tells where the frame ends: a pause inside it does not split it.
      {"pause inside the frame",
       {{0, {good.begin(), good.begin() + 3}}, {200, {good.begin() + 3, good.end()}}},
       true,
       {"RX: " + HexDump(good)},
       false,
       false},
      {"answer stops after the function code",
       {{0, {0x01, 0x03}}},
       false,
       {"RX: 01 03", "ReadHoldingRegisters failed."},
       false,
       true},
      {"exception",
       {{0, BuildRtuAdu(1, 0x83, {2})}},
       false,
       {"RX: " + HexDump(BuildRtuAdu(1, 0x83, {2})), "Modbus Exception: 2 (illegal data address)"},
       false,
       false},
      // Bytes right behind a frame belong to it: an answer that long fits no request.
      {"exception with extra bytes",
       {{0, Join(BuildRtuAdu(1, 0x83, {2}), {0xAA, 0xBB})}},
       false,
       {"RX: AA BB", "Invalid response. length 5, expected 3"},
       false,
       false},
      {"answer twice in a row",
       {{0, Join(good, good)}},
       false,
       {"RX: " + HexDump(good), "Invalid response. length 12, expected 5"},
       false,
       false},
      {"byte count beyond the data",
       {{0, BuildRtuAdu(1, 0x03, {4, 0, 7})}},
       false,
       {"RX: " + HexDump(BuildRtuAdu(1, 0x03, {4, 0, 7})), "ReadHoldingRegisters failed."},
       false,
       true},
      // Another unit's frame, or an answer to another function, is skipped: the right one after
      // it is taken.
      {"another unit first",
       {{0, BuildRtuAdu(2, 0x03, {2, 0, 9})}, {5, good}},
       true,
       {"Invalid response. unit id 2, expected 1", "RX: " + HexDump(good)},
       false,
       false},
      {"FC04 answer to FC03",
       {{0, BuildRtuAdu(1, 0x04, {2, 0, 9})}},
       false,
       {"Invalid response. function code 0x04, expected 0x03", "ReadHoldingRegisters failed."},
       false,
       true},
      {"wrong byte count",
       {{0, BuildRtuAdu(1, 0x03, {4, 0, 7, 0, 8})}},
       false,
       {"Invalid response. byte count 4, expected 2"},
       false,
       false},
  };
  // The lengths in the texts leave out the checksum: two answers of 7 bytes in a row are 14,
  // reported as 12 against 5. Where the byte count promises more than arrives, as 4 with only 2
  // data bytes, the master waits for 9 bytes, gets 7 and runs into the time-out. A complete frame
  // with a wrong count fails at once, without one.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    RtuRig rig;
    auto settings = RtuMaster(rig.pty.path);
    // Shortens the cases that wait in vain, but must stay well above the 200 ms pause that one
    // case has to survive.
    settings.responseTimeoutMs = 400;
    ASSERT_TRUE(rig.c.Connect(settings));
    auto& [pty, log, c, traces] = rig;
    Device device(pty.deviceFd, k.parts);
    // A value no answer carries: it must still be there after a failure.
    std::vector<uint16_t> out{3};
    EXPECT_EQ(c.ReadHoldingRegisters(1, 0, 1, out), k.ok);
    device.request();
    EXPECT_EQ(out, k.ok ? std::vector<uint16_t>{7} : std::vector<uint16_t>{3});
    const auto lines = log.Lines();
    ASSERT_GE(lines.size(), k.tail.size());
    // The size check above keeps this start inside the log. The cast makes the size signed for the
    // iterator arithmetic.
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(k.tail.size()), lines.end()),
              k.tail);
    // One request gives one trace, even when a skipped frame came before the right one.
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0].isCrcError, k.crcError);
    EXPECT_EQ(traces[0].isTimeout, k.timeout);
  }
}

TEST(RtuMaster, SilenceEndsWithoutReceiveText) {
  English english;
  RtuRig rig;
  ASSERT_TRUE(rig.c.Connect(RtuMaster(rig.pty.path)));
  auto& [pty, log, c, traces] = rig;
  log.Clear();
  const auto t0 = steady_clock::now();
  std::vector<bool> bits{true};
  EXPECT_FALSE(c.ReadCoils(1, 0, 8, bits));
  const auto elapsed = steady_clock::now() - t0;
  // The lower bound leaves a little room for timer error, the upper one plenty for a busy machine.
  EXPECT_GT(elapsed, std::chrono::milliseconds(950));  // the serial line's 1 s time-out
  EXPECT_LT(elapsed, std::chrono::seconds(5));
  // The request and the failure, nothing between them: silence has no receive text of its own.
  ASSERT_EQ(log.Lines().size(), 2u);
  EXPECT_EQ(log.Lines()[1], "ReadCoils failed.");
  EXPECT_EQ(log.Count("RX: "), 0u);
  EXPECT_EQ(log.Count("RTU recv error."), 0u);
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_TRUE(traces[0].isTimeout);
  EXPECT_TRUE(traces[0].response.empty());
}

TEST(RtuMaster, DisconnectCancelsABlockedRead) {
  English english;
  PtyPair pty;
  LogCapture log;
  ModbusConnection c;
  log.Attach(c);
  ASSERT_TRUE(c.Connect(RtuMaster(pty.path)));
  // Starts as true, so that false can only come from the call. Atomic, as the other thread writes
  // it.
  std::atomic<bool> result{true};
  std::thread poller([&] {
    std::vector<uint16_t> out;
    result = c.ReadInputRegisters(1, 0, 1, out);
  });
  ReadUntilSilent(pty.deviceFd, 20, 2000);  // the request went out; the device keeps silent
  // Gives the poller time to get from sending into its wait, which is what Disconnect has to
  // break.
  SleepMs(100);
  const auto t0 = steady_clock::now();
  c.Disconnect();
  // The log is complete only once the poller has ended.
  poller.join();
  EXPECT_LT(steady_clock::now() - t0, std::chrono::seconds(1));
  EXPECT_FALSE(result.load());
  const auto lines = log.Lines();
  ASSERT_GE(lines.size(), 3u);
  // The receive error tells a cancelled wait from one that ran out, as a silent line logs none.
  // The read reports its failure before the connection reports its end.
  EXPECT_EQ(
      std::vector<std::string>(lines.end() - 3, lines.end()),
      (std::vector<std::string>{"RTU recv error.", "ReadInputRegisters failed.", "Disconnected."}));
}

TEST(SerialDevicePath, ComNamesMapToTtyS) {
  const std::pair<const char*, const char*> cases[] = {
      {"COM1", "/dev/ttyS0"}, {"COM20", "/dev/ttyS19"}, {"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"COM", "COM"},         {"COM0", "COM0"},         {"COMx", "COMx"},
  };
  // COM ports count from 1 and ttyS from 0, so COM20 becomes ttyS19. A name without a number from
  // 1 up after COM passes through unchanged, as does a device path.
  for (const auto& [name, path] : cases) {
    EXPECT_EQ(platform::SerialDevicePath(name), path) << name;
  }
}

}  // namespace
