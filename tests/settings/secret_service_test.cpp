// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/secret_service.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "settings/app_settings.hpp"
#include "settings/settings_file.hpp"
#include "support/temp_dir.hpp"

// These tests talk to a Secret Service, so they run only where the test command has set one up
// for them (run_with_secret_service.sh) or has made sure none is reachable; never against the
// keyring of the person running them.

namespace {

namespace fs = std::filesystem;

// Checks where the MQTT password ends up with and without a reachable Secret Service. Environment
// variables set by the test command choose which tests run; the others skip before they create a
// store. With the service, settings.ini holds only a keyring marker and the password comes back
// through the store; without it, the same save falls back to sealing with the key file. Folder
// searches then look for the password in readable form.
const std::string kPassword = "Kennwört-€-7 \"quoted\"";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every file under the folder that holds the text as it is.
std::vector<fs::path> FilesHolding(const fs::path& folder, const std::string& text) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && ReadFile(entry.path()).find(text) != std::string::npos) {
      found.push_back(entry.path());
    }
  }
  return found;
}

// Only presence counts: a variable set to "0" or to nothing still turns the flag on.
bool Flag(const char* name) {
  return std::getenv(name) != nullptr;
}

TEST(SecretService, KeepsThePasswordInTheKeyring) {
  if (!Flag("TESSIVO_PRIVATE_SECRET_SERVICE")) GTEST_SKIP() << "needs the private Secret Service";
  TempDir dir;
  SecretServiceStore keyring;
  SettingsFile file(dir.path(), &keyring);
  AppSettings saved;
  saved.language = 1;
  saved.mqtt_password = kPassword;
  ASSERT_TRUE(SaveSettings(file, saved)) << keyring.LastError();

  const std::string text = ReadFile(file.FilePath());
  EXPECT_NE(text.find("\nmqtt_password=keyring:\n"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(file.KeyPath())) << "no key file while the keyring is there";
  EXPECT_EQ(keyring.Lookup("mqtt_password"), kPassword) << keyring.LastError();

  // A second store and a second file object, so the password has to come from the service and not
  // from something the first pair remembers.
  SecretServiceStore another;
  SettingsFile reread(dir.path(), &another);
  AppSettings loaded;
  LoadSettings(reread, loaded);
  EXPECT_EQ(loaded, saved);

  // The search uses the plain ASCII start of the password, because escaping or another encoding of
  // the later characters could hide a readable copy.
  EXPECT_TRUE(FilesHolding(dir.path(), "Kennw").empty());
  if (const char* data = std::getenv("XDG_DATA_HOME")) {
    EXPECT_TRUE(FilesHolding(data, "Kennw").empty()) << "the keyring file holds it as text";
  }
}

TEST(SecretService, MovesOlderFormsIntoTheKeyring) {
  if (!Flag("TESSIVO_PRIVATE_SECRET_SERVICE")) GTEST_SKIP() << "needs the private Secret Service";
  for (const bool sealedBefore : {false, true}) {
    SCOPED_TRACE(sealedBefore ? "sealed with the key file" : "plain text");
    TempDir dir;
    AppSettings settings;
    settings.mqtt_password = sealedBefore ? "was sealed" : "was plain";
    // With no store given, saving seals with the key file, which produces the older form for the
    // second round.
    SettingsFile withoutKeyring(dir.path());
    if (sealedBefore) {
      ASSERT_TRUE(SaveSettings(withoutKeyring, settings));
    } else {
      // Written directly, since SaveSettings would seal the password.
      std::ofstream(withoutKeyring.FilePath()) << "mqtt_password=sz:\"was plain\"\n";
    }
    SecretServiceStore keyring;
    SettingsFile file(dir.path(), &keyring);
    AppSettings loaded;
    LoadSettings(file, loaded);
    ASSERT_EQ(loaded.mqtt_password, settings.mqtt_password);
    ASSERT_TRUE(SaveSettings(file, loaded)) << keyring.LastError();
    const std::string text = ReadFile(file.FilePath());
    EXPECT_NE(text.find("mqtt_password=keyring:"), std::string::npos) << text;
    // Both passwords start with "was ", so one search covers both rounds.
    EXPECT_EQ(text.find("was "), std::string::npos) << text;
    AppSettings again;
    LoadSettings(file, again);
    EXPECT_EQ(again.mqtt_password, settings.mqtt_password);
  }
}

TEST(NoSecretService, FallsBackToTheKeyFile) {
  if (!Flag("TESSIVO_NO_SECRET_SERVICE")) GTEST_SKIP() << "needs a session without the service";
  SecretServiceStore keyring;
  // Shows first that the store really fails, so that the save below tests the fallback.
  EXPECT_FALSE(keyring.Store("probe", "x"));
  EXPECT_FALSE(keyring.LastError().empty());
  if (Flag("TESSIVO_NO_LIBSECRET")) {
    // Unreachable because the library is missing, not because of the bus.
    EXPECT_NE(keyring.LastError().find("libsecret"), std::string::npos) << keyring.LastError();
  }
  // nullopt, not an empty text: a failed lookup must stay distinct from an empty password.
  EXPECT_EQ(keyring.Lookup("mqtt_password"), std::nullopt);

  TempDir dir;
  SettingsFile file(dir.path(), &keyring);
  AppSettings saved;
  saved.mqtt_password = kPassword;
  // The refusing keyring must not fail the save; the password goes into the file sealed instead.
  ASSERT_TRUE(SaveSettings(file, saved));
  const std::string text = ReadFile(file.FilePath());
  EXPECT_NE(text.find("\nmqtt_password=secretbox:"), std::string::npos) << text;
  EXPECT_TRUE(FilesHolding(dir.path(), "Kennw").empty());

  AppSettings loaded;
  LoadSettings(file, loaded);
  EXPECT_EQ(loaded, saved);
}

}  // namespace
