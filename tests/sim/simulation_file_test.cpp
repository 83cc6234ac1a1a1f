// SPDX-License-Identifier: GPL-3.0-or-later
// The simulation file: a whole set-up written, read back and applied to another slave.
#include "sim/simulation_file.hpp"

#include <gtest/gtest.h>

#include "engine/modbus_connection.hpp"
#include "support/language_guard.hpp"
#include "support/temp_dir.hpp"

namespace {

using sim::Generator;

// Takes a simulation through its JSON text and back: values and device identities are captured
// from one ModbusConnection, written, read into a fresh Simulation and applied to a second
// connection, whose banks must then hold what the first one held. The helpers compare generators
// and fault rules field by field with exact equality, doubles included, since the text has to
// carry numbers without rounding. Further tests cover settings that are written only when set, and
// malformed texts, which must be refused without changing the caller's unit list.
bool SameGenerator(const Generator& a, const Generator& b) {
  return a.kind == b.kind && a.unitId == b.unitId && a.table == b.table && a.address == b.address &&
         a.count == b.count && a.type == b.type && a.order == b.order && a.from == b.from &&
         a.to == b.to && a.step == b.step && a.amplitude == b.amplitude && a.offset == b.offset &&
         a.minimum == b.minimum && a.maximum == b.maximum && a.seed == b.seed &&
         a.periodMs == b.periodMs;
}

// Fields the trigger does not use are compared too: everyN counts even for a PERCENT rule, so it
// must come back from the file with the value it had.
bool SameFault(const FaultRule& a, const FaultRule& b) {
  return a.kind == b.kind && a.unitId == b.unitId && a.functionCode == b.functionCode &&
         a.trigger == b.trigger && a.everyN == b.everyN && a.percent == b.percent &&
         a.seed == b.seed && a.delayMinMs == b.delayMinMs && a.delayMaxMs == b.delayMaxMs &&
         a.exceptionCode == b.exceptionCode;
}

TEST(SimulationFile, RoundTripOfBanksGeneratorsAndFaults) {
  TempDir dir;
  ModbusConnection source;
  // Two coils from 65534 fill the last two addresses of the table, so the run ends exactly at
  // 65535.
  source.bank(1).SetCoils(65534, {true, true});
  // The 0 between two set registers must come back in its place, although a register nobody wrote
  // reads 0 as well.
  source.bank(1).SetHoldingRegisters(0, {1, 0, 65535});
  source.bank(2).SetDiscreteInputs(7, {true, false, true});
  source.bank(2).SetInputRegisters(100, {0x4148, 0x0000, 0x1234});

  sim::Simulation s;
  // The units are out of numerical order and must come back in this order. Nothing is written to
  // the banks of 10 and 11, yet both stay in the list.
  s.units = {2, 1, 10, 11};
  s.values = sim::CaptureValues(source, s.units);
  Generator sine;
  sine.kind = Generator::Kind::SINE;
  sine.unitId = 10;
  sine.table = sim::Table::INPUT_REGISTERS;
  sine.type = Modbus::DataType::FLOAT32;
  sine.order = Modbus::ByteOrder::LITTLE_ENDIAN_SWAP;
  sine.amplitude = 0.1;  // not exact in binary: the text must keep every bit
  sine.offset = -3.25e-7;
  sine.periodMs = 1234.5;
  Generator random;
  random.kind = Generator::Kind::RANDOM;
  random.table = sim::Table::COILS;
  // The largest unsigned 32-bit number, which a signed 32-bit reading would not keep.
  random.seed = 4294967295u;
  random.count = 16;
  s.generators = {sine, random};
  // The kind and trigger are left at their defaults, so the file has to bring those back as well.
  FaultRule delay;
  delay.delayMinMs = 5;
  delay.delayMaxMs = 50;
  delay.unitId = 2;
  FaultRule percent;
  percent.kind = FaultRule::Kind::EXCEPTION;
  percent.trigger = FaultRule::Trigger::PERCENT;
  percent.percent = 12.5;
  percent.functionCode = 16;
  percent.exceptionCode = 11;
  s.faults = {delay, percent};

  const auto path = dir / "set-up.tsim";
  std::string error;
  ASSERT_TRUE(sim::SaveSimulationFile(path, s, error)) << error;
  sim::Simulation back;
  ASSERT_TRUE(sim::LoadSimulationFile(path, back, error)) << error;
  EXPECT_EQ(back.units, s.units);
  ASSERT_EQ(back.generators.size(), 2u);
  EXPECT_TRUE(SameGenerator(back.generators[0], sine));
  EXPECT_TRUE(SameGenerator(back.generators[1], random));
  ASSERT_EQ(back.faults.size(), 2u);
  EXPECT_TRUE(SameFault(back.faults[0], delay));
  EXPECT_TRUE(SameFault(back.faults[1], percent));

  // Applied to a slave whose banks held other values: exactly the saved ones remain.
  ModbusConnection target;
  // Values at addresses the saved set does not use, one in each unit, so that applying has
  // something to clear.
  target.bank(1).SetHoldingRegisters(500, {9});
  target.bank(2).SetCoils(0, {true});
  sim::ApplyValues(back, target);
  EXPECT_EQ(target.bank(1).GetCoils(65534, 2), (std::vector<bool>{true, true}));
  EXPECT_EQ(target.bank(1).GetHoldingRegisters(0, 3), (std::vector<uint16_t>{1, 0, 65535}));
  EXPECT_EQ(target.bank(1).GetHoldingRegisters(500, 1), std::vector<uint16_t>{0});
  EXPECT_EQ(target.bank(2).GetCoils(0, 1), std::vector<bool>{false});
  EXPECT_EQ(target.bank(2).GetDiscreteInputs(7, 3), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(target.bank(2).GetInputRegisters(100, 3),
            (std::vector<uint16_t>{0x4148, 0x0000, 0x1234}));
  // Capturing again must give as many entries as the source did; leftovers captured as entries of
  // their own would raise the count.
  EXPECT_EQ(sim::CaptureValues(target, s.units).size(), s.values.size());
}

TEST(SimulationFile, AllowListAndReadOnlyAreKeptAndWrittenOnlyWhenSet) {
  sim::Simulation s;
  // A default Simulation writes neither key, so their absence stands for the defaults.
  EXPECT_EQ(sim::WriteSimulation(s).find("allow"), std::string::npos);
  EXPECT_EQ(sim::WriteSimulation(s).find("read_only"), std::string::npos);
  std::string error;
  ASSERT_TRUE(ParseAllowList("192.168.10.0/24, ::1", s.allowList, error));
  s.readOnly = true;
  sim::Simulation back;
  ASSERT_TRUE(sim::ReadSimulation(sim::WriteSimulation(s), back, error)) << error;
  EXPECT_EQ(AllowListText(back.allowList), "192.168.10.0/24, ::1");
  EXPECT_TRUE(back.readOnly);
}

// A device's identity, server id, status and files go through the file and onto another slave;
// a file without devices leaves the built-in identity.
TEST(SimulationFile, DevicesRoundTripAndApply) {
  ModbusConnection source;
  source.bank(3).WithDevice([](SlaveDevice& d) {
    // The quotes and the non-ASCII letter put JSON escaping and encoding to the test. The ids jump
    // from 0x02 to 0x80, so each object must keep its id and not just its position.
    d.objects = {{0x00, "ACME \"Pumps\""}, {0x01, "P-7"}, {0x02, "3.0"}, {0x80, "Ölpumpe"}};
    d.serverId = {0x10, 0x20};
    d.runIndicator = false;
    d.additionalData = {'h', 'i'};
    d.exceptionStatus = 0x81;
    d.serialCodesOverTcp = false;
    d.files[7] = {1, 2, 3};
    ++d.counters.busMessages;  // not part of the set-up
  });
  sim::Simulation s;
  s.units = {1, 3};
  s.devices = sim::CaptureDevices(source, s.units);
  ASSERT_EQ(s.devices.size(), 1u);  // unit 1 is as built in
  sim::Simulation back;
  std::string error;
  ASSERT_TRUE(sim::ReadSimulation(sim::WriteSimulation(s), back, error)) << error;
  ModbusConnection target;
  sim::ApplyValues(back, target);
  const SlaveDevice d = target.bank(3).Device();
  // Lists and maps are compared with what was captured, while the flags and the status are checked
  // against the literals set above.
  const SlaveDevice& want = s.devices[0].device;
  EXPECT_EQ(d.objects, want.objects);
  EXPECT_EQ(d.serverId, want.serverId);
  EXPECT_FALSE(d.runIndicator);
  EXPECT_EQ(d.additionalData, want.additionalData);
  EXPECT_EQ(d.exceptionStatus, 0x81);
  EXPECT_FALSE(d.serialCodesOverTcp);
  EXPECT_EQ(d.files, want.files);
  // The source had counted a message before the capture; 0 here shows that counters do not travel
  // with the set-up.
  EXPECT_EQ(d.counters.busMessages, 0);

  sim::Simulation none;
  ASSERT_TRUE(sim::ReadSimulation(R"({"format":"tessivo-simulation"})", none, error));
  EXPECT_TRUE(none.devices.empty());
  EXPECT_EQ(sim::WriteSimulation(none).find("devices"), std::string::npos);
}

// Rows with bad numbers often probe the first value past a limit: two registers from 65535 would
// need address 65536, and a server id byte of 256 does not fit in 8 bits.
TEST(SimulationFile, RefusesWhatIsNotASimulation) {
  English english;
  struct Case {
    const char* name;
    const char* text;
    // Messages number list entries from 1: in the percent row the first fault, {}, is accepted and
    // "faults 2:" points at the second.
    const char* error;  // part of the text
  } cases[] = {
      {"not JSON", "{", ""},
      {"no format", "{\"banks\": []}", "not a Tessivo simulation file"},
      {"bad unit list", R"({"format":"tessivo-simulation","units":"0-3"})", "1..255"},
      {"bank without unit", R"({"format":"tessivo-simulation","banks":[{}]})", "banks 1:"},
      {"coil value 2",
       R"({"format":"tessivo-simulation","banks":[{"unit":1,"coils":{"3":[1,2]}}]})", "0..1"},
      {"run past the end",
       R"({"format":"tessivo-simulation","banks":[{"unit":1,"holdingRegisters":{"65535":[1,2]}}]})",
       "65535"},
      {"unknown generator", R"({"format":"tessivo-simulation","generators":[{"kind":"SAW"}]})",
       "generators 1:"},
      {"unknown type", R"({"format":"tessivo-simulation","generators":[{"type":"FLOAT16"}]})",
       "\"type\""},
      {"zero period", R"({"format":"tessivo-simulation","generators":[{"periodMs":0}]})",
       "periodMs"},
      {"percent above 100", R"({"format":"tessivo-simulation","faults":[{},{"percent":101}]})",
       "faults 2:"},
      {"allow-list not a text", R"({"format":"tessivo-simulation","allow":["::1"]})",
       "\"allow\" must be a text"},
      {"allow-list with a name", R"({"format":"tessivo-simulation","allow":"::1, plc1"})",
       "allow: \"plc1\": not an address or network"},
      {"read-only not a bool", R"({"format":"tessivo-simulation","read_only":1})",
       "\"read_only\" must be true or false"},
      {"device without unit", R"({"format":"tessivo-simulation","devices":[{}]})", "devices 1:"},
      {"object id 256",
       R"({"format":"tessivo-simulation","devices":[{"unit":1,"objects":{"256":"x"}}]})",
       "objects"},
      {"file 0", R"({"format":"tessivo-simulation","devices":[{"unit":1,"files":{"0":[1]}}]})",
       "files"},
      {"record above 65535",
       R"({"format":"tessivo-simulation","devices":[{"unit":1,"files":{"1":[65536]}}]})",
       "0..65535"},
      {"server id byte 256",
       R"({"format":"tessivo-simulation","devices":[{"unit":1,"serverId":[256]}]})", "serverId"},
      {"run indicator as a number",
       R"({"format":"tessivo-simulation","devices":[{"unit":1,"runIndicator":1}]})",
       "runIndicator"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Simulation out;
    // A marker unit; finding it unchanged below shows that a refused read left the list alone.
    out.units = {42};
    std::string error;
    EXPECT_FALSE(sim::ReadSimulation(c.text, out, error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(out.units, std::vector<uint8_t>{42});
  }
}

}  // namespace
