// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/register_map.hpp"

#include <gtest/gtest.h>

#include <map>

#include "engine/register_bank.hpp"
#include "sim/simulation_file.hpp"
#include "support/language_guard.hpp"

namespace {

struct Banks {
  std::map<uint8_t, RegisterBank> banks;
  sim::BankOfUnit Of() {
    return [this](uint8_t unit) -> RegisterBank& { return banks[unit]; };
  }
};

// A map read in sets the values and the rows; written out again it is the same text, rows in
// order of unit, table and address, names quoted where they need it. The rows also come back
// through the simulation file.
TEST(RegisterMap, RoundTrip) {
  const std::string map =
      "unit;table;address;type;order;name;value\n"
      "1;coils;5;BOOLEAN;BIG_ENDIAN;Pump on;1\n"
      "1;discrete;0;BOOLEAN;BIG_ENDIAN;;1\n"
      "1;input;0;INT16;BIG_ENDIAN;\"Temp; inside\";-12\n"
      "1;holding;100;FLOAT32;BIG_ENDIAN;Setpoint;21.5\n"
      "1;holding;102;UINT32;LITTLE_ENDIAN_SWAP;\"He said \"\"hi\"\"\";70000\n"
      "1;holding;110;FLOAT64;LITTLE_ENDIAN;;-0.125\n"
      "2;holding;0;INT64;BIG_ENDIAN;Energy;-9000000000000000000\n";
  std::vector<sim::MapRow> rows;
  std::string error;
  ASSERT_TRUE(sim::ParseRegisterMap(map, rows, error)) << error;
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[2].setup.name, "Temp; inside");
  Banks b;
  ASSERT_TRUE(sim::ApplyRegisterMap(rows, b.Of(), error)) << error;
  EXPECT_EQ(b.banks[1].GetHoldingRegisters(100, 2), (std::vector<uint16_t>{0x41AC, 0x0000}));
  // 70000 = 0x00011170 with its words swapped (CDAB).
  EXPECT_EQ(b.banks[1].GetHoldingRegisters(102, 2), (std::vector<uint16_t>{0x1170, 0x0001}));
  EXPECT_EQ(b.banks[1].GetInputRegisters(0, 1), std::vector<uint16_t>{0xFFF4});

  std::vector<sim::RowSetup> setups;
  sim::MergeRowSetups(setups, rows);
  EXPECT_EQ(setups.size(), 6u);  // the plain discrete input without a name needs none
  EXPECT_EQ(sim::WriteRegisterMap(sim::CaptureRegisterMap(setups, {1}, b.Of())), map);

  sim::Simulation s;
  s.rows = setups;
  sim::Simulation back;
  ASSERT_TRUE(sim::ReadSimulation(sim::WriteSimulation(s), back, error)) << error;
  EXPECT_EQ(back.rows, setups);
}

TEST(RegisterMap, RefusesWhatItCannotTake) {
  English english;
  Banks b;
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"1;holding;0;UINT16;BIG_ENDIAN;x\n",
       "line 1: 7 fields expected: "
       "unit;table;address;type;order;name;value"},
      {"unit;table;address;type;order;name;value\n0;holding;0;;;;1\n", "line 2: unit: 1..255"},
      {"1;holdings;0;;;;1\n", "line 1: table: coils, discrete, input or holding"},
      {"1;holding;65536;;;;1\n", "line 1: address: 0..65535"},
      {"1;holding;65535;FLOAT32;;;1\n", "line 1: runs past address 65535"},
      {"1;holding;0;STRING;;;abc\n",
       "line 1: type: a number type (BOOLEAN for coils and discrete inputs): STRING"},
      {"1;coils;0;UINT16;;;1\n",
       "line 1: type: a number type (BOOLEAN for coils and discrete inputs): UINT16"},
      {"1;holding;0;UINT16;ABCD;;1\n",
       "line 1: order: BIG_ENDIAN, LITTLE_ENDIAN, BIG_ENDIAN_SWAP or LITTLE_ENDIAN_SWAP"},
      {"1;holding;0;;;\"open;1\n", "line 1: a quote is not closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<sim::MapRow> rows;
    std::string error;
    EXPECT_FALSE(sim::ParseRegisterMap(c.text, rows, error));
    EXPECT_EQ(error, c.error);
  }
  // A value that does not fit its type stops the import before anything is written.
  std::vector<sim::MapRow> rows;
  std::string error;
  ASSERT_TRUE(
      sim::ParseRegisterMap("1;holding;0;;;a;5\n1;holding;1;INT16;;b;40000\n", rows, error));
  EXPECT_FALSE(sim::ApplyRegisterMap(rows, b.Of(), error));
  EXPECT_NE(error.find("row 2 (b)"), std::string::npos) << error;
  EXPECT_EQ(b.banks[1].GetHoldingRegisters(0, 1), std::vector<uint16_t>{0});
}

}  // namespace
