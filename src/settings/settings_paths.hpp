// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>

// The folder of the settings file, "$XDG_CONFIG_HOME/tessivo", or "~/.config/tessivo" when that
// variable is unset, empty or not an absolute path. On Windows, where the settings live in the
// registry, "%APPDATA%\Tessivo" for the program's other per-user files.
std::filesystem::path SettingsDirectory();
