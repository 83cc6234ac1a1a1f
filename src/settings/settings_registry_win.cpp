// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/settings_registry.hpp"

#include <windows.h>
// after windows.h, which it needs
#include <dpapi.h>

#include <vector>

#include "text/utf.hpp"

namespace {

// Stores settings as values of one key below HKEY_CURRENT_USER, converting between the callers'
// UTF-8 and the registry's UTF-16. An Open call puts the key in handle_, the reads and writes work
// on it, and Close releases it; without an open key, reads give the default and writes return
// false. Reads of texts go through QueryValue and Narrow, writes through SetValue. A write reaches
// the registry at once, so Close has nothing left to store. UpdateValues opens and closes the key
// by itself.
std::wstring Wide(const std::string& utf8) {
  const std::u16string utf16 = Utf8ToUtf16(utf8);
  return std::wstring(utf16.begin(), utf16.end());
}

// UTF-16 units up to the first NUL (or the end), as UTF-8.
std::string Narrow(const wchar_t* text, size_t units) {
  size_t n = 0;
  while (n < units && text[n] != L'\0') ++n;
  return Utf16ToUtf8(std::u16string(text, text + n));
}

HKEY Key(void* handle) {
  return static_cast<HKEY>(handle);
}

// A value's type and bytes; false when it is missing or cannot be read.
bool QueryValue(HKEY key, const std::wstring& name, DWORD& type, std::vector<BYTE>& bytes) {
  DWORD size = 0;
  // Without a buffer the call just reports the size, which sets how much to allocate.
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
    return false;
  }
  // Room for size / 2 + 1 units: a text stored without its NUL still ends in one.
  bytes.assign(size + sizeof(wchar_t) * 2, 0);
  // The call is told size and not the larger buffer length, so the padding stays zero. A value
  // that has grown since the first call fails here and counts as unreadable.
  DWORD got = size;
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, bytes.data(), &got) != ERROR_SUCCESS) {
    return false;
  }
  // The result is always four bytes longer than the value; ReadProtectedText relies on that when
  // it cuts them off.
  bytes.resize(got + sizeof(wchar_t) * 2, 0);
  return true;
}

// size counts bytes, not UTF-16 units, and for a text includes the terminating NUL.
bool SetValue(HKEY key, const std::string& name, DWORD type, const void* data, size_t size) {
  return RegSetValueExW(key, Wide(name).c_str(), 0, type, static_cast<const BYTE*>(data),
                        static_cast<DWORD>(size)) == ERROR_SUCCESS;
}

}  // namespace

SettingsRegistry::SettingsRegistry(std::string key) : key_(std::move(key)) {}

SettingsRegistry::~SettingsRegistry() {
  Close();
}

bool SettingsRegistry::OpenForReading() {
  // Opening again first releases the earlier key, so handle_ never owns more than one.
  Close();
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, Wide(key_).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  handle_ = key;
  return true;
}

int32_t SettingsRegistry::ReadNumber(const std::string& name, int32_t defaultValue) {
  if (!handle_) return defaultValue;
  // The stored type is not looked at: four bytes are the number.
  DWORD value = 0;
  DWORD size = sizeof value;
  // A value longer than four bytes makes the call fail and a shorter one fails the size check, so
  // both give the default.
  if (RegQueryValueExW(Key(handle_), Wide(name).c_str(), nullptr, nullptr,
                       reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      size != sizeof value) {
    return defaultValue;
  }
  return static_cast<int32_t>(value);
}

std::string SettingsRegistry::ReadText(const std::string& name, const std::string& defaultValue) {
  DWORD type = 0;
  std::vector<BYTE> bytes;
  if (!handle_ || !QueryValue(Key(handle_), Wide(name), type, bytes)) return defaultValue;
  return Narrow(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
}

std::string SettingsRegistry::ReadProtectedText(const std::string& name,
                                                const std::string& defaultValue) {
  DWORD type = 0;
  std::vector<BYTE> bytes;
  if (!handle_ || !QueryValue(Key(handle_), Wide(name), type, bytes)) return defaultValue;
  // Here the padding stays on, since Narrow needs no exact length and stops at the first NUL.
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    return Narrow(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
  }
  if (type != REG_BINARY) return {};
  bytes.resize(bytes.size() - sizeof(wchar_t) * 2);  // the padding QueryValue added
  DATA_BLOB in{static_cast<DWORD>(bytes.size()), bytes.data()};
  DATA_BLOB out{};
  // A value that cannot be decrypted (another user's, or changed) reads as empty, never as
  // the stored bytes.
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
    return {};
  }
  const std::string text =
      Narrow(reinterpret_cast<const wchar_t*>(out.pbData), out.cbData / sizeof(wchar_t));
  // LocalFree does not clear memory, so the decrypted text is wiped first. The buffer was
  // allocated by CryptUnprotectData and is the caller's to free.
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return text;
}

bool SettingsRegistry::OpenForWriting() {
  Close();
  HKEY key = nullptr;
  // KEY_WRITE includes no right to query values, so a read before the next OpenForReading gives
  // the default.
  if (RegCreateKeyExW(HKEY_CURRENT_USER, Wide(key_).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  handle_ = key;
  return true;
}

bool SettingsRegistry::WriteNumber(const std::string& name, int32_t value) {
  // Negative numbers keep their bits: -1 is stored as 4294967295 and ReadNumber casts it back to
  // -1.
  const DWORD number = static_cast<DWORD>(value);
  return handle_ && SetValue(Key(handle_), name, REG_DWORD, &number, sizeof number);
}

bool SettingsRegistry::WriteText(const std::string& name, const std::string& value) {
  const std::wstring text = Wide(value);
  // The NUL is stored too: "ab" takes (2 + 1) * 2 = 6 bytes.
  return handle_ &&
         SetValue(Key(handle_), name, REG_SZ, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
}

bool SettingsRegistry::WriteProtectedText(const std::string& name, const std::string& value) {
  if (!handle_) return false;
  std::wstring text = Wide(value);
  DATA_BLOB in{static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)),
               reinterpret_cast<BYTE*>(text.data())};
  DATA_BLOB out{};
  const BOOL sealed =
      CryptProtectData(&in, L"Tessivo", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
  // Wiped before the result is checked, so the readable copy goes on failure as well; in points
  // into text, so this cannot move above the encryption.
  SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t));
  if (!sealed) return false;
  const bool written = SetValue(Key(handle_), name, REG_BINARY, out.pbData, out.cbData);
  LocalFree(out.pbData);
  return written;
}

bool SettingsRegistry::UpdateValues(const std::vector<std::pair<std::string, int32_t>>& numbers,
                                    const std::vector<std::pair<std::string, std::string>>& texts) {
  if (!OpenForWriting()) return false;
  bool written = true;
  // After the first failure the remaining writes are skipped, but values already written stay in
  // the registry.
  for (const auto& [name, value] : numbers) written = written && WriteNumber(name, value);
  for (const auto& [name, value] : texts) written = written && WriteText(name, value);
  // Close stands first so that the key is released even when a write failed.
  return Close() && written;
}

bool SettingsRegistry::Close() {
  if (handle_) RegCloseKey(Key(handle_));
  handle_ = nullptr;
  return true;
}
