// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include "settings/settings_storage.hpp"

// The user's settings store of this system: the settings file in SettingsDirectory() on POSIX
// (the password sealed with its key file), the registry key HKEY_CURRENT_USER\Software\Tessivo
// on Windows.
std::unique_ptr<SettingsStorage> UserSettingsStorage();
