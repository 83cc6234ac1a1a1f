#pragma once

#include <filesystem>

// The folder of the settings file, "$XDG_CONFIG_HOME/tessivo", or "~/.config/tessivo" when that
// variable is unset, empty or not an absolute path.
std::filesystem::path SettingsDirectory();

// The user's data folder, "$XDG_DATA_HOME", or "~/.local/share" when that variable is unset,
// empty or not an absolute path.
std::filesystem::path DataHomeDirectory();
