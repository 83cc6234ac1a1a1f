// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "text/language.hpp"

// Sets the language for one test and restores it afterwards. Declare it before any connection
// whose threads write texts, so it outlives them.
class LanguageGuard {
 public:
  explicit LanguageGuard(bool english) : saved_(isEnglish) { isEnglish = english; }
  ~LanguageGuard() { isEnglish = saved_; }
  LanguageGuard(const LanguageGuard&) = delete;
  LanguageGuard& operator=(const LanguageGuard&) = delete;

 private:
  bool saved_;
};

struct English : LanguageGuard {
  English() : LanguageGuard(true) {}
};
