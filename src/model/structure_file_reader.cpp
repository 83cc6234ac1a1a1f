// SPDX-License-Identifier: GPL-3.0-or-later
#include <cmath>
#include <limits>

#include "model/structure_file.hpp"
#include "model/structure_store.hpp"
#include "text/json_value.hpp"
#include "text/language.hpp"

using Modbus::ModbusDetail;
using Modbus::ModbusStructure;

namespace {

// Integers are JSON numbers with an integral value that fits 32 bits (12, 1.2e1 and 12.0 alike);
// anything else keeps the field's default, like a missing key. Narrower fields keep the low bits
// of what was read.
int32_t IntegerOr(const JsonValue& object, std::string_view key, int32_t fallback) {
  const JsonValue* v = object.Find(key);
  if (!v || !v->IsNumber()) return fallback;
  const double value = std::get<double>(v->data);
  if (!std::isfinite(value) || value != std::trunc(value) ||
      value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return fallback;
  }
  return static_cast<int32_t>(value);
}

// A number too large for a double (1e999) keeps the default instead of becoming infinite; the
// words inf and nan, which the writer makes of non-finite values, read back.
double DoubleOr(const JsonValue& object, std::string_view key, double fallback) {
  const JsonValue* v = object.Find(key);
  if (!v || !v->IsNumber()) return fallback;
  const double value = std::get<double>(v->data);
  if (std::isinf(value) && v->numberText.find("inf") == std::string::npos) return fallback;
  return value;
}

std::string StringOr(const JsonValue& object, std::string_view key) {
  const JsonValue* v = object.Find(key);
  return v && v->IsString() ? std::get<std::string>(v->data) : std::string();
}

bool BoolOf(const JsonValue& object, std::string_view key) {
  const JsonValue* v = object.Find(key);
  return v && v->IsBool() && std::get<bool>(v->data);
}

ModbusDetail ReadDetail(const JsonValue& o) {
  ModbusDetail d;
  d.id = IntegerOr(o, "id", 0);
  d.name = StringOr(o, "name");
  d.unit = StringOr(o, "unit");
  d.dataType = DataTypeFromName(StringOr(o, "dataType"));
  d.arraySize = IntegerOr(o, "arraySize", 1);
  d.registerAddress = static_cast<uint16_t>(IntegerOr(o, "registerAddress", 0));
  d.functionCode = static_cast<uint8_t>(IntegerOr(o, "functionCode", ModbusDetail{}.functionCode));
  d.byteOrder = ByteOrderFromName(StringOr(o, "byteOrder"));
  d.scale = DoubleOr(o, "scale", 1.0);
  d.offset = DoubleOr(o, "offset", 0.0);
  d.warnLow = DoubleOr(o, "warnLow", 0.0);
  d.warnHigh = DoubleOr(o, "warnHigh", 0.0);
  d.alarmLow = DoubleOr(o, "alarmLow", 0.0);
  d.alarmHigh = DoubleOr(o, "alarmHigh", 0.0);
  d.alarmOnChange = BoolOf(o, "alarmOnChange");
  d.widgetType = WidgetTypeFromName(StringOr(o, "widgetType"));
  const int32_t decimals = IntegerOr(o, "decimals", ModbusDetail{}.decimals);
  if (decimals >= 0 && decimals <= Modbus::kMaxDetailDecimals) d.decimals = decimals;
  d.mqttWritable = BoolOf(o, "mqttWritable");
  return d;
}

ModbusStructure ReadStructure(const JsonValue& o) {
  ModbusStructure s;
  s.id = IntegerOr(o, "id", 0);
  s.name = StringOr(o, "name");
  s.description = StringOr(o, "description");
  s.ip = StringOr(o, "ip");
  s.port = static_cast<uint16_t>(IntegerOr(o, "port", 502));
  s.unitId = static_cast<uint8_t>(IntegerOr(o, "unitId", 1));
  s.rtuOverTcp = BoolOf(o, "rtuOverTcp");
  s.serialPort = StringOr(o, "serialPort");
  s.tls = BoolOf(o, "tls");
  s.tlsCaFile = StringOr(o, "tlsCaFile");
  s.tlsCertFile = StringOr(o, "tlsCertFile");
  s.tlsKeyFile = StringOr(o, "tlsKeyFile");
  if (const int32_t baud = IntegerOr(o, "baudRate", 0); baud > 0) {
    s.baudRate = static_cast<uint32_t>(baud);
  }
  if (const std::string parity = StringOr(o, "parity");
      parity == "N" || parity == "E" || parity == "O") {
    s.parity = parity.front();
  }
  if (const int32_t bits = IntegerOr(o, "dataBits", 8); bits >= 5 && bits <= 8) {
    s.dataBits = static_cast<uint8_t>(bits);
  }
  if (const int32_t bits = IntegerOr(o, "stopBits", 1); bits == 1 || bits == 2) {
    s.stopBits = static_cast<uint8_t>(bits);
  }
  // Below the shortest interval (100 ms) or above a day reads as unset.
  if (const int32_t ms = IntegerOr(o, "pollInterval", 0); ms >= 100 && ms <= 86'400'000) {
    s.pollIntervalMs = static_cast<uint32_t>(ms);
  }
  // Out of range (a gap beyond a whole bit request, no registers or more than one request
  // carries) reads the default.
  if (const int32_t gap = IntegerOr(o, "maxGap", 0); gap >= 0 && gap <= 2000) {
    s.maxGap = static_cast<uint16_t>(gap);
  }
  if (const int32_t block = IntegerOr(o, "maxBlock", 125); block >= 1 && block <= 125) {
    s.maxBlock = static_cast<uint16_t>(block);
  }
  if (const JsonValue* details = o.Find("details"); details && details->IsArray()) {
    for (const JsonValue& d : std::get<JsonValue::Array>(details->data)) {
      if (d.IsObject()) s.details.push_back(ReadDetail(d));
    }
  }
  return s;
}

bool IsStructure(const JsonValue& v) {
  return v.IsObject() && v.Find("ip");
}

void SkipBlanks(std::string_view text, size_t& pos) {
  while (pos < text.size() &&
         (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r')) {
    ++pos;
  }
}

bool Expect(std::string_view text, size_t& pos, char c) {
  SkipBlanks(text, pos);
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// The structures that stand whole before the point where a text stops being JSON: the members of
// the top object are read one by one, and in its "structures" array each element on its own.
std::vector<ModbusStructure> StructuresBeforeTheCut(std::string_view text) {
  std::vector<ModbusStructure> out;
  size_t pos = 0;
  std::string error;
  if (!Expect(text, pos, '{')) return out;
  while (true) {
    JsonValue key;
    if (!ParseJsonValueAt(text, pos, key, error, JsonDialect::StructureFile) || !key.IsString() ||
        !Expect(text, pos, ':')) {
      return out;
    }
    SkipBlanks(text, pos);
    if (std::get<std::string>(key.data) == "structures" && pos < text.size() && text[pos] == '[') {
      ++pos;
      SkipBlanks(text, pos);
      if (pos < text.size() && text[pos] == ']') {
        ++pos;
      } else {
        while (true) {
          JsonValue element;
          if (!ParseJsonValueAt(text, pos, element, error, JsonDialect::StructureFile)) return out;
          if (IsStructure(element)) out.push_back(ReadStructure(element));
          if (Expect(text, pos, ',')) continue;
          if (!Expect(text, pos, ']')) return out;
          break;
        }
      }
    } else {
      JsonValue value;
      if (!ParseJsonValueAt(text, pos, value, error, JsonDialect::StructureFile)) return out;
    }
    if (!Expect(text, pos, ',')) return out;
  }
}

// The structures of a JSON value: a structure object on its own, or an object with a
// "structures" array; error says why when that is not what the value is.
void ReadRoot(const JsonValue& root, StructureText& read) {
  if (IsStructure(root)) {
    read.structures.push_back(ReadStructure(root));
    return;
  }
  const JsonValue* list = root.Find("structures");
  if (!list || !list->IsArray()) {
    read.error = Tr("expected an object with a \"structures\" array",
                    "erwartet ein Objekt mit einem Feld \"structures\"");
    return;
  }
  for (const JsonValue& s : std::get<JsonValue::Array>(list->data)) {
    if (IsStructure(s)) {
      read.structures.push_back(ReadStructure(s));
    } else if (read.error.empty()) {
      read.error = Tr("a structure must be an object with an \"ip\" key",
                      "eine Struktur muss ein Objekt mit dem Schlüssel \"ip\" sein");
    }
  }
}

}  // namespace

StructureText ReadStructureText(std::string_view text) {
  StructureText read;
  // An empty file holds no structures, like a missing one.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    read.complete = true;
    return read;
  }
  JsonValue root;
  if (ParseJson(text, root, read.error, JsonDialect::StructureFile)) {
    read.error.clear();
    ReadRoot(root, read);
    read.complete = read.error.empty();
    return read;
  }
  // Not JSON: what stands whole before the fault. A whole value with text after it (a stray
  // brace of a hand edit) gives its structures; otherwise those of the list before the cut.
  size_t pos = 0;
  std::string ignored;
  StructureText whole;
  if (ParseJsonValueAt(text, pos, root, ignored, JsonDialect::StructureFile)) {
    ReadRoot(root, whole);
    read.structures = std::move(whole.structures);
  } else {
    read.structures = StructuresBeforeTheCut(text);
  }
  return read;
}

std::vector<ModbusStructure> ParseStructures(std::string_view text) {
  return ReadStructureText(text).structures;
}

bool StructuresFromJson(StructureStore& store, std::string_view text) {
  store.ReplaceAll(ParseStructures(text));
  return !store.structures().empty();
}
