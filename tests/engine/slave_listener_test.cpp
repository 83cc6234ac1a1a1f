// SPDX-License-Identifier: GPL-3.0-or-later
// The slave's listeners against raw clients, our own master, and a pseudo-terminal line.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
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

// Builds a read of holding registers, 12 bytes in all: seven of header, the function code and two
// 16-bit fields. The id lets a test tell which request an answer belongs to.
std::vector<uint8_t> ReadRequest(uint8_t unit, uint16_t start, uint16_t quantity, uint16_t id = 1) {
  std::vector<uint8_t> data;
  PutU16(data, start);
  PutU16(data, quantity);
  return BuildTcpAdu(id, unit, 0x03, data);
}

constexpr std::chrono::seconds kLineWait{3};  // for a line of the slave's log

// The count includes the entries "." and ".." and the descriptor that opendir itself holds. That
// surplus is the same in each call, so compare two results with each other and do not read one as
// an exact number.
size_t OpenDescriptors() {
  size_t n = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (readdir(dir) != nullptr) ++n;
  // Without this the helper would leave a descriptor open per call and spoil the comparison it is
  // made for.
  closedir(dir);
  return n;
}

TEST(TcpSlave, ServesOurMasterWithTexts) {
  English english;
  const uint16_t port = FreePort();
  LogCapture log;
  // Filled from the slave's callback and read by the test, under the mutex declared next.
  std::vector<std::pair<unsigned short, std::vector<unsigned short>>> writes;
  std::mutex writesMutex;
  ModbusConnection slave;  // after what its threads report into
  log.Attach(slave);
  slave.registerWriteCallback = [&](unsigned short start, const std::vector<unsigned short>& v) {
    std::lock_guard lock(writesMutex);
    writes.emplace_back(start, v);
  };
  ASSERT_TRUE(slave.Connect(TcpSlave(port)));
  // This line is already in the log when Connect returns, so it needs no waiting. The next one
  // comes from the listener's thread and does.
  EXPECT_EQ(log.Lines()[0], "Slave listening on port " + std::to_string(port) + " ...");
  ASSERT_TRUE(log.WaitFor("Slave TCP thread started.", kLineWait));
  EXPECT_TRUE(log.Contains("Connected."));

  ModbusConnection master;
  ASSERT_TRUE(master.Connect(TcpMaster(port)));
  ASSERT_TRUE(log.WaitFor("Client connected: 127.0.0.1", kLineWait));
  // Empties the log so that the lines examined below belong to the single write that follows.
  log.Clear();
  ASSERT_TRUE(master.WriteSingleRegister(1, 7, 65535));
  // The text is the last of the four lines of a request, after two for RX and one for TX, so once
  // it is there the others are too.
  ASSERT_TRUE(log.WaitFor("Slave: FC06 Register 7 = 65535", kLineWait));
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].substr(0, 4), "RX: ");
  // This line starts at the unit id: unit 1, function 06, register 7, value 65535. The six header
  // bytes before it are not part of it.
  EXPECT_EQ(lines[1], "RX: 01 06 00 07 FF FF");
  EXPECT_EQ(lines[2].substr(0, 4), "TX: ");
  std::vector<uint16_t> out;
  ASSERT_TRUE(master.ReadHoldingRegisters(1, 7, 1, out));
  EXPECT_EQ(out, std::vector<uint16_t>{65535});
  // Uses the last two registers, 65534 and 65535; the queue read further down relies on these
  // values.
  ASSERT_TRUE(master.WriteMultipleRegisters(1, 65534, {1, 2}));
  ASSERT_TRUE(master.ReadHoldingRegisters(1, 65534, 2, out));
  EXPECT_EQ(out, (std::vector<uint16_t>{1, 2}));
  ASSERT_TRUE(master.WriteMultipleCoils(1, 3, {true, false, true}));
  std::vector<bool> bits;
  ASSERT_TRUE(master.ReadCoils(1, 3, 3, bits));
  EXPECT_EQ(bits, (std::vector<bool>{true, false, true}));
  // The queue's count sits at the pointer address, its values after it.
  ASSERT_TRUE(master.ReadFifoQueue(1, 65534, out));
  // Register 65534 holds 1, which is the number of entries, and 65535 holds the one entry, 2.
  EXPECT_EQ(out, std::vector<uint16_t>{2});
  {
    std::lock_guard lock(writesMutex);
    // Two reports for three writes: the coil write does not go through the register callback.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], (std::pair<unsigned short, std::vector<unsigned short>>{7, {65535}}));
    EXPECT_EQ(writes[1], (std::pair<unsigned short, std::vector<unsigned short>>{65534, {1, 2}}));
  }

  // A master that goes away normally is no error.
  master.Disconnect();
  ASSERT_TRUE(log.WaitFor("Client disconnected.", kLineWait));
  EXPECT_EQ(log.Count("TCP recv error"), 0u);
  // The bank outlives Disconnect and Connect.
  slave.Disconnect();
  // The same object listens again on the same port, and register 7 still has the value written
  // before the pause.
  ASSERT_TRUE(slave.Connect(TcpSlave(port)));
  ASSERT_TRUE(master.Connect(TcpMaster(port)));
  ASSERT_TRUE(master.ReadHoldingRegisters(1, 7, 1, out));
  EXPECT_EQ(out, std::vector<uint16_t>{65535});
}

TEST(TcpSlave, IdleMastersAreDroppedAfterTheClientIdleTime) {
  English english;
  const uint16_t port = FreePort();
  LogCapture log;
  ModbusConnection slave;
  log.Attach(slave);
  auto settings = TcpSlave(port);
  // One second in place of the default, so that the drop happens within the waiting time of the
  // test.
  settings.clientIdleS = 1;
  ASSERT_TRUE(slave.Connect(settings));

  // A bare socket that never sends a byte, so the idle time runs from the connection itself.
  const int silent = ConnectLoopback(port);
  ASSERT_TRUE(log.WaitFor("Client connected: 127.0.0.1", kLineWait));
  const auto t0 = steady_clock::now();
  ASSERT_TRUE(log.WaitFor("Client disconnected.", kLineWait));
  // The clock starts when the test sees the connect line, a little after the slave began to count.
  // The bound is therefore 900 ms and not the full second.
  EXPECT_GE(steady_clock::now() - t0, std::chrono::milliseconds(900));
  EXPECT_TRUE(log.Contains("No request for 1 s, connection closed."));
  // An idle drop has a line of its own and must not look like a failed receive.
  EXPECT_EQ(log.Count("TCP recv error"), 0u);
  close(silent);
}

// A master whose connection the slave dropped as idle reads on at its next request: the close is
// noticed by that request, which goes again on a new connection, over TCP and RTU over TCP.
TEST(TcpSlave, AMasterReadsOnAfterItsIdleConnectionWasDropped) {
  English english;
  // Runs the whole scenario once per transport, with a new slave, master and port each time. Both
  // ends must be given the same transport, or they would not understand each other's frames.
  for (const auto transport :
       {ConnectionSettings::Transport::Tcp, ConnectionSettings::Transport::RtuOverTcp}) {
    SCOPED_TRACE(static_cast<int>(transport));
    const uint16_t port = FreePort();
    LogCapture log;
    ModbusConnection slave;
    log.Attach(slave);
    auto settings = TcpSlave(port);
    settings.transport = transport;
    settings.clientIdleS = 1;
    // The bank can be filled before the slave listens, so the first master already finds the
    // value.
    slave.bank().SetHoldingRegisters(4, {321});
    ASSERT_TRUE(slave.Connect(settings));
    ModbusConnection master;
    auto masterSettings = TcpMaster(port);
    masterSettings.transport = transport;
    ASSERT_TRUE(master.Connect(masterSettings));
    std::vector<uint16_t> out;
    // Proves that the connection works and starts the quiet period after which the slave drops it.
    ASSERT_TRUE(master.ReadHoldingRegisters(1, 4, 1, out));
    ASSERT_TRUE(log.WaitFor("No request for 1 s, connection closed.", kLineWait));
    // The slave counts its second from the request, the master its quiet from the answer: a
    // moment more, so that a slow answer's delivery cannot leave the master under a second.
    SleepMs(300);
    // Empties the result of the first read, which was also 321, so that a leftover cannot pass for
    // a new answer.
    out.clear();
    EXPECT_TRUE(master.ReadHoldingRegisters(1, 4, 1, out));
    EXPECT_EQ(out, std::vector<uint16_t>{321});
    EXPECT_EQ(master.TakeLinkLoss(), -1);  // nothing for a poll to reconnect
  }
}

// With the default idle time a master polling every 5 s keeps its one connection; its normal
// disconnect at the end is no error.
TEST(TcpSlave, AMasterPollingEveryFiveSecondsKeepsItsConnection) {
  English english;
  const uint16_t port = FreePort();
  LogCapture log;
  ModbusConnection slave;
  log.Attach(slave);
  ASSERT_TRUE(slave.Connect(TcpSlave(port)));
  ModbusConnection master;
  ASSERT_TRUE(master.Connect(TcpMaster(port)));
  std::vector<uint16_t> out;
  // Two reads with one pause of five seconds between them; there is none before the first.
  for (int i = 0; i < 2; ++i) {
    if (i > 0) SleepMs(5000);
    ASSERT_TRUE(master.ReadHoldingRegisters(1, 0, 1, out)) << i;
  }
  // One connect line in total shows that the second read went over the old connection. A silent
  // reconnect would have made it two.
  EXPECT_EQ(log.Count("Client connected: "), 1u);
  EXPECT_FALSE(log.Contains("Client disconnected."));
  master.Disconnect();
  ASSERT_TRUE(log.WaitFor("Client disconnected.", kLineWait));
  EXPECT_EQ(log.Count("TCP recv error"), 0u);
}

TEST(TcpSlave, HostileMastersNeverStopTheService) {
  English english;
  const uint16_t port = FreePort();
  LogCapture log;
  ModbusConnection slave;
  log.Attach(slave);
  auto settings = TcpSlave(port);
  // Bounds the rows that stall: a master that stops in the middle of a frame is dropped after a
  // second.
  settings.clientIdleS = 1;
  ASSERT_TRUE(slave.Connect(settings));
  // Bytes 4 and 5 of a header are the length field, which counts what follows it: 1, 5 is 261, one
  // more than the largest length taken, and 0, 0 is too little for even a unit id. Rows that stall
  // promise more than they send. Rows with `dropped` false must leave the connection usable.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool dropped;  // the slave ends the connection
  } cases[] = {
      {"length 0", {0, 1, 0, 0, 0, 0}, true},
      {"length 261", {0, 1, 0, 0, 1, 5}, true},
      {"length 65535", {0, 1, 0, 0, 0xFF, 0xFF}, true},
      {"truncated header then stall", {0, 1, 0}, true},
      {"half a frame then stall", {0, 1, 0, 0, 0, 6, 1, 3}, true},
      {"length 1: too short, no answer, connection kept", {0, 1, 0, 0, 0, 1, 1}, false},
      {"other unit: no answer", ReadRequest(9, 0, 1), false},
      {"length 260, the largest taken whole",
       [] {
         // The length bytes 0x01, 0x04 say 260, and the unit is 9, so the slave has to take in the
         // whole frame and then stay silent.
         std::vector<uint8_t> r{0, 1, 0, 0, 0x01, 0x04, 9, 0x03, 0, 0, 0, 1};
         // Six bytes up to the length field plus the 260 it announces. With fewer, the slave would
         // take the start of the next request as the rest of this one.
         r.resize(6 + 260, 0xEE);
         return r;
       }(),
       false},
      {"garbage protocol id, unit 0: answered", {0, 1, 0xAB, 0xCD, 0, 6, 0, 4, 0, 0, 0, 1}, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // The slave goes on running through all rows; clearing the log keeps the disconnect line of
    // one row from satisfying the next.
    log.Clear();
    const int fd = ConnectLoopback(port);
    ASSERT_GE(fd, 0);
    WriteAll(fd, k.bytes);
    if (k.dropped) {
      // The connection closes without an answer (at the latest after the idle time).
      EXPECT_TRUE(ReadExactly(fd, 1, 3000).empty());
      // Waited for, since the client can see the close before the line has reached the log.
      EXPECT_TRUE(log.WaitFor("Client disconnected.", kLineWait));
    } else {
      // Still served: a valid request on the same connection is answered.
      WriteAll(fd, ReadRequest(1, 0, 2, 77));
      // The answer to two registers has 7 + 2 + 4 = 13 bytes. In the unit 0 row the first answer
      // has one register and 11 bytes, so these 13 take in all of it and two bytes of the next.
      const auto answer = ReadExactly(fd, 13);
      // True for the row with the odd protocol id alone: it has a complete request of 12 bytes
      // with unit 0. The size is tested first, so byte 6 is there when it is read.
      const bool firstAnswered = k.bytes.size() == 12 && k.bytes[6] == 0;
      if (firstAnswered) {
        ASSERT_EQ(answer.size(), 13u);
        EXPECT_EQ(answer[6], 0);  // the unit-0 answer, which came first
        EXPECT_EQ(answer[2], 0);
        EXPECT_EQ(answer[3], 0);  // protocol id written as 0
      } else {
        ASSERT_EQ(answer.size(), 13u);
        // The id of the second request comes first, so the bytes before it brought no answer.
        EXPECT_EQ(GetU16(answer.data()), 77);
      }
    }
    close(fd);
  }
  // And the next master is served normally.
  ModbusConnection master;
  // A regular master after all the bad ones, on the slave that has been running since the start.
  ASSERT_TRUE(master.Connect(TcpMaster(port)));
  std::vector<uint16_t> out;
  EXPECT_TRUE(master.ReadHoldingRegisters(1, 0, 3, out));
}

// Masters served at the same time, each with its own answers, up to the limit; one more is
// closed at once with a line naming it.
TEST(TcpSlave, ServesSeveralMastersAtOnce) {
  English english;
  // Two masters for the ordinary case and eight for the limit; the part about one too many applies
  // to eight.
  for (int masters : {2, 8}) {
    SCOPED_TRACE(masters);
    const uint16_t port = FreePort();
    LogCapture log;
    ModbusConnection slave;
    log.Attach(slave);
    ASSERT_TRUE(slave.Connect(TcpSlave(port)));
    // Register i holds 100 + i, so each master has a value of its own to expect.
    for (uint16_t i = 0; i < 8; ++i)
      slave.bank().SetHoldingRegisters(i, {static_cast<uint16_t>(100 + i)});
    std::vector<std::unique_ptr<ModbusConnection>> clients;
    for (int i = 0; i < masters; ++i) {
      clients.push_back(std::make_unique<ModbusConnection>());
      ASSERT_TRUE(clients.back()->Connect(TcpMaster(port)));
    }
    // Counted up from several threads at once, hence atomic. The threads only count, and the test
    // checks the sum after joining them.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < masters; ++i) {
      // `i` is captured by value because the loop goes on changing it while the threads run; the
      // rest is shared by reference and outlives them.
      threads.emplace_back([&, i] {
        for (int n = 0; n < 200; ++n) {
          std::vector<uint16_t> out;
          const uint16_t address = static_cast<uint16_t>(i);
          // Each master reads the register with its own number. An answer delivered to the wrong
          // master would bring another value and be counted, as would a failed read.
          if (!clients[static_cast<size_t>(i)]->ReadHoldingRegisters(1, address, 1, out) ||
              out != std::vector<uint16_t>{static_cast<uint16_t>(100 + i)}) {
            ++wrong;
          }
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(log.Count("Client connected: 127.0.0.1"), static_cast<size_t>(masters));
    if (masters == 8) {
      // The eight masters are still connected here, so this one exceeds the limit.
      const int ninth = ConnectLoopback(port);
      ASSERT_GE(ninth, 0);
      EXPECT_TRUE(ReadExactly(ninth, 1, 2000).empty());  // closed without a word
      const auto lines = log.Lines();
      const bool named = std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        // rfind with position 0 tests whether the line starts with this text. What follows the
        // colon is the client's port, which is not known in advance.
        return l.rfind("Too many clients, connection closed: 127.0.0.1:", 0) == 0;
      });
      EXPECT_TRUE(named);
      close(ninth);
      // Once one has gone, the next is served.
      clients.back()->Disconnect();
      // The place is free once the slave has noticed the departure. Connecting before this line
      // could still meet the limit.
      ASSERT_TRUE(log.WaitFor("Client disconnected.", kLineWait));
      ModbusConnection late;
      ASSERT_TRUE(late.Connect(TcpMaster(port)));
      std::vector<uint16_t> out;
      EXPECT_TRUE(late.ReadHoldingRegisters(1, 7, 1, out));
    }
  }
}

TEST(TcpSlave, PortInUse) {
  English english;
  // Occupies a port with a plain socket. Port 0, left by the zeroed address, lets the system pick
  // a free one, and getsockname then tells which it was.
  const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  socklen_t len = sizeof a;
  getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
  LogCapture log;
  ModbusConnection slave;
  log.Attach(slave);
  EXPECT_FALSE(slave.Connect(TcpSlave(ntohs(a.sin_port))));
  EXPECT_FALSE(slave.IsConnected());
  // The whole log is compared: a failed bind leaves this one line, without a listening line before
  // it. 98 is EADDRINUSE on Linux.
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"Bind failed: 98 (address already in use)"});
  close(holder);
}

TEST(TcpSlave, DisconnectStopsTheListenerPromptly) {
  English english;
  struct Case {
    const char* name;
    bool withClient;
    // The last lines the log must end with, in order; what comes before them is not looked at.
    std::vector<std::string> tail;
  } cases[] = {
      {"blocked in accept", false, {"Slave TCP thread stopped.", "Disconnected."}},
      {"blocked in a client receive",
       true,
       {"TCP recv error: 125 (cancelled)", "Client disconnected.", "Slave TCP thread stopped.",
        "Disconnected."}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const uint16_t port = FreePort();
    LogCapture log;
    ModbusConnection slave;
    log.Attach(slave);
    ASSERT_TRUE(slave.Connect(TcpSlave(port)));
    // Makes sure the listener's thread is running, so that Disconnect meets it at work and not
    // while it starts.
    ASSERT_TRUE(log.WaitFor("Slave TCP thread started.", kLineWait));
    int client = -1;
    if (k.withClient) {
      client = ConnectLoopback(port);
      ASSERT_TRUE(log.WaitFor("Client connected: 127.0.0.1", kLineWait));
      WriteAll(client, {0, 1});  // half a header: the listener waits for the rest
      // Gives the slave time to take the two bytes and wait in its receive call again, which is
      // the state this row is about.
      SleepMs(100);
    }
    const auto t0 = steady_clock::now();
    slave.Disconnect();
    // Far below the idle time a waiting receive could otherwise last, so the stop has to wake the
    // blocked call.
    EXPECT_LT(steady_clock::now() - t0, std::chrono::seconds(1));
    // Read without waiting: by the time Disconnect returns, the threads have ended and their lines
    // are in the log.
    const auto lines = log.Lines();
    ASSERT_GE(lines.size(), k.tail.size());
    // Compares as many lines from the end as the row lists. 125 is ECANCELED on Linux, the sign of
    // a receive ended from within.
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(k.tail.size()), lines.end()),
              k.tail);
    EXPECT_FALSE(log.Contains("Accept failed."));
    if (client >= 0) close(client);
  }
}

TEST(TcpSlave, NoDescriptorLeaks) {
  const uint16_t port = FreePort();
  ModbusConnection slave;
  ASSERT_TRUE(slave.Connect(TcpSlave(port)));
  ModbusConnection master;  // before counting: the object owns its wake-up descriptor
  // One full round before counting, so that what is set up at the first use is already part of the
  // starting number.
  ASSERT_TRUE(master.Connect(TcpMaster(port)));
  master.Disconnect();
  // The slave closes its end of the connection a moment after the master does. Both ends belong to
  // this process and are counted here.
  SleepMs(50);
  const size_t before = OpenDescriptors();
  // With 500 rounds even one descriptor lost per connection, at either end, would be plain to see.
  for (int i = 0; i < 500; ++i) {
    ASSERT_TRUE(master.Connect(TcpMaster(port))) << i;
    std::vector<uint16_t> out;
    ASSERT_TRUE(master.ReadHoldingRegisters(1, 0, 1, out)) << i;
    master.Disconnect();
  }
  SleepMs(100);
  EXPECT_EQ(OpenDescriptors(), before);
  slave.Disconnect();

  // A new starting number, because the slave no longer listens and has given back its socket.
  const size_t beforeCycles = OpenDescriptors();
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(slave.Connect(TcpSlave(port))) << i;
    slave.Disconnect();
  }
  EXPECT_EQ(OpenDescriptors(), beforeCycles);
}

// A run written by the window in one call is seen by a remote master as all or nothing.
TEST(TcpSlave, DirectBankWritesAreAtomicForRemoteReaders) {
  const uint16_t port = FreePort();
  ModbusConnection slave;
  ASSERT_TRUE(slave.Connect(TcpSlave(port)));
  std::atomic<bool> stop{false};
  // Writes while the master below reads, switching all four registers between 1 and 2 with one
  // call each time.
  std::thread writer([&] {
    // Ends when told to, and at a million rounds in any case.
    for (int i = 0; !stop && i < 1000000; ++i) {
      const uint16_t v = (i % 2) ? 2 : 1;
      slave.bank().SetHoldingRegisters(10, {v, v, v, v});
    }
  });
  ModbusConnection master;
  ASSERT_TRUE(master.Connect(TcpMaster(port)));
  int mixed = 0;
  for (int i = 0; i < 500; ++i) {
    std::vector<uint16_t> out;
    ASSERT_TRUE(master.ReadHoldingRegisters(1, 10, 4, out));
    // All four values must equal the first. Which value it is does not matter, as the read may
    // fall before or after a write, but 1 and 2 together would mean that a read got in between.
    if (!(out == std::vector<uint16_t>(4, out[0]))) ++mixed;
  }
  // Has to come before join, which would otherwise wait until the writer has done its million
  // rounds.
  stop = true;
  writer.join();
  EXPECT_EQ(mixed, 0);
}

// Collects trace records from the listener thread.
struct TraceSink {
  void Attach(ModbusConnection& c) {
    // The callback keeps a plain pointer to this sink and may come from another thread, so it adds
    // its copy of the frame under the mutex.
    c.traceCallback = [this](const Modbus::TraceFrame& f) {
      std::lock_guard lock(mutex);
      frames.push_back(f);
    };
  }
  // Returns a copy made under the lock, so a test can go through the records while more arrive.
  std::vector<Modbus::TraceFrame> Frames() {
    std::lock_guard lock(mutex);
    return frames;
  }
  std::mutex mutex;
  std::vector<Modbus::TraceFrame> frames;
};

// A front end that keeps its log callback but takes no texts gets none, and no "TX:" line is
// built for it; wanted again, the lines come back for the same master.
TEST(TcpSlave, NoTextsWhileNobodyWantsThem) {
  const uint16_t port = FreePort();
  ModbusConnection slave;
  LogCapture log;
  log.Attach(slave);
  // Unwanted from the start: the listener thread's own lines come after Connect returns.
  slave.logWanted = false;
  ASSERT_TRUE(slave.Connect(TcpSlave(port)));
  slave.bank().SetHoldingRegisters(0, std::vector<uint16_t>(10, 7));
  const int fd = ConnectLoopback(port);
  for (uint16_t id = 1; id <= 3; ++id) {
    WriteAll(fd, ReadRequest(1, 0, 10, id));
    // Ten registers make 7 + 2 + 20 = 29 bytes. Reading each answer fully before the next request
    // shows that the slave serves on without texts.
    ASSERT_EQ(ReadExactly(fd, 29).size(), 29u);
  }
  // The callback is still attached here; the flag alone keeps the log empty.
  EXPECT_TRUE(log.Lines().empty());
  slave.logWanted = true;
  WriteAll(fd, ReadRequest(1, 0, 10, 4));
  ASSERT_EQ(ReadExactly(fd, 29).size(), 29u);
  // Exactly one line, for the fourth request: the three before it are not made up for. It is
  // waited for because the client may have its answer before the log has the line.
  EXPECT_TRUE(WaitUntil([&] { return log.Count("TX: ") == 1; }, std::chrono::seconds(2)));
  close(fd);
  slave.Disconnect();
}

TEST(TcpSlave, EveryAnsweredRequestIsTraced) {
  const uint16_t port = FreePort();
  ModbusConnection slave;
  TraceSink sink;
  sink.Attach(slave);
  ASSERT_TRUE(slave.Connect(TcpSlave(port)));
  slave.bank().SetHoldingRegisters(10, {0x1234});
  const int fd = ConnectLoopback(port);
  sockaddr_in local{};
  socklen_t len = sizeof local;
  // Asks for the client's own port, which the system chose and which the trace record must name.
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
  WriteAll(fd, ReadRequest(9, 10, 1, 5));  // another unit: ignored, no record
  WriteAll(fd, ReadRequest(1, 10, 1, 6));
  // One register makes 11 bytes. As unit 9 gets no answer, these belong to the request with id 6.
  ASSERT_EQ(ReadExactly(fd, 11).size(), 11u);
  uint16_t unknownId = 7;
  WriteAll(fd, BuildTcpAdu(unknownId, 1, 0x29, {0x0E}));  // exception 1
  // An exception answer has nine bytes: the header, the function code and the exception code.
  ASSERT_EQ(ReadExactly(fd, 9).size(), 9u);
  close(fd);
  // A record may arrive after the answer it describes. Should the wait run out, the size check
  // below reports it.
  WaitUntil([&] { return sink.Frames().size() >= 2; }, std::chrono::seconds(2));
  const auto frames = sink.Frames();
  ASSERT_EQ(frames.size(), 2u);
  const auto& read = frames[0];
  EXPECT_TRUE(read.isSlave);
  EXPECT_EQ(read.ipAddress, "127.0.0.1");
  EXPECT_EQ(read.port, ntohs(local.sin_port));  // the master's end
  EXPECT_EQ(read.localPort, port);
  EXPECT_EQ(read.unitId, 1);
  EXPECT_EQ(read.request, ReadRequest(1, 10, 1, 6));
  // The transaction id 6 and the unit are those of the request. The length 5 covers unit, function
  // code, byte count and the two data bytes.
  EXPECT_EQ(read.response, (std::vector<uint8_t>{0, 6, 0, 0, 0, 5, 1, 3, 2, 0x12, 0x34}));
  EXPECT_GE(read.latencyUs, 0);
  EXPECT_FALSE(read.isException || read.isTimeout || read.isCancelled);
  EXPECT_TRUE(frames[1].isException);
}

// The serial counterpart of ReadRequest, 8 bytes: unit, function code, start, quantity and a
// two-byte CRC. Tests below cut it at fixed places.
std::vector<uint8_t> RtuRead(uint8_t unit, uint16_t start, uint16_t quantity) {
  std::vector<uint8_t> data;
  PutU16(data, start);
  PutU16(data, quantity);
  return BuildRtuAdu(unit, 0x03, data);
}

TEST(RtuSlave, AnswersOwnUnitOnlyAndDropsBadFrames) {
  English english;
  // The slave opens the path of this pair as its serial port, and the test plays the line through
  // the other end, `deviceFd`.
  PtyPair pty;
  LogCapture log;
  ModbusConnection slave;
  log.Attach(slave);
  TraceSink sink;
  sink.Attach(slave);
  ASSERT_TRUE(slave.Connect(RtuSlave(pty.path, 5)));
  EXPECT_EQ(log.Lines()[0], "Opening " + pty.path + " @ 9600 Baud (Slave) ...");
  ASSERT_TRUE(log.WaitFor("Slave RTU thread started.", kLineWait));
  slave.bank().SetHoldingRegisters(0, {0x0102});

  auto badCrc = RtuRead(5, 0, 1);
  // Flips bits in the last byte, which is part of the CRC, so the frame differs from a good one in
  // its checksum alone.
  badCrc.back() ^= 0x55;
  struct Case {
    const char* name;
    std::vector<uint8_t> frame;
    std::vector<uint8_t> answer;
    // A null pointer means that the row checks no text; an empty `answer` means that the line must
    // stay silent.
    const char* text;
  } cases[] = {
      {"own unit", RtuRead(5, 0, 1), BuildRtuAdu(5, 0x03, {2, 1, 2}),
       "Slave: FC03 read from 0, n=1"},
      {"wrong CRC", badCrc, {}, "RTU CRC error."},
      {"broadcast read ignored", RtuRead(0, 0, 1), {}, nullptr},
      {"broadcast write carried out, not answered",
       BuildRtuAdu(0, 0x06, {0, 9, 0, 77}),
       {},
       "Slave: FC06 Register 9 = 77"},
      {"other unit", RtuRead(6, 0, 1), {}, nullptr},
      {"short garbage", {0xFF, 0x00}, {}, nullptr},
      {"unknown function", BuildRtuAdu(5, 0x29, {0x0E}), BuildRtuAdu(5, 0xA9, {1}),
       "Slave: Unknown FC 0x29 -> Exception"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    log.Clear();
    WriteAll(pty.deviceFd, k.frame);
    // Rows without an answer get 400 ms for one to turn up by mistake, the others up to 2000 ms
    // for theirs to come.
    const auto answer = ReadUntilSilent(pty.deviceFd, 100, k.answer.empty() ? 400 : 2000);
    EXPECT_EQ(answer, k.answer);
    // Expected in every row: frames that are dropped or meant for others still appear in the log
    // as received.
    EXPECT_TRUE(log.WaitFor("RX: " + HexDump(k.frame), kLineWait));
    // A null text must not reach WaitFor, which needs something to look for.
    if (k.text) {
      EXPECT_TRUE(log.WaitFor(k.text, kLineWait));
    }
    SleepMs(60);  // keep frames apart on the line
  }
  // The broadcast wrote register 9, although nothing was sent back for it.
  EXPECT_EQ(slave.bank().GetHoldingRegisters(9, 1), std::vector<uint16_t>{77});
  log.Clear();
  slave.Disconnect();
  // Disconnect interrupts the read that is waiting on the port, and this shows as a receive error
  // before the thread's last line.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"RTU recv error.", "Slave RTU thread stopped.",
                                                   "Disconnected."}));
  // The two answered requests, in MBAP form with trace-local transaction ids.
  const auto frames = sink.Frames();
  // The carried out broadcast leaves no record, and neither do the other frames that got no
  // answer.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_TRUE(frames[0].isSlave);
  EXPECT_EQ(frames[0].ipAddress, pty.path);
  EXPECT_EQ(frames[0].port, 502);
  // The serial request converted: id 0, protocol id 0, length 6, then unit and request without the
  // CRC. The second record has id 1.
  EXPECT_EQ(frames[0].request, (std::vector<uint8_t>{0, 0, 0, 0, 0, 6, 5, 3, 0, 0, 0, 1}));
  EXPECT_EQ(frames[0].response, (std::vector<uint8_t>{0, 0, 0, 0, 0, 5, 5, 3, 2, 1, 2}));
  EXPECT_EQ(frames[1].request[1], 1);
  EXPECT_TRUE(frames[1].isException);
}

// A request ends by its function code and counts: a pause inside it shorter than the frame gap
// does not cut it, and two requests written back to back are two requests.
TEST(RtuSlave, RequestsEndByTheirCounts) {
  PtyPair pty;
  ModbusConnection slave;
  auto settings = RtuSlave(pty.path, 5);
  // Five times the pause of 60 ms made below, so the slave must go on waiting for the rest of the
  // request.
  settings.rtuFrameGapMs = 300;
  ASSERT_TRUE(slave.Connect(settings));
  slave.bank().SetHoldingRegisters(0, {0x0102, 0x0304});
  const auto request = RtuRead(5, 0, 1);
  // Sends unit, function code and the first address byte. What is missing includes the quantity
  // and the CRC.
  WriteAll(pty.deviceFd, {request.begin(), request.begin() + 3});
  SleepMs(60);
  WriteAll(pty.deviceFd, {request.begin() + 3, request.end()});
  EXPECT_EQ(ReadUntilSilent(pty.deviceFd, 100, 2000), BuildRtuAdu(5, 0x03, {2, 1, 2}));
  auto both = RtuRead(5, 0, 1);
  const auto second = RtuRead(5, 1, 1);
  both.insert(both.end(), second.begin(), second.end());
  // Both requests go out in one write, with no silence to separate them. The function code gives
  // the first its length of 8 bytes, and the second starts right there.
  WriteAll(pty.deviceFd, both);
  auto expected = BuildRtuAdu(5, 0x03, {2, 1, 2});
  const auto answer2 = BuildRtuAdu(5, 0x03, {2, 3, 4});
  expected.insert(expected.end(), answer2.begin(), answer2.end());
  EXPECT_EQ(ReadUntilSilent(pty.deviceFd, 100, 2000), expected);
}

// Half a request, then silence for the frame gap: the half is dropped, so the full request that
// follows is answered.
TEST(RtuSlave, APartialFrameIsDroppedAfterTheFrameGap) {
  English english;
  PtyPair pty;
  LogCapture log;
  ModbusConnection slave;
  log.Attach(slave);
  auto settings = RtuSlave(pty.path, 5);
  // Shorter than the pause of 50 ms below, so here the silence does end the frame.
  settings.rtuFrameGapMs = 10;
  ASSERT_TRUE(slave.Connect(settings));
  slave.bank().SetHoldingRegisters(0, {0x0102});
  const auto request = RtuRead(5, 0, 1);
  // Four of eight bytes. If they were kept, the first half of the full request would be taken as
  // their end and the CRC would not fit.
  WriteAll(pty.deviceFd, {request.begin(), request.begin() + 4});
  SleepMs(50);
  WriteAll(pty.deviceFd, request);
  EXPECT_EQ(ReadUntilSilent(pty.deviceFd, 100, 2000), BuildRtuAdu(5, 0x03, {2, 1, 2}));
  // The dropped half is logged as received, in a line of its own, before the full request is
  // served.
  EXPECT_TRUE(log.WaitFor(
      "RX: " + HexDump(std::vector<uint8_t>(request.begin(), request.begin() + 4)), kLineWait));
  EXPECT_TRUE(log.WaitFor("Slave: FC03 read from 0, n=1", kLineWait));
}

TEST(RtuSlave, AFailingLineNeitherSpinsNorFloodsTheLog) {
  English english;
  auto pty = std::make_unique<PtyPair>();
  LogCapture log;
  ModbusConnection slave;
  log.Attach(slave);
  ASSERT_TRUE(slave.Connect(RtuSlave(pty->path)));
  ASSERT_TRUE(log.WaitFor("Slave RTU thread started.", kLineWait));
  // Closing the device end makes every read on the port fail at once with EIO, as an
  // unplugged adapter does.
  close(pty->deviceFd);
  // Gives the member an open descriptor again, so a later close through it does not hit a number
  // that is no longer this test's.
  pty->deviceFd = open("/dev/null", O_RDONLY);
  // Long enough for a loop without pauses to fill the log many times over.
  SleepMs(1500);
  const size_t errors = log.Count("RTU recv error.");
  EXPECT_GE(errors, 1u);
  // At most three errors in a second and a half, while each read fails at once: the slave has to
  // pause between attempts.
  EXPECT_LE(errors, 3u);
  const auto t0 = steady_clock::now();
  slave.Disconnect();
  // The pause between attempts must not hold up the stop, so Disconnect has to cut it short or
  // outlast it within a second.
  EXPECT_LT(steady_clock::now() - t0, std::chrono::seconds(1));
  const auto lines = log.Lines();
  EXPECT_EQ(lines.back(), "Disconnected.");
  EXPECT_EQ(lines[lines.size() - 2], "Slave RTU thread stopped.");
}

TEST(RtuSlave, ServesOurRtuMasterOverALinkedPair) {
  SocatPair line;
  // The pair of linked ports needs an outside program; without it the test is skipped and not
  // failed.
  if (!line.ok()) GTEST_SKIP() << "socat not available";
  ModbusConnection slave;
  // Slave and master open opposite ends, `a` and `b`, at the same speed, so both sides of the
  // serial code meet each other here.
  ASSERT_TRUE(slave.Connect(RtuSlave(line.a, 3, 115200)));
  ModbusConnection master;
  ASSERT_TRUE(master.Connect(RtuMaster(line.b, 115200)));
  ASSERT_TRUE(master.WriteMultipleRegisters(3, 100, {11, 22, 33}));
  std::vector<uint16_t> out;
  ASSERT_TRUE(master.ReadHoldingRegisters(3, 100, 3, out));
  EXPECT_EQ(out, (std::vector<uint16_t>{11, 22, 33}));
  ASSERT_TRUE(master.WriteSingleCoil(3, 9, true));
  std::vector<bool> bits;
  // Reads coils 8 to 10, of which the middle one was just set, so an answer displaced by one would
  // differ.
  ASSERT_TRUE(master.ReadCoils(3, 8, 3, bits));
  EXPECT_EQ(bits, (std::vector<bool>{false, true, false}));
  EXPECT_FALSE(master.ReadHoldingRegisters(4, 100, 1, out));  // another unit: silence
}

}  // namespace
