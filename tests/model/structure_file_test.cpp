// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/structure_file.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <functional>
#include <limits>
#include <locale>
#include <nlohmann/json.hpp>

#include "model/structure_store.hpp"

namespace {

using Modbus::ByteOrder;
using Modbus::DataType;
using Modbus::ModbusDetail;
using Modbus::ModbusStructure;
using Modbus::WidgetType;

// Tests how structures and their details are turned into JSON text and read back, mostly on
// strings in memory. Small builders fill in a few fields and leave the rest at the defaults, so an
// expected value that no test set is a default of the record types. Writer tests compare exact
// text, either whole or one line cut out by DetailLine. Reader tests run tables of cases, each
// pairing a text with a check on the record that comes out. Round-trip tests join both directions,
// and the last two cover loading into a store and a process-wide German locale, which has to be
// put back afterwards.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Builds a structure in which only id, name and details are set; address, port, unit id and the
// other fields keep their defaults, which tests then override one by one.
ModbusStructure Structure(int32_t id, std::string name, std::vector<ModbusDetail> details = {}) {
  ModbusStructure s;
  s.id = id;
  s.name = std::move(name);
  s.details = std::move(details);
  return s;
}

ModbusDetail Detail(int32_t id, std::string name) {
  ModbusDetail d;
  d.id = id;
  d.name = std::move(name);
  return d;
}

// The line of the first detail's key, e.g. `"scale": 0.1,`, without its indent.
std::string DetailLine(const std::string& json, const std::string& key) {
  // The ten blanks are the indent of a detail's keys. They keep the search away from a structure's
  // own keys of the same name, such as "id" or "name", which are indented by six.
  const size_t start = json.find("          \"" + key + "\": ");
  // Without this return, adding 10 to npos would wrap round to 9 and cut an unrelated piece out of
  // the text. The marker makes the comparison fail with a readable message instead.
  if (start == std::string::npos) return "<missing>";
  // Skips the ten blanks and stops before the line end, so a comma after the value is part of the
  // result and expected texts have to include it.
  return json.substr(start + 10, json.find('\n', start) - start - 10);
}

// Fixes the layout byte for byte: two blanks per level, a fixed key order, and an empty line
// between the brackets of an empty list.
TEST(StructuresToJson, EmptyListAndStructureWithoutDetails) {
  EXPECT_EQ(StructuresToJson({}), "{\n  \"structures\": [\n\n  ]\n}\n");

  ModbusStructure s = Structure(-3, "Pump");
  s.description = "";
  s.ip = "10.0.0.7";
  s.port = 65535;
  s.unitId = 255;
  s.rtuOverTcp = true;
  EXPECT_EQ(StructuresToJson({s, Structure(4, "B")}),
            "{\n"
            "  \"structures\": [\n"
            "    {\n"
            "      \"id\": -3,\n"
            "      \"name\": \"Pump\",\n"
            "      \"description\": \"\",\n"
            "      \"ip\": \"10.0.0.7\",\n"
            "      \"port\": 65535,\n"
            "      \"unitId\": 255,\n"
            "      \"rtuOverTcp\": true,\n"
            "      \"details\": [\n"
            "\n"
            "      ]\n"
            "    },\n"
            "    {\n"
            "      \"id\": 4,\n"
            "      \"name\": \"B\",\n"
            "      \"description\": \"\",\n"
            "      \"ip\": \"192.168.1.1\",\n"
            "      \"port\": 502,\n"
            "      \"unitId\": 1,\n"
            "      \"rtuOverTcp\": false,\n"
            "      \"details\": [\n"
            "\n"
            "      ]\n"
            "    }\n"
            "  ]\n"
            "}\n");
}

// Six significant digits are kept, with an exponent once the value reaches 1e6 or falls below
// 1e-4. So 123456.7 rounds to 123457, and 1234567 becomes 1.23457e+06, which means that longer
// numbers do not survive a save exactly.
TEST(StructuresToJson, NumbersInSixDigitGeneralNotation) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1, "1"},
      {0.1, "0.1"},
      {-50, "-50"},
      {0.001, "0.001"},
      {100000, "100000"},
      {1e6, "1e+06"},
      {1234567, "1.23457e+06"},
      {1e-5, "1e-05"},
      {0.0001, "0.0001"},
      {123456.7, "123457"},
      {-2.5e-300, "-2.5e-300"},
      {kInf, "inf"},
      {-kInf, "-inf"},
      {std::nan(""), "nan"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ModbusDetail d = Detail(1, "d");
    d.scale = c.value;
    // The trailing comma is expected because "scale" is not the last key of a detail.
    EXPECT_EQ(DetailLine(StructuresToJson({Structure(1, "s", {d})}), "scale"),
              std::string("\"scale\": ") + c.text + ",");
  }
}

// Values outside the enumerations must still produce names the reader knows, since the file would
// otherwise hold text that belongs to no value.
TEST(StructuresToJson, UnknownEnumerationValuesAreWrittenAsTheDefaults) {
  ModbusDetail d = Detail(1, "d");
  d.dataType = static_cast<DataType>(12);
  d.byteOrder = static_cast<ByteOrder>(-1);
  d.widgetType = static_cast<WidgetType>(5);
  const std::string json = StructuresToJson({Structure(1, "s", {d})});
  EXPECT_EQ(DetailLine(json, "dataType"), "\"dataType\": \"UINT16\",");
  EXPECT_EQ(DetailLine(json, "byteOrder"), "\"byteOrder\": \"BIG_ENDIAN\",");
  // No comma here: this key is the last one in the written detail object.
  EXPECT_EQ(DetailLine(json, "widgetType"), "\"widgetType\": \"AUTO\"");
}

// The five bytes are quote, backslash, tab, line feed and carriage return. Braces, the control
// byte 0x01 and the two UTF-8 bytes of "ä" pass through unchanged.
TEST(StructuresToJson, EscapesOnlyTheFiveBytes) {
  // The name holds a backslash followed by the letter t and then a real tab. They must come out
  // differently, as two backslashes plus t and as one backslash plus t, or reading back would mix
  // them up.
  ModbusDetail d = Detail(1, "q\"b\\t\tl\nc\r{x}\x01\xC3\xA4\\");
  const std::string json = StructuresToJson({Structure(1, "s", {d})});
  EXPECT_EQ(DetailLine(json, "name"), "\"name\": \"q\\\"b\\\\t\\tl\\nc\\r{x}\x01\xC3\xA4\\\\\",");
}

// Texts full of what JSON must escape: the written file is real JSON, and both a general parser
// and our scanner read the same records out of it.
std::vector<ModbusStructure> AwkwardStructures() {
  ModbusDetail temperature = Detail(7, "Temp \"outer\" {zone}");
  temperature.unit = "°C";
  temperature.dataType = DataType::FLOAT64;
  temperature.arraySize = 3;
  // 65535 and 255 are the highest values these two fields hold, so a sign or width mistake on
  // either side would show up.
  temperature.registerAddress = 65535;
  temperature.functionCode = 255;
  temperature.byteOrder = ByteOrder::LITTLE_ENDIAN_SWAP;
  // The numbers from here on need at most six significant digits. That is what lets the round trip
  // compare doubles for exact equality; a value such as 1234567 would come back as 1234570.
  temperature.scale = 0.1;
  temperature.offset = -273.15;
  temperature.warnLow = -1e-05;
  temperature.warnHigh = 1.23457e+06;
  temperature.alarmLow = -50;
  temperature.alarmHigh = 100000;
  temperature.alarmOnChange = true;
  temperature.widgetType = WidgetType::GAUGE;

  // Text ending in a backslash is written as two backslashes before the closing quote. A scanner
  // that only looks at the byte before a quote would take that quote for an escaped one and run on
  // into the next key.
  ModbusDetail path = Detail(8, "C:\\dir\\");
  path.unit = "\\";
  path.dataType = DataType::STRING;

  ModbusStructure a = Structure(3, "Kessel \"Süd\" {1}", {temperature, path});
  // Mixes real line breaks, closing and opening braces and a backslash before a quote, so a reader
  // that splits by lines or counts braces without tracking strings would fail.
  a.description = "tab\there\nline two\r\nend }{ \\\"";
  a.ip = "host\\";
  a.port = 1502;
  a.unitId = 0;
  a.rtuOverTcp = true;
  ModbusStructure b = Structure(9, "Größe ÄÖÜ ß");
  b.ip = "::1";
  // The third name looks like an object with an "ip" key. It must stay plain text and not be found
  // as a structure of its own.
  return {a, b, Structure(10, "{\"ip\": \"fake\"}")};
}

TEST(StructuresToJson, IsValidJsonThatReadsBackToTheSameRecords) {
  // Checks against two independent readers: the general parser shows that the text is valid JSON
  // with the right values, and our reader must then return equal records. A mistake made alike in
  // our writer and reader would pass the second check but not the first.
  const auto structures = AwkwardStructures();
  const std::string text = StructuresToJson(structures);

  const nlohmann::json json = nlohmann::json::parse(text);  // throws on invalid JSON
  const auto& list = json.at("structures");
  // Has to stop the test on a mismatch, because the loop below uses the same index for both lists.
  ASSERT_EQ(list.size(), structures.size());
  for (size_t i = 0; i < structures.size(); ++i) {
    const ModbusStructure& s = structures[i];
    const auto& j = list[i];
    EXPECT_EQ(j.at("id"), s.id);
    EXPECT_EQ(j.at("name"), s.name);
    EXPECT_EQ(j.at("description"), s.description);
    EXPECT_EQ(j.at("ip"), s.ip);
    EXPECT_EQ(j.at("port"), s.port);
    EXPECT_EQ(j.at("unitId"), s.unitId);
    EXPECT_EQ(j.at("rtuOverTcp"), s.rtuOverTcp);
    ASSERT_EQ(j.at("details").size(), s.details.size());
    for (size_t k = 0; k < s.details.size(); ++k) {
      const ModbusDetail& d = s.details[k];
      const auto& jd = j.at("details")[k];
      EXPECT_EQ(jd.at("id"), d.id);
      EXPECT_EQ(jd.at("name"), d.name);
      EXPECT_EQ(jd.at("unit"), d.unit);
      // Enumerations are stored by name, so the parsed text is compared with the name and not with
      // the numeric value.
      EXPECT_EQ(jd.at("dataType"), DataTypeName(d.dataType));
      EXPECT_EQ(jd.at("arraySize"), d.arraySize);
      EXPECT_EQ(jd.at("registerAddress"), d.registerAddress);
      EXPECT_EQ(jd.at("functionCode"), d.functionCode);
      EXPECT_EQ(jd.at("byteOrder"), ByteOrderName(d.byteOrder));
      EXPECT_EQ(jd.at("scale").get<double>(), d.scale);
      EXPECT_EQ(jd.at("offset").get<double>(), d.offset);
      EXPECT_EQ(jd.at("warnLow").get<double>(), d.warnLow);
      EXPECT_EQ(jd.at("warnHigh").get<double>(), d.warnHigh);
      EXPECT_EQ(jd.at("alarmLow").get<double>(), d.alarmLow);
      EXPECT_EQ(jd.at("alarmHigh").get<double>(), d.alarmHigh);
      EXPECT_EQ(jd.at("alarmOnChange"), d.alarmOnChange);
      EXPECT_EQ(jd.at("widgetType"), WidgetTypeName(d.widgetType));
    }
  }
  EXPECT_EQ(ParseStructures(text), structures);
}

// Control bytes JSON would escape and non-finite numbers are written as they are; our own reader
// still takes them back.
TEST(StructuresFromJson, ReadsBackControlBytesAndNonFiniteNumbers) {
  // The explicit length is needed because the text contains a NUL byte; built from the bare
  // literal, the string would end there.
  ModbusDetail d = Detail(2, std::string("bell\x07 nul\x00 esc\x1b", 14));
  d.scale = kInf;
  d.offset = -kInf;
  d.warnHigh = std::nan("");
  const auto back = ParseStructures(StructuresToJson({Structure(1, "s", {d})}));
  ASSERT_EQ(back.size(), 1u);
  ASSERT_EQ(back[0].details.size(), 1u);
  const ModbusDetail& r = back[0].details[0];
  EXPECT_EQ(r.name, d.name);
  EXPECT_EQ(r.scale, kInf);
  EXPECT_EQ(r.offset, -kInf);
  // NaN is unequal to itself, so this field needs its own test. It is also why the fields are
  // compared singly here and not as whole records.
  EXPECT_TRUE(std::isnan(r.warnHigh));
}

// A bare structure object with the given lines between its braces.
std::string Bare(const std::string& lines) {
  return "{\n" + lines + "\n}";
}

// One reader case: a complete text, and a check run on the single structure that the text must
// yield.
struct StructureCase {
  const char* name;
  std::string text;
  std::function<void(const ModbusStructure&)> check;
};

TEST(StructuresFromJson, StructureFieldsAsAnyJsonWriterWritesThem) {
  // The loop below demands one structure and a complete read from each case. The texts therefore
  // all carry an "ip" key, even where the address is not what is being tested.
  const StructureCase cases[] = {
      {"missing keys give the defaults", Bare("\"ip\": \"h\""),
       [](const ModbusStructure& s) {
         // Compares the whole record with a fresh one, so a field that wrongly changed without its
         // key being present is noticed too.
         ModbusStructure expected;
         expected.ip = "h";
         EXPECT_EQ(s, expected);
       }},
      {"no blank after the colon", "{\"ip\":\"h\",\"port\":1503,\"name\":\"n\"}",
       [](const ModbusStructure& s) {
         EXPECT_EQ(s.ip, "h");
         EXPECT_EQ(s.port, 1503);
         EXPECT_EQ(s.name, "n");
       }},
      {"any white space around colons and commas",
       "{ \"ip\" :\t\"h\" ,\n\"port\":\n    1503 , \"rtuOverTcp\":  true, \"name\" :  \"n\"}",
       [](const ModbusStructure& s) {
         EXPECT_EQ(s.ip, "h");
         EXPECT_EQ(s.port, 1503);
         EXPECT_TRUE(s.rtuOverTcp);
         EXPECT_EQ(s.name, "n");
       }},
      {"first occurrence wins", Bare("\"ip\": \"a\",\n\"ip\": \"b\",\n\"port\": 1,\n\"port\": 2"),
       [](const ModbusStructure& s) {
         // Later duplicates of a key are ignored, for strings and numbers alike. Many general JSON
         // parsers keep the last one instead.
         EXPECT_EQ(s.ip, "a");
         EXPECT_EQ(s.port, 1);
       }},
      {"keys are case-sensitive", Bare("\"ip\": \"h\", \"Port\": 7, \"NAME\": \"n\""),
       [](const ModbusStructure& s) {
         // "Port" and "NAME" count as unknown keys, so 502 and the empty name are the defaults.
         EXPECT_EQ(s.port, 502);
         EXPECT_EQ(s.name, "");
       }},
      {"unknown keys are passed over, with what they hold",
       Bare("\"meta\": {\"ip\": \"x\", \"port\": 9, \"details\": [{}]}, \"ip\": \"h\", "
            "\"tags\": [1, \"a\", null, {}]"),
       [](const ModbusStructure& s) {
         // The keys inside "meta" must not leak out: neither its address and port nor its
         // "details" array with one element may end up in the structure.
         EXPECT_EQ(s.ip, "h");
         EXPECT_EQ(s.port, 502);
         EXPECT_TRUE(s.details.empty());
       }},
      {"low bits kept", Bare("\"ip\": \"h\",\n\"port\": 70000,\n\"unitId\": 256"),
       [](const ModbusStructure& s) {
         // Numbers that fit 32 bits are cut to the width of the field: 70000 - 65536 = 4464 for
         // the 16-bit port, and 256 leaves 0 in the 8-bit unit id.
         EXPECT_EQ(s.port, 4464);
         EXPECT_EQ(s.unitId, 0);
       }},
      {"negative unit id", Bare("\"ip\": \"h\",\n\"unitId\": -1"),
       [](const ModbusStructure& s) { EXPECT_EQ(s.unitId, 255); }},
      {"integers in every number form",
       Bare("\"ip\": \"h\", \"port\": 1.503e3, \"id\": 4.0, "
            "\"unitId\": 2E0"),
       [](const ModbusStructure& s) {
         // A number counts as an integer by its value and not its spelling: 1.503e3 is 1503, and
         // 4.0 is 4.
         EXPECT_EQ(s.port, 1503);
         EXPECT_EQ(s.id, 4);
         EXPECT_EQ(s.unitId, 2);
       }},
      {"a fraction, a string or null keeps the default",
       Bare("\"ip\": \"h\", \"port\": 1502.5, \"unitId\": \"7\", \"id\": null"),
       [](const ModbusStructure& s) {
         // 1502.5 is not rounded, and "7" in quotes is not converted.
         EXPECT_EQ(s.port, 502);
         EXPECT_EQ(s.unitId, 1);
         EXPECT_EQ(s.id, 0);
       }},
      {"beyond 32 bits keeps the default",
       Bare("\"ip\": \"h\",\n\"id\": 2147483648,\n\"port\": 99999999999"),
       [](const ModbusStructure& s) {
         // 2147483648 is one more than a 32-bit integer holds. The limit applies to the port as
         // well: 70000 is cut to its low bits, but 99999999999 is refused as a whole.
         EXPECT_EQ(s.id, 0);
         EXPECT_EQ(s.port, 502);
       }},
      {"32-bit limits", Bare("\"ip\": \"h\",\n\"id\": -2147483648"),
       [](const ModbusStructure& s) { EXPECT_EQ(s.id, std::numeric_limits<int32_t>::min()); }},
      {"booleans only as true", Bare("\"ip\": \"h\",\n\"rtuOverTcp\": 1, \"name\": true"),
       [](const ModbusStructure& s) {
         // The number 1 does not count as true, and the word true does not count as text for the
         // name.
         EXPECT_FALSE(s.rtuOverTcp);
         EXPECT_EQ(s.name, "");
       }},
      {"CRLF line ends",
       "{\r\n  \"structures\": [\r\n    {\r\n      \"id\": 5,\r\n      \"ip\": \"h\",\r\n"
       "      \"port\": 1503,\r\n      \"rtuOverTcp\": true\r\n    }\r\n  ]\r\n}\r\n",
       [](const ModbusStructure& s) {
         EXPECT_EQ(s.id, 5);
         EXPECT_EQ(s.ip, "h");
         EXPECT_EQ(s.port, 1503);
         EXPECT_TRUE(s.rtuOverTcp);
       }},
      {"every escape", Bare("\"ip\": \"h\", \"name\": \"a\\\"b\\\\c\\nd\\re\\tf\\u0041\\/\\b\\f\""),
       [](const ModbusStructure& s) { EXPECT_EQ(s.name, "a\"b\\c\nd\re\tfA/\b\f"); }},
      {"\\u escapes as UTF-8, surrogate pairs joined",
       Bare("\"ip\": \"h\", \"name\": \"\\u00b0C \\u20AC \\ud83d\\ude00\", "
            "\"description\": \"\\ud800 \\udc00x\""),
       [](const ModbusStructure& s) {
         // The pair d83d, de00 joins to 0x10000 + (0x3d << 10) + 0x200 = 0x1F600. A half without
         // its partner becomes the replacement character U+FFFD, and the text around it is kept.
         EXPECT_EQ(s.name, "\u00b0C \u20ac \U0001F600");
         EXPECT_EQ(s.description, "\ufffd \ufffdx");
       }},
      {"backslash at the end of a value", Bare("\"ip\": \"h\\\\\", \"name\": \"n\""),
       [](const ModbusStructure& s) {
         // Escapes have to be consumed in pairs: the two backslashes form one character, so the
         // quote after them does close the value and "name" is still found.
         EXPECT_EQ(s.ip, "h\\");
         EXPECT_EQ(s.name, "n");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StructureText read = ReadStructureText(c.text);
    // A value of the wrong kind or size costs only its own field. The text as a whole still counts
    // as completely read.
    EXPECT_TRUE(read.complete) << read.error;
    ASSERT_EQ(read.structures.size(), 1u);
    c.check(read.structures[0]);
  }
}

// A structure with one detail object holding the given lines.
std::string WithDetail(const std::string& lines) {
  // The surrounding structure is fixed and valid, so a failing case points at the detail lines.
  // Empty lines still give one detail, made of an empty object.
  return "{\"ip\": \"h\", \"details\": [\n{\n" + lines + "\n}\n]}";
}

// One detail case: only the lines between the braces of the detail object, and a check run on the
// detail read from them.
struct DetailCase {
  const char* name;
  std::string lines;
  std::function<void(const ModbusDetail&)> check;
};

TEST(StructuresFromJson, DetailFields) {
  // Out-of-range values are treated in two ways. Integer fields keep their low bits, while
  // "decimals" accepts 0 but falls back to its default 3 for 10, with no clamping to the nearest
  // allowed value.
  const DetailCase cases[] = {
      {"missing keys give the defaults", "",
       [](const ModbusDetail& d) { EXPECT_EQ(d, ModbusDetail()); }},
      {"enumeration names matched exactly",
       "\"dataType\": \"FLOAT64\", \"byteOrder\": \"BIG_ENDIAN_SWAP\", \"widgetType\": \"LED\"",
       [](const ModbusDetail& d) {
         EXPECT_EQ(d.dataType, DataType::FLOAT64);
         EXPECT_EQ(d.byteOrder, ByteOrder::BIG_ENDIAN_SWAP);
         EXPECT_EQ(d.widgetType, WidgetType::LED);
       }},
      {"unknown enumeration names",
       "\"dataType\": \"float32\", \"byteOrder\": \"little_endian\", \"widgetType\": \"SLIDER\"",
       [](const ModbusDetail& d) {
         // Names that differ only in case are unknown as well, and each field falls back to its
         // own default.
         EXPECT_EQ(d.dataType, DataType::UINT16);
         EXPECT_EQ(d.byteOrder, ByteOrder::BIG_ENDIAN);
         EXPECT_EQ(d.widgetType, WidgetType::AUTO);
       }},
      {"low bits kept", "\"registerAddress\": 65537,\n\"functionCode\": 272,\n\"arraySize\": -4",
       [](const ModbusDetail& d) {
         // 65537 - 65536 = 1 for the 16-bit address and 272 - 256 = 16 for the 8-bit function
         // code. The array size is kept as read, even when negative.
         EXPECT_EQ(d.registerAddress, 1);
         EXPECT_EQ(d.functionCode, 16);
         EXPECT_EQ(d.arraySize, -4);
       }},
      {"floating-point forms",
       "\"scale\": 1.23457e+06,\n\"offset\": -0.5,\n\"warnLow\": 1e-400,\n\"warnHigh\": 2E3,\n"
       "\"alarmLow\": 7",
       [](const ModbusDetail& d) {
         EXPECT_EQ(d.scale, 1234570.0);
         EXPECT_EQ(d.offset, -0.5);
         // 1e-400 is too small for a double and is accepted as 0, unlike a number that is too
         // large, which is refused.
         EXPECT_EQ(d.warnLow, 0.0);
         EXPECT_EQ(d.warnHigh, 2000.0);
         EXPECT_EQ(d.alarmLow, 7.0);
       }},
      {"not a number or too large keeps the default",
       "\"scale\": \"2\",\n\"offset\": 1e999,\n\"warnHigh\": -1e999,\n\"alarmLow\": null",
       [](const ModbusDetail& d) {
         // The default scale is 1 and the other three are 0. An overflowing 1e999 leaves the
         // default and does not turn into infinity.
         EXPECT_EQ(d.scale, 1.0);
         EXPECT_EQ(d.offset, 0.0);
         EXPECT_EQ(d.warnHigh, 0.0);
         EXPECT_EQ(d.alarmLow, 0.0);
       }},
      {"the written non-finite forms", "\"scale\": inf,\n\"offset\": -inf,\n\"alarmHigh\": nan",
       [](const ModbusDetail& d) {
         // Infinity and NaN come only from these bare words, which are no valid JSON but are what
         // the writer produces for such values.
         EXPECT_EQ(d.scale, kInf);
         EXPECT_EQ(d.offset, -kInf);
         EXPECT_TRUE(std::isnan(d.alarmHigh));
       }},
      {"booleans", "\"alarmOnChange\": true",
       [](const ModbusDetail& d) { EXPECT_TRUE(d.alarmOnChange); }},
      {"a number is no boolean", "\"alarmOnChange\": 1",
       [](const ModbusDetail& d) { EXPECT_FALSE(d.alarmOnChange); }},
      {"braces inside strings", "\"name\": \"{{a}\",\n\"unit\": \"}\",\n\"id\": 6",
       [](const ModbusDetail& d) {
         // The unbalanced braces sit inside strings and must not end the detail early, or "id"
         // after them would be lost.
         EXPECT_EQ(d.name, "{{a}");
         EXPECT_EQ(d.unit, "}");
         EXPECT_EQ(d.id, 6);
       }},
      {"decimals", "\"decimals\": 0", [](const ModbusDetail& d) { EXPECT_EQ(d.decimals, 0); }},
      {"decimals out of range keep 3", "\"decimals\": 10",
       [](const ModbusDetail& d) { EXPECT_EQ(d.decimals, 3); }},
      {"writable from MQTT", "\"mqttWritable\": true",
       [](const ModbusDetail& d) { EXPECT_TRUE(d.mqttWritable); }},
      {"not writable without the key", "\"unit\": \"V\"",
       [](const ModbusDetail& d) { EXPECT_FALSE(d.mqttWritable); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StructureText read = ReadStructureText(WithDetail(c.lines));
    EXPECT_TRUE(read.complete) << read.error;
    ASSERT_EQ(read.structures.size(), 1u);
    ASSERT_EQ(read.structures[0].details.size(), 1u);
    c.check(read.structures[0].details[0]);
  }
}

TEST(StructuresFromJson, ReaderFindsStructuresAndDetailsAndSaysWhetherTheTextIsWhole) {
  const struct {
    const char* name;
    std::string text;
    // Whether the text was read whole. Empty or blank text counts as whole, with no structures in
    // it.
    bool complete;
    // The structures expected in text order, each as its id and its number of details. For damaged
    // text these are the ones still usable: a list cut off within its second structure gives only
    // the first.
    std::vector<std::pair<int32_t, size_t>> idsAndDetailCounts;
  } cases[] = {
      {"empty text", "", true, {}},
      {"only blanks", " \r\n\t", true, {}},
      {"empty list as written", "{\n  \"structures\": [\n\n  ]\n}\n", true, {}},
      {"compact",
       "{\"structures\":[{\"id\":1,\"ip\":\"a\",\"details\":[{},{}]},{\"id\":2,"
       "\"ip\":\"b\"}]}",
       true,
       {{1, 2}, {2, 0}}},
      {"bare structure", "{\"id\": 4, \"ip\": \"h\"}", true, {{4, 0}}},
      {"two structures with the same id",
       "{\"structures\": [{\"id\": 3, \"ip\": \"a\"}, {\"id\": 3, \"ip\": \"b\"}]}",
       true,
       {{3, 0}, {3, 0}}},
      {"braces in names do not end objects",
       "{\"id\": 1, \"name\": \"}}{\", \"ip\": \"a\", \"details\": [{\"name\": \"{\"}, {\"id\": "
       "2}]}",
       true,
       {{1, 2}}},
      {"an object with an ip key inside a structure is no structure",
       "{\"structures\": [{\"id\": 2, \"ip\": \"z\", \"meta\": {\"id\": 8, \"ip\": \"a\"}}]}",
       true,
       {{2, 0}}},
      {"details that are no array give none",
       "{\"id\": 1, \"ip\": \"a\", \"details\": {\"id\": 2}}",
       true,
       {{1, 0}}},
      {"elements of details that are no objects are passed over",
       "{\"id\": 1, \"ip\": \"a\", \"details\": [1, {}, \"x\"]}",
       true,
       {{1, 1}}},
      {"an element without an ip key is no structure",
       "{\"structures\": [{\"id\": 1}, {\"id\": 2, \"ip\": \"b\"}]}",
       false,
       {{2, 0}}},
      {"no structure list", "{\"devices\": []}", false, {}},
      {"an array at the top", "[{\"id\": 3, \"ip\": \"a\"}]", false, {}},
      {"text around the objects", "x {\"id\": 1, \"ip\": \"a\"}", false, {}},
      {"a structure that never closes keeps the ones before it",
       "{\"structures\": [{\"id\": 1, \"ip\": \"a\"}, {\"id\": 2, \"ip\": \"b\", \"details\": "
       "[{}]",
       false,
       {{1, 0}}},
      {"a string that never closes",
       "{\"structures\": [{\"id\": 1, \"ip\": \"a\"}, {\"id\": 2, \"name\": \"n\\\", \"ip\": "
       "\"b\"}]}",
       false,
       {{1, 0}}},
      {"trailing text after a whole list",
       "{\"structures\": [{\"id\": 1, \"ip\": \"a\"}]} }",
       false,
       {{1, 0}}},
      {"a trailing comma", "{\"structures\": [{\"id\": 1, \"ip\": \"a\"},]}", false, {{1, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StructureText read = ReadStructureText(c.text);
    EXPECT_EQ(read.complete, c.complete);
    // The error text is set exactly when the read is incomplete, so callers can rely on either of
    // the two.
    EXPECT_EQ(read.error.empty(), c.complete) << read.error;
    std::vector<std::pair<int32_t, size_t>> found;
    for (const auto& s : read.structures) found.emplace_back(s.id, s.details.size());
    EXPECT_EQ(found, c.idsAndDetailCounts);
  }
}

// Loading drops what the store held before, but its id counters only move upwards.
TEST(StructuresFromJson, ReplacesTheListAndRaisesTheCounters) {
  StructureStore store("unused.json");
  ModbusStructure existing = Structure(0, "old");
  store.AddStructure(existing);

  const std::string text = StructuresToJson(
      {Structure(9, "a", {Detail(40, "x"), Detail(2, "y")}), Structure(5, "b", {Detail(17, "z")})});
  EXPECT_TRUE(StructuresFromJson(store, text));
  ASSERT_EQ(store.structures().size(), 2u);
  EXPECT_EQ(store.structures()[0].name, "a");
  // One past the highest id in the text, wherever it stands: 9 gives 10 for structures and 40
  // gives 41 for details. The two counters are separate.
  EXPECT_EQ(store.nextStructureId(), 10);
  EXPECT_EQ(store.nextDetailId(), 41);

  // Lower ids leave the counters alone; an empty text empties the list.
  EXPECT_TRUE(StructuresFromJson(store, StructuresToJson({Structure(1, "low")})));
  // The result is false although the list has been replaced, so false does not mean that the store
  // was left as it was.
  EXPECT_FALSE(StructuresFromJson(store, ""));
  EXPECT_TRUE(store.structures().empty());
  EXPECT_EQ(store.nextStructureId(), 10);
  EXPECT_EQ(store.nextDetailId(), 41);
}

TEST(StructureFile, WritesAndReadsNumbersWithAPointUnderAGermanLocale) {
  // Checked first because building the std::locale on the next line throws if the locale is not
  // installed.
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "de_DE.UTF-8 is not installed";
  // The C locale set above and the C++ global locale steer different functions. With both German,
  // a conversion that depends on either would write 0,1 or stop reading at the point.
  const std::locale previous = std::locale::global(std::locale("de_DE.UTF-8"));
  ModbusDetail d = Detail(1, "d");
  d.scale = 0.1;
  d.offset = -1234567;
  const std::string json = StructuresToJson({Structure(1, "s", {d})});
  EXPECT_EQ(DetailLine(json, "scale"), "\"scale\": 0.1,");
  EXPECT_EQ(DetailLine(json, "offset"), "\"offset\": -1.23457e+06,");
  const auto back = ParseStructures(json);
  // Both locales are put back before the ASSERT below, since a failing ASSERT leaves the test at
  // once and later tests would then run with German number formats.
  std::locale::global(previous);
  std::setlocale(LC_ALL, "C");
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].details.at(0).scale, 0.1);
  // The written text had six digits, so -1234567 comes back as -1234570.
  EXPECT_EQ(back[0].details.at(0).offset, -1234570.0);
}

}  // namespace
