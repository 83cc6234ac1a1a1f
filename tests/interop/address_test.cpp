// SPDX-License-Identifier: GPL-3.0-or-later
// Address texts, IPv6 on both sides, the slave's listen address, its allow-list and read-only
// mode, seen by libmodbus and by raw sockets. Every connection stays on the loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/modbus_connection.hpp"
#include "support/child_process.hpp"
#include "support/endpoints.hpp"
#include "support/language_guard.hpp"
#include "support/log_capture.hpp"
#include "support/peers.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace {

// Owns one libmodbus context for the length of a scope. The constructor does not connect: tests
// call modbus_connect themselves, since some of them expect it to fail. A copy would close and
// free the same context twice, so keep it as a local variable.
struct Libmodbus {
  Libmodbus(const char* host, uint16_t port)
      : ctx(modbus_new_tcp_pi(host, std::to_string(port).c_str())) {
    // One second and no microseconds: this limits how long a read waits when no answer comes.
    modbus_set_response_timeout(ctx, 1, 0);
  }
  ~Libmodbus() {
    modbus_close(ctx);
    modbus_free(ctx);
  }
  modbus_t* ctx;
};

// Adds a listen address and a parsed allow-list to the usual slave settings. Left empty, they mean
// listening on all addresses and admitting any master. The parse is checked with EXPECT because
// ASSERT can't be used in a function that returns a value; a bad list fails the test but the
// settings are still returned.
ConnectionSettings Slave(uint16_t port, const std::string& listen = "",
                         const std::string& allow = "") {
  ConnectionSettings s = TcpSlave(port);
  s.listenAddress = listen;
  std::string error;
  EXPECT_TRUE(ParseAllowList(allow, s.allowList, error)) << error;
  return s;
}

// Compares whole lines, so a line that merely contains or begins with the text doesn't count.
bool HasLine(const LogCapture& log, const std::string& line) {
  for (const std::string& l : log.Lines()) {
    if (l == line) return true;
  }
  return false;
}

TEST(Addresses, TextsAreCheckedBeforeAnyConnection) {
  const English english;
  const uint16_t port = FreePort();
  ModbusConnection slave;  // every address, IPv4 and IPv6
  ASSERT_TRUE(slave.Connect(TcpSlave(port)));
  const std::string failed = "TCP connection failed: ";
  // The text in last also decides whether Connect should succeed: "Connected." means yes, any
  // other text means no. A null pointer marks the case whose ending comes from the resolver and
  // can't be compared in full.
  const struct {
    const char* typed;
    const char* last;  // the last log line
  } cases[] = {
      {"127.0.0.1", "Connected."},
      {"::1", "Connected."},
      {"[::1]", "Connected."},
      {"localhost", "Connected."},
      {"15021", "TCP connection failed: \"15021\": not an address or host name"},
      {"999.1.2.3", "TCP connection failed: \"999.1.2.3\": not an address or host name"},
      {"plc#1", "TCP connection failed: \"plc#1\": not an address or host name"},
      {"127.1", "TCP connection failed: \"127.1\": not an address or host name"},
      // The reserved .invalid names are refused by the resolver without asking a server.
      {"plc.invalid", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // Declared before the master so that it is destroyed after it; the log must outlive the
    // connection attached to it.
    LogCapture log;
    ModbusConnection master;
    log.Attach(master);
    const bool ok = master.Connect(TcpMaster(port, c.typed));
    ASSERT_FALSE(log.Lines().empty());
    if (c.last == nullptr) {
      EXPECT_FALSE(ok);
      // rfind with position 0 tests only the start of the line. What follows the bracket is the
      // resolver's own wording, which may differ between systems.
      EXPECT_EQ(log.Lines().back().rfind(failed + "\"plc.invalid\": host not found (", 0), 0u)
          << log.Lines().back();
      continue;
    }
    EXPECT_EQ(ok, std::string(c.last) == "Connected.");
    EXPECT_EQ(log.Lines().back(), c.last);
    if (ok) {
      std::vector<uint16_t> out;
      // A real read shows that the connection carries Modbus traffic, not just that the text was
      // accepted.
      EXPECT_TRUE(master.ReadHoldingRegisters(1, 0, 1, out));
      master.Disconnect();
    }
  }
}

// A raw IPv6 server on ::1 that answers one read of holding registers with 0x1234.
TEST(Addresses, Ipv6MasterReadsARawServer) {
  const int listener = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  // The port in a is still zero, so the system picks a free one; getsockname below fetches it for
  // the master.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Listening starts before the thread does, so the master's connection can queue even if accept
  // hasn't been reached yet.
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  const uint16_t port = ntohs(a.sin6_port);
  std::thread server([listener] {
    pollfd p{listener, POLLIN, 0};
    // The time limit lets the thread end, and join return, if the master never connects.
    if (poll(&p, 1, 5000) != 1) return;
    const int client = accept(listener, nullptr, nullptr);
    uint8_t request[12];
    size_t got = 0;
    // TCP may deliver the request in pieces. A read of holding registers is 12 bytes: a 7-byte
    // header, the function code, and two bytes each for address and quantity.
    while (got < sizeof request) {
      const ssize_t n = recv(client, request + got, sizeof request - got, 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got == sizeof request) {
      // The transaction id and unit id are copied from the request so that the master can match
      // the answer. The length 5 counts the unit id, function code, byte count and two data bytes.
      const uint8_t answer[] = {request[0], request[1], 0, 0, 0, 5, request[6], 3, 2, 0x12, 0x34};
      send(client, answer, sizeof answer, MSG_NOSIGNAL);
    }
    uint8_t rest[16];
    pollfd c{client, POLLIN, 0};
    if (poll(&c, 1, 5000) == 1) recv(client, rest, sizeof rest, 0);  // until the master closes
    close(client);
  });
  ModbusConnection master;
  std::vector<Modbus::TraceFrame> traces;
  master.traceCallback = [&](const Modbus::TraceFrame& f) { traces.push_back(f); };
  ASSERT_TRUE(master.Connect(TcpMaster(port, "::1")));
  std::vector<uint16_t> out;
  EXPECT_TRUE(master.ReadHoldingRegisters(1, 0, 1, out));
  EXPECT_EQ(out, std::vector<uint16_t>{0x1234});
  // Disconnect comes before join because the server thread waits for this close, for up to five
  // seconds, before it ends.
  master.Disconnect();
  server.join();
  close(listener);
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0].ipAddress, "::1");
}

TEST(Addresses, SlaveOnIpv6ServesLibmodbusAndTracesItsAddress) {
  const English english;
  const uint16_t port = FreePort();
  LogCapture log;
  ModbusConnection slave;
  log.Attach(slave);
  std::vector<Modbus::TraceFrame> traces;
  std::mutex mutex;
  slave.traceCallback = [&](const Modbus::TraceFrame& f) {
    // The callback may run on a thread of the slave while the test thread goes on, so both take
    // the mutex before touching traces.
    std::lock_guard lock(mutex);
    traces.push_back(f);
  };
  ASSERT_TRUE(slave.Connect(Slave(port, "::1")));
  EXPECT_TRUE(HasLine(log, "Slave listening on [::1]:" + std::to_string(port) + " ..."));
  slave.bank().SetHoldingRegisters(0, {42});
  {
    Libmodbus m("::1", port);
    ASSERT_EQ(modbus_connect(m.ctx), 0);
    uint16_t regs[1] = {};
    ASSERT_EQ(modbus_read_registers(m.ctx, 0, 1, regs), 1);
    EXPECT_EQ(regs[0], 42);
  }
  // Bound to ::1 only: IPv4 does not reach it.
  Libmodbus v4("127.0.0.1", port);
  EXPECT_EQ(modbus_connect(v4.ctx), -1);
  // The callback refers to traces and mutex, which are declared after the slave and so destroyed
  // before it. Disconnecting here ends the traffic before they are inspected and go away.
  slave.Disconnect();
  std::lock_guard lock(mutex);
  ASSERT_FALSE(traces.empty());
  EXPECT_EQ(traces[0].ipAddress, "::1");
}

TEST(Addresses, ListenAddressSeenFromASecondLoopbackAddress) {
  const struct {
    const char* listen;
    bool reachedOn127002;
  } cases[] = {{"", true}, {"127.0.0.1", false}, {"127.0.0.2", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listen);
    const uint16_t port = FreePort();
    ModbusConnection slave;
    ASSERT_TRUE(slave.Connect(Slave(port, c.listen)));
    Libmodbus m("127.0.0.2", port);
    EXPECT_EQ(modbus_connect(m.ctx) == 0, c.reachedOn127002);
    uint16_t regs[1] = {};
    if (c.reachedOn127002) {
      EXPECT_EQ(modbus_read_registers(m.ctx, 0, 1, regs), 1);
    }
    slave.Disconnect();
  }
}

TEST(Addresses, AllowListLetsInOnlyTheMastersListed) {
  const English english;
  const struct {
    const char* allow;
    const char* from;  // the address libmodbus connects to, and so its own
    bool served;
  } cases[] = {
      {"", "127.0.0.1", true},
      {"127.0.0.0/8", "127.0.0.1", true},
      {"127.0.0.0/8", "::1", false},
      {"::1", "::1", true},
      {"::1", "127.0.0.1", false},  // on the dual-stack socket it arrives as ::ffff:127.0.0.1
      {"192.168.10.0/24, ::ffff:127.0.0.1", "127.0.0.1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.allow) + " from " + c.from);
    const uint16_t port = FreePort();
    LogCapture log;
    ModbusConnection slave;
    log.Attach(slave);
    ASSERT_TRUE(slave.Connect(Slave(port, "", c.allow)));
    Libmodbus m(c.from, port);
    ASSERT_EQ(modbus_connect(m.ctx), 0);  // accepted by the system, then closed at once
    uint16_t regs[1] = {};
    // Connecting succeeds even for a refused master, so only the read tells whether it is served.
    EXPECT_EQ(modbus_read_registers(m.ctx, 0, 1, regs) == 1, c.served);
    const std::string refused = "Master not on the allow-list, connection closed: ";
    bool named = false;
    for (const std::string& line : log.Lines()) {
      if (line.rfind(refused, 0) == 0) {
        // The refusal must also name the master's address. A served master must leave no such
        // line, which is why named is compared with the opposite of served.
        named = line.find(c.from) != std::string::npos;
      }
    }
    EXPECT_EQ(named, !c.served);
    slave.Disconnect();
  }
}

TEST(Addresses, ReadOnlySlaveRefusesEveryWriteWithException1) {
  const English english;
  const uint16_t port = FreePort();
  LogCapture log;
  ModbusConnection slave;
  log.Attach(slave);
  ConnectionSettings s = TcpSlave(port);
  s.readOnly = true;
  ASSERT_TRUE(slave.Connect(s));
  // Filling the bank directly works in read-only mode, which blocks requests from masters and not
  // local changes. The starting values differ from what the calls below would write, so a write
  // that slipped through would show.
  slave.bank().SetHoldingRegisters(0, {7, 8});
  slave.bank().SetCoils(0, {true});
  Libmodbus m("127.0.0.1", port);
  ASSERT_EQ(modbus_connect(m.ctx), 0);
  const uint16_t values[] = {1, 2};
  const uint8_t bits[] = {0, 0};
  uint16_t regs[2] = {};
  const struct {
    const char* name;
    std::function<int()> call;
  } writes[] = {
      {"FC05", [&] { return modbus_write_bit(m.ctx, 0, 0); }},
      {"FC06", [&] { return modbus_write_register(m.ctx, 0, 1); }},
      {"FC15", [&] { return modbus_write_bits(m.ctx, 0, 2, bits); }},
      {"FC16", [&] { return modbus_write_registers(m.ctx, 0, 2, values); }},
      {"FC23", [&] { return modbus_write_and_read_registers(m.ctx, 0, 2, values, 0, 2, regs); }},
      {"FC22", [&] { return modbus_mask_write_register(m.ctx, 0, 0, 0xFFFF); }},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.name);
    // Cleared so that the error of the previous call can't pass for this one's.
    errno = 0;
    EXPECT_EQ(w.call(), -1);
    // This is libmodbus's code for exception 1. It separates a refusal by the slave from a timeout
    // or a lost connection, which also return -1.
    EXPECT_EQ(errno, EMBXILFUN);
  }
  // FC 21 (libmodbus has no call for it) through our own master.
  slave.bank().WithDevice([](SlaveDevice& d) { d.files[1] = {5}; });
  ModbusConnection master;
  ASSERT_TRUE(master.Connect(TcpMaster(port)));
  // File 1 already holds record 0, so the write fails because of the mode and not because its
  // target is missing.
  EXPECT_FALSE(master.WriteFileRecord(1, 1, 0, {6}));
  master.Disconnect();
  EXPECT_EQ(slave.bank().Device().files.at(1), std::vector<uint16_t>{5});
  // Error answers alone don't prove that nothing was stored, so the bank is compared with its
  // starting values after all the writes.
  EXPECT_EQ(slave.bank().GetHoldingRegisters(0, 2), (std::vector<uint16_t>{7, 8}));
  EXPECT_EQ(slave.bank().GetCoils(0, 1), std::vector<bool>{true});
  // Reads are served as ever.
  ASSERT_EQ(modbus_read_registers(m.ctx, 0, 2, regs), 2);
  EXPECT_EQ(regs[1], 8);
  slave.Disconnect();
  // The logged refusal names the function code and its name; this one comes from the FC06 call
  // above.
  EXPECT_TRUE(HasLine(
      log, "Slave is read-only, answered with exception 1: FC 6 (0x06) Write Single Register"));
}

// pymodbus (Debian's python3-pymodbus) as a second, independent master: one read, one write.
// A master closed at once shows either as a failed read or as a lost connection, depending on
// whether the close overtakes the request: both are "not served".
constexpr const char* kPymodbusClient = R"(import sys
from pymodbus.client import ModbusTcpClient
c = ModbusTcpClient(sys.argv[1], port=int(sys.argv[2]), timeout=1, retries=0)
c.connect()
try:
    r = c.read_holding_registers(0, 2, slave=1)
except Exception:
    r = None
if r is None or r.isError():
    print("not served")
    sys.exit(0)
print("read", " ".join(map(str, r.registers)))
w = c.write_register(0, 9, slave=1)
print("write", "ok" if not w.isError() else "exception %s" % getattr(w, "exception_code", "?"))
c.close()
)";

TEST(Addresses, PymodbusSeesTheAllowListAndReadOnlyMode) {
  int status = 0;
  // Importing the module in a separate process tells whether it is installed; a nonzero status
  // skips the test instead of failing it.
  RunProgram({"/usr/bin/python3", "-c", "import pymodbus"}, status);
  if (status != 0) GTEST_SKIP() << "python3-pymodbus is not installed";
  TempDir dir;
  const std::string script = (dir / "client.py").string();
  {
    FILE* f = std::fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(kPymodbusClient, f);
    // Closing flushes the script to disk before Python opens it.
    std::fclose(f);
  }
  // The expected text is the client's complete output. An unserved master stops after one line and
  // never tries the write; a read-only slave answers the read and refuses the write.
  const struct {
    const char* allow;
    bool readOnly;
    const char* from;
    const char* expected;
  } cases[] = {
      {"", false, "127.0.0.1", "read 7 8\nwrite ok\n"},
      {"", true, "127.0.0.1", "read 7 8\nwrite exception 1\n"},
      {"::1", true, "::1", "read 7 8\nwrite exception 1\n"},
      {"::1", false, "127.0.0.1", "not served\n"},
      {"10.0.0.0/8", false, "::1", "not served\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.allow) + (c.readOnly ? " read-only" : "") + " from " + c.from);
    const uint16_t port = FreePort();
    ModbusConnection slave;
    ConnectionSettings s = Slave(port, "", c.allow);
    s.readOnly = c.readOnly;
    ASSERT_TRUE(slave.Connect(s));
    slave.bank().SetHoldingRegisters(0, {7, 8});
    // The timeout command ends a client that hangs after 20 seconds, with a nonzero status. The
    // script itself exits with 0 when it is not served or its write is refused, so status 0 is
    // expected in each case.
    const std::string out = RunProgram(
        {"timeout", "20", "/usr/bin/python3", script, c.from, std::to_string(port)}, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, c.expected);
    // Register 0 becomes 9 only where the client reports "write ok"; after a refused write or an
    // unserved connection it must still hold 7.
    EXPECT_EQ(slave.bank().GetHoldingRegisters(0, 1),
              std::vector<uint16_t>{std::string(c.expected).find("write ok") != std::string::npos
                                        ? uint16_t{9}
                                        : uint16_t{7}});
    slave.Disconnect();
  }
}

}  // namespace
