// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "settings/settings_storage.hpp"

// The settings in the Windows registry: one value per setting under HKEY_CURRENT_USER\<key>,
// named like the setting; numbers as REG_DWORD, texts as REG_SZ (UTF-16 with its terminating
// NUL), the password as REG_BINARY: its UTF-16 text with the NUL, encrypted with the data
// protection API in user scope (CryptProtectData), so only this Windows user can read it back.
// A password stored as REG_SZ (written by hand) is read as it is and protected at the next save.
class SettingsRegistry : public SettingsStorage {
 public:
  // key below HKEY_CURRENT_USER, UTF-8; tests use keys of their own.
  explicit SettingsRegistry(std::string key = "Software\\Tessivo");
  ~SettingsRegistry() override;
  SettingsRegistry(const SettingsRegistry&) = delete;
  SettingsRegistry& operator=(const SettingsRegistry&) = delete;

  bool OpenForReading() override;
  int32_t ReadNumber(const std::string& name, int32_t defaultValue) override;
  std::string ReadText(const std::string& name, const std::string& defaultValue) override;
  std::string ReadProtectedText(const std::string& name, const std::string& defaultValue) override;

  bool OpenForWriting() override;
  bool WriteNumber(const std::string& name, int32_t value) override;
  bool WriteText(const std::string& name, const std::string& value) override;
  bool WriteProtectedText(const std::string& name, const std::string& value) override;

  bool Close() override;
  // Each value of the key stands on its own, so these write just their values.
  bool UpdateValues(const std::vector<std::pair<std::string, int32_t>>& numbers,
                    const std::vector<std::pair<std::string, std::string>>& texts) override;

 private:
  std::string key_;
  void* handle_ = nullptr;  // HKEY while open
};
