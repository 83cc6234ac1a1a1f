// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/user_dirs.hpp"

#include <windows.h>
// after windows.h, which it needs
#include <shlobj.h>

namespace platform {

// Asks the Windows API for the profile folder, computer name and interface language, with "." and
// "host" as fallbacks.
std::filesystem::path UserConfigDirectory() {
  PWSTR folder = nullptr;
  std::filesystem::path path(L".");
  if (SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &folder) == S_OK) {
    path = folder;
  }
  // Runs after a failed lookup too; freeing null does nothing.
  CoTaskMemFree(folder);
  return path;
}

std::filesystem::path UserDataDirectory() {
  return UserConfigDirectory();
}

std::string LocalHostName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  if (!GetComputerNameA(name, &size) || name[0] == '\0') return "host";
  return name;
}

bool SystemLanguageIsGerman() {
  // Dropping the sublanguage lets Austrian and Swiss German match.
  return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_GERMAN;
}

}  // namespace platform
