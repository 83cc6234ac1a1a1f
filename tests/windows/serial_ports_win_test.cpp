// SPDX-License-Identifier: GPL-3.0-or-later
// The COM port list from registry values the test writes: a key of its own with the layout of
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM (a driver's device name -> "COMn"), under each hive the
// key's prefix names.
#include "platform/serial_ports.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

struct TestKey {
  HKEY hive;
  std::wstring path;
  TestKey(HKEY h, const std::string& name) : hive(h), path(name.begin(), name.end()) {
    RegDeleteTreeW(hive, path.c_str());
  }
  ~TestKey() { RegDeleteTreeW(hive, path.c_str()); }
  bool Set(const wchar_t* value, DWORD type, const void* data, DWORD size) const {
    HKEY key = nullptr;
    if (RegCreateKeyExW(hive, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
      return false;
    }
    const bool ok =
        RegSetValueExW(key, value, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
  }
  bool SetText(const wchar_t* value, const std::wstring& text) const {
    return Set(value, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * 2));
  }
};

TEST(SerialPortsWin, TheComPortsOfTheDeviceMapByNumber) {
  const std::string name = "Software\\Tessivo-test-ports-" + std::to_string(GetCurrentProcessId());
  struct Case {
    const char* name;
    HKEY hive;
    const char* prefix;
  } cases[] = {{"HKLM", HKEY_LOCAL_MACHINE, "HKLM\\"}, {"HKCU", HKEY_CURRENT_USER, "HKCU\\"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestKey key(c.hive, name);
    const platform::SerialPortSources sources{{}, {}, c.prefix + name};
    std::string error;
    // Windows creates the key with the first port: without it there are none, and no failure.
    EXPECT_TRUE(platform::ListSerialPorts(sources, &error).empty());
    EXPECT_EQ(error, "");

    ASSERT_TRUE(key.SetText(L"\\Device\\Serial10", L"COM10"));
    ASSERT_TRUE(key.SetText(L"\\Device\\VCP0", L"COM3"));
    ASSERT_TRUE(key.SetText(L"\\Device\\Serial1", L"COM2"));
    const DWORD number = 4;
    ASSERT_TRUE(key.Set(L"\\Device\\Odd", REG_DWORD, &number, sizeof number));  // not a name
    const auto ports = platform::ListSerialPorts(sources, &error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].name, "COM2");
    EXPECT_EQ(ports[0].device, "\\Device\\Serial1");
    EXPECT_EQ(ports[1].name, "COM3");
    EXPECT_EQ(ports[1].device, "\\Device\\VCP0");
    EXPECT_EQ(ports[2].name, "COM10");
  }
  EXPECT_TRUE(platform::ComPortAliases().empty());
}

// The machine's own device map reads without failure (Wine lists its COM ports there).
TEST(SerialPortsWin, TheMachinesDeviceMapReads) {
  std::string error;
  const auto ports = platform::ListSerialPorts({}, &error);
  EXPECT_EQ(error, "");
  for (const auto& port : ports) EXPECT_FALSE(port.name.empty()) << port.device;
}

}  // namespace
