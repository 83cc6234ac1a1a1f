// SPDX-License-Identifier: GPL-3.0-or-later
// Structure files that cannot be read whole: what is loaded, what is said, and that the next
// save keeps the original instead of replacing the only copy of the rest.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "model/structure_file.hpp"
#include "model/structure_store.hpp"
#include "support/language_guard.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Modbus::ModbusStructure;
using Outcome = StructureLoad::Outcome;

// Reads in binary, so line endings compare byte for byte. A file that cannot be opened gives an
// empty string rather than an error, so a comparison with expected content fails instead of
// throwing.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The temporary stream is closed at the end of the statement, so the content is in the file before
// a caller changes its mode or loads it. A failed write is not reported.
void WriteAll(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Finds kept originals by the ".damaged-" part of their name, whatever the rest of it. The order
// is that of the directory, so compare whole lists only where at most one copy is expected.
std::vector<fs::path> DamagedCopies(const fs::path& dir) {
  std::vector<fs::path> copies;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().find(".damaged-") != std::string::npos) {
      copies.push_back(entry.path());
    }
  }
  return copies;
}

// Three structures with a detail each; the second's name holds braces and a quote.
std::string ThreeStructures() {
  std::vector<ModbusStructure> list(3);
  const char* names[] = {"Boiler", "Pump {A} \"north\"", "Tank"};
  for (int i = 0; i < 3; ++i) {
    list[i].id = i + 1;
    list[i].name = names[i];
    list[i].ip = "10.0.0." + std::to_string(i + 1);
    // With a single detail no "}," follows a detail, so the first "}," after a structure's name is
    // the end of that structure. One of the cuts below relies on this.
    list[i].details.resize(1);
    list[i].details[0].id = 10 + i;
    list[i].details[0].name = "Level " + std::to_string(i);
  }
  return StructuresToJson(list);
}

// Root reads a mode-000 file anyway; without these two capabilities it is refused like a user.
class WithoutFileAccessOverride {
 public:
  WithoutFileAccessOverride() {
    // An ordinary user is refused already. dropped_ stays false here, and likewise when a system
    // call fails, and the destructor then restores nothing.
    if (::geteuid() != 0) return;
    header_ = {_LINUX_CAPABILITY_VERSION_3, 0};
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    // Version 3 of the capability interface passes two 32-bit words per set. Both capabilities
    // have numbers below 32, so only the first word changes.
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    // Only the effective set is reduced. The permitted set keeps both bits, which is what lets the
    // destructor raise them again.
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    dropped_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~WithoutFileAccessOverride() {
    if (dropped_) ::syscall(SYS_capset, &header_, saved_);
  }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool dropped_ = false;
};

// Each case writes a damaged file, loads it, checks the outcome and the notice, and then saves
// twice. The first save has to set the original aside under the name the load announced; the
// second must not make another copy.
TEST(DamagedStructureFile, IsKeptBeforeTheFirstSaveAndSaidOnce) {
  const std::string whole = ThreeStructures();
  // The cut two characters further on ends the text at "Pu", inside the second name, so only the
  // first structure is whole.
  const size_t second = whole.find("Pump");
  // Three characters from the opening quote on, so the text ends in "Ta without a closing quote
  // and two whole structures come before it.
  const size_t thirdName = whole.find("\"Tank\"") + 3;
  struct Case {
    const char* name;
    std::string content;
    mode_t mode;
    Outcome outcome;
    size_t read;  // structures loaded
  } cases[] = {
      {"truncated to half", whole.substr(0, whole.size() / 2), 0644, Outcome::Incomplete, 1},
      {"cut inside the second structure's name", whole.substr(0, second + 2), 0644,
       Outcome::Incomplete, 1},
      {"cut between two structures", whole.substr(0, whole.find("},", second) + 2), 0644,
       Outcome::Incomplete, 2},
      {"cut inside a string of the last structure", whole.substr(0, thirdName), 0644,
       Outcome::Incomplete, 2},
      {"only the last brace missing", whole.substr(0, whole.rfind('}')), 0644, Outcome::Incomplete,
       3},
      {"cut after the first line", whole.substr(0, 2), 0644, Outcome::Incomplete, 0},
      {"a stray closing brace after the whole list", whole + "}\n", 0644, Outcome::Incomplete, 3},
      {"no JSON at all", "garbage\n", 0644, Outcome::Incomplete, 0},
      {"JSON, but no structure list", "[1, 2]", 0644, Outcome::Incomplete, 0},
      {"unreadable (mode 000)", whole, 0000, Outcome::Unreadable, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The notices are compared word for word, so the language has to be fixed for each case.
    English english;
    TempDir dir;
    const fs::path path = dir / "modbus_structures.json";
    WriteAll(path, c.content);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    // Declared after the folder, so it is destroyed first and the capabilities are back before the
    // folder goes. It covers the load and both saves.
    WithoutFileAccessOverride asUser;

    StructureStore store(path);
    const StructureLoad load = LoadStructureFile(store);
    EXPECT_EQ(load.outcome, c.outcome);
    EXPECT_EQ(store.structures().size(), c.read);
    // The name is settled at load time, before any copy exists, because the notice has to mention
    // it. The time stamp has a form such as 20261218T120000Z.
    const std::string name = load.keptAs.filename().string();
    EXPECT_TRUE(
        std::regex_match(name, std::regex(R"(modbus_structures\.json\.damaged-\d{8}T\d{6}Z)")))
        << name;
    const std::string notice = StructureLoadNotice(load);
    // The other branch has the error number written out: 13 is EACCES, which fits the mode 000
    // case, the only Unreadable one in the table.
    if (c.outcome == Outcome::Incomplete) {
      EXPECT_EQ(notice,
                "The structure file could not be read completely: " + std::to_string(c.read) +
                    " structures were read. The original is kept as " + name +
                    " at the next save.");
    } else {
      EXPECT_EQ(notice,
                "The structure file could not be read: 13 (permission denied). The "
                "original is kept as " +
                    name + " at the next save.");
    }
    EXPECT_TRUE(DamagedCopies(dir.path()).empty()) << "a load never writes";

    // The first save keeps the original byte for byte, then writes the list.
    ModbusStructure added;
    // The added structure makes the saved list differ from what was loaded, and gives the cases
    // that read nothing something to save.
    added.name = "new";
    store.AddStructure(added);
    std::string error;
    ASSERT_TRUE(SaveStructureFile(store, &error)) << error;
    // Comparing the whole list proves both that there is exactly one copy and that it has the
    // announced path.
    ASSERT_EQ(DamagedCopies(dir.path()), std::vector<fs::path>{load.keptAs});
    ::chmod(load.keptAs.c_str(), 0644);
    // The mode was opened up just before this, since a copy still at mode 000 would read as an
    // empty string here.
    EXPECT_EQ(ReadAll(load.keptAs), c.content);
    ::chmod(path.c_str(), 0644);
    StructureStore reloaded(path);
    EXPECT_EQ(LoadStructureFile(reloaded).outcome, Outcome::Complete);
    EXPECT_EQ(reloaded.structures(), store.structures());

    // Later saves replace the file as before; the kept copy stays as it is.
    ASSERT_TRUE(SaveStructureFile(store));
    EXPECT_EQ(DamagedCopies(dir.path()).size(), 1u);
    EXPECT_EQ(ReadAll(load.keptAs), c.content);
  }
}

TEST(DamagedStructureFile, NoticeInGerman) {
  LanguageGuard german(false);
  // Filled in by hand: the notice depends only on these fields, and the path need not exist. Only
  // its last part appears in the text.
  StructureLoad load;
  load.outcome = Outcome::Incomplete;
  load.structuresRead = 1;
  load.keptAs = "/x/modbus_structures.json.damaged-20261218T120000Z";
  EXPECT_EQ(StructureLoadNotice(load),
            "Die Strukturdatei konnte nicht vollständig gelesen werden: 1 Strukturen wurden "
            "gelesen. Das Original bleibt beim nächsten Speichern als "
            "modbus_structures.json.damaged-20261218T120000Z erhalten.");
  // structuresRead is still 1 from above, but the notice for an unreadable file gives the error
  // instead of a count.
  load.outcome = Outcome::Unreadable;
  load.error = 13;
  EXPECT_EQ(StructureLoadNotice(load),
            "Die Strukturdatei konnte nicht gelesen werden: 13 (Zugriff verweigert). Das Original "
            "bleibt beim nächsten Speichern als modbus_structures.json.damaged-20261218T120000Z "
            "erhalten.");
}

TEST(DamagedStructureFile, CompleteAndMissingFilesSayNothingAndKeepNothing) {
  const std::string whole = ThreeStructures();
  struct Case {
    const char* name;
    // An empty string is not the same as nullptr: it makes an empty file, which loads as Complete
    // with no structures, while no file at all is Missing.
    const char* content;  // nullptr: no file
    Outcome outcome;
    size_t read;
  } cases[] = {
      {"missing", nullptr, Outcome::Missing, 0},
      {"as written", whole.c_str(), Outcome::Complete, 3},
      {"empty file", "", Outcome::Complete, 0},
      {"hand-edited: CRLF, no wrapper", "{\r\n  \"ip\": \"1.2.3.4\",\r\n  \"name\": \"x\"\r\n}\r\n",
       Outcome::Complete, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir / "modbus_structures.json";
    if (c.content) WriteAll(path, c.content);
    StructureStore store(path);
    const StructureLoad load = LoadStructureFile(store);
    EXPECT_EQ(load.outcome, c.outcome);
    EXPECT_EQ(store.structures().size(), c.read);
    EXPECT_EQ(StructureLoadNotice(load), "");
    ASSERT_TRUE(SaveStructureFile(store));
    EXPECT_TRUE(DamagedCopies(dir.path()).empty());
  }
}

// A folder in the file's place cannot be read, linked or copied: the save is refused with its
// reason, and the list stays in memory.
TEST(DamagedStructureFile, ASaveThatCannotKeepTheOriginalIsRefused) {
  English english;
  TempDir dir;
  const fs::path path = dir / "modbus_structures.json";
  // Linux reports EISDIR, number 21, when a folder is read like a file.
  fs::create_directory(path);
  StructureStore store(path);
  const StructureLoad load = LoadStructureFile(store);
  ASSERT_EQ(load.outcome, Outcome::Unreadable);
  EXPECT_NE(StructureLoadNotice(load).find("could not be read: 21 (is a folder)"),
            std::string::npos);
  ModbusStructure added;
  store.AddStructure(added);
  std::string error;
  EXPECT_FALSE(SaveStructureFile(store, &error));
  EXPECT_NE(error.find("could not be kept as " + load.keptAs.filename().string()),
            std::string::npos)
      << error;
  // The one structure is the added one; the refused save took nothing out of the list.
  EXPECT_EQ(store.structures().size(), 1u);
  EXPECT_TRUE(fs::is_directory(path));
}

TEST(StructureFile, SaveThroughASymlinkKeepsTheLink) {
  TempDir dir;
  fs::create_directory(dir / "dotfiles");
  WriteAll(dir / "dotfiles" / "structures.json", ThreeStructures());
  // The target is relative, so it is resolved from the folder holding the link, not from the
  // working directory.
  fs::create_symlink("dotfiles/structures.json", dir / "modbus_structures.json");
  StructureStore store(dir / "modbus_structures.json");
  ASSERT_EQ(LoadStructureFile(store).outcome, Outcome::Complete);
  // Without a change the target would hold the same list before and after, and a save that never
  // reached it could go unnoticed.
  store.RemoveStructure(2);
  ASSERT_TRUE(SaveStructureFile(store));
  // Renaming a new file onto the link's own path would have put a regular file in its place.
  EXPECT_TRUE(fs::is_symlink(dir / "modbus_structures.json"));
  EXPECT_EQ(ReadAll(dir / "dotfiles" / "structures.json"), StructuresToJson(store));
}

}  // namespace

// A file whose details share an id loads whole, the later ones renumbered, and the window is
// told in both languages; the file itself is not kept aside.
TEST(DamagedStructureFile, DuplicateDetailIdsAreRenumberedWithANotice) {
  TempDir dir;
  const fs::path path = dir / "modbus_structures.json";
  WriteAll(path,
           "{\"structures\": [{\"id\": 1, \"name\": \"A\", \"ip\": \"h\", \"details\": ["
           "{\"id\": 3, \"name\": \"x\"}, {\"id\": 3, \"name\": \"y\"}, {\"id\": 3, \"name\": "
           "\"z\"}]}]}");
  StructureStore store(path);
  const StructureLoad load = LoadStructureFile(store);
  EXPECT_EQ(load.outcome, Outcome::Complete);
  // Counts the details that got a new id, not those that shared one: of 3, 3, 3 the first keeps
  // its id and the others become 4 and 5.
  EXPECT_EQ(load.detailsRenumbered, 2u);
  ASSERT_EQ(store.structures().size(), 1u);
  const auto& details = store.structures()[0].details;
  EXPECT_EQ(details[0].id, 3);
  EXPECT_EQ(details[1].id, 4);
  EXPECT_EQ(details[2].id, 5);
  EXPECT_TRUE(load.keptAs.empty());
  {
    // The inner block ends this guard before the German one starts. The same load gives both
    // texts, so the language is chosen when the notice is made, not when the file is read.
    English english;
    EXPECT_EQ(StructureLoadNotice(load), "2 detail ids were not unique and were given new ones.");
  }
  LanguageGuard german(false);
  EXPECT_EQ(StructureLoadNotice(load),
            "2 Detail-IDs waren nicht eindeutig und wurden neu vergeben.");
}
