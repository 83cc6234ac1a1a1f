// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file where libsodium cannot be loaded: built with a copy of the sealing code that
// looks for a library name that does not exist.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/atomic_file.hpp"
#include "settings/app_settings.hpp"
#include "settings/secret_box.hpp"
#include "settings/settings_file.hpp"
#include "support/language_guard.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  return platform::ReadWholeFile(path).value_or("");
}

void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// A password sealed by a run that had the library: the text is never opened here.
constexpr const char* kSealedLine =
    "mqtt_password=secretbox:c2VhbGVkIGVsc2V3aGVyZSwgbmV2ZXIgb3BlbmVk\n";

TEST(NoLibsodium, SealedPasswordReadsEmptySaysWhyAndSurvivesASave) {
  for (const bool english : {true, false}) {
    SCOPED_TRACE(english ? "English" : "German");
    LanguageGuard language(english);
    TempDir dir;
    SettingsFile file(dir.path());
    WriteFile(file.FilePath(), std::string("language=dword:1\n") + kSealedLine);
    AppSettings s;
    LoadSettings(file, s);
    EXPECT_EQ(s.mqtt_password, "");
    EXPECT_NE(file.LastError().find(english ? "(package libsodium23)" : "(Paket libsodium23)"),
              std::string::npos)
        << file.LastError();
    EXPECT_NE(file.LastError().find(english ? "cannot be unsealed" : "kann nicht entschlüsselt"),
              std::string::npos)
        << file.LastError();

    // Another value changes; the password nobody could see goes back as it was.
    s.retries = 4;
    ASSERT_TRUE(SaveSettings(file, s)) << file.LastError();
    const std::string text = ReadFile(file.FilePath());
    EXPECT_NE(text.find(kSealedLine), std::string::npos) << text;
    EXPECT_NE(text.find("retries=dword:4\n"), std::string::npos) << text;
  }
}

TEST(NoLibsodium, NewPasswordIsNeitherStoredNorLostSilently) {
  struct Case {
    const char* name;
    std::string before;  // the file before the save; empty: none
  } cases[] = {{"no file yet", ""}, {"one sealed before", std::string(kSealedLine)}};
  English english;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    SettingsFile file(dir.path());
    if (!c.before.empty()) WriteFile(file.FilePath(), c.before);
    AppSettings s;
    LoadSettings(file, s);
    s.mqtt_password = "new secret";
    EXPECT_FALSE(SaveSettings(file, s));
    EXPECT_NE(file.LastError().find("cannot be sealed"), std::string::npos) << file.LastError();
    EXPECT_EQ(file.LastError().find("new secret"), std::string::npos);
    // The old file stays whole; nothing holds the password in the clear.
    EXPECT_EQ(fs::exists(file.FilePath()), !c.before.empty());
    if (!c.before.empty()) {
      EXPECT_EQ(ReadFile(file.FilePath()), c.before);
    }
    EXPECT_FALSE(fs::exists(file.KeyPath()));
  }
}

TEST(NoLibsodium, OpeningSaysNothingWhenNoPasswordIsSealed) {
  TempDir dir;
  SettingsFile file(dir.path());
  WriteFile(file.FilePath(), "retries=dword:2\n");
  AppSettings s;
  LoadSettings(file, s);
  EXPECT_EQ(s.retries, 2);
  EXPECT_EQ(file.LastError(), "");
  EXPECT_NE(SecretBoxUnavailable().find("libsodium23"), std::string::npos);
}

}  // namespace
