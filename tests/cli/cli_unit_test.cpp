// SPDX-License-Identifier: GPL-3.0-or-later
// The pure parts of tessivo-cli: typed encoding against the window's decoder, the cycle
// object, the option parser.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cli/args.hpp"
#include "cli/cli_common.hpp"
#include "cli/encoding.hpp"
#include "cli/served_log.hpp"
#include "model/value_decoding.hpp"
#include "support/language_guard.hpp"
#include "wiring/cycle_json.hpp"

namespace {

using Modbus::ByteOrder;
using Modbus::DataType;

// Makes a detail with only the fields the encoder tests vary, leaving the rest at their defaults.
// Scale 1 and offset 0 mean that the number typed is the number stored.
Modbus::ModbusDetail Typed(DataType type, ByteOrder order = ByteOrder::BIG_ENDIAN,
                           double scale = 1.0, double offset = 0.0) {
  Modbus::ModbusDetail d;
  d.dataType = type;
  d.byteOrder = order;
  d.scale = scale;
  d.offset = offset;
  return d;
}

// Every value written must show, read back through decodeRegisters and formatValue, as the
// window would show the value typed.
TEST(EncodeValue, ReadsBackThroughTheDecoderInEveryOrder) {
  // The registers hold (value - offset) / scale. For "float32 offset" that is (33 + 10) / 2 =
  // 21.5, read back as 21.5 * 2 - 10 = 33. For "uint16 scaled", 12.3 / 0.1 gives 123. The tie
  // -12.35 / 0.1 = -123.5 goes to -124 and shows as -12.400. An unsigned 64-bit value from 2^63 on
  // shows as a negative number, since that is how the decoder displays it.
  struct Case {
    const char* name;
    DataType type;
    double scale;
    double offset;
    const char* value;
    const char* shown;
  } cases[] = {
      {"byte", DataType::BYTE, 1, 0, "200", "200"},
      {"int16", DataType::INT16, 1, 0, "-123", "-123"},
      {"uint16 scaled", DataType::UINT16, 0.1, 0, "12.3", "12.300"},
      {"int32", DataType::INT32, 1, 0, "-2000000000", "-2000000000"},
      {"uint32", DataType::UINT32, 1, 0, "4000000000", "4000000000"},
      {"int64", DataType::INT64, 1, 0, "-9000000000000", "-9000000000000"},
      {"uint64 above 2^63 shows negative", DataType::UINT64, 1, 0, "9223372036854775808",
       "-9223372036854775808"},
      {"float32 offset", DataType::FLOAT32, 2, -10, "33", "33.000"},
      {"float64", DataType::FLOAT64, 1, 0, "-0.125", "-0.125"},
      {"tie away from zero", DataType::INT16, 0.1, 0, "-12.35", "-12.400"},
      {"tie away from zero, positive", DataType::INT16, 1, 0, "2.5", "3"},
      {"round to nearest", DataType::INT16, 1, 0, "2.4", "2"},
  };
  for (const Case& c : cases) {
    // The cast turns 0 to 3 into the byte orders. The expected text is the same for each, because
    // encoder and decoder get the same detail. A mistake made alike on both sides would cancel out
    // here, which is why the next test pins actual register contents.
    for (int order = 0; order < 4; ++order) {
      SCOPED_TRACE(std::string(c.name) + " order " + std::to_string(order));
      const auto detail = Typed(c.type, static_cast<ByteOrder>(order), c.scale, c.offset);
      std::vector<uint16_t> registers;
      std::string error;
      ASSERT_TRUE(EncodeValue(c.value, detail, registers, error)) << error;
      // The decoder expects the width registerCountFor gives, so an encoder that wrote more or
      // fewer registers must fail here, even if the text still came out right.
      EXPECT_EQ(static_cast<int>(registers.size()), registerCountFor(detail));
      EXPECT_EQ(formatValue(decodeRegisters(registers, detail), detail), c.shown);
    }
  }
}

// Fixed register contents that do not depend on the decoder. BIG_ENDIAN_SWAP turns the two bytes
// inside a register around, so 0x41AC becomes 0xAC41, while LITTLE_ENDIAN_SWAP keeps the bytes and
// puts the low register first.
TEST(EncodeValue, KnownRegisterLayouts) {
  std::vector<uint16_t> r;
  std::string error;
  ASSERT_TRUE(EncodeValue("21.5", Typed(DataType::FLOAT32), r, error));
  EXPECT_EQ(r, (std::vector<uint16_t>{0x41AC, 0x0000}));
  ASSERT_TRUE(EncodeValue("21.5", Typed(DataType::FLOAT32, ByteOrder::BIG_ENDIAN_SWAP), r, error));
  EXPECT_EQ(r, (std::vector<uint16_t>{0xAC41, 0x0000}));
  // Hexadecimal text is refused for a value, although the same number in decimal, 305419896, is
  // accepted in the next step.
  ASSERT_TRUE(EncodeValue("0x12345678", Typed(DataType::UINT32), r, error) == false);
  ASSERT_TRUE(
      EncodeValue("305419896", Typed(DataType::UINT32, ByteOrder::LITTLE_ENDIAN_SWAP), r, error));
  EXPECT_EQ(r, (std::vector<uint16_t>{0x5678, 0x1234}));  // the worked example read backwards
  auto text = Typed(DataType::STRING);
  // The size of a text counts registers, two characters each. "ABC" therefore fits into two with a
  // zero byte as filling, and the five characters of "ABCDE" do not.
  text.arraySize = 2;
  ASSERT_TRUE(EncodeValue("ABC", text, r, error));
  EXPECT_EQ(r, (std::vector<uint16_t>{0x4142, 0x4300}));
  EXPECT_FALSE(EncodeValue("ABCDE", text, r, error));
}

TEST(EncodeValue, RefusesWhatTheTypeCannotHold) {
  English english;
  // Limits are checked after scaling and rounding: -32768.6 becomes -32769 and falls out of INT16,
  // and -0.5 becomes -1, which no unsigned type holds. A scale of 0 cannot be divided by, 1e39 is
  // beyond the FLOAT32 range, and 18446744073709551616 is 2^64, one more than UINT64 takes.
  struct Case {
    const char* value;
    DataType type;
    double scale;
  } cases[] = {
      {"nan", DataType::INT16, 1},      {"inf", DataType::UINT32, 1},
      {"-inf", DataType::INT64, 1},     {"32768", DataType::INT16, 1},
      {"-32768.6", DataType::INT16, 1}, {"-0.5", DataType::UINT16, 1},
      {"256", DataType::BYTE, 1},       {"1e39", DataType::FLOAT32, 1},
      {"1", DataType::INT16, 0},        {"7", DataType::RAW, 1},
      {"", DataType::INT16, 1},         {"2x", DataType::INT16, 1},
      {"maybe", DataType::BOOLEAN, 1},  {"18446744073709551616", DataType::UINT64, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::vector<uint16_t> r = {99};
    std::string error;
    EXPECT_FALSE(EncodeValue(c.value, Typed(c.type, ByteOrder::BIG_ENDIAN, c.scale), r, error));
    EXPECT_FALSE(error.empty());
  }
  std::vector<uint16_t> r;
  std::string error;
  EXPECT_FALSE(EncodeValue("nan", Typed(DataType::FLOAT32), r, error));  // refused, not sent
  // The counterpart of -32768.6 above: this one rounds to -32768, the lowest INT16, and is
  // accepted as 0x8000.
  EXPECT_TRUE(EncodeValue("-32768.4", Typed(DataType::INT16), r, error));
  EXPECT_EQ(r, (std::vector<uint16_t>{0x8000}));
}

TEST(CycleJson, NonFiniteValuesAreNullWithAnError) {
  Cycle cycle;
  cycle.timestampMs = 1'797'595'200'123;  // 2026-12-18T12:00:00.123Z
  cycle.seq = 42;
  cycle.structure = "Pump \"1\"";
  // Makes a value that was read successfully. Its raw registers stay empty unless a line below
  // sets them, which is why most entries under "raw" in the expected text are empty lists.
  const auto value = [](std::string name, Modbus::DecodedValue v, std::string unit = {}) {
    CycleValue c;
    c.name = std::move(name);
    c.value = std::move(v);
    c.unit = std::move(unit);
    c.ok = true;
    return c;
  };
  cycle.values.push_back(value("Temp", 21.5, "°C"));
  cycle.values.back().raw = {16812, 0};
  // The read itself succeeded, so ok stays true. JSON has no notation for NaN or infinity, so the
  // value is written as null and the reason goes under "errors", where minus infinity is plain
  // "inf" without its sign.
  cycle.values.push_back(value("NaN", std::numeric_limits<double>::quiet_NaN()));
  cycle.values.push_back(value("Inf", -std::numeric_limits<double>::infinity()));
  cycle.values.push_back(value("Count", int64_t{7}));
  cycle.values.push_back(value("Scaled", int64_t{7}));
  // The scale is applied while the JSON is written: 7 * 0.5 gives 3.5. Count keeps the default
  // scale and stays the integer 7.
  cycle.values.back().scale = 0.5;
  cycle.values.push_back(value("On", true));
  cycle.values.push_back(value("Text", std::string("a\tb")));
  // A failed read is never marked ok. It shows up under "errors" only, and has no entry in
  // "values", "units" or "raw".
  CycleValue failed;
  failed.name = "P";
  failed.error = "timeout";
  cycle.values.push_back(failed);
  EXPECT_EQ(
      CycleJson(cycle),
      "{\"ts\":\"2026-12-18T12:00:00.123Z\",\"seq\":42,\"structure\":\"Pump \\\"1\\\"\","
      "\"values\":{\"Temp\":21.5,\"NaN\":null,\"Inf\":null,\"Count\":7,\"Scaled\":3.5,"
      "\"On\":true,\"Text\":\"a\\tb\"},\"units\":{\"Temp\":\"°C\"},"
      "\"raw\":{\"Temp\":[16812,0],\"NaN\":[],\"Inf\":[],\"Count\":[],\"Scaled\":[],\"On\":[],"
      "\"Text\":[]},\"errors\":{\"NaN\":\"nan\",\"Inf\":\"inf\",\"P\":\"timeout\"}}");
}

// "-12" passes as a positional because it reads as a number, whereas "-x" is refused as an unknown
// option. After "--" even "--start" is an ordinary word. The refused forms are a missing value, a
// value given to a flag, and two unknown options.
TEST(ParseArgs, GnuForms) {
  Args args;
  std::string error;
  const std::vector<OptionSpec> specs = {{"start", true}, {"verify", false}};
  ASSERT_TRUE(ParseArgs({"--start=5", "-12", "--verify", "--", "--start"}, specs, args, error));
  EXPECT_EQ(args.Get("start"), "5");
  EXPECT_TRUE(args.Has("verify"));
  EXPECT_EQ(args.positionals, (std::vector<std::string>{"-12", "--start"}));
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--start"}, {"--verify=1"}, {"--nope"}, {"-x"}}) {
    Args a;
    EXPECT_FALSE(ParseArgs(bad, specs, a, error)) << bad.front();
  }
  // Unlike EncodeValue, this parser takes hexadecimal. Both number parsers must use up the whole
  // text, so a trailing "abc" or a leading space gives no value instead of a partial one.
  EXPECT_EQ(ParseInteger("0x1F"), 31);
  EXPECT_EQ(ParseInteger("12abc"), std::nullopt);
  EXPECT_EQ(ParseNumber("1e3"), 1000.0);
  EXPECT_EQ(ParseNumber(" 1"), std::nullopt);
}

}  // namespace

namespace {

// The connection settings the options build; the transports and time-outs a black-box run can
// only show once the engine honours them.
TEST(ConnectionFromArgs, TransportsAndCommunicationSettings) {
  // Three different numbers, so that a result shows which setting it came from: 2500 for the TCP
  // transports, 800 for the serial line.
  AppSettings app;
  app.response_timeout_ms = 2500;
  app.serial_timeout_ms = 800;
  app.retries = 2;
  // Options win over the settings: --timeout 150 replaces 2500, and --retries 0 replaces 2, so
  // zero counts as a given value and not as "not set". A TCP host without a port gets 502. The
  // serial row names no host or port and expects those the connection settings hold without one.
  struct Case {
    const char* name;
    std::vector<std::string> words;
    ConnectionSettings::Transport transport;
    std::string host;
    uint16_t port;
    int timeout;
    int retries;
  } cases[] = {
      {"tcp default port",
       {"--tcp", "10.0.0.5"},
       ConnectionSettings::Transport::Tcp,
       "10.0.0.5",
       502,
       2500,
       2},
      {"rtu over tcp",
       {"--rtu-over-tcp", "10.0.0.6:4001", "--timeout", "150", "--retries", "0"},
       ConnectionSettings::Transport::RtuOverTcp,
       "10.0.0.6",
       4001,
       150,
       0},
      {"rtu takes the serial time-out",
       {"--rtu", "/dev/ttyUSB0", "--baud", "19200"},
       ConnectionSettings::Transport::Rtu,
       "192.168.56.101",
       1502,
       800,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Args args;
    std::string error;
    ASSERT_TRUE(ParseArgs(c.words, ConnectionOptions(), args, error)) << error;
    ConnectionSettings s;
    ASSERT_TRUE(ConnectionFromArgs(args, app, true, s, error)) << error;
    EXPECT_EQ(s.transport, c.transport);
    EXPECT_EQ(s.ipAddress, c.host);
    EXPECT_EQ(s.port, c.port);
    EXPECT_EQ(s.responseTimeoutMs, c.timeout);
    EXPECT_EQ(s.retries, c.retries);
  }
  // These word lists are well formed, so ParseArgs has to accept them and the refusal must come
  // from ConnectionFromArgs: two transports at once, port 0, an empty host, an unknown parity, a
  // time-out of 0, and no transport at all.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--tcp", "a", "--rtu", "b"},
                                              {"--tcp", "h:0"},
                                              {"--tcp", ":502"},
                                              {"--rtu", "x", "--parity", "X"},
                                              {"--tcp", "h", "--timeout", "0"},
                                              {}}) {
    Args args;
    std::string error;
    ASSERT_TRUE(ParseArgs(bad, ConnectionOptions(), args, error));
    ConnectionSettings s;
    EXPECT_FALSE(ConnectionFromArgs(args, app, true, s, error));
  }
}

}  // namespace

namespace {

// The served-requests log's line for each kind of master and outcome; a code without an address
// has nulls, a fault its text, a quote in it stays JSON.
TEST(ServedLog, LinesForEachMasterAndOutcome) {
  // The base record for the other two, which copy it and change only what their line is about. Its
  // latency of 125 us is logged as 0.125 ms.
  Modbus::TraceFrame read;
  read.isSlave = true;
  read.timestampUs = 1767225600123000;  // 2026-01-01T00:00:00.123Z
  read.ipAddress = "127.0.0.1";
  read.port = 40000;
  read.unitId = 1;
  read.request = {0, 1, 0, 0, 0, 6, 1, 3, 0, 10, 0, 2};
  read.response = {0, 1, 0, 0, 0, 7, 1, 3, 4, 0, 0, 0, 0};
  read.latencyUs = 125;
  // An IPv6 master is put in brackets so that its port can be told apart from the address. The
  // logged function code is still 3, the one requested, although the exception answer carries
  // 0x83.
  Modbus::TraceFrame v6 = read;
  v6.ipAddress = "::1";
  v6.isException = true;
  v6.response = {0, 1, 0, 0, 0, 3, 1, 0x83, 2};
  v6.injectedFault = "exception \"2\"";
  // The port copied from the base record must not show up: a serial master is logged by its device
  // path alone. The time-out flag makes the outcome "no answer".
  Modbus::TraceFrame serial = read;
  serial.ipAddress = "/dev/ttyUSB0";
  serial.request = {0, 0, 0, 0, 0, 2, 1, 0x11};  // FC 17: no address
  serial.response.clear();
  serial.isTimeout = true;
  const struct {
    const Modbus::TraceFrame& frame;
    const char* line;
  } cases[] = {
      {read,
       "{\"time\":\"2026-01-01T00:00:00.123Z\",\"master\":\"127.0.0.1:40000\",\"unit\":1,\"fc\":3,"
       "\"address\":10,\"count\":2,\"outcome\":\"ok\",\"fault\":null,\"ms\":0.125}\n"},
      {v6,
       "{\"time\":\"2026-01-01T00:00:00.123Z\",\"master\":\"[::1]:40000\",\"unit\":1,\"fc\":3,"
       "\"address\":10,\"count\":2,\"outcome\":\"exception 2\",\"fault\":\"exception \\\"2\\\"\","
       "\"ms\":0.125}\n"},
      {serial,
       "{\"time\":\"2026-01-01T00:00:00.123Z\",\"master\":\"/dev/ttyUSB0\",\"unit\":1,\"fc\":17,"
       "\"address\":null,\"count\":null,\"outcome\":\"no answer\",\"fault\":null,\"ms\":0.125}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame.ipAddress);
    EXPECT_EQ(ServedLogLine(c.frame), c.line);
  }
}

}  // namespace
