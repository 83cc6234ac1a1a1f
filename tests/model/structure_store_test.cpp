// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/structure_store.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "model/structure_validation.hpp"
#include "support/temp_dir.hpp"
#include "text/language.hpp"

namespace {

using Modbus::ModbusDetail;
using Modbus::ModbusStructure;

// Tests the in-memory list of structures with its id counters, and the helpers around it: checking
// form input, mapping enumeration names and choosing the path of the structure file. Store tests
// build records with NamedDetail and NamedStructure, pass them through the store and compare ids
// and whole records afterwards. One test runs a reader thread against a changing list. The
// validation tests set the global language flag, and the path test changes environment variables
// and the current folder, so these tests share process-wide state and must not run side by side in
// one process.
ModbusDetail NamedDetail(std::string name, int32_t id = 0) {
  ModbusDetail d;
  d.id = id;
  d.name = std::move(name);
  return d;
}

// The id defaults to 0 because AddStructure assigns one anyway. It matters only for ReplaceAll and
// UpdateStructure, which work with the ids they are given.
ModbusStructure NamedStructure(std::string name, int32_t id = 0,
                               std::vector<ModbusDetail> details = {}) {
  ModbusStructure s;
  s.id = id;
  s.name = std::move(name);
  s.details = std::move(details);
  return s;
}

// Returns the ids in list order, so a comparison also notices details that changed places.
std::vector<int32_t> DetailIds(const ModbusStructure& s) {
  std::vector<int32_t> ids;
  for (const auto& d : s.details) ids.push_back(d.id);
  return ids;
}

TEST(StructureStore, HandsOutIdsInOrderAndNeverTwice) {
  StructureStore store("unused.json");
  // Ids the details carried before are overwritten, in list order.
  ModbusStructure first =
      NamedStructure("a", 77, {NamedDetail("x", 9), NamedDetail("y", 9), NamedDetail("z", 0)});
  // AddStructure writes the new ids into the caller's object too, which is how the caller learns
  // them. The 77 and the detail ids 9, 9 and 0 are all replaced.
  store.AddStructure(first);
  EXPECT_EQ(first.id, 1);
  EXPECT_EQ(DetailIds(first), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(store.structures().at(0), first);

  ModbusStructure second = NamedStructure("b");
  store.AddStructure(second);
  EXPECT_EQ(second.id, 2);

  ModbusDetail added = NamedDetail("w", 55);
  // Details of all structures share one counter: the first structure used 1 to 3, so this one gets
  // 4 and its own 55 is dropped.
  EXPECT_TRUE(store.AddDetail(2, added));
  EXPECT_EQ(added.id, 4);
  EXPECT_EQ(store.FindStructure(2)->details.at(0), added);

  // Removing the newest structure and detail does not give their ids back.
  store.RemoveDetail(2, 4);
  store.RemoveStructure(2);
  ModbusStructure third = NamedStructure("c", 0, {NamedDetail("v")});
  store.AddStructure(third);
  EXPECT_EQ(third.id, 3);
  EXPECT_EQ(DetailIds(third), (std::vector<int32_t>{5}));

  // A detail for a structure that is gone changes nothing and uses no id.
  ModbusDetail orphan = NamedDetail("o");
  EXPECT_FALSE(store.AddDetail(2, orphan));
  EXPECT_EQ(orphan.id, 0);
  // Still 6, as the failed call must not use up a number.
  EXPECT_EQ(store.nextDetailId(), 6);
  EXPECT_EQ(store.structures().size(), 2u);
}

// Ids already handed out may still be in use elsewhere, so a counter that went back could give the
// same id to something else.
TEST(StructureStore, LoadingRaisesTheCountersButNeverLowersThem) {
  StructureStore store("unused.json");
  // The highest ids, 9 and 40, stand first and not last, so taking the last id seen would give
  // wrong counters.
  store.ReplaceAll({NamedStructure("a", 9, {NamedDetail("x", 40), NamedDetail("y", 3)}),
                    NamedStructure("b", 5, {NamedDetail("z", 12)})});
  EXPECT_EQ(store.nextStructureId(), 10);
  EXPECT_EQ(store.nextDetailId(), 41);

  // Neither lower ids nor an empty list moves the counters back; the structure added afterwards
  // gets 10 and 41.
  store.ReplaceAll({NamedStructure("low", 2, {NamedDetail("x", 1)})});
  store.ReplaceAll({});
  EXPECT_EQ(store.nextStructureId(), 10);
  EXPECT_EQ(store.nextDetailId(), 41);

  ModbusStructure fresh = NamedStructure("new", 0, {NamedDetail("d")});
  store.AddStructure(fresh);
  EXPECT_EQ(fresh.id, 10);
  EXPECT_EQ(DetailIds(fresh), (std::vector<int32_t>{41}));
}

// A detail id met before in the list, in the same structure or another, is renumbered past
// every id of the list; the first keeps it.
TEST(StructureStore, LoadingRenumbersDuplicateDetailIds) {
  StructureStore store("unused.json");
  // The detail ids are 4, 4, 4 and 9, and the result 2 is the number of details renumbered. New
  // ids start above the 9, which comes last in the list: the second 4 becomes 10 and the third 11.
  // Starting right after 4 could run into an id further on.
  EXPECT_EQ(store.ReplaceAll({NamedStructure("a", 1, {NamedDetail("x", 4), NamedDetail("y", 4)}),
                              NamedStructure("b", 2, {NamedDetail("z", 4), NamedDetail("w", 9)})}),
            2u);
  EXPECT_EQ(DetailIds(store.structures()[0]), (std::vector<int32_t>{4, 10}));
  EXPECT_EQ(DetailIds(store.structures()[1]), (std::vector<int32_t>{11, 9}));
  EXPECT_EQ(store.nextDetailId(), 12);
  // Only the incoming list is searched for duplicates. Id 1 is kept even though the counter is
  // already past it.
  EXPECT_EQ(store.ReplaceAll({NamedStructure("c", 1, {NamedDetail("x", 1)})}), 0u);
}

TEST(StructureStore, IdsStopAtTheLimitInsteadOfWrapping) {
  // Only a hand-edited file gets here; the ids must not wrap into negatives or 0.
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  StructureStore store("unused.json");
  // kMax - 1 still leaves one free structure id. The detail id is already kMax, so its counter has
  // to stay there, as adding 1 would overflow a signed integer.
  store.ReplaceAll({NamedStructure("a", kMax - 1, {NamedDetail("x", kMax)})});
  EXPECT_EQ(store.nextStructureId(), kMax);
  EXPECT_EQ(store.nextDetailId(), kMax);
  ModbusStructure s = NamedStructure("b", 0, {NamedDetail("y"), NamedDetail("z")});
  store.AddStructure(s);
  EXPECT_EQ(s.id, kMax);
  // At the limit uniqueness is given up: both details get the same id, which is preferred to a
  // negative one.
  EXPECT_EQ(DetailIds(s), (std::vector<int32_t>{kMax, kMax}));
  EXPECT_EQ(store.nextStructureId(), kMax);
}

// Ids can repeat after loading, and the methods differ in how they deal with it. The steps below
// build on one another, so their order matters.
TEST(StructureStore, DuplicateIdsReachTheFirstAndRemoveAll) {
  StructureStore store("unused.json");
  store.ReplaceAll({NamedStructure("first", 3, {NamedDetail("a", 1)}),
                    NamedStructure("second", 3, {NamedDetail("b", 2), NamedDetail("b2", 2)}),
                    NamedStructure("other", 4)});
  EXPECT_EQ(store.FindStructure(3)->name, "first");

  ModbusStructure edited = NamedStructure("edited", 3, {NamedDetail("new", 7)});
  edited.ip = "10.0.0.9";
  edited.port = 1502;
  edited.unitId = 17;
  edited.rtuOverTcp = true;
  edited.description = "d";
  // Replaces the first match as a whole, details included. From here on the first structure holds
  // only detail 7, which the next steps rely on.
  store.UpdateStructure(edited);
  EXPECT_EQ(store.structures().at(0), edited);
  EXPECT_EQ(store.structures().at(1).name, "second");

  // UpdateDetail goes to the first structure with the id that holds the detail: here the second.
  ModbusDetail changed = NamedDetail("changed", 2);
  changed.scale = 0.5;
  store.UpdateDetail(3, changed);
  EXPECT_EQ(store.structures().at(1).details.at(0), changed);
  // Of the two details with id 2 in that structure, only the first was changed.
  EXPECT_EQ(store.structures().at(1).details.at(1).name, "b2");

  // RemoveDetail works on the first structure with the id only, and removes every match there.
  store.RemoveDetail(3, 2);
  // Nothing was removed: the first structure with id 3 has no detail 2, and the search does not go
  // on to the second. UpdateDetail does go on.
  EXPECT_EQ(store.structures().at(1).details.size(), 2u);
  store.RemoveDetail(3, 7);
  EXPECT_TRUE(store.structures().at(0).details.empty());

  // Takes out both structures with id 3, while lookups and updates touch just one.
  store.RemoveStructure(3);
  ASSERT_EQ(store.structures().size(), 1u);
  EXPECT_EQ(store.structures().at(0).name, "other");

  // Nothing happens for ids that are not there.
  store.UpdateStructure(NamedStructure("ghost", 99));
  store.UpdateDetail(4, NamedDetail("ghost", 1));
  EXPECT_EQ(store.structures().at(0), NamedStructure("other", 4));
}

TEST(StructureStore, CopyDetailFindsTheDetailOfTheFirstStructure) {
  StructureStore store("unused.json");
  store.ReplaceAll({NamedStructure("a", 1, {NamedDetail("x", 10), NamedDetail("y", 11)}),
                    NamedStructure("b", 1, {NamedDetail("z", 12)})});
  EXPECT_EQ(store.CopyDetail(1, 11), NamedDetail("y", 11));
  // Detail 12 exists, but in the second structure with id 1, which is not searched.
  EXPECT_EQ(store.CopyDetail(1, 12), std::nullopt);
  EXPECT_EQ(store.CopyDetail(2, 10), std::nullopt);
  EXPECT_EQ(store.CopyStructure(1)->name, "a");
  EXPECT_EQ(store.CopyStructure(5), std::nullopt);
}

// A poll-side reader copies details while the UI thread edits and reloads; every copy must be one
// whole version of the detail (its name and scale were written together). ThreadSanitizer checks
// the locking.
TEST(StructureStore, CopiesAreConsistentWhileTheListChanges) {
  StructureStore store("unused.json");
  // Puts the same number into name and scale, so a copy mixing two versions gives itself away, for
  // example "v7" with scale 8. The id stays 5 so that the reader can keep asking for it.
  auto version = [](int n) {
    ModbusDetail d = NamedDetail("v" + std::to_string(n), 5);
    d.scale = n;
    return d;
  };
  store.ReplaceAll({NamedStructure("s", 1, {version(0)})});

  std::atomic<bool> done{false};
  std::atomic<int> inconsistent{0};
  std::thread reader([&] {
    // Ends after a fixed number of rounds even if the flag is not set yet, which bounds the
    // running time.
    for (int i = 0; i < 20000 && !done.load(); ++i) {
      const auto copy = store.CopyDetail(1, 5);
      if (copy && copy->name != "v" + std::to_string(static_cast<int>(copy->scale))) {
        ++inconsistent;
      }
    }
  });
  for (int n = 1; n <= 2000; ++n) {
    if (n % 3 == 0) {
      // Every third round swaps the whole list and puts a "pad" detail in front, so detail 5 lives
      // in new storage. The other rounds overwrite it in place, which covers both ways a reader
      // could be disturbed.
      store.ReplaceAll({NamedStructure("s", 1, {NamedDetail("pad", 4), version(n)})});
    } else {
      store.UpdateDetail(1, version(n));
    }
    ASSERT_NE(store.FindStructure(1), nullptr);  // the UI thread reads without the lock
  }
  done = true;
  // The counter is read only after the thread has ended, so no late mismatch is missed.
  reader.join();
  EXPECT_EQ(inconsistent.load(), 0);
}

// Rules are checked in the order name, address, port, and the first broken one is reported. A
// blank name passes but a blank address does not. The port text may have a blank or a sign in
// front and other text behind, so "+80x" gives 80.
TEST(ValidateStructure, FirstBrokenRuleWithItsField) {
  const struct {
    const char* name;
    const char* nameText;
    const char* ipText;
    const char* portText;
    StructureField field;
    // Expected port, 0 in each failing case, even where the port text itself was fine and only the
    // address was refused.
    uint16_t port;
  } cases[] = {
      {"valid", "Pump", "10.0.0.1", "502", StructureField::None, 502},
      {"blanks count as a name", " ", "h", "1", StructureField::None, 1},
      {"blanks are no address", "n", " ", "1", StructureField::Ip, 0},
      {"IPv6 address", "n", "::1", "1", StructureField::None, 1},
      {"a port typed into the address", "n", "15021", "1", StructureField::Ip, 0},
      {"no host name", "n", "plc#1", "1", StructureField::Ip, 0},
      {"port 65535", "n", "h", "65535", StructureField::None, 65535},
      {"port after a blank", "n", "h", " 502", StructureField::None, 502},
      {"port with sign and trailing text", "n", "h", "+80x", StructureField::None, 80},
      {"name before everything", "", "", "0", StructureField::Name, 0},
      {"ip before port", "n", "", "0", StructureField::Ip, 0},
      {"port 0", "n", "h", "0", StructureField::Port, 0},
      {"port 65536", "n", "h", "65536", StructureField::Port, 0},
      {"port letters", "n", "h", "abc", StructureField::Port, 0},
      {"port negative", "n", "h", "-1", StructureField::Port, 0},
      {"port empty", "n", "h", "", StructureField::Port, 0},
      {"port beyond 64 bits", "n", "h", "99999999999999999999", StructureField::Port, 0},
  };
  isEnglish = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StructureValidation v = ValidateStructure(c.nameText, c.ipText, c.portText);
    EXPECT_EQ(v.field, c.field);
    EXPECT_EQ(v.ok(), c.field == StructureField::None);
    // A message is present exactly when a rule is broken.
    EXPECT_EQ(v.message.empty(), v.ok());
    EXPECT_EQ(v.port, c.port);
  }
}

TEST(ValidateStructure, MessagesInBothLanguages) {
  const struct {
    bool english;
    const char* name;
    const char* ip;
    const char* port;
    const char* expected;
  } cases[] = {
      {true, "", "h", "1", "Name must not be empty."},
      {false, "", "h", "1", "Name darf nicht leer sein."},
      {true, "n", "", "1", "IP address must not be empty."},
      {false, "n", "", "1", "IP-Adresse darf nicht leer sein."},
      {true, "n", "h", "0", "Port must be in range 1–65535."},
      {false, "n", "h", "0", "Port muss im Bereich 1–65535 liegen."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // The language is looked up at the time of the call, so the flag has to be set before
    // validating.
    isEnglish = c.english;
    EXPECT_EQ(ValidateStructure(c.name, c.ip, c.port).message, c.expected);
    EXPECT_STREQ(ValidationErrorTitle(), c.english ? "Validation Error" : "Validierungsfehler");
  }
  // The flag is global and outlives this test, so it is left at a fixed value and not at whatever
  // the last case used.
  isEnglish = false;
}

// 300 - 256 = 44, and -1 becomes 255. Blanks around the number are ignored, and text without a
// number gives 0 and no error.
TEST(UnitIdFromText, KeepsTheLowEightBits) {
  EXPECT_EQ(UnitIdFromText("300"), 44);
  EXPECT_EQ(UnitIdFromText(" 17 "), 17);
  EXPECT_EQ(UnitIdFromText("-1"), 255);
  EXPECT_EQ(UnitIdFromText("x"), 0);
}

TEST(EnumerationNames, UnknownNamesGiveTheDefaults) {
  using Modbus::ByteOrder;
  using Modbus::DataType;
  using Modbus::WidgetType;
  EXPECT_EQ(DataTypeFromName("FLOAT32"), DataType::FLOAT32);
  EXPECT_EQ(DataTypeFromName("RAW"), DataType::RAW);
  EXPECT_EQ(DataTypeFromName("FLOAT16"), DataType::UINT16);
  EXPECT_EQ(DataTypeFromName("float32"), DataType::UINT16);
  EXPECT_EQ(ByteOrderFromName("LITTLE_ENDIAN_SWAP"), ByteOrder::LITTLE_ENDIAN_SWAP);
  // Only the exact identifier counts; a readable spelling with a blank falls back to the default.
  EXPECT_EQ(ByteOrderFromName("Little Endian"), ByteOrder::BIG_ENDIAN);
  EXPECT_EQ(WidgetTypeFromName("CHART"), WidgetType::CHART);
  EXPECT_EQ(WidgetTypeFromName("SLIDER"), WidgetType::AUTO);
  // DataTypeName marks an unknown value with "?", while the two name functions below return the
  // default name. Code that stores the type has to handle unknown values itself.
  EXPECT_STREQ(DataTypeName(static_cast<DataType>(12)), "?");
  EXPECT_STREQ(DataTypeName(DataType::BOOLEAN), "BOOLEAN");
  EXPECT_STREQ(ByteOrderName(static_cast<ByteOrder>(4)), "BIG_ENDIAN");
  EXPECT_STREQ(WidgetTypeName(static_cast<WidgetType>(-1)), "AUTO");
}

#ifndef _WIN32  // the data folder rule is the XDG one; Windows uses %APPDATA%
// Sets an environment variable (nullptr: unsets it) for one scope.
class EnvGuard {
 public:
  EnvGuard(const char* name, const char* value) : name_(name) {
    // Copies the old value before the variable is changed, as the pointer from getenv may no
    // longer be valid after setenv.
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  // Unsets the variable if it did not exist before, because an empty value is not the same as a
  // missing one.
  ~EnvGuard() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the guard; the uses below pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(StructureFilePathAtStart, FollowsTheLocationRule) {
  namespace fs = std::filesystem;
  TempDir home;
  TempDir data;
  struct Case {
    const char* name;
    std::optional<std::string> xdgDataHome;  // empty optional: unset
    bool fileInCurrentDir;
    fs::path expected;
  };
  TempDir here;
  const fs::path inData = data / "tessivo" / "modbus_structures.json";
  const fs::path inHome = home / ".local" / "share" / "tessivo" / "modbus_structures.json";
  // A file at this place takes precedence over both data folders, as the last two cases show.
  const fs::path inHere = here / "modbus_structures.json";
  const Case cases[] = {
      {"XDG_DATA_HOME set", data.path().string(), false, inData},
      {"XDG_DATA_HOME unset", std::nullopt, false, inHome},
      {"XDG_DATA_HOME empty", std::string(), false, inHome},
      {"XDG_DATA_HOME relative is ignored", std::string("relative/data"), false, inHome},
      {"a file in the current folder wins over XDG_DATA_HOME", data.path().string(), true, inHere},
      {"a file in the current folder, XDG_DATA_HOME unset", std::nullopt, true, inHere},
  };
  // The current folder belongs to the whole process. It is saved here and put back after the loop,
  // before the temporary folder it points to goes out of scope.
  const fs::path previous = fs::current_path();
  fs::current_path(here.path());
  // Redirects HOME for the whole test, so the result does not depend on the account that runs it.
  EnvGuard homeVar("HOME", home.path().c_str());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what an earlier case may have left; a missing file is no error. Otherwise its file
    // would win in the cases that expect none.
    fs::remove(inHere);
    if (c.fileInCurrentDir) std::ofstream(inHere) << "{}\n";
    // Lives for one round only, so each case starts from the variable's original state.
    EnvGuard dataVar("XDG_DATA_HOME", c.xdgDataHome ? c.xdgDataHome->c_str() : nullptr);
    const fs::path path = StructureFilePathAtStart();
    EXPECT_TRUE(path.is_absolute());
    EXPECT_EQ(path, c.expected);
  }
  fs::current_path(previous);
  // Choosing creates nothing: the folder comes with the first save.
  EXPECT_FALSE(fs::exists(data / "tessivo"));
  EXPECT_FALSE(fs::exists(home / ".local"));
}

#endif

}  // namespace
