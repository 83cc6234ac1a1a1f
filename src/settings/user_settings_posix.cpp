// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/user_settings.hpp"

#include "settings/settings_file.hpp"
#include "settings/settings_paths.hpp"

// On POSIX the store is a SettingsFile without a SecretStore, hence the key file.
std::unique_ptr<SettingsStorage> UserSettingsStorage() {
  return std::make_unique<SettingsFile>(SettingsDirectory());
}
