// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/settings_paths.hpp"

#include "platform/user_dirs.hpp"

// Appends the program's folder name, spelled to suit the platform, to the user's configuration
// directory.
std::filesystem::path SettingsDirectory() {
#ifdef _WIN32
  return platform::UserConfigDirectory() / L"Tessivo";
#else
  return platform::UserConfigDirectory() / "tessivo";
#endif
}
