// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/user_dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace platform {

namespace {

// Answers from the environment first and falls back to the password database, the current
// directory or fixed defaults, so each function returns something usable. Folders are only named
// here, not created.
std::filesystem::path HomeDirectory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return ".";
}

}  // namespace

std::filesystem::path UserConfigDirectory() {
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  // Testing the first character rejects empty and relative values together: "conf" is ignored.
  if (configHome && *configHome == '/') return std::filesystem::path(configHome);
  return HomeDirectory() / ".config";
}

std::string LocalHostName() {
  char name[256] = {};
  // The byte held back stays zero and ends a truncated name.
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "host";
  return name;
}

std::filesystem::path UserDataDirectory() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome && *dataHome == '/') return std::filesystem::path(dataHome);
  return HomeDirectory() / ".local" / "share";
}

bool SystemLanguageIsGerman() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    // The first non-empty variable decides: LC_ALL=en_US with LANG=de_DE gives false.
    return std::string_view(value).starts_with("de");
  }
  return false;
}

}  // namespace platform
