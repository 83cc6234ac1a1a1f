// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/simulation_file.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <set>

#include "engine/modbus_connection.hpp"
#include "engine/unit_list.hpp"
#include "platform/atomic_file.hpp"
#include "sim/simulation_runner.hpp"
#include "text/json_escape.hpp"
#include "text/json_value.hpp"
#include "text/language.hpp"
#include "text/numbers.hpp"

namespace sim {

namespace {

// Written at the head of the file and compared exactly on reading. A changed text would shut out
// the files saved before.
constexpr const char* kFormat = "tessivo-simulation";
// Indexed by Table, and by the loops over 0..3 in this file. Positions 0 and 1 are the bit tables,
// which the tests for t < 2 count on.
constexpr const char* kTableKeys[] = {"coils", "discreteInputs", "inputRegisters",
                                      "holdingRegisters"};
// These names and the ones below are stored in files, and their positions are the enum values.
// Renaming one makes saved files unreadable; moving one changes what they mean.
constexpr const char* kFileGeneratorKinds[] = {"RAMP",    "SINE",     "RANDOM", "TOGGLE",
                                               "COUNTER", "TRIANGLE", "SQUARE", "REPLAY"};
constexpr const char* kFileFaultKinds[] = {"DELAY",      "NO_ANSWER", "EXCEPTION", "WRONG_CRC",
                                           "TRUNCATED",  "BUSY",      "SPLIT",     "LATE",
                                           "OTHER_UNIT", "GARBAGE",   "RESET",     "WRONG_TID"};
constexpr const char* kFileTriggers[] = {"ALWAYS", "EVERY_NTH", "PERCENT"};
constexpr const char* kOrders[] = {"BIG_ENDIAN", "LITTLE_ENDIAN", "BIG_ENDIAN_SWAP",
                                   "LITTLE_ENDIAN_SWAP"};

// Adds quotes but escapes nothing, so it is for keys, fixed names and numbers. Free text such as a
// row's name goes through AppendJsonString instead.
std::string Quoted(std::string_view s) {
  return "\"" + std::string(s) + "\"";
}

// Writes one JSON object straight into out: the constructor puts the opening brace, the destructor
// the closing one. The object is complete only once the writer is gone, so nothing may be appended
// to out behind it while it still lives.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  ~ObjectWriter() { out_ += '}'; }
  // value goes in as it is and must be finished JSON: a number, true, an array or a text already
  // quoted and escaped.
  void Raw(const char* key, const std::string& value) {
    if (!first_) out_ += ", ";
    first_ = false;
    out_ += Quoted(key) + ": " + value;
  }
  void Num(const char* key, double v) { Raw(key, FormatShortest(v)); }
  void Str(const char* key, std::string_view v) { Raw(key, Quoted(v)); }

 private:
  std::string& out_;
  bool first_ = true;
};

// Unlike the one-line form this writes nearly every field whatever the kind, so values the kind
// does not use survive saving and loading. Only noise at 0 and REPLAY's file and column are left
// out where they say nothing.
void WriteGenerator(std::string& out, const Generator& g) {
  ObjectWriter o(out);
  o.Str("kind", kFileGeneratorKinds[static_cast<int>(g.kind)]);
  o.Num("unit", g.unitId);
  o.Str("table", kTableKeys[static_cast<int>(g.table)]);
  o.Num("address", g.address);
  o.Num("count", g.count);
  o.Str("type", DataTypeName(g.type));
  // The mask keeps the index within the four names for any enum value.
  o.Str("order", kOrders[static_cast<int>(g.order) & 3]);
  o.Num("from", g.from);
  o.Num("to", g.to);
  o.Num("step", g.step);
  o.Num("amplitude", g.amplitude);
  o.Num("offset", g.offset);
  o.Num("minimum", g.minimum);
  o.Num("maximum", g.maximum);
  o.Num("seed", g.seed);
  o.Num("periodMs", g.periodMs);
  if (g.noise != 0) o.Num("noise", g.noise);
  if (g.kind == Generator::Kind::REPLAY) {
    std::string file;
    AppendJsonString(file, g.file);
    o.Raw("file", file);
    o.Num("column", g.column);
  }
}

void WriteRow(std::string& out, const RowSetup& row) {
  ObjectWriter o(out);
  o.Num("unit", row.unitId);
  o.Str("table", kTableKeys[static_cast<int>(row.table)]);
  o.Num("address", row.address);
  o.Str("type", DataTypeName(row.type));
  o.Str("order", kOrders[static_cast<int>(row.order) & 3]);
  std::string name;
  AppendJsonString(name, row.name);
  o.Raw("name", name);
}

void WriteFault(std::string& out, const FaultRule& f) {
  ObjectWriter o(out);
  o.Str("kind", kFileFaultKinds[static_cast<int>(f.kind)]);
  // "Every unit" and "every function code" are stored as the number -1, not as the "*" of the
  // one-line form.
  o.Num("unit", f.unitId);
  o.Num("functionCode", f.functionCode);
  o.Str("trigger", kFileTriggers[static_cast<int>(f.trigger)]);
  o.Num("everyN", f.everyN);
  o.Num("percent", f.percent);
  o.Num("seed", f.seed);
  o.Num("delayMinMs", f.delayMinMs);
  o.Num("delayMaxMs", f.delayMaxMs);
  o.Num("exceptionCode", f.exceptionCode);
  // These fields are written only for the kind that uses them. ReadFault accepts them for every
  // kind and keeps the defaults of FaultRule where they are missing.
  switch (f.kind) {
    case FaultRule::Kind::SPLIT:
      o.Num("splitAfter", f.splitAfter);
      o.Num("gapMs", f.gapMs);
      break;
    case FaultRule::Kind::LATE:
      o.Num("timeoutMs", f.timeoutMs);
      o.Num("marginMs", f.marginMs);
      break;
    case FaultRule::Kind::OTHER_UNIT:
      o.Num("otherUnit", f.otherUnit);
      break;
    case FaultRule::Kind::GARBAGE:
      o.Num("garbageBefore", f.garbageBefore);
      o.Num("garbageAfter", f.garbageAfter);
      break;
    default:
      break;
  }
}

// Object ids and file numbers are the keys, in decimal.
void WriteDevice(std::string& out, const DeviceSetup& setup) {
  const SlaveDevice& d = setup.device;
  ObjectWriter o(out);
  o.Num("unit", setup.unitId);
  std::string objects = "{";
  for (const auto& [id, value] : d.objects) {
    // The text starts as "{", so a size above 1 means an entry is already there and a comma is
    // due.
    if (objects.size() > 1) objects += ", ";
    objects += Quoted(std::to_string(id)) + ": ";
    AppendJsonString(objects, value);
  }
  o.Raw("objects", objects + "}");
  // to_string turns each byte into decimal digits, so {1, 255} becomes [1,255].
  const auto bytes = [](const std::vector<uint8_t>& v) {
    std::string text = "[";
    for (size_t i = 0; i < v.size(); ++i) text += (i ? "," : "") + std::to_string(v[i]);
    return text + "]";
  };
  o.Raw("serverId", bytes(d.serverId));
  o.Raw("runIndicator", d.runIndicator ? "true" : "false");
  o.Raw("additionalData", bytes(d.additionalData));
  o.Num("exceptionStatus", d.exceptionStatus);
  o.Raw("serialCodesOverTcp", d.serialCodesOverTcp ? "true" : "false");
  std::string files = "{";
  // Each file is an array of its records in order, so a record's number is its position and is not
  // stored.
  for (const auto& [number, records] : d.files) {
    if (files.size() > 1) files += ", ";
    files += Quoted(std::to_string(number)) + ": [";
    for (size_t i = 0; i < records.size(); ++i)
      files += (i ? "," : "") + std::to_string(records[i]);
    files += "]";
  }
  o.Raw("files", files + "}");
}

// Puts each item on its own line, and write appends it directly to the text. An empty list is "[]"
// without a line break. The writers for rows, generators, faults and devices fit because each
// takes the text and one item.
template <class Item, class Write>
std::string List(const std::vector<Item>& items, Write write) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    out += i == 0 ? "\n    " : ",\n    ";
    write(out, items[i]);
  }
  out += items.empty() ? "]" : "\n  ]";
  return out;
}

// Reading: each helper says what is wrong with the member it reads.
struct Reader {
  // The caller's string, shared by the read functions. After a failure it holds the message of the
  // last Fail, so an outer function can replace an inner message by calling Fail again.
  std::string& error;

  // Returns false so that a caller can report and leave in one statement.
  bool Fail(const std::string& what) {
    error = what;
    return false;
  }
  // The range is inclusive, and out is changed only when the member is there and fits. The type is
  // tested first, because std::get would throw on a member that is not a number.
  bool Num(const JsonValue& object, const char* key, double min, double max, double& out) {
    const JsonValue* v = object.Find(key);
    if (!v) return true;  // absent: the default
    if (!v->IsNumber() || !(std::get<double>(v->data) >= min && std::get<double>(v->data) <= max)) {
      return Fail("\"" + std::string(key) +
                  Tr("\" must be a number from ", "\" muss eine Zahl von ") + FormatShortest(min) +
                  Tr(" to ", " bis ") + FormatShortest(max) + Tr("", " sein"));
    }
    out = std::get<double>(v->data);
    return true;
  }
  // A missing member goes through with the value out already had. Checking the range before the
  // cast matters: converting a double that does not fit T is undefined, so min and max must lie
  // within T.
  template <class T>
  bool Int(const JsonValue& object, const char* key, double min, double max, T& out) {
    double v = static_cast<double>(out);
    if (!Num(object, key, min, max, v)) return false;
    if (v != std::floor(v))
      return Fail("\"" + std::string(key) +
                  Tr("\" must be a whole number", "\" muss eine Ganzzahl sein"));
    out = static_cast<T>(v);
    return true;
  }
  // The position of the name becomes the enum value. A member that is not a text gets the same
  // message as an unknown name.
  template <class E, size_t N>
  bool Name(const JsonValue& object, const char* key, const char* const (&names)[N], E& out) {
    const JsonValue* v = object.Find(key);
    if (!v) return true;
    if (v->IsString()) {
      for (size_t i = 0; i < N; ++i) {
        if (std::get<std::string>(v->data) == names[i]) {
          out = static_cast<E>(i);
          return true;
        }
      }
    }
    return Fail(std::string(Tr("unknown \"", "unbekanntes \"")) + key + "\"");
  }
};

// Fills g in place and may leave it half read on failure; ReadSimulation then drops the whole
// result. Members with other names are not looked at, unlike the one-line form, which refuses
// unknown keys.
bool ReadGenerator(Reader& r, const JsonValue& v, Generator& g) {
  if (!v.IsObject()) return r.Fail(Tr("a generator is an object", "ein Generator ist ein Objekt"));
  if (!r.Name(v, "kind", kFileGeneratorKinds, g.kind) || !r.Int(v, "unit", 1, 255, g.unitId) ||
      !r.Name(v, "table", kTableKeys, g.table) || !r.Int(v, "address", 0, 65535, g.address) ||
      !r.Int(v, "count", 1, 65535, g.count) || !r.Name(v, "order", kOrders, g.order) ||
      !r.Num(v, "from", -1e300, 1e300, g.from) || !r.Num(v, "to", -1e300, 1e300, g.to) ||
      !r.Num(v, "step", -1e300, 1e300, g.step) ||
      !r.Num(v, "amplitude", -1e300, 1e300, g.amplitude) ||
      !r.Num(v, "offset", -1e300, 1e300, g.offset) ||
      !r.Num(v, "minimum", -1e300, 1e300, g.minimum) ||
      !r.Num(v, "maximum", -1e300, 1e300, g.maximum) ||
      !r.Int(v, "seed", 0, 4294967295.0, g.seed) ||
      !r.Num(v, "periodMs", 1, 86400000, g.periodMs)) {
    return false;
  }
  if (!r.Num(v, "noise", 0, 1e300, g.noise) || !r.Int(v, "column", 0, 10000, g.column)) {
    return false;
  }
  if (const JsonValue* file = v.Find("file")) {
    if (!file->IsString())
      return r.Fail(Tr("\"file\" must be a text", "\"file\" muss ein Text sein"));
    g.file = std::get<std::string>(file->data);
  }
  // Checked after both kind and file are read, since they may stand in any order in the object.
  // Only the file's name is taken here; LoadSimulationFile loads the samples.
  if (g.kind == Generator::Kind::REPLAY && g.file.empty()) {
    return r.Fail(
        Tr("a REPLAY generator needs its \"file\"", "ein REPLAY-Generator braucht seine \"file\""));
  }
  // The type is converted and its name compared with the text, so an unknown name cannot slip
  // through as whatever DataTypeFromName returns for it. A member that is not a text is compared
  // as an empty name.
  if (const JsonValue* type = v.Find("type")) {
    const std::string name = type->IsString() ? std::get<std::string>(type->data) : "";
    g.type = DataTypeFromName(name);
    if (DataTypeName(g.type) != name) return r.Fail(Tr("unknown \"type\"", "unbekannter \"type\""));
  }
  return true;
}

// Only the form of a row is checked: a missing member keeps the default of RowSetup, and whether
// the type fits the table is not asked here.
bool ReadRow(Reader& r, const JsonValue& v, RowSetup& row) {
  if (!v.IsObject()) return r.Fail(Tr("a row is an object", "eine Zeile ist ein Objekt"));
  if (!r.Int(v, "unit", 1, 255, row.unitId) || !r.Name(v, "table", kTableKeys, row.table) ||
      !r.Int(v, "address", 0, 65535, row.address) || !r.Name(v, "order", kOrders, row.order)) {
    return false;
  }
  if (const JsonValue* type = v.Find("type")) {
    const std::string name = type->IsString() ? std::get<std::string>(type->data) : "";
    row.type = DataTypeFromName(name);
    if (DataTypeName(row.type) != name) {
      return r.Fail(Tr("unknown \"type\"", "unbekannter \"type\""));
    }
  }
  if (const JsonValue* name = v.Find("name")) {
    if (!name->IsString())
      return r.Fail(Tr("\"name\" must be a text", "\"name\" muss ein Text sein"));
    row.name = std::get<std::string>(name->data);
  }
  return true;
}

bool ReadFault(Reader& r, const JsonValue& v, FaultRule& f) {
  if (!v.IsObject()) {
    return r.Fail(Tr("a fault rule is an object", "eine Fehlerregel ist ein Objekt"));
  }
  if (!r.Int(v, "unit", -1, 255, f.unitId) || !r.Int(v, "functionCode", -1, 127, f.functionCode)) {
    return false;
  }
  // The ranges above start at -1 for "every" and so let 0 through as well. It is refused here.
  if (f.unitId == 0 || f.functionCode == 0) {
    return r.Fail(Tr("\"unit\" and \"functionCode\" are -1 (every) or from 1",
                     "\"unit\" und \"functionCode\" sind -1 (alle) oder ab 1"));
  }
  return r.Name(v, "kind", kFileFaultKinds, f.kind) &&
         r.Name(v, "trigger", kFileTriggers, f.trigger) && r.Int(v, "everyN", 1, 1e9, f.everyN) &&
         r.Num(v, "percent", 0, 100, f.percent) && r.Int(v, "seed", 0, 4294967295.0, f.seed) &&
         r.Int(v, "delayMinMs", 0, 600000, f.delayMinMs) &&
         r.Int(v, "delayMaxMs", 0, 600000, f.delayMaxMs) &&
         r.Int(v, "exceptionCode", 1, 255, f.exceptionCode) &&
         r.Int(v, "splitAfter", 1, 259, f.splitAfter) && r.Int(v, "gapMs", 0, 600000, f.gapMs) &&
         r.Int(v, "timeoutMs", 0, 600000, f.timeoutMs) &&
         r.Int(v, "marginMs", 0, 600000, f.marginMs) &&
         r.Int(v, "otherUnit", -1, 255, f.otherUnit) &&
         r.Int(v, "garbageBefore", 0, 256, f.garbageBefore) &&
         r.Int(v, "garbageAfter", 0, 256, f.garbageAfter);
}

// A decimal key from 0 to max.
bool Key(const std::string& key, unsigned max, unsigned& out) {
  // The whole key must be digits: from_chars reads no sign into an unsigned number, and "12a"
  // leaves a rest. Leading zeros are accepted, so "07" and "7" are the same key.
  const auto p = std::from_chars(key.data(), key.data() + key.size(), out);
  return p.ec == std::errc() && p.ptr == key.data() + key.size() && out <= max;
}

// Without the member the default bytes stay; with it they are replaced as a whole, so an empty
// array really empties the list. The one message covers a wrong type, too many items and a bad
// item.
bool ReadBytes(Reader& r, const JsonValue& v, const char* key, size_t max,
               std::vector<uint8_t>& out) {
  const JsonValue* list = v.Find(key);
  if (!list) return true;
  const std::string wrong = std::string("\"") + key +
                            Tr("\" must be an array of bytes 0..255, at most ",
                               "\" muss ein Feld von Bytes 0..255 sein, höchstens ") +
                            std::to_string(max);
  if (!list->IsArray() || std::get<JsonValue::Array>(list->data).size() > max) {
    return r.Fail(wrong);
  }
  out.clear();
  for (const JsonValue& item : std::get<JsonValue::Array>(list->data)) {
    // An item that is not a number becomes -1 and so fails the same range test as a negative one.
    // The records of files and the values of banks are read the same way.
    const double x = item.IsNumber() ? std::get<double>(item.data) : -1;
    if (x < 0 || x > 255 || x != std::floor(x)) return r.Fail(wrong);
    out.push_back(static_cast<uint8_t>(x));
  }
  return true;
}

bool ReadFlag(Reader& r, const JsonValue& v, const char* key, bool& out) {
  const JsonValue* flag = v.Find(key);
  if (!flag) return true;
  if (!flag->IsBool()) {
    return r.Fail(std::string("\"") + key +
                  Tr("\" must be true or false", "\" muss true oder false sein"));
  }
  out = std::get<bool>(flag->data);
  return true;
}

// Starts from a default SlaveDevice, so members the file leaves out keep the built-in identity.
// The device joins the list only when everything in it was read.
bool ReadDevice(Reader& r, const JsonValue& v, std::vector<DeviceSetup>& devices) {
  DeviceSetup setup;
  // unit has to be present: Int treats a missing member as fine, and the settings would land on
  // the default unit. The message for the whole device replaces the one from Int.
  if (!v.IsObject() || !v.Find("unit") || !r.Int(v, "unit", 1, 255, setup.unitId)) {
    return r.Fail(Tr("a device is an object with its \"unit\" 1..255",
                     "ein Gerät ist ein Objekt mit seiner \"unit\" 1..255"));
  }
  SlaveDevice& d = setup.device;
  if (const JsonValue* objects = v.Find("objects")) {
    if (!objects->IsObject()) return r.Fail("objects: {\"0\": \"...\"}");
    // Given objects replace the built-in ones completely, so an id missing from the file is
    // missing from the device.
    d.objects.clear();
    for (const JsonValue::Member& m : std::get<JsonValue::Object>(objects->data)) {
      unsigned id = 0;
      // The length is counted in bytes, not characters, so a text with umlauts in UTF-8 reaches
      // the limit sooner.
      if (!Key(m.key, 255, id) || !m.value.IsString() ||
          std::get<std::string>(m.value.data).size() > kMaxObjectLength) {
        return r.Fail(Tr("objects: an id 0..255 with a text of at most 244 bytes: ",
                         "objects: eine Id 0..255 mit einem Text von höchstens 244 Bytes: ") +
                      m.key);
      }
      d.objects[static_cast<uint8_t>(id)] = std::get<std::string>(m.value.data);
    }
  }
  if (!ReadBytes(r, v, "serverId", 200, d.serverId) ||
      !ReadBytes(r, v, "additionalData", 40, d.additionalData) ||
      !ReadFlag(r, v, "runIndicator", d.runIndicator) ||
      !ReadFlag(r, v, "serialCodesOverTcp", d.serialCodesOverTcp) ||
      !r.Int(v, "exceptionStatus", 0, 255, d.exceptionStatus)) {
    return false;
  }
  if (const JsonValue* files = v.Find("files")) {
    if (!files->IsObject()) return r.Fail("files: {\"1\": [...]}");
    for (const JsonValue::Member& m : std::get<JsonValue::Object>(files->data)) {
      unsigned number = 0;
      const bool list =
          m.value.IsArray() && std::get<JsonValue::Array>(m.value.data).size() <= kMaxFileRecords;
      // Key allows 0, but file numbers start at 1, hence the extra test.
      if (!Key(m.key, 65535, number) || number == 0 || !list) {
        return r.Fail(Tr("files: a file 1..65535 with at most 10000 records: ",
                         "files: eine Datei 1..65535 mit höchstens 10000 Sätzen: ") +
                      m.key);
      }
      std::vector<uint16_t>& records = d.files[static_cast<uint16_t>(number)];
      for (const JsonValue& item : std::get<JsonValue::Array>(m.value.data)) {
        const double x = item.IsNumber() ? std::get<double>(item.data) : -1;
        if (x < 0 || x > 65535 || x != std::floor(x)) {
          return r.Fail(
              "files " + m.key +
              Tr(": records are whole numbers 0..65535", ": Sätze sind Ganzzahlen 0..65535"));
        }
        records.push_back(static_cast<uint16_t>(x));
      }
    }
  }
  devices.push_back(std::move(setup));
  return true;
}

// Turns one unit's tables into runs, one for each address member. WriteSimulation does the reverse
// and gathers the runs of a unit again.
bool ReadBank(Reader& r, const JsonValue& v, std::vector<BankRun>& runs) {
  uint8_t unit = 1;
  if (!v.IsObject() || !v.Find("unit") || !r.Int(v, "unit", 1, 255, unit)) {
    return r.Fail(Tr("a bank is an object with its \"unit\" 1..255",
                     "eine Bank ist ein Objekt mit ihrer \"unit\" 1..255"));
  }
  for (int t = 0; t < 4; ++t) {
    const JsonValue* table = v.Find(kTableKeys[t]);
    if (!table) continue;
    if (!table->IsObject()) return r.Fail(std::string(kTableKeys[t]) + ": {\"address\": [...]}");
    for (const JsonValue::Member& m : std::get<JsonValue::Object>(table->data)) {
      unsigned address = 0;
      const auto p = std::from_chars(m.key.data(), m.key.data() + m.key.size(), address);
      if (p.ec != std::errc() || p.ptr != m.key.data() + m.key.size() || address > 65535 ||
          !m.value.IsArray()) {
        return r.Fail(std::string(kTableKeys[t]) +
                      Tr(": not an address with an array: ", ": keine Adresse mit einem Feld: ") +
                      m.key);
      }
      BankRun run{unit, static_cast<Table>(t), static_cast<uint16_t>(address), {}};
      // Coils and discrete inputs hold only 0 or 1, registers the full 16 bits. The limit also
      // appears in the message.
      const double max = t < 2 ? 1 : 65535;
      for (const JsonValue& item : std::get<JsonValue::Array>(m.value.data)) {
        const double x = item.IsNumber() ? std::get<double>(item.data) : -1;
        if (x < 0 || x > max || x != std::floor(x)) {
          return r.Fail(std::string(kTableKeys[t]) + " " + m.key +
                        Tr(": values are whole numbers 0..", ": Werte sind Ganzzahlen 0..") +
                        FormatShortest(max));
        }
        run.values.push_back(static_cast<uint16_t>(x));
      }
      // The address after the last value may be 65536 but not more: one value at 65535 fits, two
      // give 65537 and are refused.
      if (address + run.values.size() > 65536) {
        return r.Fail(std::string(kTableKeys[t]) + " " + m.key +
                      Tr(": runs past address 65535", ": reicht über Adresse 65535 hinaus"));
      }
      runs.push_back(std::move(run));
    }
  }
  return true;
}

}  // namespace

// Builds the text by hand so that the members keep a fixed order and layout. Each optional part
// brings its own trailing comma, which works because generators and faults are written in every
// file and close it.
std::string WriteSimulation(const Simulation& s) {
  std::string out = "{\n  \"format\": \"" + std::string(kFormat) + "\",\n  \"version\": 1,\n";
  out += "  \"units\": \"" + FormatUnitList(s.units) + "\",\n";
  // Written only when set, so files of slaves open to all stay as they were.
  if (!s.allowList.empty()) out += "  \"allow\": \"" + AllowListText(s.allowList) + "\",\n";
  if (s.readOnly) out += "  \"read_only\": true,\n";
  if (!s.script.empty()) {
    out += "  \"script\": ";
    AppendJsonString(out, s.script);
    out += ",\n";
  }
  if (s.gatewayException != 0) {
    out += "  \"gateway_exception\": " + std::to_string(s.gatewayException) + ",\n";
  }
  // When tick_ms is left out, reading keeps the value a new Simulation starts with, so that value
  // and kDefaultTickMs have to agree.
  if (s.tickMs != SimulationRunner::kDefaultTickMs) {
    out += "  \"tick_ms\": " + std::to_string(s.tickMs) + ",\n";
  }
  // The set gives one bank object per unit, in rising order, however the runs are sorted.
  std::set<uint8_t> units;
  for (const BankRun& run : s.values) units.insert(run.unitId);
  out += "  \"banks\": [";
  bool firstBank = true;
  for (uint8_t u : units) {
    out += firstBank ? "\n    {" : ",\n    {";
    firstBank = false;
    out += "\"unit\": " + std::to_string(u);
    for (int t = 0; t < 4; ++t) {
      std::string table;
      for (const BankRun& run : s.values) {
        // All runs are searched again for each unit and table, so they need no order of their own.
        // Holding runs of unit 1 at 0 with 5, 6 and at 10 with 7 become "holdingRegisters": {"0":
        // [5,6], "10": [7]}.
        if (run.unitId != u || static_cast<int>(run.table) != t) continue;
        table += table.empty() ? "" : ", ";
        table += "\"" + std::to_string(run.address) + "\": [";
        for (size_t i = 0; i < run.values.size(); ++i) {
          table += (i ? "," : "") + std::to_string(run.values[i]);
        }
        table += "]";
      }
      if (!table.empty()) out += ",\n     \"" + std::string(kTableKeys[t]) + "\": {" + table + "}";
    }
    out += "}";
  }
  out += units.empty() ? "],\n" : "\n  ],\n";
  // Only where a device was set up, so files without one read as before.
  if (!s.devices.empty()) out += "  \"devices\": " + List(s.devices, WriteDevice) + ",\n";
  if (!s.rows.empty()) out += "  \"rows\": " + List(s.rows, WriteRow) + ",\n";
  out += "  \"generators\": " + List(s.generators, WriteGenerator) + ",\n";
  out += "  \"faults\": " + List(s.faults, WriteFault) + "\n}\n";
  return out;
}

// Reads into a local Simulation and moves it to out at the end, so a failed read leaves out as it
// was. This works on the text alone: the samples of REPLAY generators are not loaded here.
bool ReadSimulation(std::string_view text, Simulation& out, std::string& error) {
  JsonValue root;
  if (!ParseJson(text, root, error)) return false;
  Reader r{error};
  const JsonValue* format = root.Find("format");
  if (!root.IsObject() || !format || !format->IsString() ||
      std::get<std::string>(format->data) != kFormat) {
    return r.Fail(Tr("not a Tessivo simulation file", "keine Tessivo-Simulationsdatei"));
  }
  Simulation s;
  if (const JsonValue* units = root.Find("units")) {
    // A member that is not a text becomes "?" and goes to ParseUnitList, rather than passing for
    // the empty list, which is allowed and leaves units at its default.
    const std::string list = units->IsString() ? std::get<std::string>(units->data) : "?";
    if (!list.empty() && !ParseUnitList(list, s.units, error)) return false;
  }
  if (const JsonValue* allow = root.Find("allow")) {
    if (!allow->IsString()) {
      return r.Fail(Tr("\"allow\" must be a text such as \"192.168.10.0/24, ::1\"",
                       "\"allow\" muss ein Text sein, etwa \"192.168.10.0/24, ::1\""));
    }
    if (!ParseAllowList(std::get<std::string>(allow->data), s.allowList, error)) {
      error = "allow: " + error;
      return false;
    }
  }
  if (const JsonValue* readOnly = root.Find("read_only")) {
    if (!readOnly->IsBool()) {
      return r.Fail(
          Tr("\"read_only\" must be true or false", "\"read_only\" muss true oder false sein"));
    }
    s.readOnly = std::get<bool>(readOnly->data);
  }
  if (const JsonValue* script = root.Find("script")) {
    if (!script->IsString()) {
      return r.Fail(Tr("\"script\" must be a text", "\"script\" muss ein Text sein"));
    }
    s.script = std::get<std::string>(script->data);
  }
  if (!r.Int(root, "gateway_exception", 0, 11, s.gatewayException) ||
      !r.Int(root, "tick_ms", SimulationRunner::kMinTickMs, SimulationRunner::kMaxTickMs,
             s.tickMs)) {
    return false;
  }
  // The range 0..11 checked above is wider than what is meant. 10 and 11 are the two gateway
  // exceptions of Modbus, and 0 is the value for which WriteSimulation leaves the member out.
  if (s.gatewayException != 0 && s.gatewayException != 10 && s.gatewayException != 11) {
    return r.Fail(
        Tr("\"gateway_exception\" is 0, 10 or 11", "\"gateway_exception\" ist 0, 10 oder 11"));
  }
  // Runs read on each item of the array under key; a missing member is an empty list. On failure
  // it puts key and position, counted from 1, before the message, as in "rows 2: ...".
  const auto each = [&](const char* key, auto read) {
    const JsonValue* list = root.Find(key);
    if (!list) return true;
    if (!list->IsArray())
      return r.Fail(std::string("\"") + key + Tr("\" must be an array", "\" muss ein Feld sein"));
    size_t i = 0;
    for (const JsonValue& item : std::get<JsonValue::Array>(list->data)) {
      if (!read(item)) {
        error = std::string(key) + " " + std::to_string(i + 1) + ": " + error;
        return false;
      }
      ++i;
    }
    return true;
  };
  // The lists are read in this order and the first failure ends it. Rows, generators and faults
  // are appended first and then filled through the reference from emplace_back, which stays valid
  // as the list does not grow until the next item.
  const bool ok =
      each("banks", [&](const JsonValue& v) { return ReadBank(r, v, s.values); }) &&
      each("devices", [&](const JsonValue& v) { return ReadDevice(r, v, s.devices); }) &&
      each("rows", [&](const JsonValue& v) { return ReadRow(r, v, s.rows.emplace_back()); }) &&
      each("generators",
           [&](const JsonValue& v) { return ReadGenerator(r, v, s.generators.emplace_back()); }) &&
      each("faults", [&](const JsonValue& v) { return ReadFault(r, v, s.faults.emplace_back()); });
  if (!ok) return false;
  out = std::move(s);
  return true;
}

// The text is complete before the write begins, and the file is replaced atomically, so a failure
// does not leave half a simulation in place of the old one.
bool SaveSimulationFile(const std::filesystem::path& path, const Simulation& simulation,
                        std::string& error) {
  return platform::WriteFileAtomically(path, WriteSimulation(simulation), &error);
}

bool LoadSimulationFile(const std::filesystem::path& path, Simulation& out, std::string& error) {
  const platform::FileRead read = platform::ReadFileReportingError(path);
  if (!read.bytes) {
    error = path.string() + ": " + Tr("cannot be read (error ", "nicht lesbar (Fehler ") +
            std::to_string(read.error) + ")";
    return false;
  }
  // A second local copy besides the one in ReadSimulation: loading samples can still fail after
  // the text was read, and out must not change then.
  Simulation s;
  if (!ReadSimulation(*read.bytes, s, error)) {
    error = path.string() + ": " + error;
    return false;
  }
  // The samples are looked up with the folder of the simulation file, not with the working
  // directory, so a simulation and its data can move together.
  const std::filesystem::path folder = path.parent_path();
  for (Generator& g : s.generators) {
    if (g.kind == Generator::Kind::REPLAY && !LoadReplaySamples(g, folder, error)) return false;
  }
  out = std::move(s);
  return true;
}

std::filesystem::path ScriptPath(const std::filesystem::path& simulationFile,
                                 const Simulation& simulation) {
  // The script's name is UTF-8 from the JSON, and u8path keeps umlauts intact on Windows, where a
  // plain path would read it in the system's code page.
  const std::filesystem::path script = std::filesystem::u8path(simulation.script);
  // An empty script gives an empty path. Joined with the folder it would look like a script that
  // is set.
  if (simulation.script.empty() || script.is_absolute()) return script;
  return simulationFile.parent_path() / script;
}

// Reads the four tables of each unit in full and keeps only the non-zero stretches. ApplyValues
// clears the banks before it writes the runs back, and that is what restores the zeros.
std::vector<BankRun> CaptureValues(ModbusConnection& connection,
                                   const std::vector<uint8_t>& units) {
  std::vector<BankRun> runs;
  for (uint8_t u : units) {
    RegisterBank& bank = connection.bank(u);
    for (int t = 0; t < 4; ++t) {
      std::vector<uint16_t> all;
      if (t < 2) {
        const std::vector<bool> bits =
            t == 0 ? bank.GetCoils(0, 65536) : bank.GetDiscreteInputs(0, 65536);
        all.assign(bits.begin(), bits.end());
      } else {
        all = t == 2 ? bank.GetInputRegisters(0, 65536) : bank.GetHoldingRegisters(0, 65536);
      }
      // Runs of non-zero values; everything else reads 0 anyway.
      for (size_t i = 0; i < all.size();) {
        if (all[i] == 0) {
          ++i;
          continue;
        }
        // The inner loop moves i to the end of the run, so the outer one needs no step of its own.
        // 0, 5, 6, 0, 7 from address 0 on gives a run at 1 with 5, 6 and one at 4 with 7.
        BankRun run{u, static_cast<Table>(t), static_cast<uint16_t>(i), {}};
        while (i < all.size() && all[i] != 0) run.values.push_back(all[i++]);
        runs.push_back(std::move(run));
      }
    }
  }
  return runs;
}

std::vector<DeviceSetup> CaptureDevices(ModbusConnection& connection,
                                        const std::vector<uint8_t>& units) {
  // A default device to compare with. Only units that differ from it are returned, so a simulation
  // without a device setup gets no "devices" in its file.
  const SlaveDevice builtIn;
  std::vector<DeviceSetup> devices;
  for (uint8_t u : units) {
    const SlaveDevice d = connection.bank(u).Device();
    // Compares field by field. A new setting of SlaveDevice has to be added here as well as in
    // WriteDevice, ReadDevice and ApplyValues, or a change to it alone would not be saved.
    if (d.objects == builtIn.objects && d.serverId == builtIn.serverId &&
        d.runIndicator == builtIn.runIndicator && d.additionalData == builtIn.additionalData &&
        d.exceptionStatus == builtIn.exceptionStatus &&
        d.serialCodesOverTcp == builtIn.serialCodesOverTcp && d.files.empty()) {
      continue;
    }
    devices.push_back({u, d});
  }
  return devices;
}

// The order matters: clear the banks, then set the devices, then write the values. Clearing later
// would wipe what was just written.
void ApplyValues(const Simulation& simulation, ModbusConnection& connection) {
  // Gathers the units from the list, the values and the devices, so a unit named in only one of
  // them is cleared too. Units in none of them keep their contents.
  std::set<uint8_t> units(simulation.units.begin(), simulation.units.end());
  for (const BankRun& run : simulation.values) units.insert(run.unitId);
  for (const DeviceSetup& setup : simulation.devices) units.insert(setup.unitId);
  for (uint8_t u : units) connection.bank(u).Clear();
  for (const DeviceSetup& setup : simulation.devices) {
    // The fields are copied one by one inside the callback, so anything else SlaveDevice holds is
    // left as it is. The device is changed in place rather than exchanged.
    connection.bank(setup.unitId).WithDevice([&](SlaveDevice& d) {
      const SlaveDevice& from = setup.device;
      d.objects = from.objects;
      d.serverId = from.serverId;
      d.runIndicator = from.runIndicator;
      d.additionalData = from.additionalData;
      d.exceptionStatus = from.exceptionStatus;
      d.serialCodesOverTcp = from.serialCodesOverTcp;
      d.files = from.files;
    });
  }
  for (const BankRun& run : simulation.values) {
    RegisterBank& bank = connection.bank(run.unitId);
    switch (run.table) {
      case Table::COILS:
      case Table::DISCRETE_INPUTS: {
        // Runs store bits as 0 and 1 in 16-bit values; building the vector<bool> from them turns
        // each non-zero value into true.
        const std::vector<bool> bits(run.values.begin(), run.values.end());
        run.table == Table::COILS ? bank.SetCoils(run.address, bits)
                                  : bank.SetDiscreteInputs(run.address, bits);
        break;
      }
      case Table::INPUT_REGISTERS:
        bank.SetInputRegisters(run.address, run.values);
        break;
      case Table::HOLDING_REGISTERS:
        bank.SetHoldingRegisters(run.address, run.values);
        break;
    }
  }
}

}  // namespace sim
