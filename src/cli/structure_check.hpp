// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>
#include <vector>

// One finding of the structure file check; detail is empty for a structure's own fields and
// both are empty for the file as a whole.
struct CheckFinding {
  bool warning = false;  // a key the reader does not know; everything else fails the check
  std::string structure;
  std::string detail;
  std::string reason;  // in the current language
};

// The checks a device file kept in git should pass before a poll meets it: JSON syntax, a name
// present and unique, counts within 1..125 registers or 1..2000 bits, address + count within
// 65536, the function code fitting the data type, limits in order where set, the port within
// 1..65535, and keys the reader does not know (warnings).
std::vector<CheckFinding> CheckStructureFile(std::string_view text);
