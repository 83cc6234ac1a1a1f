// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The unit ids a slave answers, as typed: numbers and ranges separated by commas ("1,2,10-12"),
// blanks allowed around each. Each id lies in 1..255; a range runs upwards. The ids keep the
// order in which they are listed, each once; the first one is the slave's main unit. False, with
// a text in the current language in error, for an empty list or anything else.
bool ParseUnitList(std::string_view text, std::vector<uint8_t>& units, std::string& error);

// The list written back in the same form, runs of consecutive ids as ranges.
std::string FormatUnitList(const std::vector<uint8_t>& units);
