// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

// A field of the program's CSV files (";" between fields) as written: unchanged, or in double
// quotes with inner quotes doubled when it holds ";", a double quote or a line break, so that
// such a text cannot split or shift the fields.
void AppendCsvField(std::string& out, std::string_view field);
