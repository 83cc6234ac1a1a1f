// SPDX-License-Identifier: GPL-3.0-or-later
// The Slave tab's one-line forms of generators and fault rules.
#include "sim/rule_text.hpp"

#include <gtest/gtest.h>

#include "support/language_guard.hpp"

namespace {

// Drives the one-line text forms of generators and fault rules in both directions. A line is
// parsed and its fields checked, then its written form is parsed again and must produce the same
// text, which leaves the layout of the line open. The caller passes the unit to use when the line
// names none. Refused lines must return false and leave a message.
TEST(RuleText, GeneratorLinesReadAndWriteBack) {
  English english;
  sim::Generator g;
  std::string error;
  ASSERT_TRUE(sim::ParseGeneratorText(
      "  SINE table=input address=7 count=3 type=FLOAT32 order=LITTLE_ENDIAN_SWAP amplitude=2.5 "
      "offset=-1 period=250",
      9, g, error))
      << error;
  EXPECT_EQ(g.kind, sim::Generator::Kind::SINE);
  EXPECT_EQ(g.unitId, 9);  // the default unit
  EXPECT_EQ(g.table, sim::Table::INPUT_REGISTERS);
  EXPECT_EQ(g.address, 7);
  EXPECT_EQ(g.count, 3);
  EXPECT_EQ(g.type, Modbus::DataType::FLOAT32);
  EXPECT_EQ(g.order, Modbus::ByteOrder::LITTLE_ENDIAN_SWAP);
  EXPECT_EQ(g.amplitude, 2.5);
  EXPECT_EQ(g.offset, -1);
  EXPECT_EQ(g.periodMs, 250);
  const std::string line = sim::GeneratorText(g);
  sim::Generator back;
  ASSERT_TRUE(sim::ParseGeneratorText(line, 1, back, error)) << error;
  EXPECT_EQ(sim::GeneratorText(back), line);

  struct Case {
    const char* name;
    const char* text;
    // A fragment the message must contain, such as the offending key or word, or for an unknown
    // kind a piece of the list of kinds.
    const char* error;
  } bad[] = {
      {"unknown kind", "SAW", "RAMP, SINE"},
      {"no key", "RAMP 5", "key=value"},
      {"unknown key", "RAMP speed=3", "speed"},
      {"unknown table", "RAMP table=memory", "memory"},
      {"unknown type", "RAMP type=FLOAT16", "FLOAT16"},
      {"address too large", "RAMP address=65536", "address"},
      {"not a number", "RAMP from=low", "from"},
      {"zero period", "TOGGLE period=0", "period"},
      {"unit 0", "TOGGLE unit=0", "unit"},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    // g still holds the SINE parsed above; what a refused line does to it is not checked.
    EXPECT_FALSE(sim::ParseGeneratorText(c.text, 1, g, error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST(RuleText, FaultLinesReadAndWriteBack) {
  English english;
  struct Case {
    const char* name;
    const char* text;
    FaultRule::Kind kind;
    // -1 is what unit=* gives; a row without unit= expects 4, the default passed to the parser
    // below.
    int unit;
    int fc;
    FaultRule::Trigger trigger;
  } good[] = {
      {"delay range for every unit", "DELAY unit=* min=50 max=80", FaultRule::Kind::DELAY, -1, -1,
       FaultRule::Trigger::ALWAYS},
      {"exception on FC16 every third", "EXCEPTION fc=16 code=3 trigger=every n=3",
       FaultRule::Kind::EXCEPTION, 4, 16, FaultRule::Trigger::EVERY_NTH},
      {"no answer at a percentage", "NO_ANSWER unit=2 trigger=percent percent=12.5 seed=9",
       FaultRule::Kind::NO_ANSWER, 2, -1, FaultRule::Trigger::PERCENT},
      {"busy", "BUSY", FaultRule::Kind::BUSY, 4, -1, FaultRule::Trigger::ALWAYS},
  };
  for (const Case& c : good) {
    SCOPED_TRACE(c.name);
    FaultRule f;
    std::string error;
    ASSERT_TRUE(sim::ParseFaultText(c.text, 4, f, error)) << error;
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_EQ(f.unitId, c.unit);
    EXPECT_EQ(f.functionCode, c.fc);
    EXPECT_EQ(f.trigger, c.trigger);
    FaultRule back;
    // The second parse gets 1 as its default unit instead of 4, and the texts must still agree.
    ASSERT_TRUE(sim::ParseFaultText(sim::FaultText(f), 1, back, error)) << error;
    EXPECT_EQ(sim::FaultText(back), sim::FaultText(f));
  }
  FaultRule f;
  std::string error;
  // Several values lie just outside their range: a delay of -1, a percentage of 101, and 0 for a
  // code, fc or n. The message only has to be non-empty; its words are left open.
  for (const char* text : {"SLOW", "DELAY min=-1", "EXCEPTION code=0", "NO_ANSWER percent=101",
                           "BUSY trigger=sometimes", "BUSY fc=0", "BUSY n=0"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(sim::ParseFaultText(text, 1, f, error));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
