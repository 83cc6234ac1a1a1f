// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "settings/settings_storage.hpp"

class SecretStore;

// One value of the file: its type tag in lower case ("dword", "sz", "keyring", "secretbox", or
// empty when the line has none) and its text with quotes and escapes undone.
struct SettingsValue {
  std::string type;
  std::string text;
};

// The settings key "Software\Tessivo" as a text file, settings.ini in the given folder, one value
// a line with its type, for example
//   theme_mode=dword:0
//   mqtt_broker=sz:"tcp://localhost"
//   mqtt_password=keyring:
// Texts are quoted with C escapes (\" \\ \n \r \t \0 \xHH). The password line never holds the
// password: "keyring:" when the Secret Service keeps it, else "secretbox:" and the text sealed
// under the key in settings.key beside the file. Lines written by hand may have blanks around
// the name, "=", the type and ":", no type, unquoted texts, comments (";" or "#") and CRLF ends.
class SettingsFile : public SettingsStorage {
 public:
  // secrets may be null: the password is then always sealed with the key file.
  explicit SettingsFile(std::filesystem::path directory, SecretStore* secrets = nullptr);
  // A settings file of another name (a service's /etc/tessivo/gateway.ini); the key file stays
  // settings.key beside it.
  SettingsFile(std::filesystem::path directory, std::string fileName, SecretStore* secrets);

  bool OpenForReading() override;
  int32_t ReadNumber(const std::string& name, int32_t defaultValue) override;
  std::string ReadText(const std::string& name, const std::string& defaultValue) override;
  std::string ReadProtectedText(const std::string& name, const std::string& defaultValue) override;

  bool OpenForWriting() override;
  bool WriteNumber(const std::string& name, int32_t value) override;
  bool WriteText(const std::string& name, const std::string& value) override;
  bool WriteProtectedText(const std::string& name, const std::string& value) override;

  bool UpdateValues(const std::vector<std::pair<std::string, int32_t>>& numbers,
                    const std::vector<std::pair<std::string, std::string>>& texts) override;

  bool Close() override;

  std::filesystem::path FilePath() const { return directory_ / fileName_; }
  std::filesystem::path KeyPath() const { return directory_ / "settings.key"; }

  // Here: a sealed value that could not be opened (libsodium missing, the key file lost or
  // damaged), read as empty and kept sealed in the file until a new value is written.
  std::string LastError() const override { return lastError_; }
  // After a read: the key file had a mode other than 0600 and was made private; empty otherwise.
  std::string KeyFileNotice() const { return keyFileNotice_; }

 private:
  std::filesystem::path directory_;
  std::string fileName_ = "settings.ini";
  SecretStore* secrets_;
  std::map<std::string, SettingsValue> values_;
  // Sealed values that could not be opened, by lower-case name: they read as empty, and a save
  // that still has them empty writes them back as they were instead of losing them.
  std::map<std::string, std::string> unopened_;
  std::string lastError_;
  std::string keyFileNotice_;
  bool writing_ = false;
  bool writeFailed_ = false;
  std::string pending_;
};

// Reads the lines of a settings file, tolerating anything: lines that make no sense are
// skipped. Names are folded to lower case, as the registry compares them; the last line of a
// name wins.
std::map<std::string, SettingsValue> ParseSettingsText(std::string_view content);

// A whole decimal 32-bit number, signed or unsigned ("4294967295" reads as -1). Anything else,
// a number with trailing characters or one beyond 32 bits, is none.
std::optional<int32_t> ParseSettingsNumber(std::string_view text);

// The line (with its "\n") that stores a value; texts are quoted, so any bytes read back alike.
std::string SettingsLine(std::string_view name, std::string_view type, std::string_view text,
                         bool quoted);
