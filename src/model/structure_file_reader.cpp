// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/structure_file.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "model/structure_store.hpp"
#include "text/numbers.hpp"

using Modbus::ModbusDetail;
using Modbus::ModbusStructure;

namespace {

constexpr size_t npos = std::string_view::npos;

// Position after the string opening at text[quote], or npos when it never closes. A backslash
// escapes the character after it, so a quote ends the string exactly when an even number of
// backslashes stands before it.
size_t SkipString(std::string_view text, size_t quote) {
  for (size_t i = quote + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return npos;
}

// The first '{' at or after from that is not inside a string.
size_t FindOpenBrace(std::string_view text, size_t from) {
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i] == '"') {
      i = SkipString(text, i);
      if (i == npos) return npos;
      --i;
    } else if (text[i] == '{') {
      return i;
    }
  }
  return npos;
}

// The last '{' outside strings in [from, limit], scanning forward from a point outside strings.
size_t FindLastOpenBrace(std::string_view text, size_t from, size_t limit) {
  size_t last = npos;
  for (size_t i = from; i <= limit && i < text.size(); ++i) {
    if (text[i] == '"') {
      i = SkipString(text, i);
      if (i == npos) break;
      --i;
    } else if (text[i] == '{') {
      last = i;
    }
  }
  return last;
}

// One walk over the braces of text from `from`, strings skipped. A stray closing brace at depth
// 0 (of a hand-edited file) is passed over. With stopAtClose the walk ends at the '}' that brings
// the depth back to 0.
struct BraceWalk {
  size_t close = npos;  // that '}', npos when the walk did not stop there
  size_t depth = 0;     // the depth where the walk ended
  bool cutString = false;
};

BraceWalk WalkBraces(std::string_view text, size_t from, bool stopAtClose) {
  BraceWalk walk;
  for (size_t i = from; i < text.size(); ++i) {
    switch (text[i]) {
      case '"':
        i = SkipString(text, i);
        if (i == npos) {
          walk.cutString = true;
          return walk;
        }
        --i;
        break;
      case '{':
        ++walk.depth;
        break;
      case '}':
        if (walk.depth > 0 && --walk.depth == 0 && stopAtClose) {
          walk.close = i;
          return walk;
        }
        break;
      default:
        break;
    }
  }
  return walk;
}

// The '}' that closes the '{' at open, or npos when the text ends first.
size_t FindClose(std::string_view text, size_t open) {
  return WalkBraces(text, open, true).close;
}

// The first occurrence of each pattern, found in one pass over the text. Every pattern starts
// with a double quote, so only the quotes need a closer look; occurrences may overlap.
template <size_t N>
std::array<size_t, N> FirstOccurrences(std::string_view text,
                                       const std::array<std::string_view, N>& patterns) {
  std::array<size_t, N> found;
  found.fill(npos);
  size_t missing = N;
  const char* begin = text.data();
  const char* end = begin + text.size();
  for (const char* p = begin; missing > 0 && p < end; ++p) {
    p = static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(end - p)));
    if (p == nullptr) break;
    const std::string_view rest(p, static_cast<size_t>(end - p));
    for (size_t k = 0; k < N; ++k) {
      if (found[k] == npos && rest.size() > 1 && rest[1] == patterns[k][1] &&
          rest.starts_with(patterns[k])) {
        found[k] = static_cast<size_t>(p - begin);
        --missing;
      }
    }
  }
  return found;
}

// Looks values up in one object text by the occurrences found above.
class ObjectFields {
 public:
  template <size_t N>
  ObjectFields(std::string_view text, const std::array<std::string_view, N>& patterns,
               const std::array<size_t, N>& found, size_t k)
      : text_(text), start_(found[k] == npos ? npos : found[k] + patterns[k].size()) {}

  // A raw value runs to the next comma, line feed or '}' (or the end); blanks, line feeds and
  // carriage returns at its end are dropped, those at its start are kept.
  std::optional<std::string_view> Raw() const {
    if (start_ == npos) return std::nullopt;
    size_t end = text_.find_first_of(",\n}", start_);
    if (end == npos) end = text_.size();
    while (end > start_ &&
           (text_[end - 1] == ' ' || text_[end - 1] == '\n' || text_[end - 1] == '\r')) {
      --end;
    }
    if (end == start_) return std::nullopt;
    return text_.substr(start_, end - start_);
  }

  // A string value (the opening quote is part of the pattern) up to the next unescaped quote,
  // unescaped; empty when it never closes.
  std::string String() const {
    if (start_ == npos) return {};
    const size_t after = SkipString(text_, start_ - 1);
    if (after == npos) return {};
    return Unescape(text_.substr(start_, after - 1 - start_));
  }

 private:
  // The five escapes the writer makes; any other backslash stays with what follows it, and one
  // at the very end stays.
  static std::string Unescape(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
      if (value[i] != '\\' || i + 1 == value.size()) {
        out.push_back(value[i]);
        continue;
      }
      const char next = value[i + 1];
      char replacement = 0;
      switch (next) {
        case '"':
          replacement = '"';
          break;
        case '\\':
          replacement = '\\';
          break;
        case 'n':
          replacement = '\n';
          break;
        case 'r':
          replacement = '\r';
          break;
        case 't':
          replacement = '\t';
          break;
        default:
          break;
      }
      if (replacement == 0) {
        out.push_back('\\');
        continue;
      }
      out.push_back(replacement);
      ++i;
    }
    return out;
  }

  std::string_view text_;
  size_t start_;
};

// Integers must begin with a number and fit 32 bits; anything else keeps the field's default,
// like a missing key. Narrower fields keep the low bits of what was read.
int32_t IntegerOr(const ObjectFields& field, int32_t fallback) {
  const auto raw = field.Raw();
  if (!raw) return fallback;
  const auto value = ReadLeadingInteger(*raw);
  if (!value || *value < std::numeric_limits<int32_t>::min() ||
      *value > std::numeric_limits<int32_t>::max()) {
    return fallback;
  }
  return static_cast<int32_t>(*value);
}

// "inf" and "nan" are what the writer makes of non-finite values, so they read back; a number
// too large for a double (1e999) keeps the default instead of becoming infinite.
double DoubleOr(const ObjectFields& field, double fallback) {
  const auto raw = field.Raw();
  if (!raw) return fallback;
  const auto value = ReadLeadingDouble(*raw);
  if (!value) return fallback;
  if (std::isinf(*value)) {
    const size_t first = raw->find_first_not_of(" \t\n\r\v\f+-");
    if (first == npos || ((*raw)[first] != 'i' && (*raw)[first] != 'I')) return fallback;
  }
  return *value;
}

bool BoolOf(const ObjectFields& field) {
  const auto raw = field.Raw();
  return raw && *raw == "true";
}

constexpr std::array<std::string_view, 16> kDetailKeys = {
    "\"id\": ",        "\"name\": \"",          "\"unit\": \"",        "\"dataType\": \"",
    "\"arraySize\": ", "\"registerAddress\": ", "\"functionCode\": ",  "\"byteOrder\": \"",
    "\"scale\": ",     "\"offset\": ",          "\"warnLow\": ",       "\"warnHigh\": ",
    "\"alarmLow\": ",  "\"alarmHigh\": ",       "\"alarmOnChange\": ", "\"widgetType\": \"",
};

ModbusDetail ReadDetail(std::string_view text) {
  const auto found = FirstOccurrences(text, kDetailKeys);
  const auto field = [&](size_t k) { return ObjectFields(text, kDetailKeys, found, k); };
  ModbusDetail d;
  d.id = IntegerOr(field(0), 0);
  d.name = field(1).String();
  d.unit = field(2).String();
  d.dataType = DataTypeFromName(field(3).String());
  d.arraySize = IntegerOr(field(4), 1);
  d.registerAddress = static_cast<uint16_t>(IntegerOr(field(5), 0));
  d.functionCode = static_cast<uint8_t>(IntegerOr(field(6), Modbus::ModbusDetail{}.functionCode));
  d.byteOrder = ByteOrderFromName(field(7).String());
  d.scale = DoubleOr(field(8), 1.0);
  d.offset = DoubleOr(field(9), 0.0);
  d.warnLow = DoubleOr(field(10), 0.0);
  d.warnHigh = DoubleOr(field(11), 0.0);
  d.alarmLow = DoubleOr(field(12), 0.0);
  d.alarmHigh = DoubleOr(field(13), 0.0);
  d.alarmOnChange = BoolOf(field(14));
  d.widgetType = WidgetTypeFromName(field(15).String());
  return d;
}

// The details array: from the first '[' after "details": on, each balanced object is one detail
// until none is left or one runs past the end of the structure's text.
void ReadDetails(std::string_view text, size_t detailsKey, std::vector<ModbusDetail>& out) {
  if (detailsKey == npos) return;
  const size_t bracket = text.find('[', detailsKey);
  if (bracket == npos) return;
  size_t pos = bracket + 1;
  while (true) {
    const size_t open = FindOpenBrace(text, pos);
    if (open == npos) return;
    const size_t close = FindClose(text, open);
    if (close == npos) return;
    out.push_back(ReadDetail(text.substr(open, close - open + 1)));
    pos = close + 1;
  }
}

constexpr std::array<std::string_view, 8> kStructureKeys = {
    "\"id\": ",   "\"name\": \"", "\"description\": \"", "\"ip\": \"",
    "\"port\": ", "\"unitId\": ", "\"rtuOverTcp\": ",    "\"details\":",
};

ModbusStructure ReadStructure(std::string_view text) {
  const auto found = FirstOccurrences(text, kStructureKeys);
  const auto field = [&](size_t k) { return ObjectFields(text, kStructureKeys, found, k); };
  ModbusStructure s;
  s.id = IntegerOr(field(0), 0);
  s.name = field(1).String();
  s.description = field(2).String();
  s.ip = field(3).String();
  s.port = static_cast<uint16_t>(IntegerOr(field(4), 502));
  s.unitId = static_cast<uint8_t>(IntegerOr(field(5), 1));
  s.rtuOverTcp = BoolOf(field(6));
  ReadDetails(text, found[7], s.details);
  return s;
}

}  // namespace

std::vector<ModbusStructure> ParseStructures(std::string_view text) {
  std::vector<ModbusStructure> structures;
  size_t pos = 0;
  while (true) {
    const size_t first = FindOpenBrace(text, pos);
    if (first == npos) break;
    const size_t ip = text.find("\"ip\":", first);
    if (ip == npos) break;
    const size_t open = FindLastOpenBrace(text, first, ip);
    if (open == npos) break;
    const size_t close = FindClose(text, open);
    if (close == npos) break;
    structures.push_back(ReadStructure(text.substr(open, close - open + 1)));
    pos = close + 1;
  }
  return structures;
}

bool StructuresFromJson(StructureStore& store, std::string_view text) {
  store.ReplaceAll(ParseStructures(text));
  return !store.structures().empty();
}

bool StructureTextIsComplete(std::string_view text) {
  const BraceWalk walk = WalkBraces(text, 0, false);
  return !walk.cutString && walk.depth == 0;
}
