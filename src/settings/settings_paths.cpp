#include "settings/settings_paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace {

std::filesystem::path HomeDirectory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return ".";
}

}  // namespace

std::filesystem::path SettingsDirectory() {
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  if (configHome && *configHome == '/') return std::filesystem::path(configHome) / "tessivo";
  return HomeDirectory() / ".config" / "tessivo";
}

std::filesystem::path DataHomeDirectory() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome && *dataHome == '/') return dataHome;
  return HomeDirectory() / ".local" / "share";
}
