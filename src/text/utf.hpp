// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

// UTF-8 is the text form of the core and of every file; UTF-16 is the window's. Malformed input
// never fails: each bad sequence becomes U+FFFD. An empty text maps to an empty text.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
// The text with each bad sequence replaced by U+FFFD: what a device's string bytes become in
// the machine outputs, which promise UTF-8. Valid UTF-8 passes unchanged.
std::string ValidUtf8(std::string_view text);

#include <filesystem>

// File names: UTF-8 in the core, the system's own form in a path (UTF-16 on Windows, bytes on
// POSIX). Every name taken from or given to the user goes through these two.
std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string PathToUtf8(const std::filesystem::path& path);
