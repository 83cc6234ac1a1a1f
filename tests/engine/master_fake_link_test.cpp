// SPDX-License-Identifier: GPL-3.0-or-later
// The master over a scripted link: device bytes exactly as a test wants them, at no cost in time.
#include <gtest/gtest.h>

#include "engine/fake_link.hpp"
#include "engine/frames.hpp"
#include "engine/modbus_connection.hpp"
#include "support/endpoints.hpp"
#include "support/language_guard.hpp"
#include "support/log_capture.hpp"

namespace {

struct FakeRig {
  explicit FakeRig(ConnectionSettings s, bool silence = true) {
    auto owned = std::make_unique<FakeLink>(silence);
    link = owned.get();
    log.Attach(c);
    c.traceCallback = [this](const Modbus::TraceFrame& f) { traces.push_back(f); };
    connected = c.Connect(s, std::move(owned));
  }
  LogCapture log;
  ModbusConnection c;
  FakeLink* link = nullptr;
  std::vector<Modbus::TraceFrame> traces;
  bool connected = false;
};

ConnectionSettings Rtu() {
  ConnectionSettings s;
  s.transport = ConnectionSettings::Transport::Rtu;
  return s;
}

TEST(FakeLinkMaster, LineEchoIsDroppedOnlyWhenSet) {
  English english;
  const auto answer = BuildRtuAdu(1, 3, {2, 0, 42});
  for (bool echo : {false, true}) {
    SCOPED_TRACE(echo);
    auto s = Rtu();
    s.lineEcho = echo;
    FakeRig rig(s);
    ASSERT_TRUE(rig.connected);
    rig.link->onSend = [&](FakeLink& l, const std::vector<uint8_t>& sent) {
      l.Feed(sent);  // the adapter hands back what was sent
      l.Feed(answer);
    };
    std::vector<uint16_t> out{1};
    // Without the setting the echo of a read is no answer: its byte count makes a frame whose
    // CRC fails.
    EXPECT_EQ(rig.c.ReadHoldingRegisters(1, 0, 1, out), echo);
    EXPECT_EQ(out, echo ? std::vector<uint16_t>{42} : std::vector<uint16_t>{1});
    EXPECT_EQ(rig.log.Contains("RTU CRC error."), !echo);
  }
  // A correct FC06 answer is itself an exact echo: taken without the setting.
  FakeRig rig(Rtu());
  rig.link->onSend = [](FakeLink& l, const std::vector<uint8_t>& sent) { l.Feed(sent); };
  EXPECT_TRUE(rig.c.WriteSingleRegister(1, 5, 7));
}

TEST(FakeLinkMaster, InputIsDiscardedAfterAFailure) {
  English english;
  auto s = Rtu();  // over a stream: discarded only after a failure
  s.transport = ConnectionSettings::Transport::RtuOverTcp;
  FakeRig stream(s, false);
  ASSERT_TRUE(stream.connected);
  int sends = 0;
  stream.link->onSend = [&](FakeLink& l, const std::vector<uint8_t>&) {
    if (++sends == 1) {
      l.Feed({0x01, 0x03, 0x02});  // an answer cut short: the deadline passes
      l.FeedSilence();
      return;
    }
    l.Feed(BuildRtuAdu(1, 3, {2, 0, 9}));
  };
  std::vector<uint16_t> out;
  EXPECT_FALSE(stream.c.ReadHoldingRegisters(1, 0, 1, out));
  EXPECT_EQ(stream.link->discards, 0);
  EXPECT_TRUE(stream.c.ReadHoldingRegisters(1, 0, 1, out));
  EXPECT_EQ(stream.link->discards, 1);
  EXPECT_EQ(out, std::vector<uint16_t>{9});
  ASSERT_EQ(stream.traces.size(), 2u);
  EXPECT_TRUE(stream.traces[0].isTimeout);
  // What did arrive is recorded (in MBAP form: too short to carry a CRC).
  EXPECT_EQ(stream.traces[0].response, (std::vector<uint8_t>{0, 0, 0, 0, 0, 3, 1, 3, 2}));
  EXPECT_EQ(stream.traces[1].request[1], 1);  // trace-local transaction ids count on
}

// A frame whose length cannot be known from its function code ends at the silence after it on a
// serial line; a stream has no silence, so there it runs on to the deadline and takes in
// whatever follows.
TEST(FakeLinkMaster, FramesOfUnknownLength) {
  English english;
  for (bool serial : {true, false}) {
    SCOPED_TRACE(serial);
    auto s = Rtu();
    if (!serial) s.transport = ConnectionSettings::Transport::RtuOverTcp;
    FakeRig rig(s, serial);
    rig.link->onSend = [serial](FakeLink& l, const std::vector<uint8_t>&) {
      l.Feed(BuildRtuAdu(1, 0x29, {0x0E, 1}));  // not an answer to FC03
      if (serial) l.Feed({});                   // keeps chunks apart: silence on the line
      l.Feed(BuildRtuAdu(1, 3, {2, 0, 5}));
    };
    std::vector<uint16_t> out;
    EXPECT_EQ(rig.c.ReadHoldingRegisters(1, 0, 1, out), serial);
    EXPECT_EQ(rig.log.Contains("Invalid response. function code 0x29, expected 0x03"), serial);
    EXPECT_EQ(rig.log.Contains("RTU CRC error."), !serial);
  }
}

// An RTU write to unit 0 reaches every device and is answered by none: done once sent. A read to
// unit 0 is no broadcast and waits for its answer as any other.
TEST(FakeLinkMaster, RtuBroadcastWritesWaitForNoAnswer) {
  English english;
  FakeRig rig(Rtu());
  ASSERT_TRUE(rig.connected);
  EXPECT_TRUE(rig.c.WriteSingleRegister(0, 5, 7));
  EXPECT_TRUE(rig.c.WriteMultipleCoils(0, 1, {true, false}));
  std::vector<uint16_t> out{4};
  EXPECT_FALSE(rig.c.ReadHoldingRegisters(0, 0, 1, out));
  ASSERT_EQ(rig.link->sent.size(), 3u);
  EXPECT_EQ(rig.link->sent[0], BuildRtuAdu(0, 0x06, {0, 5, 0, 7}));
  ASSERT_EQ(rig.traces.size(), 3u);
  EXPECT_FALSE(rig.traces[0].isTimeout);
  EXPECT_TRUE(rig.traces[2].isTimeout);
}

}  // namespace
