// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/shared_library_posix.hpp"

#include "platform/io_win.hpp"
#include "text/error_text.hpp"
#include "text/language.hpp"
#include "text/utf.hpp"

namespace platform {

// Only the exe's own folder and System32: never the current directory or PATH, where anyone
// could leave a DLL of that name. The DLLs it depends on are looked up the same way.
SharedLibrary::SharedLibrary(const char* soname, const char* package)
    : soname_(soname), package_(package) {
  const std::u16string name = Utf8ToUtf16(soname);
  HMODULE module =
      LoadLibraryExW(reinterpret_cast<const wchar_t*>(name.c_str()), nullptr,
                     LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) {
    openError_ = ErrorNumberText(static_cast<int>(GetLastError()));
    return;
  }
  handle_ = module;
}

void* SharedLibrary::Symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

std::string SharedLibrary::Problem() const {
  if (handle_ == nullptr) {
    // The DLLs come with the program, so a missing one means an incomplete installation.
    return soname_ +
           std::string(Tr(" could not be loaded (it belongs beside the program; reinstall "
                          "Tessivo): ",
                          " konnte nicht geladen werden (gehört neben das Programm; Tessivo neu "
                          "installieren): ")) +
           openError_;
  }
  if (missing_ != nullptr) {
    return Tr("", "in ") + std::string(soname_) +
           Tr(" lacks the function ", " fehlt die Funktion ") + missing_;
  }
  return {};
}

}  // namespace platform
