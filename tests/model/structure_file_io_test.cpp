// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "model/structure_file.hpp"
#include "model/structure_store.hpp"
#include "platform/atomic_file.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Modbus::ModbusDetail;
using Modbus::ModbusStructure;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteAll(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> FileNames(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

// A list whose file is far larger than the few kilobytes the limited writes below allow.
void FillLarge(StructureStore& store) {
  for (int s = 0; s < 20; ++s) {
    ModbusStructure structure;
    structure.name = "large " + std::to_string(s);
    structure.details.resize(20);
    store.AddStructure(structure);
  }
}

TEST(StructureFile, SaveThenLoadGivesTheSameList) {
  TempDir dir;
  StructureStore store(dir / "modbus_structures.json");
  FillLarge(store);
  ASSERT_TRUE(SaveStructureFile(store));
  EXPECT_EQ(FileNames(dir.path()), std::vector<std::string>{"modbus_structures.json"});

  StructureStore loaded(dir / "modbus_structures.json");
  LoadStructureFile(loaded);
  EXPECT_EQ(loaded.structures(), store.structures());
  EXPECT_EQ(loaded.nextStructureId(), store.nextStructureId());
  EXPECT_EQ(loaded.nextDetailId(), store.nextDetailId());
}

TEST(StructureFile, MissingFileLeavesTheListAlone) {
  TempDir dir;
  StructureStore store(dir / "modbus_structures.json");
  ModbusStructure s;
  store.AddStructure(s);
  LoadStructureFile(store);
  EXPECT_EQ(store.structures().size(), 1u);
  EXPECT_TRUE(FileNames(dir.path()).empty());
}

// A number field that cannot be used (a string, too large for a double or for 32 bits) keeps its
// default; the rest loads and the file stays as it was, byte for byte.
TEST(StructureFile, UnreadableNumbersLoadTheRestAndLeaveTheFileAlone) {
  TempDir dir;
  const fs::path path = dir / "modbus_structures.json";
  const std::string text =
      "{\"structures\": [{\"id\": 2, \"name\": \"n\", \"ip\": \"h\", \"port\": \"x1\",\n"
      "\"details\": [{\"id\": 3, \"scale\": \"zero\", \"offset\": 1e999, \"arraySize\": "
      "99999999999}]}]}";
  WriteAll(path, text);
  StructureStore store(path);
  LoadStructureFile(store);
  ASSERT_EQ(store.structures().size(), 1u);
  const ModbusStructure& s = store.structures()[0];
  EXPECT_EQ(s.id, 2);
  EXPECT_EQ(s.name, "n");
  EXPECT_EQ(s.port, 502);
  ASSERT_EQ(s.details.size(), 1u);
  EXPECT_EQ(s.details[0].id, 3);
  EXPECT_EQ(s.details[0].scale, 1.0);
  EXPECT_EQ(s.details[0].offset, 0.0);
  EXPECT_EQ(s.details[0].arraySize, 1);
  EXPECT_EQ(ReadAll(path), text);
}

TEST(StructureFile, SaveMakesAMissingFolderButNotOneBlockedByAFile) {
  TempDir dir;
  StructureStore fresh(dir / "data" / "tessivo" / "modbus_structures.json");
  EXPECT_TRUE(SaveStructureFile(fresh));
  EXPECT_EQ(ReadAll(fresh.filePath()), StructuresToJson(fresh));
  WriteAll(dir / "blocked", "a file, not a folder");
  StructureStore blocked(dir / "blocked" / "tessivo" / "modbus_structures.json");
  std::string error;
  EXPECT_FALSE(SaveStructureFile(blocked, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(ReadAll(dir / "blocked"), "a file, not a folder");
}

TEST(StructureFile, SaveKeepsThePermissionsOfTheOldFile) {
  TempDir dir;
  const fs::path path = dir / "modbus_structures.json";
  WriteAll(path, "old");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  StructureStore store(path);
  ASSERT_TRUE(SaveStructureFile(store));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// The file as it stands before the write that is to fail: one structure named "kept".
std::string SaveOneStructure(StructureStore& store) {
  ModbusStructure first;
  first.name = "kept";
  store.AddStructure(first);
  EXPECT_TRUE(SaveStructureFile(store));
  return ReadAll(store.filePath());
}

// Limits the size of files this process may write, as a full disk would.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }

 private:
  rlimit saved_{};
};

TEST(StructureFile, AFullDiskKeepsTheOldFileAndTheList) {
  TempDir dir;
  const fs::path path = dir / "modbus_structures.json";
  StructureStore store(path);
  const std::string before = SaveOneStructure(store);

  FillLarge(store);
  const auto listBefore = store.structures();
  bool saved = true;
  {
    // Writes past the limit fail with EFBIG instead of raising SIGXFSZ.
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    FileSizeLimit limit(4096);
    saved = SaveStructureFile(store);
    ::signal(SIGXFSZ, previous);
  }
  EXPECT_FALSE(saved);
  EXPECT_EQ(ReadAll(path), before);
  EXPECT_EQ(FileNames(dir.path()), std::vector<std::string>{"modbus_structures.json"});
  EXPECT_EQ(store.structures(), listBefore);
}

// The process dies in the middle of writing (SIGXFSZ kills it at the size limit): the old file
// must survive whole.
TEST(StructureFile, DyingDuringTheWriteKeepsTheOldFile) {
  // The child must be a fork of this process, so that it writes into this test's directory.
  GTEST_FLAG_SET(death_test_style, "fast");
  TempDir dir;
  const fs::path path = dir / "modbus_structures.json";
  StructureStore store(path);
  const std::string before = SaveOneStructure(store);
  FillLarge(store);

  const auto saveUnderLimit = [&store] {
    rlimit noCore{};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::signal(SIGXFSZ, SIG_DFL);
    FileSizeLimit limit(4096);
    SaveStructureFile(store);
    ::_exit(0);  // not reached when the write is cut off
  };
  EXPECT_EXIT(saveUnderLimit(), ::testing::KilledBySignal(SIGXFSZ), "");
  EXPECT_EQ(ReadAll(path), before);
  EXPECT_EQ(FileNames(dir.path()).size(), 2u) << "the killed save's temporary file";
  StructureStore reloaded(path);
  LoadStructureFile(reloaded);
  ASSERT_EQ(reloaded.structures().size(), 1u);
  EXPECT_EQ(reloaded.structures()[0].name, "kept");
  // The next save clears up after the dead process.
  ASSERT_TRUE(SaveStructureFile(reloaded));
  EXPECT_EQ(FileNames(dir.path()), std::vector<std::string>{"modbus_structures.json"});
}

TEST(StructureFile, ThePathIsFixedAtStartNotAtEachSave) {
  TempDir data;
  TempDir start;
  TempDir elsewhere;
  const char* oldData = std::getenv("XDG_DATA_HOME");
  const std::string restore = oldData ? oldData : "";
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  const fs::path previous = fs::current_path();
  fs::current_path(start.path());
  StructureStore fresh(StructureFilePathAtStart());
  // An older set-up with its file in the folder it is started from keeps that file.
  WriteAll(start / "modbus_structures.json", "{}\n");
  StructureStore existing(StructureFilePathAtStart());
  fs::current_path(elsewhere.path());  // as a file dialog may do
  // The first save of a new installation makes the data folder.
  const bool savedFresh = SaveStructureFile(fresh);
  const bool savedExisting = SaveStructureFile(existing);
  fs::current_path(previous);
  oldData ? ::setenv("XDG_DATA_HOME", restore.c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
  EXPECT_TRUE(savedFresh);
  EXPECT_TRUE(savedExisting);
  EXPECT_EQ(ReadAll(data / "tessivo/modbus_structures.json"), StructuresToJson(fresh));
  EXPECT_EQ(ReadAll(start / "modbus_structures.json"), StructuresToJson(existing));
  EXPECT_TRUE(FileNames(elsewhere.path()).empty());
}

TEST(WriteFileAtomically, ReplacesWithAndWithoutSync) {
  TempDir dir;
  const fs::path path = dir / "f.txt";
  WriteAll(path, "old content");
  EXPECT_TRUE(platform::WriteFileAtomically(path, "new", nullptr, false));
  EXPECT_EQ(ReadAll(path), "new");
  EXPECT_TRUE(platform::WriteFileAtomically(path, std::string("a\0b", 3), nullptr, true));
  EXPECT_EQ(ReadAll(path), std::string("a\0b", 3));
  EXPECT_EQ(FileNames(dir.path()), std::vector<std::string>{"f.txt"});
  // A directory in the way cannot be replaced by a file; nothing is left behind.
  fs::create_directory(dir / "d");
  EXPECT_FALSE(platform::WriteFileAtomically(dir / "d", "x"));
  EXPECT_TRUE(fs::is_directory(dir / "d"));
  EXPECT_EQ(FileNames(dir.path()).size(), 2u);
  // Permission bits: a new file gets the requested mode, a replaced one keeps its own.
  EXPECT_TRUE(platform::WriteFileAtomically(dir / "key", "k", nullptr, false, 0600));
  EXPECT_EQ(fs::status(dir / "key").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_TRUE(platform::WriteFileAtomically(path, "again", nullptr, false));
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// Structures with names another writer escapes differently (quotes, backslashes, non-ASCII, a
// character beyond the BMP), numbers in several forms and a non-default decimals.
std::vector<ModbusStructure> MixedStructures() {
  std::vector<ModbusStructure> list(2);
  list[0].id = 3;
  list[0].name = "Kessel \"Nord\" \\ 1";
  list[0].description = "Vorlauf \u00b0C, R\u00fccklauf \U0001F321";
  list[0].ip = "10.0.0.7";
  list[0].port = 1502;
  list[0].unitId = 17;
  list[0].rtuOverTcp = true;
  list[0].details.resize(2);
  list[0].details[0].id = 4;
  list[0].details[0].name = "Temperatur";
  list[0].details[0].unit = "\u00b0C";
  list[0].details[0].dataType = Modbus::DataType::FLOAT32;
  list[0].details[0].registerAddress = 40000;
  list[0].details[0].scale = 0.1;
  list[0].details[0].offset = -273.15;
  list[0].details[0].warnLow = -5;
  list[0].details[0].alarmHigh = 1.5e6;
  list[0].details[0].alarmOnChange = true;
  list[0].details[0].decimals = 1;
  list[0].details[1].id = 9;
  list[0].details[1].name = "Status";
  list[0].details[1].dataType = Modbus::DataType::BOOLEAN;
  list[0].details[1].functionCode = 1;
  list[1].id = 8;
  list[1].name = "Leer";
  return list;
}

// The same file re-serialised by Python's json module and by jq reads back as the same list;
// a text that is not JSON is kept, not loaded over.
TEST(StructureFile, ReadsEveryJsonWriterAlike) {
  ASSERT_TRUE(OnPath("jq")) << "jq is not installed";
  TempDir dir;
  const std::vector<ModbusStructure> original = MixedStructures();
  const fs::path source = dir / "original.json";
  WriteAll(source, StructuresToJson(original));
  const std::string python = "import json,sys; d=json.load(open(sys.argv[1])); ";
  const struct {
    const char* name;
    std::vector<std::string> command;
  } writers[] = {
      {"json.dump sort_keys indent 2",
       {"/usr/bin/python3", "-c", python + "print(json.dumps(d, sort_keys=True, indent=2))",
        source.string()}},
      {"compact separators",
       {"/usr/bin/python3", "-c", python + "print(json.dumps(d, separators=(',', ':')))",
        source.string()}},
      {"ensure_ascii off",
       {"/usr/bin/python3", "-c", python + "print(json.dumps(d, ensure_ascii=False))",
        source.string()}},
      {"indent 0",
       {"/usr/bin/python3", "-c", python + "print(json.dumps(d, indent=0))", source.string()}},
      {"indent 4, keys reversed",
       {"/usr/bin/python3", "-c",
        python +
            "r=lambda o: {k: r(o[k]) for k in reversed(list(o))} if isinstance(o, dict) else "
            "[r(x) for x in o] if isinstance(o, list) else o; print(json.dumps(r(d), indent=4))",
        source.string()}},
      {"jq -c", {"jq", "-c", ".", source.string()}},
      {"jq with tabs", {"jq", "--tab", ".", source.string()}},
  };
  for (const auto& w : writers) {
    SCOPED_TRACE(w.name);
    int status = -1;
    const std::string text = RunProgram(w.command, status);
    ASSERT_EQ(status, 0);
    ASSERT_NE(text, StructuresToJson(original));
    const StructureText read = ReadStructureText(text);
    EXPECT_TRUE(read.complete) << read.error;
    EXPECT_EQ(read.structures, original);
    // Through the loader, as the window reads it.
    const fs::path path = dir / "modbus_structures.json";
    WriteAll(path, text);
    StructureStore store(path);
    EXPECT_EQ(LoadStructureFile(store).outcome, StructureLoad::Outcome::Complete);
    EXPECT_EQ(store.structures(), original);
  }
}

TEST(StructureFile, WritesDecimalsOnlyWhereTheyAreNotThree) {
  ModbusStructure s;
  s.ip = "h";
  s.details.resize(2);
  s.details[1].decimals = 5;
  const std::string text = StructuresToJson({s});
  EXPECT_EQ(text.find("\"decimals\""), text.rfind("\"decimals\""));
  EXPECT_NE(text.find("\"widgetType\": \"AUTO\",\n          \"decimals\": 5\n"), std::string::npos)
      << text;
  EXPECT_EQ(ParseStructures(text), std::vector<ModbusStructure>{s});
}

TEST(StructureFile, WritesMqttWritableOnlyWhenTrue) {
  ModbusStructure s;
  s.ip = "h";
  s.details.resize(3);
  s.details[1].mqttWritable = true;
  s.details[2].mqttWritable = true;
  s.details[2].decimals = 1;
  const std::string text = StructuresToJson({s});
  size_t count = 0;
  for (size_t at = text.find("\"mqttWritable\""); at != std::string::npos;
       at = text.find("\"mqttWritable\"", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 2u) << text;
  EXPECT_NE(text.find("\"decimals\": 1,\n          \"mqttWritable\": true\n"), std::string::npos)
      << text;
  EXPECT_EQ(ParseStructures(text), std::vector<ModbusStructure>{s});
}

// The block-read limits: written only when set, read back, and out of range read as defaults.
TEST(StructureFile, BlockLimitsOnlyWhereSetAndInRange) {
  ModbusStructure plain;
  plain.ip = "h";
  ModbusStructure set = plain;
  set.maxGap = 4;
  set.maxBlock = 60;
  const std::string plainText = StructuresToJson({plain});
  EXPECT_EQ(plainText.find("maxGap"), std::string::npos);
  EXPECT_EQ(plainText.find("maxBlock"), std::string::npos);
  EXPECT_EQ(ParseStructures(StructuresToJson({set})), std::vector<ModbusStructure>{set});
  for (const char* bad :
       {"\"maxGap\": -1, \"maxBlock\": 0", "\"maxGap\": 2001, \"maxBlock\": 126"}) {
    SCOPED_TRACE(bad);
    const auto read =
        ParseStructures(std::string("{\"structures\": [{\"ip\": \"h\", ") + bad + "}]}");
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].maxGap, 0);
    EXPECT_EQ(read[0].maxBlock, 125);
  }
}

// TLS and its files: written only when used, read back whole; a serial structure is never TLS.
TEST(StructureFile, TlsKeysOnlyWhereUsed) {
  ModbusStructure plain;
  plain.ip = "h";
  const std::string plainText = StructuresToJson({plain});
  EXPECT_EQ(plainText.find("\"tls"), std::string::npos) << plainText;
  ModbusStructure tls = plain;
  tls.tls = true;
  const std::string tlsText = StructuresToJson({tls});
  EXPECT_NE(tlsText.find("\"tls\": true"), std::string::npos);
  EXPECT_EQ(tlsText.find("tlsCaFile"), std::string::npos);
  tls.tlsCaFile = "/etc/plant/ca.pem";
  tls.tlsCertFile = "/etc/plant/tessivo.pem";
  tls.tlsKeyFile = "/etc/plant/tessivo.key";
  const auto back = ParseStructures(StructuresToJson({tls}));
  EXPECT_EQ(back, std::vector<ModbusStructure>{tls});
  ASSERT_EQ(back.size(), 1u);
  EXPECT_TRUE(back[0].IsTls());
  ModbusStructure serial = tls;
  serial.serialPort = "/dev/ttyUSB0";
  EXPECT_FALSE(serial.IsTls());
}

// The serial line and the own interval: written only for a serial structure and when set, read
// back whole, and unusable values read as the defaults.
TEST(StructureFile, SerialLineAndIntervalOnlyWhereSet) {
  ModbusStructure tcp;
  tcp.ip = "h";
  tcp.rtuOverTcp = true;
  tcp.baudRate = 19200;  // not a serial structure: not written, read back as the default
  const std::string tcpText = StructuresToJson({tcp});
  for (const char* key :
       {"serialPort", "baudRate", "parity", "dataBits", "stopBits", "pollInterval"}) {
    EXPECT_EQ(tcpText.find(key), std::string::npos) << key;
  }
  ModbusStructure serial = tcp;
  serial.rtuOverTcp = false;
  serial.serialPort = "/dev/ttyUSB0";
  serial.baudRate = 19200;
  serial.parity = 'E';
  serial.dataBits = 7;
  serial.stopBits = 2;
  serial.pollIntervalMs = 250;
  const std::string text = StructuresToJson({serial});
  EXPECT_NE(text.find("      \"serialPort\": \"/dev/ttyUSB0\",\n      \"baudRate\": 19200,\n"
                      "      \"parity\": \"E\",\n      \"dataBits\": 7,\n      \"stopBits\": 2,\n"
                      "      \"pollInterval\": 250,\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(ParseStructures(text), std::vector<ModbusStructure>{serial});

  struct Case {
    const char* name;
    const char* keys;
  };
  const Case cases[] = {
      {"out of range", R"("baudRate": 0, "parity": "X", "dataBits": 9, "stopBits": 3,
        "pollInterval": 99)"},
      {"wrong kinds", R"("baudRate": "fast", "parity": 1, "dataBits": "8", "stopBits": true,
        "pollInterval": 86400001)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = ParseStructures(
        std::string(R"({"structures": [{"ip": "h", "serialPort": "COM3", )") + c.keys + "}]}");
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].serialPort, "COM3");
    EXPECT_EQ(read[0].baudRate, 9600u);
    EXPECT_EQ(read[0].parity, 'N');
    EXPECT_EQ(read[0].dataBits, 8);
    EXPECT_EQ(read[0].stopBits, 1);
    EXPECT_EQ(read[0].pollIntervalMs, 0u);
  }
}

}  // namespace
