// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/unit_list.hpp"

#include <gtest/gtest.h>

#include "support/language_guard.hpp"

namespace {

// Checks the text form of a unit list in both directions. Parsing runs from a table in which a
// case either yields exactly the listed units or is refused with an error naming 1..255;
// formatting is compared with fixed strings.
TEST(UnitList, ParsesNumbersAndRangesInListedOrder) {
  English english;
  struct Case {
    const char* name;
    const char* text;
    bool ok;
    std::vector<uint8_t> units;
  } cases[] = {
      {"one", "7", true, {7}},
      {"list with range", "1,2,10-12", true, {1, 2, 10, 11, 12}},
      {"blanks", " 3 , 5 - 6 ", true, {3, 5, 6}},
      {"order kept, duplicates once", "9,1-3,2,9", true, {9, 1, 2, 3}},
      {"bounds", "1,255", true, {1, 255}},
      {"single range", "254-255", true, {254, 255}},
      {"zero is the broadcast", "0,1", false, {}},
      {"above 255", "256", false, {}},
      {"falling range", "5-3", false, {}},
      {"empty", "", false, {}},
      {"empty item", "1,,2", false, {}},
      {"trailing comma", "1,", false, {}},
      {"open range", "4-", false, {}},
      {"letters", "1,a", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 42 must vanish on success, so parsing replaces old content instead of appending to it.
    std::vector<uint8_t> units{42};
    std::string error;
    EXPECT_EQ(ParseUnitList(c.text, units, error), c.ok);
    if (c.ok) {
      EXPECT_EQ(units, c.units);
    } else {
      EXPECT_EQ(units, std::vector<uint8_t>{42});  // left as it was
      EXPECT_NE(error.find("1..255"), std::string::npos) << error;
    }
  }
}

// Two neighbouring units stay separate while three collapse: 1, 2, 10, 11, 12 gives "1,2,10-12".
TEST(UnitList, FormatsRunsAsRanges) {
  EXPECT_EQ(FormatUnitList({1, 2, 10, 11, 12}), "1,2,10-12");
  // The input is not sorted first, so 9 stays ahead of the run.
  EXPECT_EQ(FormatUnitList({9, 1, 2, 3}), "9,1-3");
  EXPECT_EQ(FormatUnitList({5}), "5");
}

}  // namespace
