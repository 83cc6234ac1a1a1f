// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/settings_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>

#include "settings/app_settings.hpp"
#include "settings/secret_store.hpp"
#include "settings/settings_paths.hpp"
#include "support/temp_dir.hpp"
#include "text/language.hpp"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string. A check that some text is absent
// therefore also holds for a missing file, so pair it with a check that something is present.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The temporary stream is destroyed at the end of its statement, so the content is flushed and
// closed before the caller reads the file. An existing file is truncated but keeps its mode, which
// the permission cases rely on when they set the mode themselves.
void WriteFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// The mask 07777 keeps the setuid, setgid and sticky bits next to the permissions, so a comparison
// with 0600 also fails on one of those. stat follows links, and a failure gives 0, which matches
// no expected mode.
mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Reads through a SettingsFile of its own, so what comes back was on the disk and not remembered
// by the object that saved it.
AppSettings Loaded(const fs::path& dir) {
  SettingsFile file(dir);
  AppSettings settings;
  LoadSettings(file, settings);
  return settings;
}

// For a file object the test has set up itself, such as one with a keyring, which Loaded would not
// have.
AppSettings LoadedFrom(SettingsFile& file) {
  AppSettings settings;
  LoadSettings(file, settings);
  return settings;
}

// Values picked to show a loss on the way to the file and back: numbers outside their usual range
// (port 70000), negative ones, and texts with outer spaces, quotes, backslashes, line ends, a tab
// and non-ASCII letters. A new setting belongs here with a value other than its default, otherwise
// a forgotten save or load goes unnoticed.
AppSettings Unusual() {
  AppSettings s;
  s.theme_mode = 7;
  s.language = -1;
  s.mqtt_enabled = true;
  s.mqtt_broker = "  tcp://broker.local:1883 \"x\" \\ end\t";
  s.mqtt_port = 70000;
  s.mqtt_topic_prefix = "line1\nline2\r;=[x]";
  s.mqtt_client_id = "Prüfstand-€";
  s.mqtt_username = "";
  s.mqtt_password = "p@ss \"wörd\" = secret\n";
  s.mqtt_qos = 3;
  s.response_timeout_ms = 250;
  s.serial_timeout_ms = 40;
  s.retries = 2;
  s.client_idle_s = 5;
  s.line_echo = true;
  s.address_notation = 2;
  s.window_x = -1280;
  s.window_y = 24;
  s.window_width = 1024;
  s.window_height = 900;
  s.last_tab = 3;
  s.accept_other_unit = true;
  s.request_complete_s = 7;
  s.displace_idle_s = 30;
  s.rtu_frame_gap_ms = 35;
  s.slave_listen_address = "fe80::1%eth0";
  s.mqtt_writes = true;
  s.mqtt_discovery = true;
  return s;
}

// Sets the three locale variables for a scope (nullptr: unset) and puts back what was there.
class LocaleEnvironment {
 public:
  LocaleEnvironment(const char* all, const char* messages, const char* lang) {
    const char* values[] = {all, messages, lang};
    for (int i = 0; i < 3; ++i) {
      const char* old = std::getenv(kNames[i]);
      // The old value is copied before Set runs, because setenv and unsetenv may invalidate the
      // pointer getenv returned. The optional keeps a variable that was unset apart from one set
      // to an empty text, so the destructor can restore either.
      saved_[i] = old ? std::optional<std::string>(old) : std::nullopt;
      Set(kNames[i], values[i]);
    }
  }
  ~LocaleEnvironment() {
    for (int i = 0; i < 3; ++i) Set(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
  }

 private:
  static void Set(const char* name, const char* value) {
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Same order as the constructor's parameters: values[i] belongs to kNames[i].
  static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::optional<std::string> saved_[3];
};

TEST(SettingsFile, FirstStartWithoutFileGivesTheDefaultsWithTheSystemLanguage) {
  // Both LC_ variables are unset explicitly, as either could otherwise override LANG on the
  // machine running the test.
  LocaleEnvironment german(nullptr, nullptr, "de_DE.UTF-8");
  TempDir dir;
  SettingsFile file(dir.path());
  EXPECT_FALSE(file.OpenForReading());
  const AppSettings s = Loaded(dir.path());
  EXPECT_EQ(s, AppSettings{});
  EXPECT_EQ(s.theme_mode, 0);
  EXPECT_FALSE(s.mqtt_enabled);
  EXPECT_EQ(s.mqtt_port, 1883);
  EXPECT_EQ(s.mqtt_qos, 0);
  EXPECT_EQ(s.mqtt_topic_prefix, "modbus");
  EXPECT_EQ(s.mqtt_client_id, "Tessivo");
  EXPECT_EQ(s.mqtt_broker.rfind("tcp://", 0), 0u);
  EXPECT_TRUE(s.mqtt_username.empty());
  EXPECT_TRUE(s.mqtt_password.empty());
  EXPECT_EQ(s.response_timeout_ms, 3000);
  EXPECT_EQ(s.serial_timeout_ms, 1000);
  EXPECT_EQ(s.retries, 0);
  EXPECT_EQ(s.client_idle_s, 60);
  EXPECT_FALSE(s.line_echo);
  EXPECT_EQ(s.address_notation, 0);
  EXPECT_EQ(s.slave_listen_address, "");  // every address
  EXPECT_FALSE(s.mqtt_writes);
  EXPECT_FALSE(s.mqtt_discovery);
  EXPECT_EQ(s.language, kLanguageSystem);
  // Starts from the opposite of the expected result, so the check below passes only if
  // SetLanguageFlag changes the flag.
  isEnglish = true;
  SetLanguageFlag(s);
  EXPECT_FALSE(isEnglish);
}

TEST(SettingsFile, TheSystemLanguageFollowsTheLocaleAndTheOtherValuesKeepTheirMeaning) {
  const struct {
    const char* name;
    const char* all;
    const char* messages;
    const char* lang;
    bool english;  // with the System value
  } cases[] = {
      {"LANG English", nullptr, nullptr, "en_US.UTF-8", true},
      {"LANG German", nullptr, nullptr, "de_DE.UTF-8", false},
      {"LANG Austrian German", nullptr, nullptr, "de_AT", false},
      {"nothing set", nullptr, nullptr, nullptr, true},
      {"C locale", nullptr, nullptr, "C", true},
      {"LC_MESSAGES over LANG", nullptr, "de_CH.UTF-8", "en_GB.UTF-8", false},
      {"LC_ALL over both", "en_US.UTF-8", "de_DE.UTF-8", "de_DE.UTF-8", true},
      {"an empty LC_ALL counts as unset", "", nullptr, "de_DE.UTF-8", false},
      {"only the beginning counts", nullptr, nullptr, "nl_BE.UTF-8@de", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocaleEnvironment environment(c.all, c.messages, c.lang);
    for (const int32_t language : {kLanguageSystem, 0, 1}) {
      AppSettings s;
      s.language = language;
      // Primed with the opposite of what the locale gives, so the System value cannot pass by
      // leaving the flag alone. In "LANG German" it starts true and has to become false.
      isEnglish = !c.english;
      SetLanguageFlag(s);
      // Only the System value looks at the locale. The stored 0 must give German and 1 English in
      // each of the environments, including those that say otherwise.
      EXPECT_EQ(isEnglish, language == kLanguageSystem ? c.english : language == 1) << language;
    }
  }
  // A file written by an older program without the value reads as System.
  TempDir dir;
  WriteFile(dir / "settings.ini", "theme_mode=dword:1\n");
  EXPECT_EQ(Loaded(dir.path()).language, kLanguageSystem);
}

TEST(SettingsFile, SaveAndLoadGiveBackEveryValueWithThePasswordSealed) {
  TempDir dir;
  // The subfolder does not exist yet, so the save has to create it.
  SettingsFile file(dir.path() / "tessivo");
  const AppSettings saved = Unusual();
  ASSERT_TRUE(SaveSettings(file, saved));
  EXPECT_EQ(Loaded(dir.path() / "tessivo"), saved);

  const std::string text = ReadFile(file.FilePath());
  for (const char* line :
       {"\ntheme_mode=dword:7\n", "\nlanguage=dword:-1\n", "\nmqtt_enabled=dword:1\n",
        "\nmqtt_port=dword:70000\n", "\nmqtt_client_id=sz:\"Prüfstand-€\"\n",
        "\nmqtt_topic_prefix=sz:\"line1\\nline2\\r;=[x]\"\n", "\nmqtt_username=sz:\"\"\n",
        "\nmqtt_qos=dword:3\n", "\nmqtt_password=secretbox:", "\naddress_notation=dword:2\n"}) {
    // Each searched piece begins with a line end, so the name has to start its line and cannot
    // match as the tail of a longer name. It also means that none of these values may be the first
    // thing in the file.
    EXPECT_NE(text.find(line), std::string::npos) << line << " missing in\n" << text;
  }
  EXPECT_EQ(text.find("p@ss"), std::string::npos) << text;
  // The end of the password with its raw line end, in case only part of it were written in the
  // clear.
  EXPECT_EQ(text.find("secret\n"), std::string::npos) << text;
  EXPECT_EQ(ReadFile(file.KeyPath()).find("p@ss"), std::string::npos);

  struct stat key {};
  ASSERT_EQ(::stat(file.KeyPath().c_str(), &key), 0);
  EXPECT_EQ(key.st_mode & 0777, 0600u);
  EXPECT_EQ(key.st_size, 32);
  // Counts the folder's entries after the save; a temporary file left behind would make it three.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "tessivo"), {}), 2)
      << "only settings.ini and settings.key";

  // A second save under the same key: the old value stays readable, the new one replaces it.
  AppSettings changed = saved;
  changed.mqtt_password = "another";
  ASSERT_TRUE(SaveSettings(file, changed));
  EXPECT_EQ(Loaded(dir.path() / "tessivo"), changed);
}

TEST(SettingsFile, ReadsValuesWrittenByHand) {
  struct Case {
    const char* name;
    const char* content;
    // The file is compared as a whole with the defaults changed by this function, so a case also
    // proves that its content disturbs no other value. An empty function means that nothing in the
    // content may be taken.
    void (*expect)(AppSettings&);  // turns the defaults into what the content must give
  } cases[] = {
      {"odd spacing, CRLF, BOM, comments, section",
       "\xEF\xBB\xBF; my settings\r\n# another comment\r\n[Software\\Tessivo]\r\n"
       "   theme_mode\t =  dword :  2   \r\n\r\nlanguage=DWORD:1\r\n"
       "  mqtt_broker =sz:  \"tcp://10.0.0.9\"   trailing words\r\n",
       [](AppSettings& s) {
         // The byte order mark, the comments and the section line give no value. The type is read
         // without regard to case, spaces around the name, the equals sign and the colon are
         // dropped, and words after the closing quote are ignored.
         s.theme_mode = 2;
         s.language = 1;
         s.mqtt_broker = "tcp://10.0.0.9";
       }},
      {"CR-only line ends of old Mac editors, mixed with LF and CRLF",
       "; my settings\r[Software\\Tessivo]\rtheme_mode=dword:2\r\rlanguage=dword:1\r\n"
       "mqtt_broker=sz:\"tcp://10.0.0.9\"\rmqtt_qos=dword:1\nmqtt_port=dword:1502\r",
       [](AppSettings& s) {
         // A lone CR ends a line just as LF and CRLF do. Were it not so, the comment at the top
         // would swallow everything up to the first LF, theme_mode and language included.
         s.theme_mode = 2;
         s.language = 1;
         s.mqtt_broker = "tcp://10.0.0.9";
         s.mqtt_qos = 1;
         s.mqtt_port = 1502;
       }},
      {"values without a type, unquoted texts",
       "mqtt_port = 1502\nmqtt_broker = tcp://host:1883\nmqtt_username= Bob Smith \n",
       [](AppSettings& s) {
         // Without quotes the outer spaces go and the inner one stays. The "tcp" before the colon
         // is not taken for a type, so the address arrives whole.
         s.mqtt_port = 1502;
         s.mqtt_broker = "tcp://host:1883";
         s.mqtt_username = "Bob Smith";
       }},
      {"language missing while others exist stays German", "theme_mode=dword:1\n",
       [](AppSettings& s) { s.theme_mode = 1; }},
      {"out-of-range numbers are kept as read",
       "language=dword:5\ntheme_mode=dword:7\nmqtt_port=dword:70000\nmqtt_qos=dword:4294967295\n",
       [](AppSettings& s) {
         // Reading checks only that a number fits 32 bits. 4294967295 is 2^32 - 1, whose bits as a
         // signed 32-bit value are -1; the next case goes one higher, to 4294967296, and gets the
         // default.
         s.language = 5;
         s.theme_mode = 7;
         s.mqtt_port = 70000;
         s.mqtt_qos = -1;
       }},
      {"numbers that are no 32-bit numbers take the default",
       "mqtt_port=dword:4294967296\nmqtt_qos=dword:1x\ntheme_mode=dword:\nlanguage=dword:+-1\n"
       "mqtt_enabled=dword:  \"\"\n",
       [](AppSettings&) {}},
      {"texts cut at the first NUL, unterminated quote",
       "mqtt_topic_prefix=sz:\"plant\\0\\0\"\nmqtt_client_id=sz:\"abc\\x00def\"\n"
       "mqtt_username=sz:\"open \\q \\x4g end\n",
       [](AppSettings& s) {
         // Both \0 and \x00 are decoded first and then end the text, so "def" is lost. A quote
         // that is never closed runs to the end of the line, and escapes that are not known (\q,
         // or \x4g with its non-hex digit) stay as written, backslash included.
         s.mqtt_topic_prefix = "plant";
         s.mqtt_client_id = "abc";
         s.mqtt_username = "open \\q \\x4g end";
       }},
      {"names compare without case, the last line wins",
       "MQTT_Enabled=dword:1\nmqtt_qos=dword:1\nmqtt_qos=dword:2\n",
       [](AppSettings& s) {
         s.mqtt_enabled = true;
         s.mqtt_qos = 2;
       }},
      {"plain password of older files", "mqtt_password=sz:\"hunter2\"\n",
       [](AppSettings& s) { s.mqtt_password = "hunter2"; }},
      {"communication values added later",
       "accept_other_unit=dword:1\nrequest_complete_s=dword:9\ndisplace_idle_s=dword:20\n"
       "rtu_frame_gap_ms=dword:40\n",
       [](AppSettings& s) {
         s.accept_other_unit = true;
         s.request_complete_s = 9;
         s.displace_idle_s = 20;
         s.rtu_frame_gap_ms = 40;
       }},
      {"lines without a name or an equals sign are skipped",
       "=dword:3\nmqtt_qos dword 2\nmqtt_port\n", [](AppSettings&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir / "settings.ini", c.content);
    AppSettings expected;
    c.expect(expected);
    EXPECT_EQ(Loaded(dir.path()), expected);
  }
}

// The System value is left out because its result depends on the locale of the machine. 5 and -1
// show that the test is "not 0" and not "equal to 1".
TEST(SettingsFile, LanguageFlagFollowsAnyNonzeroLanguageButTheSystemOne) {
  for (const int32_t language : {0, 1, 5, -1}) {
    AppSettings s;
    s.language = language;
    SetLanguageFlag(s);
    EXPECT_EQ(isEnglish, language != 0) << language;
  }
}

TEST(SettingsFile, CorruptFileGivesDefaultsWithoutCrashing) {
  // A fixed seed gives the same bytes on each run, so a failing round can be repeated.
  std::mt19937 random(12345);
  for (int round = 0; round < 20; ++round) {
    std::string garbage(4096, '\0');
    for (char& c : garbage) {
      c = static_cast<char>(random());
      // Random bytes could otherwise form a line with a name and a value, and the comparison with
      // the plain defaults would no longer be justified.
      if (c == '=') c = '\n';  // without "=" no line holds a value
    }
    TempDir dir;
    WriteFile(dir / "settings.ini", garbage);
    EXPECT_EQ(Loaded(dir.path()), AppSettings{});
  }
  TempDir dir;
  // A folder under the file's name exists but cannot be read as a file, which has to end in the
  // defaults too.
  fs::create_directories(dir / "settings.ini");  // not even a file
  EXPECT_EQ(Loaded(dir.path()), AppSettings{});
}

TEST(SettingsFile, PlainPasswordIsSealedAtTheNextSave) {
  TempDir dir;
  WriteFile(dir / "settings.ini", "mqtt_password=sz:\"hunter2\"\nlanguage=dword:1\n");
  AppSettings s = Loaded(dir.path());
  ASSERT_EQ(s.mqtt_password, "hunter2");
  SettingsFile file(dir.path());
  ASSERT_TRUE(SaveSettings(file, s));
  const std::string text = ReadFile(file.FilePath());
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  EXPECT_NE(text.find("mqtt_password=secretbox:"), std::string::npos) << text;
  EXPECT_EQ(Loaded(dir.path()), s);
}

// tessivo-cli reads the settings without the password: the field keeps what it held and every
// other value is read.
TEST(SettingsFile, LoadLeavingThePasswordDoesNotOpenIt) {
  TempDir dir;
  SettingsFile file(dir.path());
  AppSettings saved = Unusual();
  saved.mqtt_password = "top secret";
  ASSERT_TRUE(SaveSettings(file, saved));
  AppSettings loaded;
  loaded.mqtt_password = "as before";
  LoadSettings(file, loaded, PasswordLoad::Leave);
  EXPECT_EQ(loaded.mqtt_password, "as before");
  // The password was checked on its own; putting the saved one in lets a single comparison cover
  // all the other values.
  loaded.mqtt_password = saved.mqtt_password;
  EXPECT_EQ(loaded, saved);
}

TEST(SettingsFile, PasswordThatCannotBeRecoveredReadsEmpty) {
  struct Case {
    const char* name;
    void (*spoil)(const SettingsFile& file);
  } cases[] = {
      {"sealed text changed",
       [](const SettingsFile& f) {
         std::string text = ReadFile(f.FilePath());
         // "secretbox:" is 10 characters long, so +20 lands on the eleventh character of the
         // base64 text.
         const size_t at = text.find("secretbox:") + 20;
         // The new character always differs from the old one and is itself valid base64, so the
         // text still decodes and it is the unsealing that has to notice the change. The "not
         // base64" case covers the decoding.
         text[at] = text[at] == 'A' ? 'B' : 'A';
         WriteFile(f.FilePath(), text);
       }},
      {"key file gone", [](const SettingsFile& f) { fs::remove(f.KeyPath()); }},
      {"another key", [](const SettingsFile& f) { WriteFile(f.KeyPath(), std::string(32, 'k')); }},
      {"key file too short", [](const SettingsFile& f) { WriteFile(f.KeyPath(), "short"); }},
      {"not base64",
       [](const SettingsFile& f) { WriteFile(f.FilePath(), "mqtt_password=secretbox:!!!\n"); }},
      {"nothing sealed",
       [](const SettingsFile& f) { WriteFile(f.FilePath(), "mqtt_password=secretbox:\n"); }},
      {"kept in a keyring this build cannot reach",
       [](const SettingsFile& f) { WriteFile(f.FilePath(), "mqtt_password=keyring:\n"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    SettingsFile file(dir.path());
    AppSettings s;
    s.mqtt_password = "top secret";
    ASSERT_TRUE(SaveSettings(file, s));
    // Each case starts from a save that succeeded, so the empty password comes from the damage
    // alone.
    c.spoil(file);
    EXPECT_EQ(Loaded(dir.path()).mqtt_password, "");
  }
}

// A password whose key file is lost or damaged reads as empty with a line that says why, and
// stays sealed in the file through saves that leave it empty: with the key back it opens again.
// A password typed meanwhile replaces it.
TEST(SettingsFile, AnUnopenedPasswordStaysSealedUntilANewOneIsTyped) {
  struct Case {
    const char* name;
    // Must leave the good key beside the original as ".away", since the test puts it back from
    // there.
    void (*spoil)(const fs::path& key);
    const char* english;
    const char* german;
  } cases[] = {
      {"key file missing", [](const fs::path& key) { fs::rename(key, key.string() + ".away"); },
       "The stored MQTT password could not be read: the key file is missing.",
       "Das gespeicherte MQTT-Passwort konnte nicht gelesen werden: die Schlüsseldatei fehlt."},
      {"key file truncated",
       [](const fs::path& key) {
         // Copied, not renamed, because a damaged key has to stay in place: 16 bytes are half of
         // the 32 a key has. copy_file throws if ".away" exists, so the second call works only
         // because the test has moved the first copy back.
         fs::copy_file(key, key.string() + ".away");
         fs::resize_file(key, 16);
       },
       "The stored MQTT password could not be read: the key file is damaged.",
       "Das gespeicherte MQTT-Passwort konnte nicht gelesen werden: die Schlüsseldatei ist "
       "beschädigt."},
  };
  for (const auto& c : cases) {
    for (bool english : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (english ? " English" : " German"));
      isEnglish = english;
      TempDir dir;
      AppSettings s;
      s.mqtt_password = "top secret";
      {
        SettingsFile file(dir.path());
        ASSERT_TRUE(SaveSettings(file, s));
      }
      SettingsFile file(dir.path());
      // Holds the whole file, not one line; the password's line is cut out of it further down.
      const std::string sealedLine = ReadFile(file.FilePath());
      c.spoil(file.KeyPath());
      AppSettings loaded;
      LoadSettings(file, loaded);
      EXPECT_EQ(loaded.mqtt_password, "");
      EXPECT_EQ(file.LastError(), english ? c.english : c.german);
      // The Settings dialog's OK with the field left empty.
      loaded.retries = 4;
      // The load could not open the password, so the empty field means "unknown" and not
      // "cleared". The save has to carry the sealed line over unchanged, or the returned key would
      // have nothing left to open.
      ASSERT_TRUE(SaveSettings(file, loaded));
      const std::string text = ReadFile(file.FilePath());
      const size_t at = sealedLine.find("mqtt_password=");
      const std::string line = sealedLine.substr(at, sealedLine.find('\n', at) - at);
      EXPECT_NE(text.find(line), std::string::npos) << text;
      // Does nothing where the key is missing, and removes the truncated one in the other case.
      fs::remove(file.KeyPath());
      fs::rename(file.KeyPath().string() + ".away", file.KeyPath());
      EXPECT_EQ(Loaded(dir.path()).mqtt_password, "top secret");
      EXPECT_EQ(Loaded(dir.path()).retries, 4);

      // Spoils the key a second time. Now a password is typed, so the save has to produce a usable
      // key and seal the new text with it, giving up the old one.
      c.spoil(file.KeyPath());
      LoadSettings(file, loaded);
      loaded.mqtt_password = "typed anew";
      ASSERT_TRUE(SaveSettings(file, loaded));
      EXPECT_EQ(Loaded(dir.path()).mqtt_password, "typed anew");
    }
  }
  // The flag is global and would otherwise stay German for the tests that follow in this process.
  isEnglish = true;
}

// A key file others may read is made private again when it is read, with a line saying so.
TEST(SettingsFile, AKeyFileReadableByOthersIsMadePrivate) {
  TempDir dir;
  AppSettings s;
  s.mqtt_password = "top secret";
  SettingsFile file(dir.path());
  ASSERT_TRUE(SaveSettings(file, s));
  fs::permissions(file.KeyPath(), static_cast<fs::perms>(0644));
  AppSettings loaded;
  LoadSettings(file, loaded);
  EXPECT_EQ(loaded.mqtt_password, "top secret");
  EXPECT_EQ(ModeOf(file.KeyPath()), 0600u);
  EXPECT_NE(file.KeyFileNotice().find(file.KeyPath().string()), std::string::npos)
      << file.KeyFileNotice();
  // The mode is already 0600 at this second load, so the notice must be cleared and not carried
  // over from the first one.
  LoadSettings(file, loaded);
  EXPECT_EQ(file.KeyFileNotice(), "");  // said once, when it was changed
}

TEST(SettingsFile, FailedSaveReportsAndLeavesTheOldFile) {
  TempDir dir;
  WriteFile(dir / "not-a-folder", "x");
  // The settings folder would have to lie where a regular file stands, so it cannot be created,
  // whatever rights the user has.
  SettingsFile blocked(dir / "not-a-folder");
  EXPECT_FALSE(SaveSettings(blocked, AppSettings{}));

  // No key can be made: the save stops before the file and leaves the previous one whole.
  SettingsFile file(dir / "settings");
  AppSettings before;
  before.language = 1;
  ASSERT_TRUE(SaveSettings(file, before));
  const std::string previous = ReadFile(file.FilePath());
  fs::remove(file.KeyPath());
  // A folder in the key's place can neither be read as a key nor be overwritten by one. Taking
  // away permissions would not do, as root ignores them. The password is empty here, so the test
  // also shows that a save needs its key even then.
  fs::create_directories(file.KeyPath());
  AppSettings after = before;
  after.language = 0;
  EXPECT_FALSE(SaveSettings(file, after));
  EXPECT_EQ(ReadFile(file.FilePath()), previous);
}

// A keyring that counts what is asked of it: the placement at exit must ask nothing.
class CountingKeyring : public SecretStore {
 public:
  // Each request counts, whether it stores or looks up, so an unchanged counter proves that the
  // keyring was left alone entirely.
  bool Store(const std::string& name, const std::string& secret) override {
    ++calls;
    kept[name] = secret;
    return true;
  }
  std::optional<std::string> Lookup(const std::string& name) override {
    ++calls;
    const auto it = kept.find(name);
    return it == kept.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  std::map<std::string, std::string> kept;
  int calls = 0;
};

TEST(SettingsFile, WindowPlacementChangesOnlyItsOwnValues) {
  struct Case {
    const char* name;
    bool keyring;  // the password in the keyring, else sealed with the key file
  } cases[] = {{"password in the keyring", true}, {"password sealed in the file", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    CountingKeyring keyring;
    // The file object gets only a pointer to the keyring, which is declared before it and so
    // outlives it.
    SettingsFile file(dir.path(), c.keyring ? &keyring : nullptr);
    AppSettings before = Unusual();
    ASSERT_TRUE(SaveSettings(file, before));
    // A value of a newer version and one written by hand without a type survive too.
    std::ofstream(file.FilePath(), std::ios::app) << "future_value=dword:9\nhand = made\n";
    // Taken after the full save, which may use the keyring; only calls made by the placement save
    // count from here.
    const int callsBefore = keyring.calls;

    AppSettings placed = before;
    placed.window_x = 100;
    placed.window_y = -50;
    placed.window_width = 800;
    placed.window_height = 600;
    placed.last_tab = 4;
    placed.language = 0;  // not a placement value: stays as stored
    ASSERT_TRUE(SaveWindowPlacement(file, placed));
    EXPECT_EQ(keyring.calls, callsBefore) << "the keyring was asked";

    // A new object reads what is on the disk. It needs the same keyring, because in the first case
    // the password is not in the file.
    SettingsFile reader(dir.path(), c.keyring ? &keyring : nullptr);
    // placed began as a copy of before, so apart from the placement only the language differs, and
    // that has to come back as it was stored.
    AppSettings expected = placed;
    expected.language = before.language;
    EXPECT_EQ(LoadedFrom(reader), expected);
    ASSERT_TRUE(reader.OpenForReading());
    // The fallback values 0 and "" differ from the expected ones, so a line that was dropped shows
    // up. "hand" has no type and is read as a text.
    EXPECT_EQ(reader.ReadNumber("future_value", 0), 9);
    EXPECT_EQ(reader.ReadText("hand", ""), "made");
    reader.Close();
  }
}

TEST(SettingsFile, WindowPlacementOnAFirstStartAndOnAnUnreadableFile) {
  TempDir dir;
  SettingsFile file(dir / "new");
  AppSettings placed;
  placed.window_width = 900;
  placed.window_height = 850;
  placed.last_tab = 2;
  ASSERT_TRUE(SaveWindowPlacement(file, placed));
  // With no file before, the values the placement does not cover have to load as their defaults,
  // which is what placed holds for them.
  EXPECT_EQ(Loaded(dir / "new"), placed);

  // A settings file that is there but cannot be read is not replaced by five values.
  fs::create_directories(dir / "odd" / "settings.ini");
  SettingsFile odd(dir / "odd");
  EXPECT_FALSE(SaveWindowPlacement(odd, placed));
  EXPECT_TRUE(fs::is_directory(dir / "odd" / "settings.ini"));
}

// A settings file managed by a dotfile tool is a link into its repository: a save changes the
// linked file and the link stays.
// The single text (the MQTT client suffix) leaves every other value as stored, the sealed
// password included.
TEST(SettingsFile, SingleTextKeepsTheRest) {
  TempDir dir;
  SettingsFile file(dir / "cfg");
  AppSettings before;
  before.language = 1;
  before.mqtt_password = "top secret";
  ASSERT_TRUE(SaveSettings(file, before));
  AppSettings expected = before;
  // Sets the suffix in expected and stores it in the file, so the comparison below checks the new
  // text and the untouched values together.
  ASSERT_TRUE(EnsureMqttClientSuffix(&file, expected));
  ASSERT_EQ(expected.mqtt_client_suffix.size(), 4u);
  EXPECT_EQ(Loaded(dir / "cfg"), expected);
}

TEST(SettingsFile, SaveThroughASymlinkReplacesItsTarget) {
  TempDir dir;
  WriteFile(dir / "dotfiles" / "tessivo.ini", "language=dword:0\n");
  fs::create_directories(dir / "cfg");
  fs::create_symlink("../dotfiles/tessivo.ini", dir / "cfg" / "settings.ini");
  SettingsFile file(dir / "cfg");
  AppSettings s;
  s.language = 1;
  ASSERT_TRUE(SaveSettings(file, s));
  // Renaming a new file over settings.ini would replace the link itself, so the save has to find
  // the link's target and write there. The target in this test is relative and counts from the cfg
  // folder.
  EXPECT_TRUE(fs::is_symlink(dir / "cfg" / "settings.ini"));
  EXPECT_NE(ReadFile(dir / "dotfiles" / "tessivo.ini").find("language=dword:1"), std::string::npos);
  EXPECT_EQ(Loaded(dir / "cfg").language, 1);
}

// Whatever stood at settings.key before, the key written is private to the user.
TEST(SettingsFile, KeyFileIsAlways0600) {
  struct Case {
    const char* name;
    void (*prepare)(const fs::path& keyPath);
  } cases[] = {
      {"no key file yet", [](const fs::path&) {}},
      {"short key file at 0644",
       [](const fs::path& key) {
         WriteFile(key, "short");
         fs::permissions(key, static_cast<fs::perms>(0644));
       }},
      {"corrupt (overlong) key file at 0666",
       [](const fs::path& key) {
         WriteFile(key, std::string(100, 'x'));
         // Both too few and too many bytes make a key unusable. The new key must not take over the
         // wide mode of the file it replaces.
         fs::permissions(key, static_cast<fs::perms>(0666));
       }},
      {"symlink to a short key file at 0644",
       [](const fs::path& key) {
         WriteFile(key.parent_path() / "elsewhere.key", "bad");
         fs::permissions(key.parent_path() / "elsewhere.key", static_cast<fs::perms>(0644));
         fs::create_symlink("elsewhere.key", key);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    SettingsFile file(dir.path());
    fs::create_directories(dir.path());
    c.prepare(file.KeyPath());
    AppSettings s;
    s.mqtt_password = "top secret";
    ASSERT_TRUE(SaveSettings(file, s));
    // Resolves a link first, so the size and mode checked are those of the file that really holds
    // the key.
    const fs::path key = fs::canonical(file.KeyPath());
    EXPECT_EQ(ModeOf(key), 0600u);
    EXPECT_EQ(fs::file_size(key), 32u);
    EXPECT_EQ(Loaded(dir.path()).mqtt_password, "top secret");
  }
}

TEST(SettingsPaths, ConfigHomeOrDotConfig) {
  const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
  // Copied before the first setenv, which may invalidate the pointer from getenv. The pointer
  // itself is used later only to tell whether the variable was set.
  const std::string restoreConfig = savedConfig ? savedConfig : "";
  const char* savedHome = std::getenv("HOME");
  const std::string restoreHome = savedHome ? savedHome : "";

  ::setenv("HOME", "/home/tester", 1);
  ::setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
  EXPECT_EQ(SettingsDirectory(), fs::path("/tmp/cfg/tessivo"));
  ::setenv("XDG_CONFIG_HOME", "", 1);
  // An empty XDG_CONFIG_HOME counts as unset, and a relative one is ignored, as the XDG base
  // directory rules ask; both fall back to .config below HOME.
  EXPECT_EQ(SettingsDirectory(), fs::path("/home/tester/.config/tessivo"));
  ::setenv("XDG_CONFIG_HOME", "relative/dir", 1);
  EXPECT_EQ(SettingsDirectory(), fs::path("/home/tester/.config/tessivo"));
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(SettingsDirectory(), fs::path("/home/tester/.config/tessivo"));

  savedHome ? ::setenv("HOME", restoreHome.c_str(), 1) : ::unsetenv("HOME");
  // Nothing to undo if it was not set before, since the last step above left it unset. The checks
  // are EXPECT and not ASSERT so that a failure still reaches these two lines.
  if (savedConfig) ::setenv("XDG_CONFIG_HOME", restoreConfig.c_str(), 1);
}

TEST(SettingsFileFormat, EveryTextReadsBackFromItsLine) {
  std::string allBytes;
  // The counter is an int, because a char could never reach 256 and the loop would not end. NUL is
  // left out here and has its own text below, built with an explicit length of 3 so that it is not
  // cut at the NUL.
  for (int c = 1; c < 256; ++c) allBytes += static_cast<char>(c);
  for (const std::string& text : {std::string(), std::string("  padded  "), allBytes,
                                  std::string("\\x41\\\"\\"), std::string("a\0b", 3)}) {
    const auto values = ParseSettingsText(SettingsLine("Name", "sz", text, true));
    // The parsed names are in lower case, so "Name" is found as "name". ASSERT stops here if it is
    // missing, before at() would throw.
    ASSERT_EQ(values.count("name"), 1u);
    EXPECT_EQ(values.at("name").type, "sz");
    // The parser itself keeps a NUL inside a text; the cut at the first NUL seen in the
    // hand-written cases applies to loaded settings, not to this map.
    EXPECT_EQ(values.at("name").text, text);
  }
}

}  // namespace
