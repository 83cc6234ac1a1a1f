// SPDX-License-Identifier: GPL-3.0-or-later
// Recording in memory and the CSV and JSON exports.
#include "monitoring/recording_store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "model/structure_file.hpp"
#include "model/structure_store.hpp"
#include "model/value_decoding.hpp"
#include "monitoring/structure_export.hpp"
#include "support/child_process.hpp"
#include "support/language_guard.hpp"
#include "support/temp_dir.hpp"

// Checks what a recording store keeps and what its CSV export writes, and that a structure export
// can be parsed back. The helpers build a detail, turn a decoded value into the reading a poll
// would deliver, append it and read the exported file back as one string. Most tests compare that
// whole string, so a missing, extra or reordered line fails them as well as a wrong field. A store
// takes in readings only between one toggle and the next, so a test has to switch recording on
// before it appends. Header texts follow the current language, so tests that check them first set
// up a language guard.
extern char** environ;

namespace {

using Modbus::DataType;
using Modbus::DecodedValue;

// The 750 ms are there on purpose: the expected lines read 12:00:00, so an export that rounded to
// the nearest second would give 12:00:01 and fail.
constexpr int64_t kNoon = 1709294400750;  // 2024-03-01 12:00:00.750 UTC

Modbus::ModbusDetail Detail(std::string name, std::string unit, DataType type, int32_t id = 1) {
  Modbus::ModbusDetail d;
  d.id = id;
  d.name = std::move(name);
  d.unit = std::move(unit);
  d.dataType = type;
  return d;
}

// A successful reading as the poll hands it on: its value, its text and its time.
Modbus::PollingResult Reading(const Modbus::ModbusDetail& detail, DecodedValue value, int64_t at) {
  Modbus::PollingResult r;
  r.detailId = detail.id;
  r.detailName = detail.name;
  // The text has to be made before the next line moves the value away; swapped, a string reading
  // could be formatted from an emptied string.
  r.displayText = formatValue(value, detail);
  r.value = std::move(value);
  r.ok = true;
  r.timestampMs = at;
  return r;
}

void Record(RecordingStore& store, const Modbus::ModbusDetail& detail, DecodedValue value) {
  store.AppendRecord(detail, Reading(detail, std::move(value), kNoon));
}

// Binary mode keeps "\r\n" and "\n" apart on every platform, which the line-break cases rely on. A
// file that can't be opened gives an empty string, not an error.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each call writes the same values.csv, so a second export within a test has to replace the first
// one's text. A failed export is reported with EXPECT, since ASSERT can't be used in a function
// that returns a value.
std::string Export(const RecordingStore& store, const TempDir& dir) {
  const auto path = dir / "values.csv";
  EXPECT_TRUE(store.ExportCsv(path));
  return ReadFile(path);
}

TEST(RecordingStore, CsvLines) {
  struct Case {
    const char* name;
    Modbus::ModbusDetail detail;
    DecodedValue value;
    int64_t at;
    std::string line;
  };
  // With scale 0.5 the raw 7 is shown as 7 * 0.5 = 3.500, while the RawValue column keeps
  // 7.000000.
  Modbus::ModbusDetail scaled = Detail("Level", "%", DataType::UINT16);
  scaled.scale = 0.5;
  const Case cases[] = {
      {"float", Detail("Temp", "°C", DataType::FLOAT32), 21.5, kNoon,
       "2024-03-01T12:00:00;Temp;21.500000;21.500 °C;°C"},
      {"integer under scale 1 shows its unit like a float", Detail("U", "V", DataType::INT16),
       int64_t{230}, kNoon, "2024-03-01T12:00:00;U;230.000000;230 V;V"},
      {"raw text is unscaled", scaled, int64_t{7}, kNoon,
       "2024-03-01T12:00:00;Level;7.000000;3.500 %;%"},
      {"boolean on", Detail("Pump", "", DataType::BOOLEAN), true, kNoon,
       "2024-03-01T12:00:00;Pump;1.000000;ON;"},
      {"a read without registers", Detail("Pump", "", DataType::BOOLEAN), false, kNoon,
       "2024-03-01T12:00:00;Pump;0.000000;OFF;"},
      {"string", Detail("Tag", "", DataType::STRING), std::string("AB"), kNoon,
       "2024-03-01T12:00:00;Tag;0.000000;AB;"},
      {"last millisecond of a day", Detail("T", "", DataType::INT16), int64_t{1}, 1709337599999,
       "2024-03-01T23:59:59;T;1.000000;1;"},
      {"the epoch", Detail("T", "", DataType::INT16), int64_t{1}, 0,
       "1970-01-01T00:00:00;T;1.000000;1;"},
      {"a semicolon in the name is quoted", Detail("a;b", "", DataType::INT16), int64_t{1}, 0,
       "1970-01-01T00:00:00;\"a;b\";1.000000;1;"},
      {"quotes are doubled", Detail("say \"hi\"", "", DataType::INT16), int64_t{1}, 0,
       "1970-01-01T00:00:00;\"say \"\"hi\"\"\";1.000000;1;"},
      {"a line break in the unit", Detail("T", "m\r\ns", DataType::FLOAT32), 1.0, 0,
       "1970-01-01T00:00:00;T;1.000000;\"1.000 m\r\ns\";\"m\r\ns\""},
      {"a semicolon in a string value", Detail("Tag", "", DataType::STRING), std::string("x;y"), 0,
       "1970-01-01T00:00:00;Tag;0.000000;\"x;y\";"},
  };
  English english;
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh store for each case, so that the export holds the header and this case's line only.
    RecordingStore store;
    ASSERT_TRUE(store.ToggleRecording());
    store.AppendRecord(c.detail, Reading(c.detail, c.value, c.at));
    EXPECT_EQ(Export(store, dir), "Timestamp;Name;RawValue;DisplayValue;Unit\n" + c.line + "\n");
  }
}

TEST(RecordingStore, RecordsOnlyWhileOnAndANewRecordingStartsEmpty) {
  English english;
  TempDir dir;
  int64_t now = kNoon;
  RecordingStore store;
  const auto a = Detail("A", "", DataType::INT16, 1);
  const auto b = Detail("B", "", DataType::INT16, 2);
  // Recording is still off here, so this reading is dropped and the export below succeeds with the
  // header alone.
  store.AppendRecord(a, Reading(a, int64_t{1}, now));
  EXPECT_FALSE(store.IsRecording());
  EXPECT_EQ(Export(store, dir), "Timestamp;Name;RawValue;DisplayValue;Unit\n");

  EXPECT_TRUE(store.ToggleRecording());
  // Three cycles of two details give six records. The time moves on by 1000 ms per cycle, so both
  // readings of a cycle share a timestamp and their order in the file is the order of appending.
  for (int cycle = 0; cycle < 3; ++cycle, now += 1000) {
    store.AppendRecord(a, Reading(a, int64_t{cycle}, now));
    store.AppendRecord(b, Reading(b, int64_t{10 + cycle}, now));
  }
  EXPECT_FALSE(store.ToggleRecording());
  store.AppendRecord(a, Reading(a, int64_t{99}, now));  // after the stop: not recorded
  EXPECT_EQ(Export(store, dir),
            "Timestamp;Name;RawValue;DisplayValue;Unit\n"
            "2024-03-01T12:00:00;A;0.000000;0;\n"
            "2024-03-01T12:00:00;B;10.000000;10;\n"
            "2024-03-01T12:00:01;A;1.000000;1;\n"
            "2024-03-01T12:00:01;B;11.000000;11;\n"
            "2024-03-01T12:00:02;A;2.000000;2;\n"
            "2024-03-01T12:00:02;B;12.000000;12;\n");
  const auto records = store.Snapshot();
  ASSERT_EQ(records.size(), 6u);
  // Index 3 is B in the second cycle (A0, B0, A1, B1). Its timestamp still has the milliseconds
  // that the CSV text leaves out.
  EXPECT_EQ(records[3].detailId, 2);
  EXPECT_EQ(records[3].timestamp, kNoon + 1000);

  // Stopping kept them (exported twice above and here); starting again empties them.
  EXPECT_EQ(store.Snapshot().size(), 6u);
  EXPECT_TRUE(store.ToggleRecording());
  EXPECT_TRUE(store.Snapshot().empty());
}

TEST(RecordingStore, GermanHeaderSameLines) {
  // Only the header changes with the language: the number keeps its decimal point, 21.500000, and
  // the separator stays a semicolon.
  LanguageGuard german(false);
  TempDir dir;
  RecordingStore store;
  store.ToggleRecording();
  Record(store, Detail("Temp", "°C", DataType::FLOAT32), 21.5);
  EXPECT_EQ(Export(store, dir),
            "Zeitstempel;Name;Rohwert;Anzeigewert;Einheit\n"
            "2024-03-01T12:00:00;Temp;21.500000;21.500 °C;°C\n");
}

TEST(RecordingStore, ExportToAnUnwritablePlaceFails) {
  TempDir dir;
  RecordingStore store;
  // Nothing was recorded, yet this still tests the path: an empty store exports its header
  // successfully elsewhere, so the failure comes from the missing directory, which the export must
  // not create.
  EXPECT_FALSE(store.ExportCsv(dir / "missing" / "values.csv"));
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

// The file read back by Python's csv module: every record comes back as its five fields.
TEST(RecordingStore, CsvReadBackByPython) {
  if (!OnPath("python3")) GTEST_SKIP() << "python3 is not installed";
  English english;
  TempDir dir;
  RecordingStore store;
  store.ToggleRecording();
  Record(store, Detail("Temp", "°C", DataType::FLOAT32), 21.5);
  Record(store, Detail("Inlet; north", "bar", DataType::FLOAT32), 1.25);
  Record(store, Detail("two\nlines", "m;s", DataType::INT16), int64_t{3});
  // Puts a line break, the separator and quotes into one field. A string has no number, so its
  // RawValue is 0.000000.
  Record(store, Detail("\"quoted\"", "", DataType::STRING), std::string("a\r\nb;\"c\""));
  const auto path = dir / "values.csv";
  ASSERT_TRUE(store.ExportCsv(path));

  int status = 0;
  // The path goes in as an argument, so it needs no escaping inside the script. newline='' stops
  // Python from turning the "\r\n" inside a quoted field into "\n", and json.dumps escapes "°" to
  // ASCII, so the output doesn't depend on the child's locale.
  const std::string out = RunProgram({"python3", "-c",
                                      "import csv, json, sys\n"
                                      "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                                      "    print(json.dumps(list(csv.reader(f, delimiter=';'))))\n",
                                      path.string()},
                                     status);
  ASSERT_EQ(status, 0) << out;
  const auto rows = nlohmann::json::parse(out).get<std::vector<std::vector<std::string>>>();
  const std::vector<std::vector<std::string>> expected = {
      {"Timestamp", "Name", "RawValue", "DisplayValue", "Unit"},
      {"2024-03-01T12:00:00", "Temp", "21.500000", "21.500 °C", "°C"},
      {"2024-03-01T12:00:00", "Inlet; north", "1.250000", "1.250 bar", "bar"},
      {"2024-03-01T12:00:00", "two\nlines", "3.000000", "3 m;s", "m;s"},
      {"2024-03-01T12:00:00", "\"quoted\"", "0.000000", "a\r\nb;\"c\"", ""},
  };
  EXPECT_EQ(rows, expected);
}

TEST(StructureExport, WritesTheStructureFileText) {
  TempDir dir;
  StructureStore store(dir / "modbus_structures.json");
  Modbus::ModbusStructure s;
  s.name = "Boiler";
  s.details.push_back(Detail("Temp", "°C", DataType::FLOAT32));
  store.AddStructure(s);
  ASSERT_TRUE(ExportStructuresJson(store, dir / "export.json"));
  const std::string text = ReadFile(dir / "export.json");
  // The exported text must match the serializer's exactly, and parsing it must give back equal
  // structures, so a field lost in either direction shows up if it differs from its default.
  EXPECT_EQ(text, StructuresToJson(store));
  EXPECT_EQ(ParseStructures(text), store.structures());
  EXPECT_FALSE(ExportStructuresJson(store, dir / "missing" / "export.json"));
}

}  // namespace
