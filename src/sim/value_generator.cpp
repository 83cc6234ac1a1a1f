// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/value_generator.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <numbers>

#include "model/typed_write.hpp"
#include "platform/atomic_file.hpp"
#include "text/language.hpp"
#include "text/numbers.hpp"

using Modbus::DataType;

namespace sim {

// The name is in the language Tr selects; a value outside the enum gives an empty string.
// TableName below is the same in every language.
std::string GeneratorKindName(Generator::Kind kind) {
  switch (kind) {
    case Generator::Kind::RAMP:
      return Tr("Ramp", "Rampe");
    case Generator::Kind::SINE:
      return Tr("Sine", "Sinus");
    case Generator::Kind::RANDOM:
      return Tr("Random", "Zufall");
    case Generator::Kind::TOGGLE:
      return Tr("Toggle", "Umschalten");
    case Generator::Kind::COUNTER:
      return Tr("Counter", "Zähler");
    case Generator::Kind::TRIANGLE:
      return Tr("Triangle", "Dreieck");
    case Generator::Kind::SQUARE:
      return Tr("Square", "Rechteck");
    case Generator::Kind::REPLAY:
      return Tr("Replay", "Wiedergabe");
  }
  return {};
}

const char* TableName(Table table) {
  switch (table) {
    case Table::COILS:
      return "Coils";
    case Table::DISCRETE_INPUTS:
      return "Discrete Inputs";
    case Table::INPUT_REGISTERS:
      return "Input Registers";
    case Table::HOLDING_REGISTERS:
      return "Holding Registers";
  }
  return "?";
}

namespace {

// SplitMix64: a step's random number from the seed and the step alone, so any moment can be
// computed without running through the ones before.
uint64_t Mix(uint64_t x) {
  // The sum and the products wrap modulo 2^64 by design. Each step can be reversed, so two
  // different inputs never give the same result.
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

struct Bounds {
  bool integer;
  double min, max;  // inclusive
  // For INT16 this is 32767 + 32768 + 1 = 65536. For the 64-bit types it is the exact 2^64, as
  // their max is rounded down.
  double span;      // max - min + 1, for wrapping
};

Bounds BoundsOf(DataType type) {
  switch (type) {
    case DataType::BOOLEAN:
      return {true, 0, 1, 2};
    case DataType::BYTE:
      return {true, 0, 255, 256};
    case DataType::INT16:
      return {true, -32768, 32767, 65536};
    case DataType::UINT16:
      return {true, 0, 65535, 65536};
    case DataType::INT32:
      return {true, -2147483648.0, 2147483647.0, 4294967296.0};
    case DataType::UINT32:
      return {true, 0, 4294967295.0, 4294967296.0};
    case DataType::INT64:
      // A double near 2^63 has steps of 1024, so 2^63 - 1 would round up to 2^63 and no longer fit
      // the type. This is the largest double that does; for UINT64 the step is 2048.
      return {true, -0x1p63, 0x1p63 - 1024, 0x1p64};
    case DataType::UINT64:
      return {true, 0, 0x1p64 - 2048, 0x1p64};
    default:
      // Types not listed are left unrounded and unbounded; callers test integer before they use
      // the other fields.
      return {false, 0, 0, 0};
  }
}

double Noise(const Generator& g, int64_t elapsedMs) {
  if (g.noise == 0) return 0;
  // Its own sequence beside RANDOM's, so that noise on a random value is not the value again.
  const uint64_t r = Mix(Mix(g.seed ^ 0x6E6F697365ull) ^ static_cast<uint64_t>(elapsedMs));
  // The top 53 bits fit a double exactly. Scaled by 2^-52 they run from 0 to just under 2, and
  // minus 1 gives -1 up to just under 1.
  return (static_cast<double>(r >> 11) * 0x1p-52 - 1) * g.noise;
}

}  // namespace

// Keeps no state between calls: everything follows from g and elapsedMs. Most kinds share the
// noise, rounding and clamping at the end, while COUNTER returns early because it wraps.
double GeneratorValue(const Generator& g, int64_t elapsedMs) {
  // A period of zero or less counts as 1 ms, so the divisions below stay defined.
  const double period = g.periodMs > 0 ? g.periodMs : 1;
  const double t = static_cast<double>(elapsedMs);
  const double k = std::floor(t / period);  // whole steps since the start
  double v = 0;
  switch (g.kind) {
    case Generator::Kind::RAMP: {
      // From 0 to 10 by 3 gives floor(3.33) + 1 = 4 steps: 0, 3, 6, 9, then 0 again. With a step
      // of 0, or one that leads away from to, there is a single step and the value stays at from.
      const double steps = g.step == 0 || (g.to - g.from) / g.step < 0
                               ? 1
                               : std::floor((g.to - g.from) / g.step) + 1;
      v = g.from + g.step * std::fmod(k, steps);
      break;
    }
    case Generator::Kind::SINE:
      v = g.offset + g.amplitude * std::sin(2 * std::numbers::pi * t / period);
      break;
    case Generator::Kind::TRIANGLE: {
      const double p = t / period - k;  // phase 0..1
      // Rises to 1 at phase 0.25, falls through 0 at 0.5 to -1 at 0.75, then climbs back; phase
      // 0.875 gives -0.5.
      const double shape = p < 0.25 ? 4 * p : p < 0.75 ? 2 - 4 * p : 4 * p - 4;
      v = g.offset + g.amplitude * shape;
      break;
    }
    case Generator::Kind::SQUARE:
      v = g.offset + (t / period - k < 0.5 ? g.amplitude : -g.amplitude);
      break;
    case Generator::Kind::REPLAY:
      v = g.samples.empty()
              ? 0
              : g.samples[static_cast<size_t>(std::fmod(k, static_cast<double>(g.samples.size())))];
      break;
    case Generator::Kind::RANDOM: {
      // The seed is mixed before the step goes in. With a plain seed ^ k, seed 1 at step 2 and
      // seed 2 at step 1 would draw the same number.
      const uint64_t r = Mix(Mix(g.seed) ^ static_cast<uint64_t>(k));
      v = g.minimum + static_cast<double>(r >> 11) * 0x1p-53 * (g.maximum - g.minimum);
      break;
    }
    case Generator::Kind::TOGGLE:
      v = std::fmod(k, 2);
      break;
    case Generator::Kind::COUNTER: {
      // Noise goes in before the wrap, so it carries the value around the end of the range too.
      v = g.from + g.step * k + Noise(g, elapsedMs);
      const Bounds b = BoundsOf(g.type);
      if (b.integer) {
        // A BYTE counter at 260 becomes 4. An INT16 at 32768 is shifted to 65536, wraps to 0 and
        // ends at -32768. Going down, a UINT16 at -1 leaves -1 from fmod, which the next line
        // lifts to 65535.
        v = std::fmod(std::round(v) - b.min, b.span);
        if (v < 0) v += b.span;
        v += b.min;
      }
      return v;
    }
  }
  v += Noise(g, elapsedMs);
  const Bounds b = BoundsOf(g.type);
  if (!b.integer) return v;
  return std::clamp(std::round(v), b.min, b.max);
}

// Collects into a local vector and moves it into g only at the end, so a failed load leaves the
// earlier samples as they were.
bool LoadReplaySamples(Generator& g, const std::filesystem::path& baseDir, std::string& error) {
  std::filesystem::path path = std::filesystem::u8path(g.file);
  if (path.is_relative() && !baseDir.empty()) path = baseDir / path;
  const platform::FileRead read = platform::ReadFileReportingError(path);
  if (!read.bytes) {
    error = path.string() + ": " + Tr("cannot be read (error ", "nicht lesbar (Fehler ") +
            std::to_string(read.error) + ")";
    return false;
  }
  const std::string& text = *read.bytes;
  std::vector<double> samples;
  size_t lineNo = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The count goes up for blank lines as well, so the line number in an error matches the file.
    if (lineNo++ == 0 || line.empty()) continue;  // the header
    // Chosen for each line: a single ";" anywhere makes it the separator, and commas then belong
    // to the fields.
    const char sep = line.find(';') != std::string_view::npos ? ';' : ',';
    std::string_view field;
    size_t from = 0;
    // For "10;20;30" and column 1, the first round takes "10" and moves from to 3, the second
    // takes "20". On a line with too few fields, from passes the end and the field comes out
    // empty, which is reported as an error below.
    for (int c = 0; c <= g.column; ++c) {
      const size_t to = std::min(line.find(sep, from), line.size());
      field = from <= line.size() ? line.substr(from, to - from) : std::string_view{};
      from = to + 1;
    }
    while (field.size() >= 2 && field.front() == '"' && field.back() == '"') {
      field = field.substr(1, field.size() - 2);
    }
    while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
    while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
    double v = 0;
    const auto r = std::from_chars(field.data(), field.data() + field.size(), v);
    // The number must fill the whole field, so "12abc" is refused. from_chars ignores the locale
    // and expects a decimal point.
    if (field.empty() || r.ec != std::errc() || r.ptr != field.data() + field.size()) {
      error = path.string() + ":" + std::to_string(lineNo) + ": " +
              Tr("no number in column ", "keine Zahl in Spalte ") + std::to_string(g.column);
      return false;
    }
    samples.push_back(v);
  }
  // Reached with a file that is empty or holds only its header and blank lines.
  if (samples.empty()) {
    error = path.string() + ": " + Tr("no values", "keine Werte");
    return false;
  }
  g.samples = std::move(samples);
  return true;
}

// The value goes through text because EncodeTypedValue takes it in that form. Its error message is
// dropped; the caller learns only whether it worked.
bool GeneratorRegisters(const Generator& g, double value, std::vector<uint16_t>& registers) {
  std::string error;
  return EncodeTypedValue(FormatShortest(value), g.type, g.order, 1, 0, registers, error);
}

}  // namespace sim
