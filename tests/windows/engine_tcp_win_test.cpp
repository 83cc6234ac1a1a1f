// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's TCP master and slave on the Winsock backend: against each other, against a peer
// that never answers, and cut short by Disconnect from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/modbus_connection.hpp"
#include "support/endpoints.hpp"
#include "support/language_guard.hpp"
#include "support/log_capture.hpp"
#include "support/wait.hpp"
#include "win_peers.hpp"

namespace {

using std::chrono::steady_clock;

constexpr std::chrono::seconds kWait{5};  // for a line of the log or what a peer received

TEST(WinTcp, OurMasterAndOurSlaveTalk) {
  English english;
  const uint16_t port = FreePort();
  LogCapture slaveLog;
  ModbusConnection slave;
  slaveLog.Attach(slave);
  ASSERT_TRUE(slave.Connect(TcpSlave(port)));
  ASSERT_TRUE(slaveLog.WaitFor("Slave TCP thread started.", kWait));

  ModbusConnection master;
  ASSERT_TRUE(master.Connect(TcpMaster(port)));
  ASSERT_TRUE(master.WriteMultipleRegisters(1, 10, {1, 2, 65535}));
  std::vector<uint16_t> registers;
  ASSERT_TRUE(master.ReadHoldingRegisters(1, 9, 5, registers));
  EXPECT_EQ(registers, (std::vector<uint16_t>{0, 1, 2, 65535, 0}));
  ASSERT_TRUE(master.WriteMultipleCoils(1, 3, {true, false, true}));
  std::vector<bool> coils;
  ASSERT_TRUE(master.ReadCoils(1, 2, 5, coils));
  EXPECT_EQ(coils, (std::vector<bool>{false, true, false, true, false}));

  // A request the slave refuses comes back as the exception, over the same connection.
  LogCapture masterLog;
  masterLog.Attach(master);
  EXPECT_FALSE(master.ReadHoldingRegisters(1, 0, 200, registers));
  EXPECT_TRUE(masterLog.Contains("Modbus Exception: 3 (illegal data value)"))
      << testing::PrintToString(masterLog.Lines());
  ASSERT_TRUE(master.ReadHoldingRegisters(1, 12, 1, registers));
  EXPECT_EQ(registers, std::vector<uint16_t>{65535});

  // The slave's Disconnect ends its listener and the master's connection with it.
  slave.Disconnect();
  EXPECT_TRUE(slaveLog.Contains("Slave TCP thread stopped."));
  EXPECT_FALSE(master.ReadHoldingRegisters(1, 0, 1, registers));
  master.Disconnect();
}

TEST(WinTcp, SlaveServesSeveralMastersAtOnce) {
  English english;
  const uint16_t port = FreePort();
  ModbusConnection slave;
  ASSERT_TRUE(slave.Connect(TcpSlave(port)));
  ModbusConnection masters[3];
  for (ModbusConnection& m : masters) ASSERT_TRUE(m.Connect(TcpMaster(port)));
  // Interleaved, so that every wait of the listener has several connections to watch.
  for (uint16_t round = 0; round < 20; ++round) {
    for (uint16_t i = 0; i < 3; ++i) {
      // Differs in each round and for each register (round 19, i 2 gives 192), so a value left
      // from an earlier round can't pass.
      const uint16_t value = static_cast<uint16_t>(round * 10 + i);
      ASSERT_TRUE(masters[i].WriteSingleRegister(1, i, value));
      std::vector<uint16_t> out;
      // The next master reads what this one wrote (for i = 2 that is masters[0]), so the registers
      // must be shared between connections.
      ASSERT_TRUE(masters[(i + 1) % 3].ReadHoldingRegisters(1, i, 1, out));
      EXPECT_EQ(out, std::vector<uint16_t>{value});
    }
  }
  for (ModbusConnection& m : masters) m.Disconnect();
  slave.Disconnect();
}

TEST(WinTcp, ConnectFailuresCarryWinsockNumbers) {
  English english;
  LogCapture log;
  ModbusConnection master;
  log.Attach(master);
  EXPECT_FALSE(master.Connect(TcpMaster(FreePort())));
  EXPECT_TRUE(log.Contains("TCP connection failed: 10061 (connection refused)"))
      << testing::PrintToString(log.Lines());
  log.Clear();
  // What is no address is refused before Winsock is asked; 0.0.0.0 is one, but no destination.
  EXPECT_FALSE(master.Connect(TcpMaster(1502, "0.0.0.0")));
  EXPECT_TRUE(log.Contains("TCP connection failed: 10049 (address not available)"))
      << testing::PrintToString(log.Lines());
  log.Clear();
  EXPECT_FALSE(master.Connect(TcpMaster(1502, "not an address")));
  EXPECT_TRUE(
      log.Contains("TCP connection failed: \"not an address\": not an address or host name"))
      << testing::PrintToString(log.Lines());
}

TEST(WinTcp, SilentSlaveTimesOut) {
  English english;
  SilentPeer peer;
  LogCapture log;
  ModbusConnection master;
  log.Attach(master);
  auto settings = TcpMaster(peer.port());
  settings.responseTimeoutMs = 300;
  ASSERT_TRUE(master.Connect(settings));
  std::vector<uint16_t> out;
  const auto t0 = steady_clock::now();
  EXPECT_FALSE(master.ReadHoldingRegisters(1, 0, 1, out));
  // A little under the 300 ms set, to allow for timer granularity, yet long enough to show that
  // the call really waited.
  EXPECT_GE(steady_clock::now() - t0, std::chrono::milliseconds(250));
  EXPECT_TRUE(log.Contains("TCP recv error: 10060 (connection timed out)"))
      << testing::PrintToString(log.Lines());
  // A 7-byte MBAP header plus 5 bytes for function, address and quantity.
  EXPECT_EQ(peer.received(), 12u);  // the request did go out
}

TEST(WinTcp, DisconnectFromAnotherThreadEndsABlockedReceive) {
  English english;
  SilentPeer peer;
  LogCapture log;
  ModbusConnection master;
  log.Attach(master);
  std::vector<Modbus::TraceFrame> traces;
  master.traceCallback = [&](const Modbus::TraceFrame& f) { traces.push_back(f); };
  auto settings = TcpMaster(peer.port());
  settings.responseTimeoutMs = 20000;  // far longer than the test may wait
  ASSERT_TRUE(master.Connect(settings));
  std::atomic<bool> result{true};
  steady_clock::time_point ended;
  std::thread poller([&] {
    std::vector<uint16_t> out;
    result = master.ReadHoldingRegisters(1, 0, 1, out);
    ended = steady_clock::now();
  });
  ASSERT_TRUE(WaitUntil([&] { return peer.received() >= 12; }, kWait));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto t0 = steady_clock::now();
  master.Disconnect();
  poller.join();
  EXPECT_LT(ended - t0, std::chrono::seconds(5));
  EXPECT_FALSE(result.load());
  EXPECT_TRUE(log.Contains("TCP recv error: 995 (cancelled)"))
      << testing::PrintToString(log.Lines());
  EXPECT_EQ(log.Lines().back(), "Disconnected.");
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_TRUE(traces[0].isCancelled);
}

TEST(WinTcp, SlaveDisconnectEndsItsListenerWhileAMasterIsConnected) {
  English english;
  const uint16_t port = FreePort();
  LogCapture log;
  ModbusConnection slave;
  log.Attach(slave);
  ASSERT_TRUE(slave.Connect(TcpSlave(port)));
  ModbusConnection master;
  ASSERT_TRUE(master.Connect(TcpMaster(port)));
  ASSERT_TRUE(log.WaitFor("Client connected: 127.0.0.1", kWait));
  const auto t0 = steady_clock::now();
  slave.Disconnect();
  EXPECT_LT(steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_TRUE(log.Contains("Slave TCP thread stopped."));
  // The port is free again at once for the next slave.
  ASSERT_TRUE(slave.Connect(TcpSlave(port)));
  slave.Disconnect();
}

}  // namespace

// Without its DLLs (not beside this test, unlike beside the programs), or in a build without
// OpenSSL, TLS as master and as slave fails with one text in each language, and nothing listens.
namespace {

TEST(WinTls, FailsInWordsWithoutOpenSsl) {
  for (bool english : {true, false}) {
    LanguageGuard language(english);
#ifdef TESSIVO_WIN_TLS
    const std::string text =
        english ? "libssl-3-x64.dll could not be loaded (it belongs beside the program; "
                  "reinstall Tessivo): "
                : "libssl-3-x64.dll konnte nicht geladen werden (gehört neben das Programm; "
                  "Tessivo neu installieren): ";
#else
    const std::string text =
        english ? "TLS is not available in this build" : "TLS ist in diesem Build nicht verfügbar";
#endif
    const uint16_t port = FreePort();
    ConnectionSettings slaveSettings = TcpSlave(port);
    slaveSettings.transport = ConnectionSettings::Transport::Tls;
    LogCapture slaveLog;
    ModbusConnection slave;
    slaveLog.Attach(slave);
    EXPECT_FALSE(slave.Connect(slaveSettings));
    EXPECT_EQ(slaveLog.Count(
                  std::string(english ? "TLS slave not started: " : "TLS-Slave nicht gestartet: ") +
                  text),
              1u);
    ConnectionSettings masterSettings = TcpMaster(port);
    masterSettings.transport = ConnectionSettings::Transport::Tls;
    LogCapture log;
    ModbusConnection master;
    log.Attach(master);
    EXPECT_FALSE(master.Connect(masterSettings));
    EXPECT_EQ(log.Count(std::string(english ? "TLS connection failed: "
                                            : "TLS-Verbindung fehlgeschlagen: ") +
                        text),
              1u);
  }
}

}  // namespace
