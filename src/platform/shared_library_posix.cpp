// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/shared_library_posix.hpp"

#include <dlfcn.h>

#include "text/language.hpp"

namespace platform {

// Opens a system library at run time and keeps the reason when that fails, so that Problem can
// later tell a missing library from one that lacks a function.
SharedLibrary::SharedLibrary(const char* soname, const char* package)
    : soname_(soname), package_(package), handle_(dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
  if (handle_ == nullptr) {
    const char* why = dlerror();
    // Copied at once, because a later dl call may overwrite the text.
    openError_ = why != nullptr ? why : "?";
  }
}

void* SharedLibrary::Symbol(const char* name) const {
  return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

std::string SharedLibrary::Problem() const {
  if (handle_ == nullptr) {
    return soname_ +
           std::string(
               Tr(" could not be loaded (package ", " konnte nicht geladen werden (Paket ")) +
           package_ + "): " + openError_;
  }
  if (missing_ != nullptr) {
    // The word order differs: "X lacks the function f", but "in X fehlt die Funktion f".
    return Tr("", "in ") + std::string(soname_) +
           Tr(" lacks the function ", " fehlt die Funktion ") + missing_;
  }
  return {};
}

}  // namespace platform
