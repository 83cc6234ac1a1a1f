// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/demo_structure.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "model/structure_file.hpp"
#include "model/structure_store.hpp"
#include "model/value_decoding.hpp"
#include "support/temp_dir.hpp"

namespace {

// Checks the demo structure from three sides: the file it produces, the ids it gets and the
// registers its details occupy. AddDemoStructure puts it into a store backed by a file in a
// temporary directory, and the file is compared byte for byte or loaded into a second store.
// ReadAll opens in binary mode so that line endings count too.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The expected file is written by hand from the file layout and the demo device's table.
TEST(DemoStructure, WrittenToAnEmptyStoreMatchesTheHandWrittenFile) {
  TempDir dir;
  StructureStore store(dir / "modbus_structures.json");
  ASSERT_TRUE(AddDemoStructure(store));
  const std::string expected =
      ReadAll(std::filesystem::path(TESSIVO_MODEL_TEST_DATA) / "demo_structure.json");
  // ReadAll gives an empty string for a file it cannot open, so without this check two missing
  // files would pass as equal.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(ReadAll(dir / "modbus_structures.json"), expected);
}

TEST(DemoStructure, EachPressAddsACopyWithFreshIds) {
  TempDir dir;
  StructureStore store(dir / "modbus_structures.json");
  ASSERT_TRUE(AddDemoStructure(store));
  ASSERT_TRUE(AddDemoStructure(store));
  ASSERT_EQ(store.structures().size(), 2u);
  for (int copy = 0; copy < 2; ++copy) {
    const auto& s = store.structures()[static_cast<size_t>(copy)];
    EXPECT_EQ(s.id, copy + 1);
    EXPECT_EQ(s.name, "Demo-Geraet");
    ASSERT_EQ(s.details.size(), 16u);
    // Detail ids run on across structures: the first copy has 1 to 16, the second starts at 1 * 16
    // + 0 + 1 = 17.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(s.details[static_cast<size_t>(i)].id, copy * 16 + i + 1);
  }

  // After a restart the file gives the same list with the same ids and values.
  StructureStore restarted(dir / "modbus_structures.json");
  LoadStructureFile(restarted);
  EXPECT_EQ(restarted.structures(), store.structures());
  EXPECT_EQ(restarted.nextStructureId(), 3);
  // Two copies of 16 details use up ids 1 to 32.
  EXPECT_EQ(restarted.nextDetailId(), 33);
}

TEST(DemoStructure, RegisterCountsOfItsDetails) {
  const auto demo = DemoStructure();
  const std::pair<size_t, int32_t> cases[] = {{1, 1},  {3, 2},  {6, 2}, {7, 4},
                                              {11, 2}, {15, 8}, {16, 4}};
  for (const auto& [number, count] : cases) {
    SCOPED_TRACE(number);
    // The numbers in the table count from 1, hence the minus one.
    EXPECT_EQ(registerCountFor(demo.details.at(number - 1)), count);
  }
}

}  // namespace
