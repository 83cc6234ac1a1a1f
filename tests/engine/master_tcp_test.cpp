// The master over TCP against scripted devices on loopback.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "engine/frames.hpp"
#include "engine/modbus_connection.hpp"
#include "support/endpoints.hpp"
#include "support/language_guard.hpp"
#include "support/log_capture.hpp"
#include "support/peers.hpp"
#include "text/language.hpp"

namespace {

using std::chrono::steady_clock;

// A response with the request's MBAP header fields and the given PDU (function code onward).
std::vector<uint8_t> Answer(const std::vector<uint8_t>& request, std::vector<uint8_t> pdu) {
  std::vector<uint8_t> r(request.begin(), request.begin() + 7);
  r[4] = static_cast<uint8_t>((pdu.size() + 1) >> 8);
  r[5] = static_cast<uint8_t>((pdu.size() + 1) & 0xFF);
  for (uint8_t b : pdu) r.push_back(b);
  return r;
}

// Answers FC 0x03 with `quantity` registers whose value is the start address.
void EchoStart(int client, const std::vector<uint8_t>& req) {
  const uint16_t start = GetU16(&req[8]);
  const uint16_t quantity = GetU16(&req[10]);
  std::vector<uint8_t> pdu{0x03, static_cast<uint8_t>(2 * quantity)};
  for (int i = 0; i < quantity; ++i) PutU16(pdu, start);
  WriteAll(client, Answer(req, pdu));
}

TEST(TcpMaster, ConnectTextsInOrder) {
  English english;
  FakeTcpSlave slave(EchoStart);
  LogCapture log;
  ModbusConnection c;
  log.Attach(c);
  ASSERT_TRUE(c.Connect(TcpMaster(slave.port())));
  ASSERT_TRUE(c.Connect(TcpMaster(slave.port())));
  const std::string connecting = "Connecting to 127.0.0.1:" + std::to_string(slave.port()) + " ...";
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{connecting, "Connected.", "Disconnected.",
                                                   connecting, "Connected."}));
  EXPECT_TRUE(c.IsConnected());
  c.Disconnect();
  EXPECT_FALSE(c.IsConnected());

  LogCapture neverLog;
  ModbusConnection never;
  neverLog.Attach(never);
  never.Disconnect();
  EXPECT_EQ(neverLog.Lines(), std::vector<std::string>{"Disconnected."});
}

TEST(TcpMaster, ConnectFailuresNameTheErrorNumber) {
  English english;
  const uint16_t closedPort = FreePort();
  struct Case {
    const char* ip;
    uint16_t port;
    std::string failure;
  } cases[] = {
      {"127.0.0.1", closedPort, "TCP connection failed: 111"},  // refused
      {"0.0.0.0", closedPort, "TCP connection failed: 99"},     // would reach this host on Linux
      {"not an address", closedPort, "TCP connection failed: 99"},
      {"", closedPort, "TCP connection failed: 99"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.ip);
    LogCapture log;
    ModbusConnection c;
    log.Attach(c);
    EXPECT_FALSE(c.Connect(TcpMaster(k.port, k.ip)));
    EXPECT_FALSE(c.IsConnected());
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              std::string("Connecting to ") + k.ip + ":" + std::to_string(k.port) + " ...");
    EXPECT_EQ(lines[1], k.failure);
  }
  isEnglish = false;
  LogCapture log;
  ModbusConnection german;
  log.Attach(german);
  EXPECT_FALSE(german.Connect(TcpMaster(closedPort)));
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "Verbinde mit 127.0.0.1:" + std::to_string(closedPort) + " ...",
                             "TCP-Verbindung fehlgeschlagen: 111"}));
}

// A listener whose accept queue is full drops further SYNs, so a connect to it hangs the way one
// to an unreachable host does; ours gives up after its 3 s time-out.
TEST(TcpMaster, ConnectToAnUnansweringHostIsBounded) {
  English english;
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  const uint16_t port = ntohs(a.sin_port);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(fd);
  }
  SleepMs(100);
  LogCapture log;
  ModbusConnection c;
  log.Attach(c);
  const auto t0 = steady_clock::now();
  EXPECT_FALSE(c.Connect(TcpMaster(port)));
  const auto elapsed = steady_clock::now() - t0;
  EXPECT_GT(elapsed, std::chrono::milliseconds(2500));
  EXPECT_LT(elapsed, std::chrono::seconds(20));
  EXPECT_TRUE(log.Contains("TCP connection failed: 110"));
  for (int fd : fillers) close(fd);
  close(listener);
}

TEST(TcpMaster, GuardsWriteNothing) {
  English english;
  LogCapture log;
  ModbusConnection closed;
  log.Attach(closed);
  std::vector<uint16_t> regs{7};
  std::vector<bool> bits{true};
  EXPECT_FALSE(closed.ReadHoldingRegisters(1, 0, 1, regs));
  EXPECT_FALSE(closed.ReadCoils(1, 0, 1, bits));
  EXPECT_FALSE(closed.WriteSingleRegister(1, 0, 1));
  EXPECT_FALSE(closed.ReadFifoQueue(1, 0, regs));
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_EQ(regs, std::vector<uint16_t>{7});

  LogCapture slaveLog;
  ModbusConnection slave;
  slaveLog.Attach(slave);
  ASSERT_TRUE(slave.Connect(TcpSlave(FreePort())));
  slaveLog.Clear();
  EXPECT_FALSE(slave.ReadHoldingRegisters(1, 0, 1, regs));
  EXPECT_FALSE(slave.WriteMultipleCoils(1, 0, {true}));
  for (const auto& line : slaveLog.Lines()) EXPECT_EQ(line, "Slave TCP thread started.");
  slave.Disconnect();
}

TEST(TcpMaster, ResponsesAreTakenAsTheyCome) {
  English english;
  struct Case {
    const char* name;
    std::vector<uint8_t> wire;  // sent back raw: header and body
    bool ok;
    std::vector<uint16_t> registers;
    size_t rxLines;
  } cases[] = {
      {"normal", {0, 0, 0, 0, 0, 7, 1, 3, 4, 0, 1, 0, 2}, true, {1, 2}, 2},
      {"byte count below quantity", {0, 0, 0, 0, 0, 5, 1, 3, 2, 0, 9}, true, {9}, 2},
      // The length field counts only unit id, function code and byte count: the data the byte
      // count announces is fetched as well.
      {"short length repaired", {0, 0, 0, 0, 0, 3, 1, 3, 4, 0, 1, 0, 2}, true, {1, 2}, 3},
      {"other transaction id and unit", {0x55, 0x55, 0, 9, 0, 5, 9, 3, 2, 0, 3}, true, {3}, 2},
      {"length zero", {0, 0, 0, 0, 0, 0}, false, {}, 2},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    FakeTcpSlave slave([&](int client, const std::vector<uint8_t>&) { WriteAll(client, k.wire); });
    LogCapture log;
    ModbusConnection c;
    log.Attach(c);
    std::vector<Modbus::TraceFrame> traces;
    c.traceCallback = [&](const Modbus::TraceFrame& f) { traces.push_back(f); };
    ASSERT_TRUE(c.Connect(TcpMaster(slave.port())));
    std::vector<uint16_t> out{42};
    EXPECT_EQ(c.ReadHoldingRegisters(1, 0, 10, out), k.ok);
    EXPECT_EQ(out, k.ok ? k.registers : std::vector<uint16_t>{42});
    EXPECT_EQ(log.Count("RX: "), k.rxLines);
    EXPECT_EQ(log.Count("TX: "), 1u);
    ASSERT_EQ(traces.size(), 1u);
    if (k.ok) {
      EXPECT_EQ(GetU16(&traces[0].response[4]), traces[0].response.size() - 6);
    }
    c.Disconnect();
  }
}

TEST(TcpMaster, ShortLengthRepairRewritesTheHeader) {
  English english;
  FakeTcpSlave slave([](int client, const std::vector<uint8_t>& req) {
    std::vector<uint8_t> wire{req[0], req[1], req[2], req[3], 0, 3, 1, 3, 20};
    wire.resize(wire.size() + 20, 0xAA);
    WriteAll(client, wire);
  });
  LogCapture log;
  ModbusConnection c;
  log.Attach(c);
  Modbus::TraceFrame trace;
  c.traceCallback = [&](const Modbus::TraceFrame& f) { trace = f; };
  ASSERT_TRUE(c.Connect(TcpMaster(slave.port())));
  std::vector<uint16_t> out;
  ASSERT_TRUE(c.ReadHoldingRegisters(1, 0, 10, out));
  EXPECT_EQ(out, std::vector<uint16_t>(10, 0xAAAA));
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 6u);  // Connecting, Connected, TX, RX header, RX body, RX rest
  EXPECT_EQ(lines[3], "RX: 00 00 00 00 00 03");
  EXPECT_EQ(lines[4], "RX: 01 03 14");
  EXPECT_EQ(trace.response.size(), 29u);
  EXPECT_EQ(GetU16(&trace.response[4]), 23);
}

TEST(TcpMaster, ReceiveFailures) {
  English english;
  struct Case {
    const char* name;
    std::function<void(int, const std::vector<uint8_t>&)> script;
    std::string failure;
  } cases[] = {
      {"peer closes mid-response",
       [](int client, const std::vector<uint8_t>&) {
         WriteAll(client, {0, 0, 0, 0, 0, 7, 1});
         shutdown(client, SHUT_RDWR);
       },
       "TCP recv error: 0"},
      {"silence", [](int, const std::vector<uint8_t>&) {}, "TCP recv error: 11"},
      {"byte count promises data that never comes",
       [](int client, const std::vector<uint8_t>&) {
         WriteAll(client, {0, 0, 0, 0, 0, 3, 1, 3, 4});
       },
       "TCP recv error: 11"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    FakeTcpSlave slave(k.script);
    LogCapture log;
    ModbusConnection c;
    log.Attach(c);
    std::vector<Modbus::TraceFrame> traces;
    c.traceCallback = [&](const Modbus::TraceFrame& f) { traces.push_back(f); };
    ASSERT_TRUE(c.Connect(TcpMaster(slave.port())));
    log.Clear();
    std::vector<uint16_t> out{5};
    const auto t0 = steady_clock::now();
    EXPECT_FALSE(c.ReadHoldingRegisters(1, 0, 2, out));
    const auto elapsed = steady_clock::now() - t0;
    EXPECT_EQ(out, std::vector<uint16_t>{5});
    const auto lines = log.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], k.failure);
    EXPECT_EQ(lines.back(), "ReadHoldingRegisters failed.");
    if (k.failure == "TCP recv error: 11") {
      EXPECT_GT(elapsed, std::chrono::milliseconds(2800));  // the 3 s receive time-out
      EXPECT_LT(elapsed, std::chrono::seconds(10));
    }
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_TRUE(traces[0].isTimeout);
    EXPECT_FALSE(traces[0].isException);
  }
}

TEST(TcpMaster, SendToAGonePeerFailsWithoutSigpipe) {
  English english;
  FakeTcpSlave slave([](int client, const std::vector<uint8_t>&) { shutdown(client, SHUT_RDWR); });
  LogCapture log;
  ModbusConnection c;
  log.Attach(c);
  ASSERT_TRUE(c.Connect(TcpMaster(slave.port())));
  std::vector<uint16_t> out;
  EXPECT_FALSE(c.ReadHoldingRegisters(1, 0, 1, out));  // the peer closes: receive fails
  SleepMs(50);
  bool sendFailed = false;
  for (int i = 0; i < 5 && !sendFailed; ++i) {
    EXPECT_FALSE(c.WriteSingleRegister(1, 0, 1));
    sendFailed = log.Count("TCP send error: ") > 0;
  }
  EXPECT_TRUE(sendFailed);
  EXPECT_TRUE(log.Contains("WriteSingleRegister failed."));
}

TEST(TcpMaster, ExceptionTextsOfEveryOperation) {
  FakeTcpSlave slave([](int client, const std::vector<uint8_t>& req) {
    WriteAll(client, Answer(req, {static_cast<uint8_t>(req[7] | 0x80), 3}));
  });
  LogCapture log;
  ModbusConnection c;
  log.Attach(c);
  for (bool english : {true, false}) {
    const bool saved = isEnglish;
    isEnglish = english;
    ASSERT_TRUE(c.Connect(TcpMaster(slave.port())));
    std::vector<uint16_t> regs{1};
    std::vector<bool> bits{true};
    struct Case {
      std::function<bool()> run;
      std::string text;
    } cases[] = {
        {[&] { return c.ReadCoils(1, 0, 8, bits); }, "Modbus Exception: 3"},
        {[&] { return c.ReadDiscreteInputs(1, 0, 8, bits); }, "Modbus Exception: 3"},
        {[&] { return c.ReadHoldingRegisters(1, 0, 1, regs); }, "Modbus Exception: 3"},
        {[&] { return c.ReadInputRegisters(1, 0, 1, regs); }, "Modbus Exception: 3"},
        {[&] { return c.WriteSingleCoil(1, 0, true); }, "Modbus Exception FC05: 3"},
        {[&] { return c.WriteSingleRegister(1, 0, 1); },
         english ? "Modbus Exception FC06: 3 Consider using FC10 instead of FC06."
                 : "Modbus Exception FC06: 3 Gegebenenfalls versuchen Sie mit FC10 anstelle FC06 "
                   "zu schreiben."},
        {[&] { return c.WriteMultipleCoils(1, 0, {true}); }, "Modbus Exception FC0F: 3"},
        {[&] { return c.WriteMultipleRegisters(1, 0, {1}); }, "Modbus Exception FC10: 3"},
        {[&] { return c.ReadWriteMultipleRegisters(1, 0, 1, 0, {1}, regs); },
         "Modbus Exception FC17."},
        {[&] { return c.ReadFifoQueue(1, 0, regs); }, "Modbus Exception FC18."},
    };
    for (const auto& k : cases) {
      SCOPED_TRACE(k.text);
      log.Clear();
      EXPECT_FALSE(k.run());
      const auto lines = log.Lines();
      ASSERT_EQ(lines.size(), 4u);  // TX, RX, RX, the exception text
      EXPECT_EQ(lines[3], k.text);
    }
    EXPECT_EQ(regs, std::vector<uint16_t>{1});
    EXPECT_EQ(bits, std::vector<bool>{true});
    isEnglish = saved;
  }
}

TEST(TcpMaster, RequestFramesOnTheWire) {
  std::vector<std::vector<uint8_t>> requests;
  std::mutex mutex;
  FakeTcpSlave slave([&](int client, const std::vector<uint8_t>& req) {
    {
      std::lock_guard lock(mutex);
      requests.push_back(req);
    }
    if (req[7] == 0x18) {
      WriteAll(client, Answer(req, {0x18, 0, 2, 0, 0}));  // an empty queue
    } else {
      WriteAll(client, Answer(req, {req[7], 0}));
    }
  });
  ModbusConnection c;  // no log callback: everything works the same, nothing is formatted
  ASSERT_TRUE(c.Connect(TcpMaster(slave.port())));
  std::vector<uint16_t> regs;
  std::vector<bool> bits;
  EXPECT_TRUE(c.ReadCoils(1, 0x0102, 10, bits));
  EXPECT_TRUE(c.WriteSingleCoil(2, 5, true));
  EXPECT_TRUE(c.WriteSingleCoil(2, 5, false));
  EXPECT_TRUE(c.WriteMultipleCoils(3, 7, {1, 0, 1, 1, 0, 0, 0, 0, 1, 1}));
  EXPECT_TRUE(c.WriteMultipleRegisters(4, 9, {0x1234, 0xABCD}));
  EXPECT_TRUE(c.ReadWriteMultipleRegisters(5, 1, 2, 3, {0x0102}, regs));
  regs = {1};
  EXPECT_TRUE(c.ReadFifoQueue(6, 0x04D2, regs));
  EXPECT_TRUE(regs.empty());
  c.Disconnect();
  std::lock_guard lock(mutex);
  ASSERT_EQ(requests.size(), 7u);
  auto pdu = [&](size_t i) {
    return std::vector<uint8_t>(requests[i].begin() + 6, requests[i].end());
  };
  EXPECT_EQ(pdu(0), (std::vector<uint8_t>{1, 0x01, 0x01, 0x02, 0, 10}));
  EXPECT_EQ(pdu(1), (std::vector<uint8_t>{2, 0x05, 0, 5, 0xFF, 0x00}));
  EXPECT_EQ(pdu(2), (std::vector<uint8_t>{2, 0x05, 0, 5, 0x00, 0x00}));
  EXPECT_EQ(pdu(3), (std::vector<uint8_t>{3, 0x0F, 0, 7, 0, 10, 2, 0x0D, 0x03}));
  EXPECT_EQ(pdu(4), (std::vector<uint8_t>{4, 0x10, 0, 9, 0, 2, 4, 0x12, 0x34, 0xAB, 0xCD}));
  EXPECT_EQ(pdu(5), (std::vector<uint8_t>{5, 0x17, 0, 1, 0, 2, 0, 3, 0, 1, 2, 0x01, 0x02}));
  EXPECT_EQ(pdu(6), (std::vector<uint8_t>{6, 0x18, 0x04, 0xD2}));
  for (size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(GetU16(&requests[i][0]), i) << i;
}

TEST(TcpMaster, TransactionIdsCountPerConnectionAndWrap) {
  FakeTcpSlave slave(EchoStart);
  ModbusConnection other;
  ASSERT_TRUE(other.Connect(TcpMaster(slave.port())));
  std::vector<uint16_t> out;
  ASSERT_TRUE(other.ReadHoldingRegisters(1, 0, 1, out));
  other.Disconnect();

  ModbusConnection c;
  EXPECT_EQ(c.TransactionCounter(), 0);
  for (int cycle = 0; cycle < 3; ++cycle) {  // Connect and Disconnect never reset the counter
    ASSERT_TRUE(c.Connect(TcpMaster(slave.port())));
    ASSERT_TRUE(c.ReadHoldingRegisters(1, 0, 1, out));
    c.Disconnect();
  }
  EXPECT_EQ(c.TransactionCounter(), 3);
  ASSERT_TRUE(c.Connect(TcpMaster(slave.port())));
  for (int i = 3; i < 65536; ++i) ASSERT_TRUE(c.ReadHoldingRegisters(1, 0, 1, out)) << i;
  EXPECT_EQ(c.TransactionCounter(), 0);  // after 0xFFFF comes 0
}

// Two threads on one connection: each response must belong to its own request.
TEST(TcpMaster, TransactionsOfTwoThreadsNeverInterleave) {
  FakeTcpSlave slave(EchoStart);
  ModbusConnection c;
  ASSERT_TRUE(c.Connect(TcpMaster(slave.port())));
  std::atomic<int> mismatches{0};
  std::atomic<int> failures{0};
  auto worker = [&](uint16_t start) {
    for (int i = 0; i < 300; ++i) {
      std::vector<uint16_t> out;
      if (!c.ReadHoldingRegisters(1, start, 3, out)) {
        ++failures;
      } else if (out != std::vector<uint16_t>(3, start)) {
        ++mismatches;
      }
    }
  };
  std::thread a(worker, 100);
  std::thread b(worker, 200);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(TcpMaster, DisconnectFromAnotherThreadEndsABlockedReceive) {
  English english;
  FakeTcpSlave slave([](int, const std::vector<uint8_t>&) {});  // never answers
  LogCapture log;
  ModbusConnection c;
  log.Attach(c);
  ASSERT_TRUE(c.Connect(TcpMaster(slave.port())));
  std::atomic<bool> result{true};
  steady_clock::time_point ended;
  std::thread poller([&] {
    std::vector<uint16_t> out;
    result = c.ReadHoldingRegisters(1, 0, 1, out);
    ended = steady_clock::now();
  });
  while (slave.requests() == 0) SleepMs(5);
  SleepMs(50);
  const auto t0 = steady_clock::now();
  c.Disconnect();
  poller.join();
  EXPECT_LT(ended - t0, std::chrono::seconds(1));
  EXPECT_FALSE(result.load());
  EXPECT_TRUE(log.Contains("TCP recv error: 125"));
  EXPECT_TRUE(log.Contains("ReadHoldingRegisters failed."));
  EXPECT_EQ(log.Lines().back(), "Disconnected.");
  std::vector<uint16_t> out;
  EXPECT_FALSE(c.ReadHoldingRegisters(1, 0, 1, out));  // closed now: fails silently
}

TEST(TcpMaster, TraceRecordsEveryAnsweredTransaction) {
  FakeTcpSlave slave([](int client, const std::vector<uint8_t>& req) {
    if (req[7] == 0x06) {
      WriteAll(client, Answer(req, {0x86, 2}));
      return;
    }
    EchoStart(client, req);
  });
  ModbusConnection c;
  std::vector<Modbus::TraceFrame> traces;
  c.traceCallback = [&](const Modbus::TraceFrame& f) { traces.push_back(f); };
  ASSERT_TRUE(c.Connect(TcpMaster(slave.port())));
  const int64_t before = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  std::vector<uint16_t> out;
  ASSERT_TRUE(c.ReadHoldingRegisters(9, 4, 2, out));
  EXPECT_FALSE(c.WriteSingleRegister(9, 4, 1));
  ASSERT_EQ(traces.size(), 2u);
  const auto& ok = traces[0];
  EXPECT_GE(ok.timestampMs, before);
  EXPECT_LT(ok.timestampMs, before + 5000);
  EXPECT_EQ(ok.ipAddress, "127.0.0.1");
  EXPECT_EQ(ok.port, slave.port());
  EXPECT_EQ(ok.unitId, 9);
  EXPECT_EQ(ok.request, (std::vector<uint8_t>{0, 0, 0, 0, 0, 6, 9, 3, 0, 4, 0, 2}));
  EXPECT_EQ(ok.response, (std::vector<uint8_t>{0, 0, 0, 0, 0, 7, 9, 3, 4, 0, 4, 0, 4}));
  EXPECT_GE(ok.latencyMs, 0);
  EXPECT_FALSE(ok.isException || ok.isTimeout || ok.isCrcError);
  EXPECT_TRUE(traces[1].isException);
  EXPECT_FALSE(traces[1].isTimeout);
}

}  // namespace
