// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The password's protection where no Secret Service is reachable: libsodium's secretbox
// (XSalsa20-Poly1305) under a random per-user key kept in a 0600 file. The sealed form is base64
// text of nonce and box. libsodium is opened on first use; without it nothing can be sealed or
// opened.

// Seals the text with the key in keyFile, creating the key (and the file) when there is none
// or it is unusable. Empty when no key can be had.
std::optional<std::string> SealWithKeyFile(const std::filesystem::path& keyFile,
                                           std::string_view text);

// What opening a sealed text found out about the key file.
struct KeyFileReport {
  enum class Failure { None, KeyMissing, KeyDamaged, NoMatch };
  Failure failure = Failure::None;  // why the text did not open
  bool modeFixed = false;           // the key file was readable by others and is 0600 now
};

// Opens a sealed text; empty when the key file is missing or the text was not sealed with it
// or was changed since (report, when given, says which).
std::optional<std::string> OpenWithKeyFile(const std::filesystem::path& keyFile,
                                           std::string_view sealed,
                                           KeyFileReport* report = nullptr);

// Why nothing can be sealed or opened at all: the library's name and package and what the system
// said, in the current language; empty when libsodium is usable.
std::string SecretBoxUnavailable();

// libsodium's version ("1.0.18"), opening it if nothing has yet; empty when it cannot be loaded.
std::string SecretBoxLibraryVersion();
