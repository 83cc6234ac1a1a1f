// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

// What happens to the control characters other than tab, line feed and carriage return.
enum class JsonControls {
  Escaped,  // written as \u00XX, DEL included: the machine outputs (tessivo-cli, MQTT)
  AsIs,     // passed through: the structure file, whose readers have always taken them
};

// The text as the inside of a JSON string: '"', '\\', tab, line feed and carriage return
// escaped, the other control characters by `controls`; UTF-8 passes unchanged.
void AppendJsonEscaped(std::string& out, std::string_view text, JsonControls controls);

// A JSON string literal with its quotes, every control character escaped.
void AppendJsonString(std::string& out, std::string_view text);
