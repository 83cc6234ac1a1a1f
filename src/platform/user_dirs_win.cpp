#include "platform/user_dirs.hpp"

#include <windows.h>
// after windows.h, which it needs
#include <shlobj.h>

namespace platform {

std::filesystem::path UserConfigDirectory() {
  PWSTR folder = nullptr;
  std::filesystem::path path(L".");
  if (SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &folder) == S_OK) {
    path = folder;
  }
  CoTaskMemFree(folder);
  return path;
}

}  // namespace platform
