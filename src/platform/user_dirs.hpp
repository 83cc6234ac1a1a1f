#pragma once

#include <filesystem>

namespace platform {

// The folder per-user configuration belongs in. POSIX: "$XDG_CONFIG_HOME", or "~/.config" when
// that is unset, empty or not absolute (the home from $HOME, else the password database).
// Windows: the roaming application data folder (%APPDATA%).
std::filesystem::path UserConfigDirectory();

}  // namespace platform
