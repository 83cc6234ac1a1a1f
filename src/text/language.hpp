// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The process-wide language flag: true picks the English form of every text, false the German
// one. It is false until the settings are loaded, is written once at start before any worker
// thread exists, and is only read afterwards.
inline bool isEnglish = false;

// Picks the form of a bilingual text for the current language. Both forms stay side by side at
// the point of use, so the two never drift apart.
inline const char* Tr(const char* english, const char* german) {
  return isEnglish ? english : german;
}
