// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/rule_text.hpp"

#include <charconv>
#include <cmath>
#include <map>

#include "text/language.hpp"
#include "text/numbers.hpp"

namespace sim {

namespace {

// Each list below is in the order of its enum: the text functions index with the enum value and
// the parsers cast the index back. A new kind needs its name at the matching position, here and in
// the lists of simulation_file.cpp.
constexpr const char* kGeneratorKinds[] = {"RAMP",    "SINE",     "RANDOM", "TOGGLE",
                                           "COUNTER", "TRIANGLE", "SQUARE", "REPLAY"};
constexpr const char* kFaultKinds[] = {"DELAY",      "NO_ANSWER", "EXCEPTION", "WRONG_CRC",
                                       "TRUNCATED",  "BUSY",      "SPLIT",     "LATE",
                                       "OTHER_UNIT", "GARBAGE",   "RESET",     "WRONG_TID"};
constexpr const char* kTables[] = {"coils", "discrete", "input", "holding"};
// Short words for the line form. The simulation file names the same triggers ALWAYS, EVERY_NTH and
// PERCENT, so the two lists are not interchangeable.
constexpr const char* kTriggers[] = {"always", "every", "percent"};

// The comparison is exact, so "ramp" is not RAMP. N comes from the array itself, and -1 means not
// found.
template <size_t N>
int IndexOf(const char* const (&names)[N], std::string_view name) {
  for (size_t i = 0; i < N; ++i) {
    if (name == names[i]) return static_cast<int>(i);
  }
  return -1;
}

// The kind and the key=value pairs; false for a word without "=" after the first.
bool Split(std::string_view text, std::string& kind, std::map<std::string, std::string>& pairs,
           std::string& error) {
  // Only the blank separates words, so a value cannot contain one.
  size_t i = 0;
  bool first = true;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    size_t end = text.find(' ', i);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(i, end - i);
    i = end;
    // Trailing blanks, or a text of blanks, leave an empty word with i already at the end. An
    // empty text thus returns true with an empty kind, which the callers refuse because it is in
    // no list.
    if (word.empty()) continue;
    if (first) {
      kind = std::string(word);
      first = false;
      continue;
    }
    const size_t eq = word.find('=');
    if (eq == std::string_view::npos || eq == 0) {
      error = Tr("expected key=value: ", "erwartet Schlüssel=Wert: ") + std::string(word);
      return false;
    }
    // The cut is at the first "=", so the value may hold further ones. A key given twice keeps its
    // last value.
    pairs[std::string(word.substr(0, eq))] = std::string(word.substr(eq + 1));
  }
  return true;
}

// Reads typed values out of the pairs. Each successful read erases its key, so whatever is left
// when Done runs is a key nobody asked for; Done therefore has to come last. error refers to the
// caller's string and must outlive this object.
struct Pairs {
  std::map<std::string, std::string> values;
  std::string& error;

  // A missing key is a success that leaves out at its default. The number must take up the whole
  // value, so "10ms" is refused.
  bool Number(const char* key, double min, double max, double& out) {
    const auto it = values.find(key);
    if (it == values.end()) return true;
    double v = 0;
    const std::string& s = it->second;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // The range test is written as a negation so that "nan", which from_chars accepts, is refused:
    // its comparisons are false. With finite bounds "inf" fails as well.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !(v >= min && v <= max)) {
      error = std::string(key) + Tr(": a number from ", ": eine Zahl von ") + FormatShortest(min) +
              Tr(" to ", " bis ") + FormatShortest(max);
      return false;
    }
    out = v;
    values.erase(it);
    return true;
  }
  // Starts from the current value of out, so a missing key passes through unchanged. The range is
  // checked before the cast, so min and max must fit T. "1e2" is taken as 100, "1.5" is refused.
  template <class T>
  bool Whole(const char* key, double min, double max, T& out) {
    double v = static_cast<double>(out);
    if (!Number(key, min, max, v)) return false;
    if (v != std::floor(v)) {
      error = std::string(key) + Tr(": a whole number", ": eine Ganzzahl");
      return false;
    }
    out = static_cast<T>(v);
    return true;
  }
  template <class E, size_t N>
  bool Name(const char* key, const char* const (&names)[N], E& out) {
    const auto it = values.find(key);
    if (it == values.end()) return true;
    const int i = IndexOf(names, it->second);
    if (i < 0) {
      error = std::string(key) + Tr(": unknown ", ": unbekannt: ") + it->second;
      return false;
    }
    out = static_cast<E>(i);
    values.erase(it);
    return true;
  }
  bool Done() {
    if (values.empty()) return true;
    // The map is sorted, so with several unknown keys the alphabetically first is named, not the
    // first one typed.
    error = Tr("unknown key: ", "unbekannter Schlüssel: ") + values.begin()->first;
    return false;
  }
};

}  // namespace

// Writes only the keys the kind uses. ParseGeneratorText takes every known key for every kind, and
// keys not written here come back as the defaults of Generator.
std::string GeneratorText(const Generator& g) {
  std::string t = std::string(kGeneratorKinds[static_cast<int>(g.kind)]) +
                  " unit=" + std::to_string(g.unitId) +
                  " table=" + kTables[static_cast<int>(g.table)] +
                  " address=" + std::to_string(g.address) + " count=" + std::to_string(g.count);
  // Bit tables carry neither type nor order in the line.
  if (g.table == Table::INPUT_REGISTERS || g.table == Table::HOLDING_REGISTERS) {
    t += std::string(" type=") + DataTypeName(g.type) + " order=" + ByteOrderName(g.order);
  }
  switch (g.kind) {
    case Generator::Kind::RAMP:
      t += " from=" + FormatShortest(g.from) + " to=" + FormatShortest(g.to) +
           " step=" + FormatShortest(g.step);
      break;
    case Generator::Kind::COUNTER:
      t += " from=" + FormatShortest(g.from) + " step=" + FormatShortest(g.step);
      break;
    case Generator::Kind::SINE:
    case Generator::Kind::TRIANGLE:
    case Generator::Kind::SQUARE:
      t += " amplitude=" + FormatShortest(g.amplitude) + " offset=" + FormatShortest(g.offset);
      break;
    case Generator::Kind::REPLAY:
      // The name last but one, blanks not allowed in it.
      t += " file=" + g.file + " column=" + std::to_string(g.column);
      break;
    case Generator::Kind::RANDOM:
      t += " min=" + FormatShortest(g.minimum) + " max=" + FormatShortest(g.maximum) +
           " seed=" + FormatShortest(g.seed);
      break;
    case Generator::Kind::TOGGLE:
      break;
  }
  if (g.noise != 0) {
    t += " noise=" + FormatShortest(g.noise);
    // RANDOM has written its seed already. For the other kinds the seed is written only along with
    // noise.
    if (g.kind != Generator::Kind::RANDOM) t += " seed=" + FormatShortest(g.seed);
  }
  return t + " period=" + FormatShortest(g.periodMs);
}

bool ParseGeneratorText(std::string_view text, uint8_t defaultUnit, Generator& out,
                        std::string& error) {
  std::string kind;
  std::map<std::string, std::string> values;
  if (!Split(text, kind, values, error)) return false;
  Generator g;
  // Set before the pairs are read, so unit= in the line overrides it.
  g.unitId = defaultUnit;
  const int k = IndexOf(kGeneratorKinds, kind);
  if (k < 0) {
    error =
        Tr("a generator starts with RAMP, SINE, RANDOM, TOGGLE, COUNTER, TRIANGLE, SQUARE or "
           "REPLAY",
           "ein Generator beginnt mit RAMP, SINE, RANDOM, TOGGLE, COUNTER, TRIANGLE, SQUARE "
           "oder REPLAY");
    return false;
  }
  g.kind = static_cast<Generator::Kind>(k);
  Pairs p{std::move(values), error};
  // type and order go through conversion functions instead of a name list here, so they are read
  // and erased by hand. The name converted back must equal the text, which catches unknown names.
  if (const auto it = p.values.find("type"); it != p.values.end()) {
    g.type = DataTypeFromName(it->second);
    if (it->second != DataTypeName(g.type)) {
      error = "type: " + std::string(Tr("unknown ", "unbekannt: ")) + it->second;
      return false;
    }
    p.values.erase(it);
  }
  if (const auto it = p.values.find("order"); it != p.values.end()) {
    g.order = ByteOrderFromName(it->second);
    if (it->second != ByteOrderName(g.order)) {
      error = "order: " + std::string(Tr("unknown ", "unbekannt: ")) + it->second;
      return false;
    }
    p.values.erase(it);
  }
  if (const auto it = p.values.find("file"); it != p.values.end()) {
    g.file = it->second;
    p.values.erase(it);
  }
  // Stops at the first failure, so error describes just that one. The bounds of 1e300 keep
  // infinities out, and 4294967295 is the largest 32-bit unsigned number. out is assigned only
  // after this chain and the check for REPLAY's file have passed.
  if (!p.Whole("unit", 1, 255, g.unitId) || !p.Name("table", kTables, g.table) ||
      !p.Number("noise", 0, 1e300, g.noise) || !p.Whole("column", 0, 10000, g.column) ||
      !p.Whole("address", 0, 65535, g.address) || !p.Whole("count", 1, 65535, g.count) ||
      !p.Number("from", -1e300, 1e300, g.from) || !p.Number("to", -1e300, 1e300, g.to) ||
      !p.Number("step", -1e300, 1e300, g.step) ||
      !p.Number("amplitude", -1e300, 1e300, g.amplitude) ||
      !p.Number("offset", -1e300, 1e300, g.offset) || !p.Number("min", -1e300, 1e300, g.minimum) ||
      !p.Number("max", -1e300, 1e300, g.maximum) || !p.Whole("seed", 0, 4294967295.0, g.seed) ||
      !p.Number("period", 1, 86400000, g.periodMs) || !p.Done()) {
    return false;
  }
  if (g.kind == Generator::Kind::REPLAY && g.file.empty()) {
    error = Tr("REPLAY needs file=", "REPLAY braucht file=");
    return false;
  }
  out = g;
  return true;
}

std::string FaultText(const FaultRule& f) {
  std::string t = kFaultKinds[static_cast<int>(f.kind)];
  // -1 stands for every unit or function code and is written as "*". For OTHER_UNIT a negative
  // otherUnit is written as "+1" in the same way. ParseFaultText turns both back into -1.
  t += " unit=" + (f.unitId < 0 ? std::string("*") : std::to_string(f.unitId));
  t += " fc=" + (f.functionCode < 0 ? std::string("*") : std::to_string(f.functionCode));
  if (f.kind == FaultRule::Kind::DELAY) {
    t += " min=" + std::to_string(f.delayMinMs) + " max=" + std::to_string(f.delayMaxMs);
  }
  if (f.kind == FaultRule::Kind::EXCEPTION) t += " code=" + std::to_string(f.exceptionCode);
  switch (f.kind) {
    case FaultRule::Kind::SPLIT:
      t += " after=" + std::to_string(f.splitAfter) + " gap=" + std::to_string(f.gapMs);
      break;
    case FaultRule::Kind::LATE:
      t += " timeout=" + std::to_string(f.timeoutMs) + " margin=" + std::to_string(f.marginMs);
      break;
    case FaultRule::Kind::OTHER_UNIT:
      t += " as=" + (f.otherUnit < 0 ? std::string("+1") : std::to_string(f.otherUnit));
      break;
    case FaultRule::Kind::GARBAGE:
      t +=
          " before=" + std::to_string(f.garbageBefore) + " after=" + std::to_string(f.garbageAfter);
      break;
    default:
      break;
  }
  t += std::string(" trigger=") + kTriggers[static_cast<int>(f.trigger)];
  if (f.trigger == FaultRule::Trigger::EVERY_NTH) t += " n=" + std::to_string(f.everyN);
  // DELAY and GARBAGE carry their seed under any trigger, other kinds only with trigger=percent.
  // The percentage itself belongs to that trigger alone.
  if (f.trigger == FaultRule::Trigger::PERCENT || f.kind == FaultRule::Kind::DELAY ||
      f.kind == FaultRule::Kind::GARBAGE) {
    if (f.trigger == FaultRule::Trigger::PERCENT) t += " percent=" + FormatShortest(f.percent);
    t += " seed=" + std::to_string(f.seed);
  }
  return t;
}

bool ParseFaultText(std::string_view text, int defaultUnit, FaultRule& out, std::string& error) {
  std::string kind;
  std::map<std::string, std::string> values;
  if (!Split(text, kind, values, error)) return false;
  FaultRule f;
  f.unitId = defaultUnit;
  const int k = IndexOf(kFaultKinds, kind);
  if (k < 0) {
    error =
        Tr("a fault rule starts with DELAY, NO_ANSWER, EXCEPTION, WRONG_CRC, TRUNCATED, BUSY, "
           "SPLIT, LATE, OTHER_UNIT, GARBAGE, RESET or WRONG_TID",
           "eine Fehlerregel beginnt mit DELAY, NO_ANSWER, EXCEPTION, WRONG_CRC, TRUNCATED, "
           "BUSY, SPLIT, LATE, OTHER_UNIT, GARBAGE, RESET oder WRONG_TID");
    return false;
  }
  f.kind = static_cast<FaultRule::Kind>(k);
  Pairs p{std::move(values), error};
  // from_chars takes no plus sign, so "+1" has to be handled and erased before Whole reads "as" as
  // a number.
  if (const auto it = p.values.find("as"); it != p.values.end() && it->second == "+1") {
    f.otherUnit = -1;
    p.values.erase(it);
  }
  // "after" is the split's byte count, or the garbage after the answer.
  const bool garbage = f.kind == FaultRule::Kind::GARBAGE;
  // Once "*" is erased the key counts as missing, and Whole then leaves the -1 alone although it
  // lies outside 1..255. A typed unit=-1 is still refused.
  for (const char* key : {"unit", "fc"}) {
    if (const auto it = p.values.find(key); it != p.values.end() && it->second == "*") {
      (key[0] == 'u' ? f.unitId : f.functionCode) = -1;
      p.values.erase(it);
    }
  }
  // For "after" the kind picks both the range and the field: 0..256 into garbageAfter for GARBAGE,
  // 1..259 into splitAfter otherwise. So f.kind must be set before this chain. The two fields need
  // the same type, or the choice could not be passed as a reference.
  if (!p.Whole("unit", 1, 255, f.unitId) || !p.Whole("fc", 1, 127, f.functionCode) ||
      !p.Whole("min", 0, 600000, f.delayMinMs) || !p.Whole("max", 0, 600000, f.delayMaxMs) ||
      !p.Whole("code", 1, 255, f.exceptionCode) || !p.Name("trigger", kTriggers, f.trigger) ||
      !p.Whole("n", 1, 1e9, f.everyN) || !p.Number("percent", 0, 100, f.percent) ||
      !p.Whole("seed", 0, 4294967295.0, f.seed) ||
      !p.Whole("after", garbage ? 0 : 1, garbage ? 256 : 259,
               garbage ? f.garbageAfter : f.splitAfter) ||
      !p.Whole("before", 0, 256, f.garbageBefore) || !p.Whole("gap", 0, 600000, f.gapMs) ||
      !p.Whole("timeout", 0, 600000, f.timeoutMs) || !p.Whole("margin", 0, 600000, f.marginMs) ||
      !p.Whole("as", 0, 255, f.otherUnit) || !p.Done()) {
    return false;
  }
  out = f;
  return true;
}

std::string GeneratorTemplate(Generator::Kind kind, uint8_t unit) {
  Generator g;
  g.kind = kind;
  g.unitId = unit;
  if (kind == Generator::Kind::SINE) {
    g.type = Modbus::DataType::FLOAT32;
    g.amplitude = 10;
  }
  if (kind == Generator::Kind::TOGGLE) g.table = Table::COILS;
  // ParseGeneratorText refuses REPLAY without a file, so the template needs some name for the line
  // to be readable.
  if (kind == Generator::Kind::REPLAY) g.file = "values.csv";
  return GeneratorText(g);
}

std::string FaultTemplate(FaultRule::Kind kind, uint8_t unit) {
  FaultRule f;
  f.kind = kind;
  f.unitId = unit;
  // Gives "trigger=every n=10" in the line instead of the default trigger of FaultRule.
  if (kind == FaultRule::Kind::RESET) {
    f.trigger = FaultRule::Trigger::EVERY_NTH;
    f.everyN = 10;
  }
  return FaultText(f);
}

}  // namespace sim
