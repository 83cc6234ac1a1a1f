// SPDX-License-Identifier: GPL-3.0-or-later
// tessivo-cli serve with a simulation that brings a script: the served-requests log read back by
// Python's json module, the statistics on SIGUSR1 and the script reloaded on SIGHUP.
#include <gtest/gtest.h>
#include <modbus.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "cli/cli_process.hpp"
#include "cli/cli_test_support.hpp"
#include "support/peers.hpp"
#include "support/wait.hpp"

namespace {

constexpr const char* kReadLog = R"(import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    d = json.loads(line)
    assert d["master"].startswith("127.0.0.1:") and d["time"].endswith("Z")
    assert isinstance(d["ms"], (int, float)) and d["ms"] >= 0
    print(d["unit"], d["fc"], d["address"], d["count"], d["outcome"], d["fault"])
)";

TEST(CliServe, ServedLogStatsOnSigusr1AndScriptReloadOnSighup) {
  TempDir dir;
  WriteText(dir, "device.lua",
            "on_write(1, 'holding', 0, 1, function() set(1, 'holding', 1, get(1, 'holding', 0) "
            "+ 1) end)\n");
  const std::string simulation = WriteText(
      dir, "device.tsim",
      R"({"format": "tessivo-simulation", "version": 1, "units": "1", "script": "device.lua",)"
      R"( "gateway_exception": 11, "faults": [{"kind": "EXCEPTION", "unit": 1,)"
      R"( "functionCode": 4, "exceptionCode": 2}]})");
  const std::string log = (dir / "served.ndjson").string();
  const uint16_t port = FreePort();
  CliProcess serve({"serve", "--listen", "127.0.0.1:" + std::to_string(port), "--values",
                    simulation, "--log", log, "--stats"});
  ASSERT_TRUE(serve.WaitFor("serving unit 1", true, 10000));

  modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
  modbus_set_response_timeout(ctx, 2, 0);
  ASSERT_EQ(modbus_connect(ctx), 0);
  modbus_set_slave(ctx, 1);
  uint16_t regs[2] = {};
  ASSERT_EQ(modbus_write_register(ctx, 0, 5), 1);
  ASSERT_EQ(modbus_read_registers(ctx, 0, 2, regs), 2);
  EXPECT_EQ(regs[1], 6);
  EXPECT_EQ(modbus_read_input_registers(ctx, 3, 1, regs), -1);
  modbus_set_slave(ctx, 9);
  EXPECT_EQ(modbus_read_registers(ctx, 0, 1, regs), -1);
  EXPECT_EQ(errno, EMBXGTAR);

  // A request's record is made after its answer went out: the four are in once the log has them.
  const auto lineCount = [&log] {
    std::ifstream in(log);
    return std::count(std::istreambuf_iterator<char>(in), {}, '\n');
  };
  ASSERT_TRUE(WaitUntil([&] { return lineCount() == 4; }, std::chrono::seconds(10)));
  serve.Signal(SIGUSR1);
  // Answered, exceptions included; the run goes on.
  EXPECT_TRUE(serve.WaitFor("Total: 4  OK: 4", true, 10000));

  WriteText(dir, "device.lua",
            "on_write(1, 'holding', 0, 1, function() set(1, 'holding', 1, 100) end)\n");
  serve.Signal(SIGHUP);
  EXPECT_TRUE(serve.WaitFor("script reloaded: ", true, 10000));
  modbus_set_slave(ctx, 1);
  ASSERT_EQ(modbus_write_register(ctx, 0, 5), 1);
  ASSERT_EQ(modbus_read_registers(ctx, 1, 1, regs), 1);
  EXPECT_EQ(regs[0], 100);
  // A script that does not load leaves the one before it running.
  WriteText(dir, "device.lua", "on_write(\n");
  serve.Signal(SIGHUP);
  EXPECT_TRUE(
      serve.WaitFor("device.lua:2: unexpected symbol near <eof> (the script before "
                    "keeps running)",
                    true, 10000));
  modbus_close(ctx);
  modbus_free(ctx);

  serve.Signal(SIGTERM);
  EXPECT_EQ(serve.Finish().status, 0);
  int status = 0;
  const std::string lines = RunPython(kReadLog, {log}, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(lines,
            "1 6 0 1 ok None\n"
            "1 3 0 2 ok None\n"
            "1 4 3 1 exception 2 exception 2\n"
            "9 3 0 1 exception 11 None\n"
            "1 6 0 1 ok None\n"
            "1 3 1 1 ok None\n");
}

}  // namespace
