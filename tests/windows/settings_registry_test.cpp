// SPDX-License-Identifier: GPL-3.0-or-later
// The registry settings store: every value under its name and type, the password protected
// with the data protection API, and the reading rules for values written by other means.
#include "settings/settings_registry.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "settings/app_settings.hpp"

namespace {

// A key of the test's own below HKEY_CURRENT_USER, removed with its values afterwards.
struct TestKey {
  std::string name = "Software\\Tessivo-test-" + std::to_string(GetCurrentProcessId());
  std::wstring wide = std::wstring(name.begin(), name.end());
  TestKey() { RegDeleteTreeW(HKEY_CURRENT_USER, wide.c_str()); }
  ~TestKey() { RegDeleteTreeW(HKEY_CURRENT_USER, wide.c_str()); }

  bool Query(const wchar_t* value, DWORD& type, std::vector<BYTE>& bytes) const {
    DWORD size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, wide.c_str(), value, RRF_RT_ANY | RRF_NOEXPAND, &type,
                     nullptr, &size) != ERROR_SUCCESS) {
      return false;
    }
    bytes.resize(size);
    return RegGetValueW(HKEY_CURRENT_USER, wide.c_str(), value, RRF_RT_ANY | RRF_NOEXPAND, &type,
                        bytes.data(), &size) == ERROR_SUCCESS;
  }
  void Set(const wchar_t* value, DWORD type, const void* data, DWORD size) const {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, wide.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, value, 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
};

bool Contains(const std::vector<BYTE>& haystack, const std::u16string& needle) {
  const auto* bytes = reinterpret_cast<const BYTE*>(needle.data());
  const std::vector<BYTE> pattern(bytes, bytes + needle.size() * 2);
  return std::search(haystack.begin(), haystack.end(), pattern.begin(), pattern.end()) !=
         haystack.end();
}

TEST(SettingsRegistry, RoundTripWithTypesAndAProtectedPassword) {
  TestKey key;
  AppSettings saved;
  saved.theme_mode = 7;
  saved.language = 1;
  saved.mqtt_enabled = true;
  saved.mqtt_broker = "tcp://broker.example:1883";
  saved.mqtt_port = 70000;
  saved.mqtt_topic_prefix = "anlage/größe";
  saved.mqtt_username = "jürgen";
  saved.mqtt_password = "geheim-Paßwort-1";
  saved.mqtt_qos = 2;
  saved.retries = -1;
  saved.line_echo = true;
  SettingsRegistry storage(key.name);
  ASSERT_TRUE(SaveSettings(storage, saved));

  AppSettings loaded;
  SettingsRegistry reader(key.name);
  LoadSettings(reader, loaded);
  EXPECT_EQ(loaded, saved);

  DWORD type = 0;
  std::vector<BYTE> bytes;
  struct Value {
    const wchar_t* name;
    DWORD type;
  };
  for (const Value& v :
       {Value{L"theme_mode", REG_DWORD}, Value{L"language", REG_DWORD},
        Value{L"mqtt_enabled", REG_DWORD}, Value{L"mqtt_broker", REG_SZ},
        Value{L"mqtt_port", REG_DWORD}, Value{L"mqtt_topic_prefix", REG_SZ},
        Value{L"mqtt_client_id", REG_SZ}, Value{L"mqtt_username", REG_SZ},
        Value{L"mqtt_password", REG_BINARY}, Value{L"mqtt_qos", REG_DWORD},
        Value{L"response_timeout_ms", REG_DWORD}, Value{L"line_echo", REG_DWORD}}) {
    SCOPED_TRACE(std::string(v.name, v.name + wcslen(v.name)));
    ASSERT_TRUE(key.Query(v.name, type, bytes));
    EXPECT_EQ(type, v.type);
  }
  ASSERT_TRUE(key.Query(L"mqtt_broker", type, bytes));
  EXPECT_EQ(bytes.size(), 2 * (saved.mqtt_broker.size() + 1));  // UTF-16 with its NUL
  ASSERT_TRUE(key.Query(L"mqtt_port", type, bytes));
  EXPECT_EQ(*reinterpret_cast<const DWORD*>(bytes.data()), 70000u);

  // The stored password is not its text, in UTF-16 or UTF-8.
  ASSERT_TRUE(key.Query(L"mqtt_password", type, bytes));
  EXPECT_FALSE(Contains(bytes, u"geheim-Pa\u00dfwort-1"));
  const std::string plain = "geheim";
  EXPECT_EQ(std::search(bytes.begin(), bytes.end(), plain.begin(), plain.end()), bytes.end());
  EXPECT_GT(bytes.size(), 2 * (saved.mqtt_password.size() + 1));
}

TEST(SettingsRegistry, MissingKeyAndValuesGiveTheDefaults) {
  TestKey key;
  AppSettings loaded;
  loaded.mqtt_port = 1;
  SettingsRegistry reader(key.name);
  LoadSettings(reader, loaded);  // no key: nothing changes
  EXPECT_EQ(loaded.mqtt_port, 1);

  const DWORD five = 5;
  key.Set(L"language", REG_DWORD, &five, sizeof five);
  AppSettings fromKey;
  LoadSettings(reader, fromKey);
  EXPECT_EQ(fromKey.language, 5);
  EXPECT_EQ(fromKey.mqtt_port, 1883);
  EXPECT_EQ(fromKey.mqtt_client_id, "Tessivo");
  EXPECT_EQ(fromKey.mqtt_password, "");
}

TEST(SettingsRegistry, ValuesWrittenByOtherMeans) {
  TestKey key;
  // Texts without their NUL and with several read alike.
  const wchar_t noNul[] = {L'a', L'b', L'c'};
  key.Set(L"mqtt_username", REG_SZ, noNul, sizeof noNul);
  const wchar_t twoNuls[] = L"modbus/x\0\0";
  key.Set(L"mqtt_topic_prefix", REG_SZ, twoNuls, sizeof twoNuls);
  // A plain REG_SZ password (typed into regedit) is taken as it is...
  const wchar_t plain[] = L"klartext";
  key.Set(L"mqtt_password", REG_SZ, plain, sizeof plain);
  // ...a binary one that is no protected blob reads as empty, never as its bytes.
  const BYTE junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
  key.Set(L"mqtt_client_id", REG_BINARY, junk, sizeof junk);
  // A number that is not four bytes is the default.
  const BYTE two[] = {1, 0};
  key.Set(L"mqtt_qos", REG_BINARY, two, sizeof two);

  SettingsRegistry reader(key.name);
  ASSERT_TRUE(reader.OpenForReading());
  EXPECT_EQ(reader.ReadText("mqtt_username", "x"), "abc");
  EXPECT_EQ(reader.ReadText("mqtt_topic_prefix", "x"), "modbus/x");
  EXPECT_EQ(reader.ReadProtectedText("mqtt_password", "x"), "klartext");
  EXPECT_EQ(reader.ReadProtectedText("mqtt_client_id", "x"), "");
  EXPECT_EQ(reader.ReadNumber("mqtt_qos", 9), 9);
  EXPECT_EQ(reader.ReadNumber("missing", 9), 9);
  reader.Close();

  // The next save protects the plain password.
  AppSettings settings;
  LoadSettings(reader, settings);
  ASSERT_TRUE(SaveSettings(reader, settings));
  DWORD type = 0;
  std::vector<BYTE> bytes;
  ASSERT_TRUE(key.Query(L"mqtt_password", type, bytes));
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_FALSE(Contains(bytes, u"klartext"));
  AppSettings again;
  LoadSettings(reader, again);
  EXPECT_EQ(again.mqtt_password, "klartext");
}

}  // namespace
