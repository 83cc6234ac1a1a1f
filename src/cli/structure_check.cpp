// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/structure_check.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "cli/args.hpp"
#include "engine/function_code.hpp"
#include "model/modbus_structure.hpp"
#include "model/structure_file.hpp"
#include "text/json_value.hpp"
#include "text/language.hpp"
#include "text/numbers.hpp"

namespace {

// Checks the JSON text of a structure file and gathers its findings, so that one bad value does
// not hide the next. CheckStructureFile parses the text, picks out the structures and hands them
// to Checker::Structure, which walks the details; Detail checks one of them and leaves its limits
// to Limits. The checker's structure and detail members name what is being looked at, and Fail and
// Warn copy them into the finding, so they have to be set before a check runs. Structure names and
// detail ids are compared across the file, detail names only within their structure.
constexpr const char* kStructureKeys[] = {"id",           "name",      "description", "ip",
                                          "port",         "unitId",    "rtuOverTcp",  "serialPort",
                                          "baudRate",     "parity",    "dataBits",    "stopBits",
                                          "pollInterval", "maxGap",    "maxBlock",    "details",
                                          "tls",          "tlsCaFile", "tlsCertFile", "tlsKeyFile"};
constexpr const char* kDetailKeys[] = {
    "id",           "name",      "unit",          "dataType",   "arraySize", "registerAddress",
    "functionCode", "byteOrder", "scale",         "offset",     "warnLow",   "warnHigh",
    "alarmLow",     "alarmHigh", "alarmOnChange", "widgetType", "decimals"};

// N comes from the array itself, so a key added to a list needs no count changed. The comparison
// is by exact text, case included.
template <size_t N>
bool Known(const char* const (&keys)[N], const std::string& key) {
  return std::find_if(std::begin(keys), std::end(keys), [&](const char* k) { return key == k; }) !=
         std::end(keys);
}

// Serves one file: detailIds grows from structure to structure, which is how a repeated id is
// found in different structures.
struct Checker {
  std::vector<CheckFinding> findings;
  std::string structure;
  std::string detail;
  std::set<int32_t> detailIds;  // across the file, as the store keeps them

  void Fail(std::string reason) {
    findings.push_back({false, structure, detail, std::move(reason)});
  }
  void Warn(std::string reason) {
    findings.push_back({true, structure, detail, std::move(reason)});
  }

  // The value must be an object, since std::get throws on another alternative; both callers have
  // tested IsObject before they get here.
  void UnknownKeys(const JsonValue& object, bool isDetail) {
    for (const auto& m : std::get<JsonValue::Object>(object.data)) {
      if (isDetail ? Known(kDetailKeys, m.key) : Known(kStructureKeys, m.key)) continue;
      Warn(Tr("key not known to the reader: ", "dem Leser unbekannter Schlüssel: ") + m.key);
    }
  }

  // An integer field within [low, high]; absent fields take the reader's default.
  bool Integer(const JsonValue& object, const char* key, long long low, long long high,
               long long fallback, long long& value) {
    // Set before any test, so after a failure the caller still holds a usable default and can go
    // on to its other checks.
    value = fallback;
    const JsonValue* v = object.Find(key);
    if (!v) return true;
    // The number's own text is parsed, not the double. A value of another type gives nullopt and
    // ends in the same finding as one out of range.
    const auto n = v->IsNumber() ? ParseInteger(v->numberText) : std::nullopt;
    if (!n || *n < low || *n > high) {
      Fail(std::string(key) + Tr(" must be an integer ", " muss eine Ganzzahl ") +
           std::to_string(low) + ".." + std::to_string(high) + Tr("", " sein"));
      return false;
    }
    value = *n;
    return true;
  }

  // An absent field gives the fallback silently, a wrong one gives it with a finding. The result
  // is therefore finite as long as the fallback is, and Limits can compare it without meeting a
  // NaN.
  double Number(const JsonValue& object, const char* key, double fallback) {
    const JsonValue* v = object.Find(key);
    if (!v) return fallback;
    if (!v->IsNumber() || !std::isfinite(std::get<double>(v->data))) {
      Fail(std::string(key) + Tr(" must be a number", " muss eine Zahl sein"));
      return fallback;
    }
    return std::get<double>(v->data);
  }

  // The order wanted is alarmLow <= warnLow <= warnHigh <= alarmHigh. The limits that take part
  // are pushed in that order, so a larger value before a smaller one is an error.
  void Limits(const JsonValue& d) {
    const double warnLow = Number(d, "warnLow", 0), warnHigh = Number(d, "warnHigh", 0);
    const double alarmLow = Number(d, "alarmLow", 0), alarmHigh = Number(d, "alarmHigh", 0);
    // A pair is switched off only when both of its limits are 0; otherwise both take part.
    struct Limit {
      const char* name;
      double value;
    };
    std::vector<Limit> set;
    const bool alarms = alarmLow != 0 || alarmHigh != 0;
    const bool warnings = warnLow != 0 || warnHigh != 0;
    if (alarms) set.push_back({"alarmLow", alarmLow});
    if (warnings) set.push_back({"warnLow", warnLow});
    if (warnings) set.push_back({"warnHigh", warnHigh});
    if (alarms) set.push_back({"alarmHigh", alarmHigh});
    // Written as i + 1 < size because size() - 1 would wrap round when both pairs are off and the
    // list is empty.
    for (size_t i = 0; i + 1 < set.size(); ++i) {
      // All pairs are compared, not just neighbours. With 10, 95, 80, 90 the warnLow of 95 is
      // reported twice, against warnHigh 80 and against alarmHigh 90.
      for (size_t j = i + 1; j < set.size(); ++j) {
        // Equal limits pass.
        if (set[i].value <= set[j].value) continue;
        Fail(Tr("limits out of order: ", "Grenzwerte in falscher Reihenfolge: ") +
             std::string(set[i].name) + " " + FormatGeneral6(set[i].value) + " > " + set[j].name +
             " " + FormatGeneral6(set[j].value));
      }
    }
  }

  void Detail(const JsonValue& d) {
    UnknownKeys(d, true);
    const JsonValue* type = d.Find("dataType");
    Modbus::DataType dataType = Modbus::DataType::UINT16;
    if (type) {
      // A dataType that is not a string becomes an empty name and is reported below as unknown.
      const std::string name = type->IsString() ? std::get<std::string>(type->data) : "";
      dataType = DataTypeFromName(name);
      // The name is turned into a type and back. One that the lookup does not know comes back as a
      // different name, which shows the mismatch without a second list of types here.
      if (name != DataTypeName(dataType)) {
        Fail(Tr("unknown dataType (the reader takes UINT16): ",
                "unbekannter dataType (der Leser nimmt UINT16): ") +
             name);
      }
    }
    if (const JsonValue* order = d.Find("byteOrder")) {
      const std::string name = order->IsString() ? std::get<std::string>(order->data) : "";
      if (name != ByteOrderName(ByteOrderFromName(name))) {
        Fail(Tr("unknown byteOrder (the reader takes BIG_ENDIAN): ",
                "unbekannte byteOrder (der Leser nimmt BIG_ENDIAN): ") +
             name);
      }
    }
    // Taken from a default-constructed detail, so the check follows that struct's default for a
    // missing functionCode.
    const long long defaultFc = Modbus::ModbusDetail{}.functionCode;
    long long fc = defaultFc, size = 1, address = 0;
    // The results are kept because the checks below combine these fields; with a fallback in place
    // of a bad value they would report errors the file does not contain.
    const bool fcOk = Integer(d, "functionCode", 0, 255, defaultFc, fc);
    const bool sizeOk = Integer(d, "arraySize", 1, 65536, 1, size);
    const bool addressOk = Integer(d, "registerAddress", 0, 65535, 0, address);
    using Modbus::FunctionCode;
    using Modbus::FunctionKind;
    const auto code = static_cast<FunctionCode>(fc & 0xFF);
    const bool bits = Modbus::IsBitFunction(code);
    const bool registers = Modbus::HasKind(code, FunctionKind::ReadRegisters) ||
                           Modbus::HasKind(code, FunctionKind::WriteRegisters);
    if (fcOk && !bits && !registers) {
      Fail(Tr("function code ", "Funktionscode ") + std::to_string(fc) +
           Tr(" is not one a detail reads (1, 2, 3, 4, 5, 6, 15, 16)",
              " liest kein Detail (1, 2, 3, 4, 5, 6, 15, 16)"));
    }
    if (fcOk && bits && dataType != Modbus::DataType::BOOLEAN) {
      Fail(Tr("function code ", "Funktionscode ") + std::to_string(fc) +
           Tr(" reads bits: the data type must be BOOLEAN",
              " liest Bits: der Datentyp muss BOOLEAN sein"));
    }
    if (fcOk && sizeOk) {
      // Bits count one per element, other types by their registers: 63 elements of a type that
      // takes two registers make 126, one more than a read of 125 allows.
      const long long count = size * (bits ? 1 : RegistersPerElement(dataType));
      // The limit is that of the read function for bits or registers, also when the detail's own
      // code is a write.
      const long long limit =
          Modbus::InfoOf(bits ? FunctionCode::ReadCoils : FunctionCode::ReadHoldingRegisters)
              .maxRead;
      if (count > limit) {
        Fail(Tr("count ", "Anzahl ") + std::to_string(count) +
             Tr(" is more than ", " ist mehr als ") + std::to_string(limit) +
             (bits ? Tr(" bits", " Bits") : Tr(" registers", " Register")));
      }
      // The end is exclusive: address 65535 with count 1 gives 65536 and passes, with count 2 it
      // fails.
      if (addressOk && address + count > 65536) {
        Fail(Tr("address + count goes past 65535", "Adresse + Anzahl geht über 65535 hinaus"));
      }
    }
    long long decimals = 0;
    // Called only for its finding; the value is not used.
    Integer(d, "decimals", 0, Modbus::kMaxDetailDecimals, 3, decimals);
    Limits(d);
  }

  // Needs the structure member set by the caller. The integers are read only for their findings,
  // so they share one variable, and a failed field does not stop the later ones.
  void Structure(const JsonValue& s, std::set<std::string>& structureNames) {
    UnknownKeys(s, false);
    long long value = 0;
    Integer(s, "port", 1, 65535, 502, value);
    Integer(s, "unitId", 0, 255, 1, value);
    Integer(s, "maxGap", 0, 2000, 0, value);
    Integer(s, "maxBlock", 1, 125, 125, value);
    Integer(s, "baudRate", 1, 4'000'000, 9600, value);
    Integer(s, "dataBits", 5, 8, 8, value);
    Integer(s, "stopBits", 1, 2, 1, value);
    Integer(s, "pollInterval", 100, 86'400'000, 1000, value);
    // A missing parity passes; a present one must be exactly one of the three capital letters.
    if (const JsonValue* parity = s.Find("parity");
        parity && (!parity->IsString() || (std::get<std::string>(parity->data) != "N" &&
                                           std::get<std::string>(parity->data) != "E" &&
                                           std::get<std::string>(parity->data) != "O"))) {
      Fail(Tr("parity must be \"N\", \"E\" or \"O\"", "parity muss \"N\", \"E\" oder \"O\" sein"));
    }
    if (structure.empty()) Fail(Tr("the structure has no name", "die Struktur hat keinen Namen"));
    // An empty name is kept out of the set, so two nameless structures are reported as nameless
    // and not also as duplicates.
    if (!structure.empty() && !structureNames.insert(structure).second) {
      Fail(Tr("another structure has the same name", "eine andere Struktur hat denselben Namen"));
    }
    const JsonValue* details = s.Find("details");
    if (!details) return;
    if (!details->IsArray()) {
      Fail(Tr("details must be an array", "details muss ein Feld sein"));
      return;
    }
    // Made anew for this structure, so two structures may both have a detail of the same name.
    std::set<std::string> names;
    for (const JsonValue& d : std::get<JsonValue::Array>(details->data)) {
      // The name is fetched before the object test so that the findings below carry it; Find is
      // called on objects only.
      const JsonValue* name = d.IsObject() ? d.Find("name") : nullptr;
      detail = name && name->IsString() ? std::get<std::string>(name->data) : "";
      if (!d.IsObject()) {
        Fail(Tr("a detail must be an object", "ein Detail muss ein Objekt sein"));
        continue;
      }
      if (detail.empty()) Fail(Tr("the detail has no name", "das Detail hat keinen Namen"));
      if (!detail.empty() && !names.insert(detail).second) {
        Fail(Tr("another detail of the structure has the same name",
                "ein anderes Detail der Struktur hat denselben Namen"));
      }
      const JsonValue* id = d.Find("id");
      if (id && id->IsNumber()) {
        const double v = std::get<double>(id->data);
        // Only whole numbers that fit int32_t are compared, which keeps the cast defined. An id
        // such as 1.5 is passed over here without a finding.
        if (v == std::trunc(v) && std::abs(v) < 2147483648.0 &&
            !detailIds.insert(static_cast<int32_t>(v)).second) {
          Fail(Tr("another detail has the same id ", "ein anderes Detail hat dieselbe ID ") +
               std::to_string(static_cast<int32_t>(v)));
        }
      }
      Detail(d);
    }
    // Otherwise the next structure's own findings would carry the name of this one's last detail.
    detail.clear();
  }
};

}  // namespace

std::vector<CheckFinding> CheckStructureFile(std::string_view text) {
  Checker c;
  JsonValue root;
  std::string error;
  // The dialect of the program's own reader, which takes back the words the writer makes of
  // non-finite numbers; the layout checks below fail exactly where that reader's text is not
  // complete, so check, list and the window agree on every file.
  // An empty file holds no structures, as the reader takes it.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return c.findings;
  if (!ParseJson(text, root, error, JsonDialect::StructureFile)) {
    // No name has been set yet, so the finding stands for the file as a whole.
    c.Fail(error);
    return c.findings;
  }
  std::vector<const JsonValue*> structures;
  // An "ip" key at the top decides first, so such a root is taken as one structure even if it also
  // has a "structures" key.
  if (root.IsObject() && root.Find("ip")) {
    structures.push_back(&root);  // a single structure without the wrapper, as the reader takes it
  } else if (const JsonValue* list = root.Find("structures"); list && list->IsArray()) {
    for (const auto& m : std::get<JsonValue::Object>(root.data)) {
      if (m.key != "structures")
        c.Warn(Tr("key not known to the reader: ", "dem Leser unbekannter Schlüssel: ") + m.key);
    }
    // The pointers lead into root, which must stay alive and unchanged until the loop below is
    // done.
    for (const JsonValue& s : std::get<JsonValue::Array>(list->data)) structures.push_back(&s);
  } else {
    c.Fail(Tr("expected an object with a \"structures\" array",
              "erwartet ein Objekt mit einem Feld \"structures\""));
    return c.findings;
  }
  std::set<std::string> structureNames;
  for (const JsonValue* s : structures) {
    const JsonValue* name = s->IsObject() ? s->Find("name") : nullptr;
    // Set before the object test, so a finding about an entry without a name does not carry the
    // previous structure's name.
    c.structure = name && name->IsString() ? std::get<std::string>(name->data) : "";
    if (!s->IsObject() || !s->Find("ip")) {
      // The reader takes only objects with an "ip" key as structures.
      c.Fail(Tr("a structure must be an object with an \"ip\" key",
                "eine Struktur muss ein Objekt mit dem Schlüssel \"ip\" sein"));
      continue;
    }
    c.Structure(*s, structureNames);
  }
  c.structure.clear();
  return c.findings;
}
