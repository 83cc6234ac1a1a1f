// SPDX-License-Identifier: GPL-3.0-or-later
// The hand-typed forms of a simulated device: hex bytes, record values and a file's records
// imported from CSV or hex.
#include "sim/device_text.hpp"

#include <gtest/gtest.h>

#include "support/language_guard.hpp"

namespace {

using Records = std::vector<uint16_t>;

// Checks the text parsers of simulated devices with tables of inputs: each row gives a text,
// whether it should be taken and what it should yield. Results start from a marker value, so a
// refused hex or record text that still wrote to its output shows up. Record parsing is also held
// to its limit of 10000 records from both sides. Messages are searched for a fragment, not
// compared whole.
TEST(DeviceText, HexBytesAndRecordValues) {
  struct Bytes {
    const char* text;
    bool ok;
    std::vector<uint8_t> bytes;
  } bytes[] = {
      {"", true, {}},
      {"01 02 ff", true, {0x01, 0x02, 0xFF}},
      {"0102FF", true, {0x01, 0x02, 0xFF}},
      {"01:02-ff", true, {0x01, 0x02, 0xFF}},
      {"1 2", false, {}},  // single digits are not bytes
      {"012", false, {}},
      {"0x01", false, {}},
      {"zz", false, {}},
  };
  for (const Bytes& c : bytes) {
    SCOPED_TRACE(c.text);
    std::vector<uint8_t> out{0xAA};
    EXPECT_EQ(sim::ParseHexBytes(c.text, out), c.ok);
    EXPECT_EQ(out, c.ok ? c.bytes : std::vector<uint8_t>{0xAA});  // untouched on failure
  }
  EXPECT_EQ(sim::HexBytesText({0x01, 0xAB, 0x00}), "01 AB 00");

  // Signed and unsigned readings share one 16-bit word: negative numbers are stored as two's
  // complement, so -1 gives 0xFFFF and -32768 gives 0x8000. The decimals taken therefore run from
  // -32768 to 65535, with a refused neighbour on each side.
  struct Value {
    const char* text;
    bool ok;
    uint16_t value;
  } values[] = {
      {"0", true, 0},       {"65535", true, 65535},   {"65536", false, 0},
      {"-1", true, 0xFFFF}, {"-32768", true, 0x8000}, {"-32769", false, 0},
      {"-0", false, 0},     {"0x1A2b", true, 0x1A2B}, {"0x10000", false, 0},
      {" 12 ", true, 12},   {"1.5", false, 0},        {"", false, 0},
      {"0x", false, 0},     {"0xG1", false, 0},       {"123456", false, 0},
  };
  for (const Value& c : values) {
    SCOPED_TRACE(c.text);
    uint16_t v = 7;
    EXPECT_EQ(sim::ParseRecordValue(c.text, v), c.ok);
    // On refusal v is not looked at, so this test promises nothing about its content then.
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }
}

TEST(DeviceText, RecordsFromCsvAndHex) {
  English english;
  // The last extension decides, without regard to case, and a path with no extension counts as
  // hex.
  EXPECT_EQ(sim::RecordFormatOf("/tmp/a.CSV"), sim::RecordFormat::Csv);
  EXPECT_EQ(sim::RecordFormatOf("/tmp/a.csv.hex"), sim::RecordFormat::Hex);
  EXPECT_EQ(sim::RecordFormatOf("/tmp/records"), sim::RecordFormat::Hex);

  const auto csv = sim::RecordFormat::Csv;
  const auto hex = sim::RecordFormat::Hex;
  std::string tooMany;
  // One value a line makes 10001 records, one more than a file may hold.
  for (int i = 0; i < 10001; ++i) tooMany += "1\n";
  struct Case {
    const char* name;
    sim::RecordFormat format;
    std::string text;
    Records records;  // empty: refused
    const char* error;
  } cases[] = {
      {"one value a line, header skipped",
       csv,
       "value\r\n1\r\n0x00FF\r\n\r\n-2\r\n",
       {1, 255, 0xFFFE},
       ""},
      {"record and value, gaps are 0", csv, "record;value\n3;30\n0,5\n1\t7\n", {5, 7, 0, 30}, ""},
      {"a record twice", csv, "1,2\n1,3\n", {}, "Line 2: record 1 a second time"},
      {"record past the last", csv, "10000,1\n", {}, "Line 1: a record number is 0..9999"},
      {"negative record", csv, "-1,1\n", {}, "Line 1: a record number is 0..9999"},
      {"columns change", csv, "1\n2,3\n", {}, "Line 2: every line holds one value"},
      {"three columns", csv, "1,2,3\n", {}, "Line 1: every line holds one value"},
      {"a bad value", csv, "1\n2\nx\n", {}, "Line 3: a value is 0..65535"},
      {"a second header", csv, "value\nvalue\n", {}, "Line 2: a value is 0..65535"},
      {"only a header", csv, "value\n", {}, "The file holds no records."},
      {"hex words", hex, "0001 00ff\nABCD", {1, 255, 0xABCD}, ""},
      {"hex run", hex, "000100ffABCD", {1, 255, 0xABCD}, ""},
      {"hex bytes", hex, "00 01 00 FF\nAB CD", {1, 255, 0xABCD}, ""},
      {"hex with 0x", hex, "0x0001, 0x00FF;0xabcd", {1, 255, 0xABCD}, ""},
      {"hex short", hex, "0001\n00F", {}, "Line 2: a record is four hex digits"},
      {"not hex", hex, "0001\n\n00G0", {}, "Line 3: not a hex digit: G"},
      {"empty", hex, " \n", {}, "The file holds no records."},
      {"10001 records", hex, std::string(4 * 10001, 'F'), {}, "at most 10000 records"},
      {"10001 values", csv, tooMany, {}, "at most 10000 records"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Records out{42};
    std::string error;
    const bool ok = sim::ParseRecords(c.text, c.format, out, error);
    // Success is expected exactly when the row lists records, so no row can ask for an accepted
    // but empty result; a text without records is itself an error.
    EXPECT_EQ(ok, !c.records.empty()) << error;
    EXPECT_EQ(out, ok ? c.records : Records{42});
    if (!ok) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
  // The largest file is taken whole.
  Records out;
  std::string error;
  ASSERT_TRUE(sim::ParseRecords(std::string(4 * 10000, '0'), hex, out, error)) << error;
  EXPECT_EQ(out.size(), 10000u);
  // One line is enough for a full-size result: the vector runs up to the highest record number,
  // here 9999, just as record 3 above gives four records.
  ASSERT_TRUE(sim::ParseRecords("9999;1\n", csv, out, error)) << error;
  EXPECT_EQ(out.size(), 10000u);
  // The hex text already left 10000 records in out, all 0, so the last value is what tells the two
  // results apart.
  EXPECT_EQ(out.back(), 1);
}

}  // namespace
