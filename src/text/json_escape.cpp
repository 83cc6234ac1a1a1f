// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/json_escape.hpp"

#include <algorithm>

#include "text/utf.hpp"

namespace {

// Writes text as the inside of a JSON string or as a complete literal. Escape maps one byte to its
// sequence, or to null if the byte stands as it is. AppendJsonEscaped copies the runs between such
// bytes, and AppendJsonString adds the quotes and first passes text that is not plain through
// ValidUtf8.
const char* Escape(char c, JsonControls controls, char (&unicode)[7]) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      break;
  }
  const auto u = static_cast<unsigned char>(c);
  if (controls == JsonControls::AsIs || (u >= 0x20 && u != 0x7F)) return nullptr;
  static constexpr char kDigits[] = "0123456789abcdef";
  unicode[0] = '\\';
  unicode[1] = 'u';
  unicode[2] = '0';
  unicode[3] = '0';
  unicode[4] = kDigits[u >> 4];
  unicode[5] = kDigits[u & 0xF];
  unicode[6] = 0;
  return unicode;
}

}  // namespace

void AppendJsonEscaped(std::string& out, std::string_view text, JsonControls controls) {
  // Runs of plain bytes are appended at once.
  size_t plain = 0;
  char unicode[7];
  for (size_t i = 0; i < text.size(); ++i) {
    const char* escape = Escape(text[i], controls, unicode);
    if (escape == nullptr) continue;
    out.append(text.substr(plain, i - plain));
    out += escape;
    plain = i + 1;
  }
  // Writes the run after the last escape, or the whole text if there was none.
  out.append(text.substr(plain));
}

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  // Printable ASCII without a quote or backslash (most names) goes out as it stands.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7F && c != '"' && c != '\\';
  });
  if (plain) {
    out.append(text);
  } else {
    AppendJsonEscaped(out, ValidUtf8(text), JsonControls::Escaped);
  }
  out += '"';
}
