// SPDX-License-Identifier: GPL-3.0-or-later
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
#include "support/wait.hpp"
#include "text/language.hpp"

namespace {

using std::chrono::steady_clock;

// A response with the request's MBAP header fields and the given PDU (function code onward).
std::vector<uint8_t> Answer(const std::vector<uint8_t>& request, std::vector<uint8_t> pdu) {
  // The first seven request bytes are transaction id, protocol id, length and unit id, so a copied
  // header belongs to its request until a test alters it. The request must hold at least these
  // seven bytes.
  std::vector<uint8_t> r(request.begin(), request.begin() + 7);
  // The length field counts the unit id as well as the PDU, hence the + 1: the six-byte PDU {3, 4,
  // 0, 1, 0, 2} gives 7, sent high byte first.
  r[4] = static_cast<uint8_t>((pdu.size() + 1) >> 8);
  r[5] = static_cast<uint8_t>((pdu.size() + 1) & 0xFF);
  for (uint8_t b : pdu) r.push_back(b);
  return r;
}

// Answers FC 0x03 with `quantity` registers whose value is the start address.
void EchoStart(int client, const std::vector<uint8_t>& req) {
  // Behind the seven header bytes, byte 7 is the function code, bytes 8-9 the start address and
  // bytes 10-11 the quantity.
  const uint16_t start = GetU16(&req[8]);
  const uint16_t quantity = GetU16(&req[10]);
  // The byte count is a single byte, so this holds for up to 127 registers; the tests here ask for
  // far fewer.
  std::vector<uint8_t> pdu{0x03, static_cast<uint8_t>(2 * quantity)};
  for (int i = 0; i < quantity; ++i) PutU16(pdu, start);
  WriteAll(client, Answer(req, pdu));
}

// The exact list of lines is compared, so an additional or reordered line fails the test as well.
TEST(TcpMaster, ConnectTextsInOrder) {
  English english;
  FakeTcpSlave slave(EchoStart);
  LogCapture log;
  ModbusConnection c;
  log.Attach(c);
  ASSERT_TRUE(c.Connect(TcpMaster(slave.port())));
  // Connecting again without a Disconnect closes the open connection first, which is where
  // "Disconnected." between the two rounds comes from.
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
  // Disconnect writes its line even on a connection that was never opened.
  never.Disconnect();
  EXPECT_EQ(neverLog.Lines(), std::vector<std::string>{"Disconnected."});
}

TEST(TcpMaster, ConnectFailuresNameTheErrorNumber) {
  English english;
  // The refusals below rest on nobody listening on this port.
  const uint16_t closedPort = FreePort();
  struct Case {
    const char* ip;
    const char* shown;  // as the "Connecting to" line gives it
    std::string failure;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1", "TCP connection failed: 111 (connection refused)"},
      // Host names are resolved and blanks around an address do not count.
      {"localhost", "localhost", "TCP connection failed: 111 (connection refused)"},
      {" 127.0.0.1 ", "127.0.0.1", "TCP connection failed: 111 (connection refused)"},
      // 0.0.0.0 would reach this very host on Linux.
      {"0.0.0.0", "0.0.0.0", "TCP connection failed: 99 (address not available)"},
      {"not an address", "not an address",
       "TCP connection failed: \"not an address\": not an address or host name"},
      {"", "", "TCP connection failed: \"\": not an address or host name"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.ip);
    LogCapture log;
    ModbusConnection c;
    log.Attach(c);
    // The address goes in as typed, blanks included, while the log is expected to show the trimmed
    // form.
    EXPECT_FALSE(c.Connect(TcpMaster(closedPort, k.ip)));
    EXPECT_FALSE(c.IsConnected());
    // Exactly two lines: a failed Connect reports its reason and adds no "Disconnected.".
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{std::string("Connecting to ") + k.shown + ":" +
                                                         std::to_string(closedPort) + " ...",
                                                     k.failure}));
  }
  // The texts follow this flag, so the same refusal must now be worded in German with its error
  // number unchanged.
  isEnglish = false;
  LogCapture log;
  ModbusConnection german;
  log.Attach(german);
  EXPECT_FALSE(german.Connect(TcpMaster(closedPort)));
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "Verbinde mit 127.0.0.1:" + std::to_string(closedPort) + " ...",
                             "TCP-Verbindung fehlgeschlagen: 111 (Verbindung abgelehnt)"}));
}

TEST(TcpMaster, HostNamesAreResolvedForTheTrace) {
  FakeTcpSlave slave(EchoStart);
  ModbusConnection c;
  std::vector<Modbus::TraceFrame> traces;
  c.traceCallback = [&](const Modbus::TraceFrame& f) { traces.push_back(f); };
  // The leading blank is deliberate: the name has to be trimmed before it can be resolved.
  ASSERT_TRUE(c.Connect(TcpMaster(slave.port(), " localhost")));
  std::vector<uint16_t> out;
  ASSERT_TRUE(c.ReadHoldingRegisters(1, 3, 1, out));
  ASSERT_EQ(traces.size(), 1u);
  // The trace carries the numeric address that was reached, not the name the user typed.
  EXPECT_EQ(traces[0].ipAddress, "127.0.0.1");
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
  // A backlog of 0 keeps the accept queue as small as the kernel allows, so a few connections fill
  // it. Nothing here ever calls accept, so it stays full.
  ASSERT_EQ(listen(listener, 0), 0);
  socklen_t len = sizeof a;
  // The socket was bound to port 0, so the port the kernel picked has to be read back; the fillers
  // and the master both need it.
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  const uint16_t port = ntohs(a.sin_port);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, because a filler that finds the queue already full would otherwise hang in
    // connect just as the master is meant to.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(fd);
  }
  // Gives the loopback handshakes time to occupy the queue. With a free place left, the kernel
  // would complete the master's handshake by itself and Connect would succeed.
  SleepMs(100);
  LogCapture log;
  ModbusConnection c;
  log.Attach(c);
  const auto t0 = steady_clock::now();
  EXPECT_FALSE(c.Connect(TcpMaster(port)));
  const auto elapsed = steady_clock::now() - t0;
  // The lower bound shows that the connect really hung instead of being refused at once; the upper
  // one is wide so that a busy machine does not fail the test.
  EXPECT_GT(elapsed, std::chrono::milliseconds(2500));
  EXPECT_LT(elapsed, std::chrono::seconds(20));
  EXPECT_TRUE(log.Contains("TCP connection failed: 110 (connection timed out)"));
  for (int fd : fillers) close(fd);
  close(listener);
}

// Requests on a connection that is not an open master return false, log nothing and leave the
// caller's register vector as it was.
TEST(TcpMaster, GuardsWriteNothing) {
  English english;
  LogCapture log;
  ModbusConnection closed;
  log.Attach(closed);
  // Filled beforehand, so that a guard which cleared or resized the output would show up in the
  // comparison below.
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
  // A connection that is open in the slave role must refuse master requests just as a closed one
  // does.
  ASSERT_TRUE(slave.Connect(TcpSlave(FreePort())));
  slaveLog.Clear();
  EXPECT_FALSE(slave.ReadHoldingRegisters(1, 0, 1, regs));
  EXPECT_FALSE(slave.WriteMultipleCoils(1, 0, {true}));
  // The slave's thread may write its start line only after the Clear above, so that one line is
  // tolerated, and any other fails.
  for (const auto& line : slaveLog.Lines()) EXPECT_EQ(line, "Slave TCP thread started.");
  slave.Disconnect();
}

// What a device sends back for a read of registers 0-1 (values 1 and 2), built from the request.
using Reply = std::function<std::vector<uint8_t>(const std::vector<uint8_t>& request)>;

// Works on its own copy, so the caller's frame keeps its id. The id is reduced to 16 bits: the
// stale case passes 0 - 1 for the first request, which becomes 65535, the number its expected text
// names.
std::vector<uint8_t> WithId(std::vector<uint8_t> frame, uint16_t id) {
  frame[0] = static_cast<uint8_t>(id >> 8);
  frame[1] = static_cast<uint8_t>(id & 0xFF);
  return frame;
}

// Wrong answers of every kind, from a real socket: each is either refused with its reason, or
// skipped so that the right answer behind it is taken.
TEST(TcpMaster, AnswersMustBelongToTheirRequest) {
  English english;
  // Function code 3, byte count 4, then the registers 1 and 2: the one PDU that fits the request
  // made below.
  const auto good = [](const std::vector<uint8_t>& q) { return Answer(q, {3, 4, 0, 1, 0, 2}); };
  // Glues two pieces into one buffer so that they leave in a single write and the master finds
  // both on its stream.
  const auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Each text follows from the bytes sent. An echoed request, for example, has the high byte of
  // its start address, 0, where a response has its byte count, hence "byte count 0, expected 4".
  struct Case {
    const char* name;
    Reply reply;
    bool ok;
    std::string text;  // a line the log must hold
    bool acceptOtherUnit = false;
  } cases[] = {
      {"right answer", good, true, "RX: 01 03 04 00 01 00 02"},
      // Stray bytes are skipped up to the header that fits the request, in this read and the
      // next one.
      {"stray bytes before the right answer",
       [&](const auto& q) {
         // Read as a header, FF 13 00 00 00 00 has id 0xFF13, protocol id 0 and length 0, which is
         // the complaint expected in the log. The real header starts two bytes further on.
         return join({0xFF, 0x13}, good(q));
       },
       true, "Invalid response. length 0"},
      {"stray bytes after the right answer",
       [&](const auto& q) {
         // The first read succeeds without touching the tail; it is the second read that finds EE
         // EE EE in front of its own answer.
         return join(good(q), {0xEE, 0xEE, 0xEE});
       },
       true, "RX: 01 03 04 00 01 00 02"},
      {"stale answer before the right one",
       [&](const auto& q) { return join(WithId(good(q), GetU16(q.data()) - 1), good(q)); }, true,
       "Invalid response. transaction id 65535, expected 0"},
      {"unsolicited answer only", [&](const auto& q) { return WithId(good(q), 0x4242); }, false,
       "Invalid response. transaction id 16962, expected 0"},
      {"protocol id not 0",
       [&](const auto& q) {
         auto r = good(q);
         // Byte 3 is the low byte of the protocol id, which is 0 in Modbus TCP.
         r[3] = 1;
         return r;
       },
       false, "Invalid response. protocol id 1, expected 0"},
      {"FC04 answer to FC03",
       [](const auto& q) {
         // Length, byte count and values all fit the request, so the function code alone must lead
         // to the refusal.
         return Answer(q, {4, 4, 0, 1, 0, 2});
       },
       false, "Invalid response. function code 0x04, expected 0x03"},
      {"FC06-shaped answer to a read",
       [](const auto& q) {
         return Answer(q, {6, 0, 0, 0, 2});
       },
       false, "Invalid response. function code 0x06, expected 0x03"},
      {"echo of the request", [](const auto& q) { return q; }, false,
       "Invalid response. byte count 0, expected 4"},
      {"exception with extra bytes",
       [](const auto& q) {
         // An exception is unit id, function code and exception code, so length 3; the two extra
         // bytes make it 5.
         return Answer(q, {0x83, 2, 0, 0});
       },
       false, "Invalid response. length 5, expected 3"},
      {"byte count below quantity",
       [](const auto& q) {
         // Two registers need four data bytes. This answer is consistent in itself but carries
         // only one register.
         return Answer(q, {3, 2, 0, 9});
       },
       false, "Invalid response. byte count 2, expected 4"},
      {"byte count above quantity",
       [](const auto& q) {
         return Answer(q, {3, 6, 0, 1, 0, 2, 0, 3});
       },
       false, "Invalid response. byte count 6, expected 4"},
      {"length field too long",
       [](const auto& q) {
         // The byte count 4 is right, but one byte trails the data: the length field says 8, where
         // unit id, function code, byte count and four data bytes make 7.
         return Answer(q, {3, 4, 0, 1, 0, 2, 0xEE});
       },
       false, "Invalid response. length 8, expected 7"},
      {"length zero",
       [](const auto& q) {
         // A bare six-byte header without even a unit id. It carries the request's own id, so the
         // length is the only thing wrong with it.
         return WithId({0, 0, 0, 0, 0, 0}, GetU16(q.data()));
       },
       false, "Invalid response. length 0"},
      // A server echoes the unit id: another one is refused unless the user accepts it.
      {"another unit with the right id: refused",
       [&](const auto& q) {
         auto r = good(q);
         // Byte 6 is the unit id; the request was sent to unit 1.
         r[6] = 9;
         return r;
       },
       false, "Invalid response. unit id 9, expected 1"},
      {"another unit with the right id: taken when accepted",
       [&](const auto& q) {
         auto r = good(q);
         r[6] = 9;
         return r;
       },
       true, "Answer from another unit: unit id 9, expected 1", true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case gets its own device and connection, so nothing is left over from the case before
    // and the ids start at 0, as the expected texts assume.
    FakeTcpSlave slave(
        [&](int client, const std::vector<uint8_t>& q) { WriteAll(client, k.reply(q)); });
    LogCapture log;
    ModbusConnection c;
    log.Attach(c);
    std::vector<std::string> warnings;
    c.warningCallback = [&](const std::string& line) { warnings.push_back(line); };
    auto settings = TcpMaster(slave.port());
    // Kept short because a device that never sends a fitting answer can make the master wait out
    // the whole time-out, twice per case.
    settings.responseTimeoutMs = 300;
    settings.acceptOtherUnit = k.acceptOtherUnit;
    ASSERT_TRUE(c.Connect(settings));
    // The 42 must survive a refused answer: the output may change only when the read succeeds.
    std::vector<uint16_t> out{42};
    EXPECT_EQ(c.ReadHoldingRegisters(1, 0, 2, out), k.ok);
    // Accepting an answer from another unit must not go unnoticed, so exactly one warning is due
    // after this first read, and none in the other cases.
    EXPECT_EQ(warnings.size(), k.acceptOtherUnit ? 1u : 0u);
    EXPECT_EQ(out, (k.ok ? std::vector<uint16_t>{1, 2} : std::vector<uint16_t>{42}));
    EXPECT_TRUE(log.Contains(k.text));
    // The next request starts clean, whatever was left on the stream.
    EXPECT_EQ(c.ReadHoldingRegisters(1, 0, 2, out), k.ok);
    c.Disconnect();
  }
}

// A device that answers each request one request late: every answer is recognised as stale, so
// no reading is ever shifted onto the next request.
TEST(TcpMaster, ALateAnswerIsNeverTakenForTheNextRequest) {
  English english;
  std::vector<uint8_t> previous;
  // The first request gets silence, and each later one the answer to its predecessor: the read of
  // 11 receives the value 10 under id 0 while id 1 is expected.
  FakeTcpSlave slave([&](int client, const std::vector<uint8_t>& q) {
    if (!previous.empty()) WriteAll(client, previous);
    const uint16_t start = GetU16(&q[8]);
    // The value equals the start address, so a reading shifted by one request would be visible in
    // the output.
    previous = Answer(q, {3, 2, static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start)});
  });
  LogCapture log;
  ModbusConnection c;
  log.Attach(c);
  auto settings = TcpMaster(slave.port());
  // All four reads have to run into this time-out, as the right answer comes only with the
  // following request.
  settings.responseTimeoutMs = 200;
  ASSERT_TRUE(c.Connect(settings));
  for (uint16_t start = 10; start < 14; ++start) {
    std::vector<uint16_t> out{7};
    EXPECT_FALSE(c.ReadHoldingRegisters(1, start, 1, out)) << start;
    EXPECT_EQ(out, std::vector<uint16_t>{7});
  }
  // Four reads, but the first one met silence, which leaves three stale answers to report.
  EXPECT_EQ(log.Count("Invalid response. transaction id "), 3u);
}

// A device trickling its answer byte by byte cannot hold a read beyond its one deadline.
TEST(TcpMaster, OneDeadlinePerAnswer) {
  English english;
  FakeTcpSlave slave([](int client, const std::vector<uint8_t>& q) {
    auto r = Answer(q, {3, 250});
    // 253 is unit id, function code, byte count and 250 data bytes, the correct length for the 125
    // registers asked for. The header is therefore accepted and the master goes on waiting for the
    // body.
    r[4] = 0;
    r[5] = 253;
    // Forty bytes at 50 ms intervals keep the stream busy for about 2 s, but a complete answer
    // would take 259 bytes.
    for (int i = 0; i < 40; ++i) {
      WriteAll(client, {r[static_cast<size_t>(i) % r.size()]});
      SleepMs(50);
    }
  });
  LogCapture log;
  ModbusConnection c;
  log.Attach(c);
  auto settings = TcpMaster(slave.port());
  // Ten times the gap between two bytes: a time-out restarted by each byte would not expire before
  // the trickle ends.
  settings.responseTimeoutMs = 500;
  ASSERT_TRUE(c.Connect(settings));
  std::vector<uint16_t> out;
  const auto t0 = steady_clock::now();
  EXPECT_FALSE(c.ReadHoldingRegisters(1, 0, 125, out));
  const auto elapsed = steady_clock::now() - t0;
  EXPECT_GE(elapsed, std::chrono::milliseconds(450));
  // Below the 2 s of trickling, so a deadline that is extended by arriving bytes fails here.
  EXPECT_LT(elapsed, std::chrono::milliseconds(1500));
  EXPECT_TRUE(log.Contains("TCP recv error: 11 (no answer in time)"));
}

TEST(TcpMaster, RetriesRepeatOnlyTimedOutRequests) {
  struct Case {
    const char* name;
    // Counted over the requests of one case; 5 is more than the three the master may send, so the
    // device stays silent throughout.
    int silentFirst;  // requests that get no answer
    bool exception;
    bool ok;
    size_t requests;
    std::vector<std::string> retryLines;
  } cases[] = {
      {"answered on the second attempt", 1, false, true, 2, {"Retry 1 of 2: ReadHoldingRegisters"}},
      {"never answered",
       5,
       false,
       false,
       3,
       {"Retry 1 of 2: ReadHoldingRegisters", "Retry 2 of 2: ReadHoldingRegisters"}},
      {"an exception is not repeated", 0, true, false, 1, {}},
  };
  for (bool english : {true, false}) {
    LanguageGuard language(english);
    for (const auto& k : cases) {
      SCOPED_TRACE(k.name);
      // Atomic because the device's handler counts while the test body reads.
      std::atomic<int> seen{0};
      FakeTcpSlave slave([&](int client, const std::vector<uint8_t>& q) {
        // Compares the count before the increment: with silentFirst 1, the first request (0 < 1)
        // is dropped and the second (1 < 1 is false) is answered.
        if (seen++ < k.silentFirst) return;
        WriteAll(client, k.exception ? Answer(q, {0x83, 4}) : Answer(q, {3, 2, 0, 5}));
      });
      LogCapture log;
      ModbusConnection c;
      log.Attach(c);
      auto settings = TcpMaster(slave.port());
      settings.responseTimeoutMs = 150;
      // Two retries come on top of the first attempt, so a request goes out three times at most.
      settings.retries = 2;
      ASSERT_TRUE(c.Connect(settings));
      std::vector<uint16_t> out;
      EXPECT_EQ(c.ReadHoldingRegisters(1, 0, 1, out), k.ok);
      // The device's own count shows that the retries were really sent and not just logged, and
      // that an exception, being an answer, ends the request at once.
      EXPECT_EQ(seen.load(), static_cast<int>(k.requests));
      std::vector<std::string> retries;
      for (const auto& line : log.Lines()) {
        // rfind with position 0 can match only at the start of the line, so this is a prefix test
        // for either language.
        if (line.rfind("Retry", 0) == 0 || line.rfind("Wiederholung", 0) == 0)
          retries.push_back(line);
      }
      std::vector<std::string> want = k.retryLines;
      if (!english) {
        for (auto& w : want) {
          // Turns "Retry 1 of 2: ..." into "Wiederholung 1 von 2: ..."; the operation's name stays
          // the same in both languages. The second replacement searches the line as already
          // changed, since the first one moved its position.
          w.replace(0, 5, "Wiederholung");
          w.replace(w.find(" of "), 4, " von ");
        }
      }
      EXPECT_EQ(retries, want);
    }
  }
}

// A device whose length field covers only unit id, function code and byte count: the master
// fetches the data by the byte count and puts the true length into the traced frame.
TEST(TcpMaster, ShortLengthRepairRewritesTheHeader) {
  English english;
  FakeTcpSlave slave([](int client, const std::vector<uint8_t>& req) {
    // Length 3 ends at the byte count, 20. With the 20 data bytes that follow, the correct length
    // would be 23.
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
  // The log shows the header as it arrived, still with length 3; only the trace has the rewritten
  // one.
  EXPECT_EQ(lines[3], "RX: 00 00 00 00 00 03");
  EXPECT_EQ(lines[4], "RX: 01 03 14");
  // The data is read separately, after the byte count is known, and therefore has a line of its
  // own.
  EXPECT_EQ(lines[5], "RX: " + HexDump(std::vector<uint8_t>(20, 0xAA)));
  // Nine bytes up to and including the byte count plus 20 data bytes.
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
         // The header announces seven more bytes and only the unit id follows. The fixed id 0 fits
         // because this is the first request of a new connection.
         WriteAll(client, {0, 0, 0, 0, 0, 7, 1});
         shutdown(client, SHUT_RDWR);
       },
       "TCP recv error: 0 (connection closed by peer)"},
      {"silence", [](int, const std::vector<uint8_t>&) {},
       "TCP recv error: 11 (no answer in time)"},
      {"byte count promises data that never comes",
       [](int client, const std::vector<uint8_t>&) {
         // Length and bytes sent agree, but the byte count asks for four more, so the master goes
         // on to wait for data.
         WriteAll(client, {0, 0, 0, 0, 0, 3, 1, 3, 4});
       },
       "TCP recv error: 11 (no answer in time)"},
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
    // Drops the lines from connecting, leaving only those of the read.
    log.Clear();
    std::vector<uint16_t> out{5};
    const auto t0 = steady_clock::now();
    EXPECT_FALSE(c.ReadHoldingRegisters(1, 0, 2, out));
    const auto elapsed = steady_clock::now() - t0;
    EXPECT_EQ(out, std::vector<uint16_t>{5});
    const auto lines = log.Lines();
    ASSERT_GE(lines.size(), 2u);
    // The cause comes second to last and the operation's name last, so both are checked from the
    // end, whatever RX lines came before.
    EXPECT_EQ(lines[lines.size() - 2], k.failure);
    EXPECT_EQ(lines.back(), "ReadHoldingRegisters failed.");
    // Only the silent cases have a duration to check; a close by the peer is noticed without
    // waiting.
    if (k.failure.rfind("TCP recv error: 11", 0) == 0) {
      EXPECT_GT(elapsed, std::chrono::milliseconds(2800));  // the 3 s receive time-out
      EXPECT_LT(elapsed, std::chrono::seconds(10));
    }
    ASSERT_EQ(traces.size(), 1u);
    // The trace marks each of these reads as timed out, the one cut off by the peer's close
    // included, and still records exactly one frame for it.
    EXPECT_TRUE(traces[0].isTimeout);
    EXPECT_FALSE(traces[0].isException);
  }
}

// Writing to a socket whose peer is gone raises SIGPIPE by default, which would end the whole test
// process. Reaching the last line is therefore part of the check.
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
  // The kernel may still accept a send after the peer has shut down, and the operation then fails
  // at the receive. Hence several attempts until one fails in the send itself.
  for (int i = 0; i < 5 && !sendFailed; ++i) {
    EXPECT_FALSE(c.WriteSingleRegister(1, 0, 1));
    sendFailed = log.Count("TCP send error: ") > 0;
  }
  EXPECT_TRUE(sendFailed);
  EXPECT_TRUE(log.Contains("WriteSingleRegister failed."));
}

TEST(TcpMaster, ExceptionTextsOfEveryOperation) {
  FakeTcpSlave slave([](int client, const std::vector<uint8_t>& req) {
    // An exception repeats the function code with its top bit set, 0x17 becoming 0x97, followed by
    // the exception code, here 2.
    WriteAll(client, Answer(req, {static_cast<uint8_t>(req[7] | 0x80), 2}));
  });
  LogCapture log;
  ModbusConnection c;
  log.Attach(c);
  for (bool english : {true, false}) {
    const bool saved = isEnglish;
    isEnglish = english;
    ASSERT_TRUE(c.Connect(TcpMaster(slave.port())));
    // Both outputs start with a known value, which must still be there after all refused reads.
    std::vector<uint16_t> regs{1};
    std::vector<bool> bits{true};
    const std::string code = english ? "2 (illegal data address)" : "2 (unzulässige Datenadresse)";
    // The four plain reads give the bare text, the other operations name their function code in
    // decimal and hex, and FC 6 adds a hint to try FC 16.
    struct Case {
      std::function<bool()> run;
      std::string text;
    } cases[] = {
        {[&] { return c.ReadCoils(1, 0, 8, bits); }, "Modbus Exception: " + code},
        {[&] { return c.ReadDiscreteInputs(1, 0, 8, bits); }, "Modbus Exception: " + code},
        {[&] { return c.ReadHoldingRegisters(1, 0, 1, regs); }, "Modbus Exception: " + code},
        {[&] { return c.ReadInputRegisters(1, 0, 1, regs); }, "Modbus Exception: " + code},
        {[&] { return c.WriteSingleCoil(1, 0, true); }, "Modbus Exception FC 5 (0x05): " + code},
        {[&] { return c.WriteSingleRegister(1, 0, 1); },
         english ? "Modbus Exception FC 6 (0x06): " + code +
                       " Consider using FC 16 (0x10) instead of FC 6 (0x06)."
                 : "Modbus Exception FC 6 (0x06): " + code +
                       " Gegebenenfalls versuchen Sie mit FC 16 (0x10) anstelle FC 6 (0x06) zu "
                       "schreiben."},
        {[&] { return c.WriteMultipleCoils(1, 0, {true}); },
         "Modbus Exception FC 15 (0x0F): " + code},
        {[&] { return c.WriteMultipleRegisters(1, 0, {1}); },
         "Modbus Exception FC 16 (0x10): " + code},
        {[&] { return c.ReadWriteMultipleRegisters(1, 0, 1, 0, {1}, regs); },
         "Modbus Exception FC 23 (0x17): " + code},
        {[&] { return c.ReadFifoQueue(1, 0, regs); }, "Modbus Exception FC 24 (0x18): " + code},
    };
    for (const auto& k : cases) {
      SCOPED_TRACE(k.text);
      log.Clear();
      EXPECT_FALSE(k.run());
      const auto lines = log.Lines();
      // An exception ends with its own text: unlike a receive failure, it is not followed by a
      // "... failed." line.
      ASSERT_EQ(lines.size(), 4u);  // TX, RX, RX, the exception text
      EXPECT_EQ(lines[3], k.text);
    }
    EXPECT_EQ(regs, std::vector<uint16_t>{1});
    EXPECT_EQ(bits, std::vector<bool>{true});
    isEnglish = saved;
  }
}

TEST(TcpMaster, RequestFramesOnTheWire) {
  // Filled by the device's handler and read by the test body, hence the mutex.
  std::vector<std::vector<uint8_t>> requests;
  std::mutex mutex;
  FakeTcpSlave slave([&](int client, const std::vector<uint8_t>& req) {
    {
      std::lock_guard lock(mutex);
      requests.push_back(req);
    }
    const uint8_t fc = req[7];
    if (fc == 0x18) {
      // In an FC 24 answer the byte count has two bytes and includes the two-byte queue count, so
      // an empty queue reads 2, then 0.
      WriteAll(client, Answer(req, {0x18, 0, 2, 0, 0}));  // an empty queue
    } else if (fc == 0x01) {
      // Ten coils take two bytes.
      WriteAll(client, Answer(req, {fc, 2, 0, 0}));
    } else if (fc == 0x17) {
      WriteAll(client, Answer(req, {fc, 4, 0, 0, 0, 0}));
    } else {
      // Write answers repeat the address and then the value or quantity, which are the four bytes
      // behind the function code.
      WriteAll(client, Answer(req, {fc, req[8], req[9], req[10], req[11]}));  // the echo
    }
  });
  ModbusConnection c;  // no log callback: everything works the same, nothing is formatted
  ASSERT_TRUE(c.Connect(TcpMaster(slave.port())));
  std::vector<uint16_t> regs;
  std::vector<bool> bits;
  // An address with two different bytes, so that a swapped byte order would show on the wire.
  EXPECT_TRUE(c.ReadCoils(1, 0x0102, 10, bits));
  EXPECT_TRUE(c.WriteSingleCoil(2, 5, true));
  EXPECT_TRUE(c.WriteSingleCoil(2, 5, false));
  // Ten coils pack into two bytes, the first coil in the lowest bit: 1, 0, 1, 1 gives 1 + 4 + 8 =
  // 0x0D, and the last two give 1 + 2 = 0x03.
  EXPECT_TRUE(c.WriteMultipleCoils(3, 7, {1, 0, 1, 1, 0, 0, 0, 0, 1, 1}));
  EXPECT_TRUE(c.WriteMultipleRegisters(4, 9, {0x1234, 0xABCD}));
  EXPECT_TRUE(c.ReadWriteMultipleRegisters(5, 1, 2, 3, {0x0102}, regs));
  // Reading an empty queue succeeds and has to clear this old value, whereas a failed read would
  // leave it.
  regs = {1};
  EXPECT_TRUE(c.ReadFifoQueue(6, 0x04D2, regs));
  EXPECT_TRUE(regs.empty());
  c.Disconnect();
  std::lock_guard lock(mutex);
  ASSERT_EQ(requests.size(), 7u);
  // Starts at byte 6, so the unit id is compared along with the function code and its data.
  auto pdu = [&](size_t i) {
    return std::vector<uint8_t>(requests[i].begin() + 6, requests[i].end());
  };
  EXPECT_EQ(pdu(0), (std::vector<uint8_t>{1, 0x01, 0x01, 0x02, 0, 10}));
  EXPECT_EQ(pdu(1), (std::vector<uint8_t>{2, 0x05, 0, 5, 0xFF, 0x00}));
  EXPECT_EQ(pdu(2), (std::vector<uint8_t>{2, 0x05, 0, 5, 0x00, 0x00}));
  EXPECT_EQ(pdu(3), (std::vector<uint8_t>{3, 0x0F, 0, 7, 0, 10, 2, 0x0D, 0x03}));
  EXPECT_EQ(pdu(4), (std::vector<uint8_t>{4, 0x10, 0, 9, 0, 2, 4, 0x12, 0x34, 0xAB, 0xCD}));
  // Read start 1 and quantity 2 come first, then write start 3, quantity 1, byte count 2 and the
  // value.
  EXPECT_EQ(pdu(5), (std::vector<uint8_t>{5, 0x17, 0, 1, 0, 2, 0, 3, 0, 1, 2, 0x01, 0x02}));
  EXPECT_EQ(pdu(6), (std::vector<uint8_t>{6, 0x18, 0x04, 0xD2}));
  // The transaction id rises by one per request across all function codes, starting at 0.
  for (size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(GetU16(&requests[i][0]), i) << i;
}

TEST(TcpMaster, TransactionIdsCountPerConnectionAndWrap) {
  FakeTcpSlave slave(EchoStart);
  ModbusConnection other;
  ASSERT_TRUE(other.Connect(TcpMaster(slave.port())));
  std::vector<uint16_t> out;
  // Uses up an id on another connection first, so a counter shared between connections would make
  // the next check fail.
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
  // Each i equals the id its read uses. Three ids are spent already, so the loop runs from 3
  // through 65535.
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
  // Each thread reads its own start address and the device fills the registers with it, so a
  // swapped answer shows as a wrong value: 200 where 100 was asked for.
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
  std::vector<Modbus::TraceFrame> traces;
  c.traceCallback = [&](const Modbus::TraceFrame& f) { traces.push_back(f); };
  ASSERT_TRUE(c.Connect(TcpMaster(slave.port())));
  // Starts as true, so that only a read that really returned false passes the check below.
  std::atomic<bool> result{true};
  // A plain variable is enough: the poller writes it before it ends, and it is read only after the
  // join.
  steady_clock::time_point ended;
  std::thread poller([&] {
    std::vector<uint16_t> out;
    result = c.ReadHoldingRegisters(1, 0, 1, out);
    ended = steady_clock::now();
  });
  // Not an ASSERT: the poller is joined below either way, and the checks then fail.
  EXPECT_TRUE(WaitUntil([&] { return slave.requests() != 0; }, std::chrono::seconds(5)))
      << "the request never reached the slave";
  // The request has arrived, but the poller may not yet be waiting for the answer; this gives it
  // time to block there.
  SleepMs(50);
  const auto t0 = steady_clock::now();
  c.Disconnect();
  poller.join();
  // Well below the receive time-out of 3 s, so the read was ended by Disconnect and did not just
  // expire.
  EXPECT_LT(ended - t0, std::chrono::seconds(1));
  EXPECT_FALSE(result.load());
  EXPECT_TRUE(log.Contains("TCP recv error: 125 (cancelled)"));
  EXPECT_TRUE(log.Contains("ReadHoldingRegisters failed."));
  // The cancelled read must finish its own lines before Disconnect writes its last one.
  EXPECT_EQ(log.Lines().back(), "Disconnected.");
  ASSERT_EQ(traces.size(), 1u);  // recorded as cut short, not as a time-out
  EXPECT_TRUE(traces[0].isCancelled);
  EXPECT_FALSE(traces[0].isTimeout);
  std::vector<uint16_t> out;
  EXPECT_FALSE(c.ReadHoldingRegisters(1, 0, 1, out));  // closed now: fails silently
}

TEST(TcpMaster, TraceRecordsEveryAnsweredTransaction) {
  FakeTcpSlave slave([](int client, const std::vector<uint8_t>& req) {
    // The write is answered with an exception and the read with data, giving one trace of each
    // kind.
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
  // Wall-clock milliseconds since the epoch, to compare with the trace's microsecond time stamp
  // divided by 1000.
  const int64_t before = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  std::vector<uint16_t> out;
  ASSERT_TRUE(c.ReadHoldingRegisters(9, 4, 2, out));
  EXPECT_FALSE(c.WriteSingleRegister(9, 4, 1));
  ASSERT_EQ(traces.size(), 2u);
  const auto& ok = traces[0];
  EXPECT_GE(ok.timestampUs / 1000, before);
  EXPECT_LT(ok.timestampUs / 1000, before + 5000);
  EXPECT_EQ(ok.ipAddress, "127.0.0.1");
  EXPECT_EQ(ok.port, slave.port());
  EXPECT_EQ(ok.unitId, 9);
  // The traces hold whole frames with their MBAP header: length 6 covers unit 9, function code 3,
  // start 4 and quantity 2.
  EXPECT_EQ(ok.request, (std::vector<uint8_t>{0, 0, 0, 0, 0, 6, 9, 3, 0, 4, 0, 2}));
  EXPECT_EQ(ok.response, (std::vector<uint8_t>{0, 0, 0, 0, 0, 7, 9, 3, 4, 0, 4, 0, 4}));
  EXPECT_GE(ok.latencyUs, 0);
  EXPECT_FALSE(ok.isException || ok.isTimeout || ok.isCrcError);
  // An exception is an answer, so its transaction is traced as well, marked as an exception and
  // not as a time-out.
  EXPECT_TRUE(traces[1].isException);
  EXPECT_FALSE(traces[1].isTimeout);
}

}  // namespace
