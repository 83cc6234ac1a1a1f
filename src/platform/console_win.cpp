// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/console.hpp"

#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include "text/utf.hpp"

namespace platform {

// Switches console output to UTF-8 and takes the program's arguments as UTF-8 from the wide
// command line.
void SetUpConsole() {
  SetConsoleOutputCP(CP_UTF8);
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  // When the split fails, the narrow argv is returned as it came, without conversion.
  if (words == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> result;
  for (int i = 0; i < count; ++i) {
    const std::wstring word = words[i];
    result.push_back(Utf16ToUtf8(std::u16string(word.begin(), word.end())));
  }
  // One block holds the array and its words, so it is freed after the last copy.
  LocalFree(words);
  return result;
}

}  // namespace platform
