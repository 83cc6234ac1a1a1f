// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/user_settings.hpp"

#include "settings/settings_registry.hpp"

// On Windows the store is a SettingsRegistry on its default key.
std::unique_ptr<SettingsStorage> UserSettingsStorage() {
  return std::make_unique<SettingsRegistry>();
}
