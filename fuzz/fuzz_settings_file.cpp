// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file is text a person may edit: any bytes must parse without a fault, and every
// value read must survive being written back and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/secret_box.hpp"
#include "settings/settings_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  for (const auto& [name, value] : ParseSettingsText(content)) {
    ParseSettingsNumber(value.text);
    if (value.type == "secretbox") OpenWithKeyFile("/nonexistent/tessivo.key", value.text);

    // After a first line, so that a name starting with a byte-order mark stays as it is.
    const auto again = ParseSettingsText("\n" + SettingsLine(name, "sz", value.text, true));
    const auto it = again.find(name);
    if (again.size() != 1 || it == again.end() || it->second.text != value.text ||
        it->second.type != "sz") {
      std::abort();
    }
  }
  return 0;
}
