// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/csv_field.hpp"

#include "text/utf.hpp"

void AppendCsvField(std::string& out, std::string_view text) {
  // A device's string bytes may be no UTF-8; the file promises it.
  const std::string valid = ValidUtf8(text);
  const std::string_view field = valid;
  if (field.find_first_of(";\"\r\n") == std::string_view::npos) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}
