// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitoring/csv_field.hpp"

// Appends one CSV field, quoting it only where needed and doubling inner quotes: a"b becomes
// "a""b".
void AppendCsvField(std::string& out, std::string_view field) {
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
