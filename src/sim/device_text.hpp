// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The texts a simulated device is set up from by hand: its server id and additional data as hex
// bytes, and a file's records read from a CSV or hex file.
namespace sim {

// "01 02 FF", "0102ff", "01:02-ff": pairs of hex digits, blanks, ':' and '-' between them
// allowed. An empty text is no bytes. False for anything else.
bool ParseHexBytes(std::string_view text, std::vector<uint8_t>& out);
// "01 02 FF".
std::string HexBytesText(const std::vector<uint8_t>& bytes);

// The number of one record: decimal 0..65535, a negative 16-bit value (-32768..-1, stored as
// its two's complement) or hex with 0x. False for anything else.
bool ParseRecordValue(std::string_view text, uint16_t& value);

enum class RecordFormat {
  // One value per line, or "record;value" (',' ';' or a tab between them) placing each value
  // at its record number, the records between them 0. A first line that does not start with a
  // number is a header and skipped.
  Csv,
  // Hex digits, four to a record (big-endian), whatever stands between them: "0001 00FF",
  // "000100ff", "00 01 00 FF" are the same two records. "0x" before a word is allowed.
  Hex,
};
// .csv is CSV, anything else hex.
RecordFormat RecordFormatOf(const std::string& path);

// A file's records (1 to 10,000 of them) from a file's text; false with the line and what is
// wrong with it, in the current language.
bool ParseRecords(std::string_view text, RecordFormat format, std::vector<uint16_t>& records,
                  std::string& error);

}  // namespace sim
