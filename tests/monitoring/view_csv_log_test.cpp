// SPDX-License-Identifier: GPL-3.0-or-later
// A poll view's CSV log over a long run: its header, a failed read as empty cells, a new file
// at local midnight, and the cells as the view's rows decode them.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "monitoring/view_csv_log.hpp"
#include "support/language_guard.hpp"
#include "support/temp_dir.hpp"

namespace {

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A local clock two hours ahead of UTC: midnight falls at 22:00 UTC.
std::string LocalDate(int64_t ms) {
  const int64_t local = ms + 2 * 3600 * 1000;
  const int64_t day = local / 86400000;
  // 2026-12-30 is day 20817 since 1970-01-01.
  return day == 20817 ? "2026-12-30" : day == 20818 ? "2026-12-31" : "other";
}

TEST(ViewCsvLog, OneLinePerCycleEmptyCellsForAFailureAndANewFileAtMidnight) {
  English english;
  TempDir dir;
  ViewCsvLog log(dir / "boiler", {"Vorlauf; °C", "40002"}, LocalDate);
  const int64_t beforeMidnight = 20817LL * 86400000 + 21 * 3600 * 1000 + 59 * 60 * 1000;  // 21:59
  std::string error;
  ASSERT_TRUE(log.Append(beforeMidnight, {"21.5", "7"}, error)) << error;
  ASSERT_TRUE(log.Append(beforeMidnight + 30000, {std::nullopt, std::nullopt}, error)) << error;
  ASSERT_TRUE(log.Append(beforeMidnight + 60000, {"22.0", "8"}, error)) << error;  // 22:00 UTC
  EXPECT_EQ(ReadAll(dir / "boiler-2026-12-30.csv"),
            "Timestamp;\"Vorlauf; °C\";40002\n"
            "2026-12-30T21:59:00;21.5;7\n"
            "2026-12-30T21:59:30;;\n");
  EXPECT_EQ(ReadAll(dir / "boiler-2026-12-31.csv"),
            "Timestamp;\"Vorlauf; °C\";40002\n"
            "2026-12-30T22:00:00;22.0;8\n");
  EXPECT_EQ(log.currentPath(), dir / "boiler-2026-12-31.csv");

  // A poll started again the same day continues the file under its one header.
  ViewCsvLog again(dir / "boiler", {"Vorlauf; °C", "40002"}, LocalDate);
  ASSERT_TRUE(again.Append(beforeMidnight + 90000, {"1", "2"}, error)) << error;
  EXPECT_EQ(ReadAll(dir / "boiler-2026-12-31.csv"),
            "Timestamp;\"Vorlauf; °C\";40002\n"
            "2026-12-30T22:00:00;22.0;8\n"
            "2026-12-30T22:00:30;1;2\n");
}

TEST(ViewCsvLog, AFolderThatCannotBeWrittenFailsWithItsPath) {
  English english;
  TempDir dir;
  ViewCsvLog log(dir / "missing" / "boiler", {"1"}, LocalDate);
  std::string error;
  EXPECT_FALSE(log.Append(20817LL * 86400000, {"1"}, error));
  EXPECT_NE(error.find("boiler-2026-12-30.csv"), std::string::npos) << error;
}

TEST(ViewCellText, RowsDecodeWithTheirOwnFormat) {
  PollView view;
  view.start = 100;
  PollViewRow wide;
  wide.address = 101;
  wide.type = Modbus::DataType::FLOAT32;
  PollViewRow scaled;
  scaled.address = 100;
  scaled.type = Modbus::DataType::INT16;
  scaled.scale = 0.5;
  view.rows = {wide, scaled};
  const std::vector<uint16_t> block = {0xFFFE, 0x4148, 0x0000};  // -2, then 12.5f
  EXPECT_EQ(ViewCellText(view, block, 0, false), "-1.000");
  EXPECT_EQ(ViewCellText(view, block, 1, false), "12.500");
  EXPECT_EQ(ViewCellText(view, block, 2, false), "0");
  EXPECT_EQ(ViewCellText(view, block, 3, false), std::nullopt);
  view.rows[0].address = 102;  // the float would run past the block
  EXPECT_EQ(ViewCellText(view, block, 2, false), std::nullopt);
  EXPECT_EQ(ViewCellText(view, {1, 0}, 0, true), "1");
}

}  // namespace
