// SPDX-License-Identifier: GPL-3.0-or-later
// The serial ports from the registry's device map, with Device Manager's names from SetupAPI.
#include "platform/serial_ports.hpp"

#include <windows.h>
// (after windows.h, which it needs)
#include <setupapi.h>

#include <algorithm>
#include <map>

#include "text/error_text.hpp"
#include "text/language.hpp"
#include "text/numbers.hpp"
#include "text/utf.hpp"

namespace platform {

namespace {

// Lists the COM ports in two steps: ListSerialPorts reads names and driver devices from a registry
// key and sorts them, then fills in details from the map PortDevices builds through SetupAPI. The
// registry alone decides which ports appear: a SetupAPI entry without a registry match is dropped,
// and a port without an entry keeps just its name and device. Text is UTF-16 in the Windows calls
// and UTF-8 everywhere else, with WideText and Utf8Text converting between them.
std::wstring WideText(const std::string& utf8) {
  const std::u16string utf16 = Utf8ToUtf16(utf8);
  return std::wstring(utf16.begin(), utf16.end());
}

// wchar_t is 16 bits on Windows, so the cast only relabels the same code units. The length counts
// units, not bytes, and no terminator is needed.
std::string Utf8Text(const wchar_t* text, size_t length) {
  return Utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(text), length));
}

std::string Utf8Text(const std::wstring& text) {
  return Utf8Text(text.c_str(), text.size());
}

// COM2 before COM10.
bool ComLess(const SerialPortInfo& a, const SerialPortInfo& b) {
  // A name without digits counts as 0. Equal numbers fall through to the text comparison, which
  // keeps the sort order strict.
  const auto number = [](const std::string& name) {
    const size_t digits = name.find_first_of("0123456789");
    return digits == std::string::npos
               ? 0
               : LeadingIntegerOrZero(std::string_view(name).substr(digits));
  };
  if (number(a.name) != number(b.name)) return number(a.name) < number(b.name);
  return a.name < b.name;
}

// "VID_0403" in a hardware id such as "USB\VID_0403&PID_6001&REV_0600" or "FTDIBUS\VID_0403+...".
std::string IdAfter(const std::string& hardwareId, const char* tag) {
  const size_t at = hardwareId.find(tag);
  // The tag takes four characters and the id four more. In "USB\VID_0403" the tag is at 4 and the
  // id at 8, so at least 12 characters are needed.
  if (at == std::string::npos || hardwareId.size() < at + 8) return {};
  std::string id = hardwareId.substr(at + 4, 4);
  std::transform(id.begin(), id.end(), id.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return id;
}

std::string DeviceProperty(HDEVINFO set, SP_DEVINFO_DATA& info, DWORD property) {
  wchar_t buffer[512];
  DWORD type = 0;
  // Two bytes are held back from the call: 1022 of 1024 are offered. A longer value makes the call
  // fail and reads as empty.
  if (!SetupDiGetDeviceRegistryPropertyW(set, &info, property, &type,
                                         reinterpret_cast<BYTE*>(buffer), sizeof buffer - 2,
                                         nullptr) ||
      (type != REG_SZ && type != REG_MULTI_SZ)) {
    return {};
  }
  // Registry strings may come without a terminator; this one, in the element held back above,
  // stops the wstring constructor at the buffer's end.
  buffer[std::size(buffer) - 1] = L'\0';
  return Utf8Text(std::wstring(buffer));  // a REG_MULTI_SZ's first string
}

// There is no product here, so SerialPortInfo's product stays empty on Windows.
struct DeviceNames {
  std::string description;
  std::string vendor;
  std::string vendorId;
  std::string productId;
};

// What SetupAPI knows of the present ports, by COM name. Without SetupAPI's devices (Wine, a
// virtual port driver that registers none) the map is empty and the registry's names stand alone.
std::map<std::string, DeviceNames> PortDevices() {
  // GUID_DEVCLASS_PORTS, the "Ports (COM & LPT)" class.
  static const GUID kPortsClass = {
      0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
  std::map<std::string, DeviceNames> names;
  HDEVINFO set = SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return names;
  SP_DEVINFO_DATA info{};
  // SetupAPI checks cbSize and rejects the structure when it is not set.
  info.cbSize = sizeof info;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &info); ++i) {
    HKEY key = SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    // This call reports failure as INVALID_HANDLE_VALUE, not as null.
    if (key == INVALID_HANDLE_VALUE) continue;
    // Zero-filled, and the last element is never offered to the query, so the name is always
    // terminated.
    wchar_t port[64] = {};
    DWORD size = sizeof port - 2;
    DWORD type = 0;
    const bool found = RegQueryValueExW(key, L"PortName", nullptr, &type,
                                        reinterpret_cast<BYTE*>(port), &size) == ERROR_SUCCESS &&
                       type == REG_SZ;
    RegCloseKey(key);
    if (!found) continue;
    // Two devices with the same PortName share one entry, and the later one overwrites it.
    DeviceNames& n = names[Utf8Text(std::wstring(port))];
    n.description = DeviceProperty(set, info, SPDRP_FRIENDLYNAME);
    n.vendor = DeviceProperty(set, info, SPDRP_MFG);
    const std::string hardwareId = DeviceProperty(set, info, SPDRP_HARDWAREID);
    n.vendorId = IdAfter(hardwareId, "VID_");
    n.productId = IdAfter(hardwareId, "PID_");
  }
  SetupDiDestroyDeviceInfoList(set);
  return names;
}

std::string PortListFailure(const std::string& key, LONG status) {
  return Tr("cannot list the serial ports in ", "kann die seriellen Ports nicht auflisten in ") +
         key + ": " + ErrorNumberText(static_cast<int>(status));
}

}  // namespace

std::vector<std::string> ComPortAliases() {
  return {};
}

std::vector<SerialPortInfo> ListSerialPorts(const SerialPortSources& sources, std::string* error) {
  std::vector<SerialPortInfo> ports;
  HKEY root = HKEY_LOCAL_MACHINE;
  std::string path = sources.registryKey;
  for (const auto& [prefix, hive] : {std::pair<const char*, HKEY>{"HKLM\\", HKEY_LOCAL_MACHINE},
                                     std::pair<const char*, HKEY>{"HKCU\\", HKEY_CURRENT_USER}}) {
    if (path.rfind(prefix, 0) == 0) {
      root = hive;
      // Both prefixes are five characters long: "HKCU\Software" leaves "Software". A key without a
      // prefix is looked up below HKEY_LOCAL_MACHINE.
      path.erase(0, 5);
    }
  }
  HKEY key = nullptr;
  const LONG opened = RegOpenKeyExW(root, WideText(path).c_str(), 0, KEY_READ, &key);
  // Windows creates the key with the first port: no key, no ports.
  if (opened == ERROR_FILE_NOT_FOUND) return ports;
  if (opened != ERROR_SUCCESS) {
    if (error != nullptr) *error = PortListFailure(sources.registryKey, opened);
    return ports;
  }
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    // Set anew in each round, because RegEnumValueW overwrites both sizes: the name's in
    // characters, the data's in bytes.
    DWORD nameLength = static_cast<DWORD>(std::size(name));
    wchar_t data[256];
    DWORD dataSize = sizeof data - 2;
    DWORD type = 0;
    const LONG status = RegEnumValueW(key, i, name, &nameLength, nullptr, &type,
                                      reinterpret_cast<BYTE*>(data), &dataSize);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status == ERROR_MORE_DATA) continue;  // no COM name is that long
    if (status != ERROR_SUCCESS) {
      if (error != nullptr) *error = PortListFailure(sources.registryKey, status);
      // Leaves only the loop, so the ports read so far are still sorted, completed and returned.
      break;
    }
    if (type != REG_SZ) continue;
    // Bytes to characters, then without terminators: "COM3" stored with one is 10 bytes, so 5 and
    // then 4.
    size_t length = dataSize / sizeof(wchar_t);
    while (length > 0 && data[length - 1] == L'\0') --length;
    if (length == 0) continue;
    SerialPortInfo port;
    port.name = Utf8Text(data, length);
    port.device = Utf8Text(name, nameLength);
    ports.push_back(std::move(port));
  }
  RegCloseKey(key);
  std::sort(ports.begin(), ports.end(), ComLess);
  const std::map<std::string, DeviceNames> devices = PortDevices();
  for (SerialPortInfo& port : ports) {
    // An exact match, case included, between the registry's name and PortName.
    const auto it = devices.find(port.name);
    if (it == devices.end()) continue;
    port.description = it->second.description;
    port.vendor = it->second.vendor;
    port.vendorId = it->second.vendorId;
    port.productId = it->second.productId;
  }
  return ports;
}

}  // namespace platform
