// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/device_text.hpp"

#include <algorithm>
#include <cctype>
#include <map>

#include "engine/slave_device.hpp"
#include "text/language.hpp"

namespace sim {

namespace {

// Turns hand-written text into bytes or 16-bit records, and bytes back into text. RecordFormatOf
// picks a format from a file name; ParseRecords then runs the CSV or the hex reader on a scratch
// vector, which reaches the caller only once its count has been checked. ParseRecordValue reads
// both the values and the record numbers of CSV lines, and the hex paths share HexDigit. Nothing
// is kept between calls, and a parser that returns false leaves the caller's bytes, value or
// records unchanged.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The casts matter: std::isspace is undefined for a negative char, which a UTF-8 byte can be.
std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string LineError(size_t line, const std::string& what) {
  return Tr("Line ", "Zeile ") + std::to_string(line) + ": " + what;
}

bool ParseCsv(std::string_view text, std::vector<uint16_t>& records, std::string& error) {
  // Sorted by record number, so the last key gives the file's length, and emplace detects a
  // repeated record.
  std::map<uint32_t, uint16_t> placed;  // "record;value" lines
  size_t columns = 0;                   // of the first line with data: 1 or 2
  size_t lineNumber = 0;
  bool first = true;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    // Trimming also removes the '\r' of a CRLF line end.
    const std::string_view line = Trimmed(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++lineNumber;
    if (line.empty()) continue;
    std::vector<std::string_view> fields;
    size_t from = 0;
    // Runs one step past the last character so that the final field is pushed too. A trailing
    // separator therefore yields an empty field: "5;" gives "5" and "", and the empty value is
    // refused below.
    for (size_t i = 0; i <= line.size(); ++i) {
      if (i == line.size() || line[i] == ',' || line[i] == ';' || line[i] == '\t') {
        fields.push_back(Trimmed(line.substr(from, i - from)));
        from = i + 1;
      }
    }
    uint16_t value = 0;
    // Only the first line that isn't blank can be a header. It is skipped before columns is set,
    // so it may have any number of fields.
    if (first) {
      first = false;
      const std::string_view head = fields.front();
      const bool number = !head.empty() && (std::isdigit(static_cast<unsigned char>(head[0])) ||
                                            head[0] == '-' || head[0] == '+');
      if (!number) continue;  // a header
    }
    if (columns == 0) columns = fields.size();
    if (fields.size() != columns || columns > 2) {
      error = LineError(lineNumber, Tr("every line holds one value, or a record and its value",
                                       "jede Zeile enthält einen Wert oder einen Satz und seinen "
                                       "Wert"));
      return false;
    }
    if (!ParseRecordValue(fields.back(), value)) {
      error = LineError(lineNumber, Tr("a value is 0..65535, -32768..-1 or hex with 0x: ",
                                       "ein Wert ist 0..65535, -32768..-1 oder hex mit 0x: ") +
                                        std::string(fields.back()));
      return false;
    }
    if (columns == 1) {
      records.push_back(value);
      // Stops one record over the limit, which is enough for ParseRecords to report the excess.
      if (records.size() > kMaxFileRecords) break;
      continue;
    }
    uint16_t record = 0;
    // The order of the tests matters: ParseRecordValue refuses an empty field, so front().front()
    // is reached only when there is a character.
    if (!ParseRecordValue(fields.front(), record) || record >= kMaxFileRecords ||
        fields.front().front() == '-') {
      error = LineError(lineNumber, Tr("a record number is 0..9999: ",
                                       "eine Satznummer ist "
                                       "0..9999: ") +
                                        std::string(fields.front()));
      return false;
    }
    if (!placed.emplace(record, value).second) {
      error = LineError(lineNumber, Tr("record ", "Satz ") + std::to_string(record) +
                                        Tr(" a second time", " ein zweites Mal"));
      return false;
    }
  }
  if (!placed.empty()) {
    // Sized by the highest record number: with records 0 and 3 given, four are made, and 1 and 2
    // stay 0.
    records.assign(placed.rbegin()->first + 1, 0);
    for (const auto& [record, value] : placed) records[record] = value;
  }
  return true;
}

// Gathers digits into word and stores it after every fourth, so separators and line breaks may
// fall anywhere, even inside a record.
bool ParseHex(std::string_view text, std::vector<uint16_t>& records, std::string& error) {
  uint32_t word = 0;
  int digits = 0;
  size_t lineNumber = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') ++lineNumber;
    // "0x" before a word, not inside one.
    if (c == '0' && digits == 0 && i + 1 < text.size() &&
        (text[i + 1] == 'x' || text[i + 1] == 'X')) {
      ++i;
      continue;
    }
    const int d = HexDigit(c);
    if (d < 0) {
      if (std::isspace(static_cast<unsigned char>(c)) || c == ',' || c == ';' || c == ':' ||
          c == '-') {
        continue;
      }
      error =
          LineError(lineNumber, Tr("not a hex digit: ", "keine Hex-Ziffer: ") + std::string(1, c));
      return false;
    }
    word = word << 4 | static_cast<uint32_t>(d);
    if (++digits == 4) {
      records.push_back(static_cast<uint16_t>(word));
      if (records.size() > kMaxFileRecords) return true;
      word = 0;
      digits = 0;
    }
  }
  // Digits left over are refused rather than padded: "0001 00" ends with two pending.
  if (digits != 0) {
    error = LineError(lineNumber, Tr("a record is four hex digits; the last one is short",
                                     "ein Satz sind vier Hex-Ziffern; der letzte ist zu kurz"));
    return false;
  }
  return true;
}

}  // namespace

bool ParseHexBytes(std::string_view text, std::vector<uint8_t>& out) {
  // Collected apart from out, so that a failure halfway leaves out as it was; an empty text
  // succeeds and empties it.
  std::vector<uint8_t> bytes;
  // The first digit of a pair while its second is awaited, -1 between pairs.
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == '-' || c == '\t') {
      if (high >= 0) return false;  // "1 2" is not two bytes
      continue;
    }
    const int d = HexDigit(c);
    if (d < 0) return false;
    if (high < 0) {
      high = d;
    } else {
      bytes.push_back(static_cast<uint8_t>(high << 4 | d));
      high = -1;
    }
  }
  if (high >= 0) return false;
  out = std::move(bytes);
  return true;
}

std::string HexBytesText(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t b : bytes) {
    // The separator goes before each byte but the first, so the text has no trailing blank and
    // ParseHexBytes reads it back.
    if (!text.empty()) text += ' ';
    text += kDigits[b >> 4];
    text += kDigits[b & 0xF];
  }
  return text;
}

bool ParseRecordValue(std::string_view text, uint16_t& value) {
  text = Trimmed(text);
  // A bare "0x" is too short for this branch and fails below as a decimal, at its 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    // Leading zeros count towards the four digits, so v always fits 16 bits, but "0x00001" is
    // refused.
    if (text.size() > 4) return false;
    uint32_t v = 0;
    for (char c : text) {
      const int d = HexDigit(c);
      if (d < 0) return false;
      v = v << 4 | static_cast<uint32_t>(d);
    }
    value = static_cast<uint16_t>(v);
    return true;
  }
  const bool negative = !text.empty() && text[0] == '-';
  if (negative || (!text.empty() && text[0] == '+')) text.remove_prefix(1);
  // Five digits at most keep v at 99999 or less, so the sum cannot overflow; the ranges are
  // checked afterwards.
  if (text.empty() || text.size() > 5) return false;
  int32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (negative) {
    // "-0" is refused. -1 becomes 65535 and -32768 becomes 32768.
    if (v == 0 || v > 32768) return false;
    value = static_cast<uint16_t>(65536 - v);
    return true;
  }
  if (v > 65535) return false;
  value = static_cast<uint16_t>(v);
  return true;
}

RecordFormat RecordFormatOf(const std::string& path) {
  const size_t dot = path.rfind('.');
  // The suffix keeps its dot and is lowered below, so "A.CSV" is CSV; a path without a dot is read
  // as hex.
  std::string suffix = dot == std::string::npos ? std::string() : path.substr(dot);
  std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return suffix == ".csv" ? RecordFormat::Csv : RecordFormat::Hex;
}

bool ParseRecords(std::string_view text, RecordFormat format, std::vector<uint16_t>& records,
                  std::string& error) {
  std::vector<uint16_t> read;
  if (!(format == RecordFormat::Csv ? ParseCsv(text, read, error) : ParseHex(text, read, error))) {
    return false;
  }
  // A file that is blank or holds just a header parses without error, so it is caught here.
  if (read.empty()) {
    error = Tr("The file holds no records.", "Die Datei enthält keine Sätze.");
    return false;
  }
  if (read.size() > kMaxFileRecords) {
    error = Tr("A file holds at most 10000 records.", "Eine Datei hat höchstens 10000 Sätze.");
    return false;
  }
  records = std::move(read);
  return true;
}

}  // namespace sim
