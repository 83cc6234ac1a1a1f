// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/value_generator.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "model/typed_write.hpp"
#include "text/language.hpp"
#include "text/numbers.hpp"

using Modbus::DataType;

namespace sim {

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
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

struct Bounds {
  bool integer;
  double min, max;  // inclusive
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
      return {true, -0x1p63, 0x1p63 - 1024, 0x1p64};
    case DataType::UINT64:
      return {true, 0, 0x1p64 - 2048, 0x1p64};
    default:
      return {false, 0, 0, 0};
  }
}

}  // namespace

double GeneratorValue(const Generator& g, int64_t elapsedMs) {
  const double period = g.periodMs > 0 ? g.periodMs : 1;
  const double t = static_cast<double>(elapsedMs);
  const double k = std::floor(t / period);  // whole steps since the start
  double v = 0;
  switch (g.kind) {
    case Generator::Kind::RAMP: {
      const double steps = g.step == 0 || (g.to - g.from) / g.step < 0
                               ? 1
                               : std::floor((g.to - g.from) / g.step) + 1;
      v = g.from + g.step * std::fmod(k, steps);
      break;
    }
    case Generator::Kind::SINE:
      v = g.offset + g.amplitude * std::sin(2 * std::numbers::pi * t / period);
      break;
    case Generator::Kind::RANDOM: {
      const uint64_t r = Mix(Mix(g.seed) ^ static_cast<uint64_t>(k));
      v = g.minimum + static_cast<double>(r >> 11) * 0x1p-53 * (g.maximum - g.minimum);
      break;
    }
    case Generator::Kind::TOGGLE:
      v = std::fmod(k, 2);
      break;
    case Generator::Kind::COUNTER: {
      v = g.from + g.step * k;
      const Bounds b = BoundsOf(g.type);
      if (b.integer) {
        v = std::fmod(std::round(v) - b.min, b.span);
        if (v < 0) v += b.span;
        v += b.min;
      }
      return v;
    }
  }
  const Bounds b = BoundsOf(g.type);
  if (!b.integer) return v;
  return std::clamp(std::round(v), b.min, b.max);
}

bool GeneratorRegisters(const Generator& g, double value, std::vector<uint16_t>& registers) {
  std::string error;
  return EncodeTypedValue(FormatShortest(value), g.type, g.order, 1, 0, registers, error);
}

}  // namespace sim
