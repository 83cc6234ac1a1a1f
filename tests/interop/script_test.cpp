// SPDX-License-Identifier: GPL-3.0-or-later
// The slave with a script, as libmodbus and pymodbus masters see it, and the gateway exceptions
// for units not served.
#include <gtest/gtest.h>
#include <modbus.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "engine/modbus_connection.hpp"
#include "sim/simulation_runner.hpp"
#include "sim/slave_script.hpp"
#include "support/child_process.hpp"
#include "support/endpoints.hpp"
#include "support/language_guard.hpp"
#include "support/log_capture.hpp"
#include "support/peers.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace {

// Owns one libmodbus TCP context for a scope. The constructor only allocates it and sets a
// response timeout of one second; the caller connects and checks the result itself.
struct Libmodbus {
  explicit Libmodbus(uint16_t port) : ctx(modbus_new_tcp("127.0.0.1", port)) {
    modbus_set_response_timeout(ctx, 1, 0);
  }
  ~Libmodbus() {
    modbus_close(ctx);
    modbus_free(ctx);
  }
  modbus_t* ctx;
};

// A slave serving unit 1 with a script running on it, its timers on a runner's thread.
struct ScriptedSlave {
  LogCapture log;  // before the slave: its threads write into it until it is gone
  ModbusConnection slave;
  // The runner and the script look banks up through the same slave, so a timer's change shows in
  // the next read. The return type is spelled out because a lambda would otherwise deduce a plain
  // RegisterBank and hand back a copy.
  sim::SimulationRunner runner{[this](uint8_t u) -> RegisterBank& { return slave.bank(u); }};
  // The script's messages go into the same log as the slave's, which is where the runaway case
  // looks for its error.
  sim::SlaveScript script{[this](uint8_t u) -> RegisterBank& { return slave.bank(u); },
                          [this](const std::string& line) { log.Add(line); },
                          sim::SimulationRunner::SteadyMillis};
  uint16_t port = FreePort();

  // The error text, empty when the script runs.
  std::string Start(const std::string& text) {
    std::string error;
    // Loading comes first, so a script that does not load returns its error before a thread is
    // started or the port opened. The name given here is the one that errors carry, as in
    // "dev.lua:3".
    if (!script.LoadText(text, "dev.lua", error)) return error;
    // A handler can add a timer while the runner sleeps; the wake lets it take the new timer into
    // account. This and the timer hook are set before the runner starts.
    script.timersChanged = [this] { runner.Wake(); };
    runner.SetTimerHook([this] { return script.RunTimers(); });
    runner.Start();
    // Hooks and log are in place before Connect, so even the first request meets the script and is
    // logged.
    slave.SetSlaveHooks(script.Hooks());
    log.Attach(slave);
    return slave.Connect(TcpSlave(port)) ? "" : "connect failed";
  }
  // Members go in reverse order, the script before the runner and the slave. Both can still call
  // into it, so they are stopped here while it exists.
  ~ScriptedSlave() {
    runner.Stop();
    slave.Disconnect();
  }
};

// Each case is a script and a check made through libmodbus. A failed ASSERT inside a check leaves
// only that check, and the remaining cases still run.
TEST(Script, LibmodbusMasterSeesTheDeviceReact) {
  English english;
  struct Case {
    const char* name;
    const char* script;
    void (*check)(modbus_t* m, ScriptedSlave& s);
  } cases[] = {
      {"a write sets another register",
       "on_write(1, 'holding', 0, 1, function(u) set(u, 'holding', 1, get(u, 'holding', 0) * 2) "
       "end)",
       [](modbus_t* m, ScriptedSlave&) {
         // 21 into register 0 makes the handler put 42 into register 1. The read follows at once,
         // so the handler must have finished before the write was answered.
         ASSERT_EQ(modbus_write_register(m, 0, 21), 1);
         uint16_t r = 0;
         ASSERT_EQ(modbus_read_registers(m, 1, 1, &r), 1);
         EXPECT_EQ(r, 42);
       }},
      {"a state machine stepped by after",
       "local state = 0\n"
       "on_write(1, 'coils', 0, 1, function()\n"
       "  if get(1, 'coils', 0) == 1 and state == 0 then\n"
       "    state = 1 set(1, 'input', 0, 1)\n"
       "    after(50, function() state = 2 set(1, 'input', 0, 2) set(1, 'discrete', 0, 1) end)\n"
       "  end\n"
       "end)",
       [](modbus_t* m, ScriptedSlave&) {
         ASSERT_EQ(modbus_write_bit(m, 0, 1), 1);
         uint16_t r = 0;
         ASSERT_EQ(modbus_read_input_registers(m, 0, 1, &r), 1);
         EXPECT_EQ(r, 1);  // starting: the answer to the write came after the step
         // The timer sets the input register before the discrete input, so once the bit reads 1
         // the register must already hold 2.
         EXPECT_TRUE(WaitUntil(
             [&] {
               uint8_t bit = 0;
               return modbus_read_input_bits(m, 0, 1, &bit) == 1 && bit == 1;
             },
             std::chrono::seconds(5)));
         ASSERT_EQ(modbus_read_input_registers(m, 0, 1, &r), 1);
         EXPECT_EQ(r, 2);
       }},
      {"typed helpers in every order, read back by libmodbus's decoders",
       "for i, order in ipairs({'ABCD', 'DCBA', 'BADC', 'CDAB'}) do\n"
       "  set_float32(1, 10 + 2 * i, 21.5 + i, order)\n"
       "end\n"
       "set_int32(1, 30, -5, 'CDAB', 'input')\n"
       "set_uint16(1, 32, 65535, 'BADC')\n"
       "set_float64(1, 40, -0.1, 'ABCD')\n"
       "on_write(1, 'holding', 50, 2, function()\n"
       "  set_int32(1, 52, get_int32(1, 50, 'DCBA') + 1, 'DCBA')\n"
       "  set(1, 'holding', 54, math.floor(get_float64(1, 40, 'ABCD') * -10 + 0.5))\n"
       "end)",
       [](modbus_t* m, ScriptedSlave&) {
         uint16_t r[8] = {};
         // The loop runs i from 1 to 4, so the floats start at 12, 14, 16 and 18 and hold 22.5 to
         // 25.5, one in each order.
         ASSERT_EQ(modbus_read_registers(m, 12, 8, r), 8);
         EXPECT_FLOAT_EQ(modbus_get_float_abcd(r), 22.5f);
         EXPECT_FLOAT_EQ(modbus_get_float_dcba(r + 2), 23.5f);
         EXPECT_FLOAT_EQ(modbus_get_float_badc(r + 4), 24.5f);
         EXPECT_FLOAT_EQ(modbus_get_float_cdab(r + 6), 25.5f);
         ASSERT_EQ(modbus_read_input_registers(m, 30, 2, r), 2);
         // -5 is 0xFFFFFFFB, and CDAB puts the low word first.
         EXPECT_EQ(r[0], 0xFFFB);
         EXPECT_EQ(r[1], 0xFFFF);
         ASSERT_EQ(modbus_read_registers(m, 32, 1, r), 1);
         EXPECT_EQ(r[0], 0xFFFF);
         // 1000 as DCBA: bytes E8 03 00 00.
         const uint16_t thousand[2] = {0xE803, 0x0000};
         // Both words go in one request, so the handler finds the whole value. It reads 1000, adds
         // 1 and stores 1001, 0x03E9, whose DCBA bytes are E9 03 00 00.
         ASSERT_EQ(modbus_write_registers(m, 50, 2, thousand), 2);
         ASSERT_EQ(modbus_read_registers(m, 52, 3, r), 3);
         EXPECT_EQ(r[0], 0xE903);
         EXPECT_EQ(r[1], 0x0000);
         // -0.1 times -10 is 1, and the floor of 1.5 is 1: the double survived its way through
         // four registers.
         EXPECT_EQ(r[2], 1);
       }},
      {"a runaway loop is stopped and reads keep being answered",
       "set(1, 'holding', 60, 6)\n"
       "on_read(1, 'holding', 60, 1, function()\n"
       "  while true do end\n"
       "end)",
       [](modbus_t* m, ScriptedSlave& s) {
         uint16_t r = 0;
         // Repeated to show that a stopped handler neither blocks later requests nor spoils the
         // stored 6. The read of register 0 also overwrites r, so a stale 6 cannot pass in the
         // next round.
         for (int i = 0; i < 3; ++i) {
           ASSERT_EQ(modbus_read_registers(m, 60, 1, &r), 1);
           EXPECT_EQ(r, 6);
           ASSERT_EQ(modbus_read_registers(m, 0, 1, &r), 1);
         }
         EXPECT_TRUE(s.log.Contains("Script error: dev.lua:3: stopped after 10 ms"));
         EXPECT_EQ(s.script.LastError(), "dev.lua:3: stopped after 10 ms");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new slave and script for each case, so no register or Lua variable carries over. The
    // client is declared later and therefore closes first.
    ScriptedSlave s;
    ASSERT_EQ(s.Start(c.script), "");
    Libmodbus m(s.port);
    ASSERT_EQ(modbus_connect(m.ctx), 0);
    c.check(m.ctx, s);
  }
}

// A missing interpreter, a failed import and a hang past 20 seconds all give a nonzero status, and
// the tests are then skipped.
bool HavePymodbus() {
  int status = 0;
  RunProgram({"timeout", "20", "/usr/bin/python3", "-c", "import pymodbus"}, status);
  return status == 0;
}

// Writes the code to client.py, replacing an earlier one, so one directory serves several runs.
// The args arrive as sys.argv[1] onwards. A failing status is appended to the output, so a
// comparison with the expected text fails and shows both.
std::string RunPython(const TempDir& dir, const char* code, const std::vector<std::string>& args) {
  const std::string path = (dir / "client.py").string();
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return "cannot write the client";
  std::fputs(code, f);
  std::fclose(f);
  std::vector<std::string> command{"timeout", "20", "/usr/bin/python3", path};
  command.insert(command.end(), args.begin(), args.end());
  int status = 0;
  std::string out = RunProgram(command, status);
  return status == 0 ? out : out + "(status " + std::to_string(status) + ")";
}

// pymodbus writes a command and reads what the script made of it.
TEST(Script, PymodbusMasterSeesTheDeviceReact) {
  if (!HavePymodbus()) GTEST_SKIP() << "python3-pymodbus is not installed";
  ScriptedSlave s;
  // The handler gets the start address and count of the whole write, here 0 and 2, and stores them
  // in 10 and 11. Then 10 / 4 = 2.5 goes to 12 and 13, high word first, as the client unpacks it.
  ASSERT_EQ(s.Start("on_write(1, 'holding', 0, 2, function(u, t, a, n)\n"
                    "  set(1, 'holding', 10, a) set(1, 'holding', 11, n)\n"
                    "  set_float32(1, 12, get(1, 'holding', 0) / 4, 'ABCD')\n"
                    "end)"),
            "");
  TempDir dir;
  const std::string out = RunPython(dir, R"(import struct, sys
from pymodbus.client import ModbusTcpClient
c = ModbusTcpClient("127.0.0.1", port=int(sys.argv[1]), timeout=2, retries=0)
c.connect()
c.write_registers(0, [10, 20], slave=1)
r = c.read_holding_registers(10, 4, slave=1).registers
print(r[0], r[1], struct.unpack(">f", struct.pack(">HH", r[2], r[3]))[0])
c.close()
)",
                                    {std::to_string(s.port)});
  EXPECT_EQ(out, "0 2 2.5\n");
}

// A unit not served is answered with the gateway exception chosen, over TCP and RTU over TCP,
// as pymodbus sees it; without the option it gets no answer.
TEST(Script, PymodbusSeesGatewayExceptions) {
  if (!HavePymodbus()) GTEST_SKIP() << "python3-pymodbus is not installed";
  TempDir dir;
  // Unit 1 is the control, unit 9 the one not served. A raised exception and a returned object
  // without a function code both count as no answer; that test comes before isError so that a
  // timeout is not printed as a Modbus exception.
  constexpr const char* kClient = R"(import sys
from pymodbus.client import ModbusTcpClient
from pymodbus.transaction import ModbusRtuFramer, ModbusSocketFramer
framer = ModbusRtuFramer if sys.argv[2] == "rtu" else ModbusSocketFramer
c = ModbusTcpClient("127.0.0.1", port=int(sys.argv[1]), timeout=1, retries=0, framer=framer)
c.connect()
for unit in (1, 9):
    try:
        r = c.read_holding_registers(0, 1, slave=unit)
    except Exception:
        r = None
    if r is None or not hasattr(r, "function_code"):
        print(unit, "no answer")
    elif r.isError():
        print(unit, "exception", r.exception_code)
    else:
        print(unit, "ok", r.registers[0])
c.close()
)";
  // A gateway value of 0 leaves the option off.
  const struct {
    ConnectionSettings::Transport transport;
    uint8_t gateway;
    const char* expected;
  } cases[] = {
      {ConnectionSettings::Transport::Tcp, 11, "1 ok 5\n9 exception 11\n"},
      {ConnectionSettings::Transport::Tcp, 10, "1 ok 5\n9 exception 10\n"},
      {ConnectionSettings::Transport::RtuOverTcp, 11, "1 ok 5\n9 exception 11\n"},
      {ConnectionSettings::Transport::Tcp, 0, "1 ok 5\n9 no answer\n"},
  };
  for (const auto& c : cases) {
    const bool rtu = c.transport == ConnectionSettings::Transport::RtuOverTcp;
    SCOPED_TRACE(std::string(rtu ? "RTU over TCP" : "TCP") + " " + std::to_string(c.gateway));
    const uint16_t port = FreePort();
    ModbusConnection slave;
    ConnectionSettings settings = TcpSlave(port);
    settings.transport = c.transport;
    settings.gatewayException = c.gateway;
    ASSERT_TRUE(slave.Connect(settings));
    // The value is set after Connect but before the client starts, so unit 1 reads 5 in every
    // case.
    slave.bank().SetHoldingRegisters(0, {5});
    EXPECT_EQ(RunPython(dir, kClient, {std::to_string(port), rtu ? "rtu" : "tcp"}), c.expected);
  }
}

}  // namespace
