// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace platform {

// A system library opened by its fixed name (never a path) the first time it is needed instead
// of being linked, so that a program that never uses it does not load it at every start. It
// stays open for the life of the process.
class SharedLibrary {
 public:
  // package: the distribution's package that holds it, named in the text of Problem().
  SharedLibrary(const char* soname, const char* package);

  // The function of that name into slot; the first one the library lacks is remembered.
  template <typename F>
  void Resolve(const char* name, F& slot) {
    slot = reinterpret_cast<F>(Symbol(name));
    if (slot == nullptr && missing_ == nullptr) missing_ = name;
  }
  // A symbol that may be missing without making the library unusable; nullptr then.
  void* Symbol(const char* name) const;

  bool Usable() const { return handle_ != nullptr && missing_ == nullptr; }
  // Why it cannot be used, in the current language; empty when it can.
  std::string Problem() const;

 private:
  const char* soname_;
  const char* package_;
  void* handle_ = nullptr;
  std::string openError_;          // dlerror()'s text when it could not be opened
  const char* missing_ = nullptr;  // the first function it lacks
};

}  // namespace platform
