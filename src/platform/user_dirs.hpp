// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>

namespace platform {

// The folder per-user configuration belongs in. POSIX: "$XDG_CONFIG_HOME", or "~/.config" when
// that is unset, empty or not absolute (the home from $HOME, else the password database).
// Windows: the roaming application data folder (%APPDATA%).
std::filesystem::path UserConfigDirectory();

// The folder per-user data belongs in. POSIX: "$XDG_DATA_HOME", or "~/.local/share" when that is
// unset, empty or not absolute. Windows: the roaming application data folder (%APPDATA%).
std::filesystem::path UserDataDirectory();

// Whether the user's language is German. POSIX: the first of LC_ALL, LC_MESSAGES and LANG that
// is set and not empty begins with "de" (as the C library picks the messages' locale). Windows:
// the user's interface language is German.
bool SystemLanguageIsGerman();

// This machine's name ("host" when the system gives none).
std::string LocalHostName();

}  // namespace platform
