// SPDX-License-Identifier: GPL-3.0-or-later
// Modbus/TCP Security: our master and our slave over TLS with certificates made by openssl,
// against each other, against pymodbus 3.0 both ways, and against libmodbus behind socat's TLS;
// each refusal of the handshake in the words both sides log, and the roles on the slave.
#include <gtest/gtest.h>
#include <modbus.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "diagnostics/pcapng_export.hpp"
#include "diagnostics/trace_log.hpp"
#include "engine/modbus_connection.hpp"
#include "support/child_process.hpp"
#include "support/endpoints.hpp"
#include "support/language_guard.hpp"
#include "support/libmodbus_server.hpp"
#include "support/log_capture.hpp"
#include "support/peers.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_certs.hpp"
#include "support/wait.hpp"

// Runs Modbus/TCP over TLS between real endpoints and checks both the register traffic and the
// words the two sides log. Certs makes a throwaway set of certificates, TlsSlave and TlsMaster
// turn it into connection settings, and Background keeps a foreign peer alive for the length of a
// test. The slave logs from its own listener, so tests poll for its lines with WaitUntil. Locals
// are declared so that logs, traces and the certificate directory outlive the connections and
// processes using them.
extern char** environ;

namespace {

// Write ranges are inclusive pairs of first and last address: the tests below get a write to 99
// accepted and one reaching 100 refused. A role without a write entry, such as viewer, may write
// nothing.
constexpr const char* kRoles =
    R"({"operator": {"read": ["coils", "discrete", "input", "holding"],
                     "write": {"holding": [[0, 99]]}},
        "viewer": {"read": ["holding", "input"]}})";

// A peer process in the background, its standard output in a file; ended by its id.
class Background {
 public:
  // Takes args by value because argv points into those strings, which must stay alive until the
  // spawn has returned. A failed spawn does not throw; it shows in Started().
  Background(std::vector<std::string> args, const std::filesystem::path& out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawnp looks the program up in PATH and returns an error number rather than setting
    // errno; pid_ is unspecified after a failure, so it is put back to -1 for the destructor.
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // Waits after the signal so that no zombie is left and the peer has let go of its files. Peers
  // started through timeout are reached too, since timeout passes SIGTERM on to its child.
  ~Background() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool Started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// A file that does not exist yet reads as an empty string, so callers can poll before the peer has
// created it.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Tries the import in the interpreter the tests use. If it hangs, timeout ends it with a non-zero
// status, which counts as not installed.
bool HavePymodbus() {
  int status = 0;
  RunProgram({"timeout", "20", "/usr/bin/python3", "-c", "import pymodbus"}, status);
  return status == 0;
}

struct Certs {
  // Must stay ahead of ok: members are initialised in this order, and making the certificates
  // needs the directory to exist.
  TempDir dir;
  bool ok = MakeTlsCertificates(dir);
  std::string operator()(const std::string& name) const { return (dir / name).string(); }
};

ConnectionSettings TlsSlave(const Certs& c, uint16_t port, const std::string& cert = "server") {
  ConnectionSettings s = TcpSlave(port);
  s.transport = ConnectionSettings::Transport::Tls;
  s.listenAddress = "127.0.0.1";
  s.tlsCaFile = c("ca.crt");
  s.tlsCertFile = c(cert + ".crt");
  s.tlsKeyFile = c(cert + ".key");
  return s;
}

ConnectionSettings TlsMaster(const Certs& c, uint16_t port, const std::string& client,
                             const std::string& host = "localhost") {
  ConnectionSettings s = TcpMaster(port, host);
  s.transport = ConnectionSettings::Transport::Tls;
  s.responseTimeoutMs = 2000;
  s.tlsCaFile = c("ca.crt");
  if (!client.empty()) {
    s.tlsCertFile = c(client + ".crt");
    s.tlsKeyFile = c(client + ".key");
  }
  return s;
}

bool HasLine(const LogCapture& log, const std::string& part) {
  for (const auto& line : log.Lines()) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

std::string Joined(const LogCapture& log) {
  std::string all;
  for (const auto& line : log.Lines()) all += line + "\n";
  return all;
}

TEST(Tls, OurMasterAgainstOurSlaveWithRoles) {
  LanguageGuard english(true);
  Certs certs;
  ASSERT_TRUE(certs.ok) << "openssl could not make the certificates";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // slave is told to use it.
  std::ofstream(certs.dir / "roles.json") << kRoles;
  const uint16_t port = FreePort();
  LogCapture slaveLog;  // outlives the slave, whose listener writes to it
  ModbusConnection slave;
  slaveLog.Attach(slave);
  slave.bank().SetHoldingRegisters(0, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19});
  ConnectionSettings s = TlsSlave(certs, port);
  s.tlsRolesFile = certs("roles.json");
  ASSERT_TRUE(slave.Connect(s)) << Joined(slaveLog);

  // Declared outside the master's block because the callback holds a reference to it and the
  // capture is built after the master is gone.
  TraceLog trace;
  {
    LogCapture log;
    ModbusConnection master;
    log.Attach(master);
    master.traceCallback = [&trace](const Modbus::TraceFrame& f) { trace.Append(f); };
    ASSERT_TRUE(master.Connect(TlsMaster(certs, port, "operator"))) << Joined(log);
    std::vector<uint16_t> values;
    ASSERT_TRUE(master.ReadHoldingRegisters(1, 0, 10, values)) << Joined(log);
    EXPECT_EQ(values, (std::vector<uint16_t>{10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
    // Ten values from 90 end at 99, the last address the role may write. Register 95 receives the
    // sixth value, 6.
    EXPECT_TRUE(master.WriteMultipleRegisters(1, 90, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // One past the role's range: refused as a whole, nothing written.
    EXPECT_FALSE(master.WriteMultipleRegisters(1, 95, {1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(HasLine(log, "Modbus Exception FC 16 (0x10): 1 (illegal function)")) << Joined(log);
    // The refused write covered 95 to 100. Register 100 would hold 6 had it gone through, and
    // register 95 would hold 1 instead of the 6 from the write before.
    EXPECT_EQ(slave.bank().GetHoldingRegisters(100, 1), std::vector<uint16_t>{0});
    EXPECT_EQ(slave.bank().GetHoldingRegisters(95, 1), std::vector<uint16_t>{6});
  }
  EXPECT_TRUE(WaitUntil(
      [&] {
        return HasLine(slaveLog,
                       "Slave: role operator may not write holding registers 95\u2013100, "
                       "answered with exception 1 (/CN=operator-client)");
      },
      std::chrono::seconds(2)))
      << Joined(slaveLog);
  EXPECT_TRUE(HasLine(slaveLog, "TLS master /CN=operator-client, TLSv1.3, role operator"));
  // The plain frames are traced, and the capture says they travelled inside TLS.
  ASSERT_EQ(trace.Size(), 3u);
  const std::vector<uint8_t> pcapng = BuildPcapngCapture(trace);
  const std::string bytes(pcapng.begin(), pcapng.end());
  EXPECT_NE(bytes.find("over TLS (Modbus/TCP Security): the frames as decrypted"),
            std::string::npos);
  EXPECT_NE(bytes.find("(TLS), request"), std::string::npos);

  // Without the extension: the default role, which the file does not name, may do nothing.
  ModbusConnection plain;
  // The certificate comes from the accepted CA, so the handshake succeeds; the role limits the
  // requests, which is why Connect is asserted and the read fails.
  ASSERT_TRUE(plain.Connect(TlsMaster(certs, port, "norole")));
  std::vector<uint16_t> values;
  EXPECT_FALSE(plain.ReadHoldingRegisters(1, 0, 1, values));
  EXPECT_TRUE(WaitUntil([&] { return HasLine(slaveLog, "role default (none in its certificate)"); },
                        std::chrono::seconds(2)))
      << Joined(slaveLog);
}

TEST(Tls, EncryptedKeyWithItsPassPhrase) {
  LanguageGuard english(true);
  Certs certs;
  ASSERT_TRUE(certs.ok);
  const uint16_t port = FreePort();
  ModbusConnection slave;
  ASSERT_TRUE(slave.Connect(TlsSlave(certs, port)));
  struct Case {
    const char* name;
    const char* passphrase;
    bool connects;
  };
  for (const Case& c :
       {Case{"right", "s3cret", true}, Case{"wrong", "guess", false}, Case{"none", "", false}}) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    ModbusConnection master;
    log.Attach(master);
    ConnectionSettings m = TlsMaster(certs, port, "operator");
    // The certificate stays operator.crt, so the right pass phrase can only connect if this
    // encrypted file holds the key belonging to it.
    m.tlsKeyFile = certs("locked.key");
    m.tlsKeyPassphrase = c.passphrase;
    EXPECT_EQ(master.Connect(m), c.connects) << Joined(log);
    if (!c.connects) {
      EXPECT_TRUE(HasLine(log, "key file could not be read (or wrong pass phrase)")) << Joined(log);
    }
  }
}

TEST(Tls, HandshakeRefusalsInWordsOnBothSides) {
  LanguageGuard english(true);
  Certs certs;
  ASSERT_TRUE(certs.ok);
  struct Case {
    const char* name;
    const char* slaveCert;
    const char* client;  // empty: no client certificate
    const char* masterCa;
    const char* host;
    bool verifyHost;
    const char* masterText;  // empty: it connects
    const char* slaveText;
  };
  // In the first three cases the slave refuses, in the next three the master does, and each side's
  // log needs its own wording. The last case repeats the one before with verifyHost off.
  const std::vector<Case> cases = {
      {"client from another CA", "server", "foreign", "ca.crt", "localhost", true,
       "TLS connection failed: the peer does not trust our certificate (unknown CA)",
       "TLS handshake failed: certificate verify failed: unable to get local issuer certificate"},
      {"client certificate expired", "server", "expired", "ca.crt", "localhost", true,
       "TLS connection failed: the peer found our certificate expired",
       "TLS handshake failed: certificate verify failed: certificate has expired"},
      {"no client certificate", "server", "", "ca.crt", "localhost", true,
       "TLS connection failed: no client certificate",
       "TLS handshake failed: no client certificate"},
      {"slave from a CA the master does not trust", "server", "operator", "other-ca.crt",
       "localhost", true, "TLS connection failed: certificate verify failed: ",
       "TLS handshake failed: the peer does not trust our certificate (unknown CA)"},
      {"host name mismatch", "elsewhere", "operator", "ca.crt", "localhost", true,
       "TLS connection failed: certificate verify failed: hostname mismatch",
       "TLS handshake failed"},
      {"address mismatch", "elsewhere", "operator", "ca.crt", "127.0.0.1", true,
       "TLS connection failed: certificate verify failed: IP address mismatch",
       "TLS handshake failed"},
      {"host check turned off", "elsewhere", "operator", "ca.crt", "127.0.0.1", false, "",
       "TLS master /CN=operator-client"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t port = FreePort();
    LogCapture slaveLog;  // outlives the slave, whose listener writes to it
    ModbusConnection slave;
    slaveLog.Attach(slave);
    ASSERT_TRUE(slave.Connect(TlsSlave(certs, port, c.slaveCert))) << Joined(slaveLog);
    LogCapture log;
    ModbusConnection master;
    log.Attach(master);
    ConnectionSettings m = TlsMaster(certs, port, c.client, c.host);
    m.tlsCaFile = certs(c.masterCa);
    m.tlsVerifyHost = c.verifyHost;
    // In TLS 1.3 a client may finish its handshake before the server has judged the client
    // certificate. Connect must still report that refusal here, rather than succeed and leave the
    // first request to fail.
    const bool connected = master.Connect(m);
    EXPECT_EQ(connected, *c.masterText == '\0') << Joined(log);
    if (*c.masterText != '\0') {
      EXPECT_TRUE(HasLine(log, c.masterText)) << Joined(log);
    }
    std::vector<uint16_t> values;
    if (connected) {
      EXPECT_TRUE(master.ReadHoldingRegisters(1, 0, 1, values));
    }
    EXPECT_TRUE(WaitUntil([&] { return HasLine(slaveLog, c.slaveText); }, std::chrono::seconds(3)))
        << Joined(slaveLog);
  }
}

TEST(Tls, SlaveRefusesTls11AndPlainTcp) {
  LanguageGuard english(true);
  Certs certs;
  ASSERT_TRUE(certs.ok);
  const uint16_t port = FreePort();
  LogCapture slaveLog;  // outlives the slave, whose listener writes to it
  ModbusConnection slave;
  slaveLog.Attach(slave);
  ASSERT_TRUE(slave.Connect(TlsSlave(certs, port)));
  int status = 0;
  // Security level 0 lets the openssl client offer TLS 1.1 at all; at a stricter level it could
  // give up on its own and the slave would have nothing to refuse.
  RunProgram(
      {"timeout", "10", "openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port),
       "-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0", "-cert", certs("operator.crt"), "-key",
       certs("operator.key"), "-CAfile", certs("ca.crt")},
      status);
  // A timeout would give a non-zero status as well, so the log line after this is what ties the
  // failure to the version.
  EXPECT_NE(status, 0);
  EXPECT_TRUE(WaitUntil(
      [&] { return HasLine(slaveLog, "unsupported protocol version (TLS 1.2 or later needed)"); },
      std::chrono::seconds(3)))
      << Joined(slaveLog);
  // A plain Modbus TCP master gets no answer, and the bank stays untouched.
  ModbusConnection plain;
  ConnectionSettings m = TcpMaster(port);
  m.responseTimeoutMs = 500;
  // Succeeds because only a TCP connection is opened here; the slave's demand for TLS shows when
  // the first request goes out.
  ASSERT_TRUE(plain.Connect(m));
  EXPECT_FALSE(plain.WriteSingleRegister(1, 0, 7));
  EXPECT_EQ(slave.bank().GetHoldingRegisters(0, 1), std::vector<uint16_t>{0});
  EXPECT_TRUE(
      WaitUntil([&] { return HasLine(slaveLog, "wrong version number"); }, std::chrono::seconds(3)))
      << Joined(slaveLog);
}

TEST(Tls, PymodbusServerForOurMaster) {
  if (!std::filesystem::exists("/usr/bin/python3") || !HavePymodbus()) {
    GTEST_SKIP() << "python3-pymodbus is not installed";
  }
  Certs certs;
  ASSERT_TRUE(certs.ok);
  const uint16_t port = FreePort();
  // Declared after certs so that the process is ended before the directory is removed. The 40
  // second limit also ends the server if the test dies without running the destructor.
  Background server({"timeout", "40", "/usr/bin/python3", TESSIVO_PYMODBUS_TLS_SERVER,
                     std::to_string(port), certs.dir.path().string()},
                    certs.dir / "server.out");
  ASSERT_TRUE(server.Started());
  // Started() only tells that a process exists. The word at the very start of the server's output
  // is the sign to connect, and slow Python imports get up to 20 seconds.
  ASSERT_TRUE(WaitUntil([&] { return ReadText(certs.dir / "server.out").find("ready") == 0; },
                        std::chrono::seconds(20)));
  LogCapture log;
  ModbusConnection master;
  log.Attach(master);
  ASSERT_TRUE(master.Connect(TlsMaster(certs, port, "operator"))) << Joined(log);
  std::vector<uint16_t> values;
  ASSERT_TRUE(master.ReadHoldingRegisters(1, 0, 10, values)) << Joined(log);
  EXPECT_EQ(values, (std::vector<uint16_t>{100, 101, 102, 103, 104, 105, 106, 107, 108, 109}));
  ASSERT_TRUE(master.WriteSingleRegister(1, 3, 4242));
  ASSERT_TRUE(master.ReadHoldingRegisters(1, 3, 1, values));
  EXPECT_EQ(values, std::vector<uint16_t>{4242});
  // Python's server wants a client certificate too.
  ModbusConnection anonymous;
  EXPECT_FALSE(anonymous.Connect(TlsMaster(certs, port, "")));
}

TEST(Tls, PymodbusClientAgainstOurSlave) {
  if (!std::filesystem::exists("/usr/bin/python3") || !HavePymodbus()) {
    GTEST_SKIP() << "python3-pymodbus is not installed";
  }
  Certs certs;
  ASSERT_TRUE(certs.ok);
  std::ofstream(certs.dir / "roles.json") << kRoles;
  const uint16_t port = FreePort();
  ModbusConnection slave;
  slave.bank().SetHoldingRegisters(0, {31, 32});
  ConnectionSettings s = TlsSlave(certs, port);
  s.tlsRolesFile = certs("roles.json");
  ASSERT_TRUE(slave.Connect(s));
  struct Case {
    const char* client;
    const char* out;
  };
  // Address 150 lies outside the operator's 0 to 99 and 5 lies inside, while the viewer may write
  // neither. The output is compared to the character, spacing and key order included.
  for (const Case& c :
       {Case{"operator", R"({"read": [31, 32], "write 150": "exception 1", "write 5": "ok"})"},
        Case{"viewer",
             R"({"read": [31, 32], "write 150": "exception 1", "write 5": "exception 1"})"}}) {
    SCOPED_TRACE(c.client);
    int status = 0;
    const std::string out =
        RunProgram({"timeout", "30", "/usr/bin/python3", TESSIVO_PYMODBUS_TLS_CLIENT,
                    std::to_string(port), certs.dir.path().string(), c.client},
                   status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, std::string(c.out) + "\n");
  }
  EXPECT_EQ(slave.bank().GetHoldingRegisters(5, 1), std::vector<uint16_t>{77});
}

TEST(Tls, LibmodbusBehindSocatTls) {
  if (!OnPath("socat")) GTEST_SKIP() << "socat is not installed";
  Certs certs;
  ASSERT_TRUE(certs.ok);
  LibmodbusTcpServer device([](modbus_mapping_t* m) {
    for (int i = 0; i < 10; ++i) m->tab_registers[i] = static_cast<uint16_t>(500 + i);
  });
  const uint16_t port = FreePort();
  // socat ends the TLS connection and passes plain Modbus TCP on to the device. verify=1 makes it
  // check the client certificate, and fork keeps it listening after a connection, so repeated
  // attempts do not use it up.
  Background socat({"socat",
                    "OPENSSL-LISTEN:" + std::to_string(port) +
                        ",bind=127.0.0.1,reuseaddr,fork,cert=" + certs("server.crt") +
                        ",key=" + certs("server.key") + ",cafile=" + certs("ca.crt") + ",verify=1",
                    "TCP:127.0.0.1:" + std::to_string(device.port())},
                   certs.dir / "socat.out");
  ASSERT_TRUE(socat.Started());
  LogCapture log;
  ModbusConnection master;
  log.Attach(master);
  // A started socat may not be listening yet, so Connect itself is repeated until it succeeds or
  // five seconds have passed.
  ASSERT_TRUE(WaitUntil([&] { return master.Connect(TlsMaster(certs, port, "operator")); },
                        std::chrono::seconds(5)))
      << Joined(log);
  std::vector<uint16_t> values;
  ASSERT_TRUE(master.ReadHoldingRegisters(1, 0, 10, values)) << Joined(log);
  EXPECT_EQ(values, (std::vector<uint16_t>{500, 501, 502, 503, 504, 505, 506, 507, 508, 509}));
  EXPECT_TRUE(master.WriteMultipleRegisters(1, 20, {7, 8, 9}));
  ASSERT_TRUE(master.ReadHoldingRegisters(1, 20, 3, values));
  EXPECT_EQ(values, (std::vector<uint16_t>{7, 8, 9}));
}

}  // namespace
