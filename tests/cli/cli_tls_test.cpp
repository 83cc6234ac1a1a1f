// SPDX-License-Identifier: GPL-3.0-or-later
// tessivo-cli over Modbus/TCP Security: serve --tls with a roles file, read and write --tls
// (and mbaps:// with --tcp) against it, the options' refusals, and libssl loaded only by a run
// that speaks TLS.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "cli/cli_process.hpp"
#include "cli/cli_test_support.hpp"
#include "support/child_process.hpp"
#include "support/peers.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_certs.hpp"

namespace {

// Builds the --ca, --cert and --key words for one identity in the folder that MakeTlsCertificates
// filled. The name picks the pair, so "viewer" gives viewer.crt and viewer.key, while ca.crt is
// shared. The serving side uses it too, with "server".
std::vector<std::string> ClientFiles(const TempDir& certs, const std::string& name) {
  return {"--ca",  (certs / "ca.crt").string(),       "--cert", (certs / (name + ".crt")).string(),
          "--key", (certs / (name + ".key")).string()};
}

// Takes the first list by value, so a caller can pass a braced list and the append touches only
// the copy. The added words go last, even after a positional such as the 7 of a write, so these
// runs also need the parser to take options behind positionals.
std::vector<std::string> With(std::vector<std::string> words,
                              const std::vector<std::string>& more) {
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

TEST(CliTls, ServeWithRolesAndReadWriteAgainstIt) {
  TempDir certs;
  ASSERT_TRUE(MakeTlsCertificates(certs));
  // The two roles differ in their write entry: operator may write holding registers 0 to 99,
  // viewer has none at all. Both may read holding registers, so a refusal further down comes from
  // the write rule and not from a missing role.
  const std::string roles =
      WriteText(certs, "roles.json",
                R"({"operator": {"read": ["holding"], "write": {"holding": [[0, 99]]}},
          "viewer": {"read": ["holding"]}})");
  const std::string values = WriteText(certs, "values.json", R"({"holding":{"0":[1000,1001]}})");
  const uint16_t port = FreePort();
  const std::string endpoint = "127.0.0.1:" + std::to_string(port);
  CliProcess serve(
      With({"serve", "--tls", "--listen", endpoint, "--roles", roles, "--values", values},
           ClientFiles(certs, "server")));
  // The clients below connect at once, so the test has to wait for this line before it starts the
  // first of them.
  ASSERT_TRUE(serve.WaitFor("serving unit 1 on " + endpoint + ", TLS", true, 10000));

  CliResult read = RunCli(With({"read", "--tls", "localhost:" + std::to_string(port), "--fc", "3",
                                "--start", "0", "--count", "2"},
                               ClientFiles(certs, "operator")));
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out, "0 1000\n1 1001\n");
  // The URL form, with --tcp.
  CliResult url = RunCli(With({"write", "--tcp", "mbaps://localhost:" + std::to_string(port),
                               "--fc", "6", "--start", "99", "7"},
                              ClientFiles(certs, "operator")));
  // Address 99 is the last one of operator's range [0, 99], so success here shows that the upper
  // bound is included.
  EXPECT_EQ(url.status, 0) << url.err;
  CliResult refused = RunCli(With(
      {"write", "--tls", "localhost:" + std::to_string(port), "--fc", "6", "--start", "5", "7"},
      ClientFiles(certs, "viewer")));
  // Address 5 lies inside the range operator may write, but the viewer certificate brings a role
  // without write rights. The refusal reaches the client as a Modbus answer, exception 1, and not
  // as a failed connection.
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.err.find("exception 1"), std::string::npos) << refused.err;
  EXPECT_TRUE(
      serve.WaitFor("Slave: role viewer may not write holding registers 5, answered with "
                    "exception 1 (/CN=viewer-client)",
                    true, 5000));
  serve.Signal(SIGTERM);
  EXPECT_EQ(serve.Finish().status, 0);
}

// The simulator over TLS: a simulation file's units answer through the TLS listener.
TEST(CliTls, SimulationFileServedOverTls) {
  TempDir certs;
  ASSERT_TRUE(MakeTlsCertificates(certs));
  const std::string sim =
      WriteText(certs, "units.tsim", R"({"format":"tessivo-simulation","units":"3,4"})");
  const uint16_t port = FreePort();
  const std::string endpoint = "127.0.0.1:" + std::to_string(port);
  CliProcess serve(With({"serve", "--tls", "--listen", endpoint, "--values", sim},
                        ClientFiles(certs, "server")));
  ASSERT_TRUE(serve.WaitFor("serving unit 3,4 on " + endpoint + ", TLS", true, 10000));
  // Pairs of the unit asked for and the exit status of the read. The file serves "3,4", so unit 4
  // answers and gives 0, while unit 5 is not among them and gives 1. The 500 ms time-out bounds
  // the wait in the second case.
  for (const auto& [unit, status] : {std::pair{"4", 0}, std::pair{"5", 1}}) {
    SCOPED_TRACE(unit);
    const CliResult r =
        RunCli(With({"read", "--tls", "localhost:" + std::to_string(port), "--unit", unit, "--fc",
                     "3", "--start", "0", "--count", "1", "--timeout", "500"},
                    ClientFiles(certs, "operator")));
    EXPECT_EQ(r.status, status) << r.err;
  }
  serve.Signal(SIGTERM);
  EXPECT_EQ(serve.Finish().status, 0);
}

// A structure marked TLS, with its own certificate files, polled against a TLS slave.
TEST(CliTls, PollOfATlsStructure) {
  TempDir certs;
  ASSERT_TRUE(MakeTlsCertificates(certs));
  const std::string values = WriteText(certs, "values.json", R"({"holding":{"0":[1234]}})");
  const uint16_t port = FreePort();
  const std::string endpoint = "127.0.0.1:" + std::to_string(port);
  CliProcess serve(With({"serve", "--tls", "--listen", endpoint, "--values", values},
                        ClientFiles(certs, "server")));
  ASSERT_TRUE(serve.WaitFor("serving unit 1 on " + endpoint + ", TLS", true, 10000));
  Modbus::ModbusStructure s =
      TestStructure("Secure", port, {Detail("Level", Modbus::DataType::UINT16, 0)});
  s.ip = "localhost";
  s.tls = true;
  s.tlsCaFile = (certs / "ca.crt").string();
  s.tlsCertFile = (certs / "operator.crt").string();
  s.tlsKeyFile = (certs / "operator.key").string();
  TempDir dir;
  const std::string file = WriteStructureFile(dir, {s});
  // Two cycles let the poll end by itself, so RunCli returns without a signal. Level reads holding
  // register 0 through Detail's default function code 3, which is where values.json puts 1234.
  const CliResult poll = RunCli({"poll", "--structure", "Secure", "--file", file, "--interval",
                                 "100", "--cycles", "2", "--format", "json"});
  EXPECT_EQ(poll.status, 0) << poll.err;
  EXPECT_NE(poll.out.find("1234"), std::string::npos) << poll.out;
  // The slave reports the subject of the certificate it was shown. Finding operator-client there
  // proves that the files named in the structure were the ones used for the connection.
  EXPECT_TRUE(serve.WaitFor("TLS master /CN=operator-client", true, 5000));
  const CliResult show = RunCli({"structures", "show", "Secure", "--file", file});
  // The leading space and the line end make this match the word only where it closes a line, not a
  // "tls" inside a path or another word.
  EXPECT_NE(show.out.find(" tls\n"), std::string::npos) << show.out;
  const CliResult check = RunCli({"structures", "check", "--file", file});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  serve.Signal(SIGTERM);
  EXPECT_EQ(serve.Finish().status, 0);
}

TEST(CliTls, OptionsThatAreRefused) {
  struct Case {
    std::vector<std::string> words;
    const char* err;
  };
  // Each row pairs a command line with a piece of the message it must give. In the last row
  // neither the certificate nor the CA file exists, and the CA file is the one that has to be
  // reported.
  const std::vector<Case> cases = {
      {{"read", "--tcp", "127.0.0.1", "--cert", "c.pem", "--fc", "3", "--start", "0"},
       "--cert needs --tls"},
      {{"read", "--tls", "127.0.0.1", "--tcp", "127.0.0.1", "--fc", "3", "--start", "0"},
       "give only one of --tcp, --tls"},
      {{"serve", "--rtu", "/dev/null", "--tls"}, "--tls serves over TCP, not with --rtu"},
      {{"serve", "--roles", "r.json"}, "--roles and --default-role need --tls"},
      {{"serve", "--tls", "--listen", "127.0.0.1:" + std::to_string(FreePort()), "--cert",
        "/nonexistent.pem", "--ca", "/nonexistent-ca.pem"},
       "CA file could not be read: /nonexistent-ca.pem"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0] + " " + c.words[1]);
    const CliResult r = RunCli(c.words);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

// libssl is opened by the first TLS run, never at start.
TEST(CliTls, LibsslLoadedOnlyWhenTlsIsSpoken) {
  TempDir dir;
  // Runs the program with the dynamic loader's own log switched on and tells whether libssl.so
  // appears in it. The loader adds the process id to the file name, so the whole folder is read
  // back. It is emptied before each run, or the lines of an earlier run would count for the next.
  // The exit status is not looked at.
  const auto loads = [&](const std::vector<std::string>& words) {
    const std::filesystem::path log = dir / "ld";
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      std::filesystem::remove(e);
    std::vector<std::string> args = {"env", "LD_DEBUG=libs", "LD_DEBUG_OUTPUT=" + log.string(),
                                     "XDG_CONFIG_HOME=" + dir.path().string(), TESSIVO_CLI_PATH};
    args.insert(args.end(), words.begin(), words.end());
    int status = 0;
    RunProgram(args, status);
    std::string all;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      std::ifstream in(e.path());
      all.append(std::istreambuf_iterator<char>(in), {});
    }
    return all.find("libssl.so") != std::string::npos;
  };
  // Nobody has to answer on this port: what the loader opened is the only thing checked, so a
  // refused connection serves as well as a good one. The plain TCP run is the counter-check that
  // libssl does not come in with the program itself.
  const std::string closed = "127.0.0.1:" + std::to_string(FreePort());
  EXPECT_FALSE(loads({"read", "--tcp", closed, "--fc", "3", "--start", "0", "--count", "1"}));
  EXPECT_TRUE(loads({"read", "--tls", closed, "--fc", "3", "--start", "0", "--count", "1"}));
}

}  // namespace
