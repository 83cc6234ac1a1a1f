// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "model/modbus_structure.hpp"

// Values that move by themselves in a simulated slave's bank. A generator's value is a pure
// function of the time since the simulation started, so a test can ask for any moment.
namespace sim {

enum class Table : int32_t { COILS, DISCRETE_INPUTS, INPUT_REGISTERS, HOLDING_REGISTERS };

struct Generator {
  enum class Kind : int32_t { RAMP, SINE, RANDOM, TOGGLE, COUNTER, TRIANGLE, SQUARE, REPLAY };

  Kind kind = Kind::SINE;
  uint8_t unitId = 1;
  Table table = Table::HOLDING_REGISTERS;
  uint16_t address = 0;
  uint16_t count = 1;  // values of the type (or bits) from address on, all the same
  Modbus::DataType type = Modbus::DataType::UINT16;
  Modbus::ByteOrder order = Modbus::ByteOrder::BIG_ENDIAN;
  // RAMP: from, from + step, ... up to to, then from again. COUNTER: from, from + step, ...
  // wrapping around within the type's range.
  double from = 0;
  double to = 100;
  double step = 1;
  // SINE: offset + amplitude * sin(2 pi t / period); TRIANGLE the same shape in straight lines
  // (up from offset first); SQUARE: offset + amplitude for the first half of each period,
  // offset - amplitude for the second.
  double amplitude = 1;
  double offset = 0;
  double minimum = 0;  // RANDOM: uniform in [minimum, maximum], a new value each period
  double maximum = 100;
  uint32_t seed = 1;
  // RAMP, COUNTER, RANDOM, REPLAY: time per step; TOGGLE: time per state; SINE, TRIANGLE,
  // SQUARE: one whole wave.
  double periodMs = 1000;
  // Added to any kind: uniform in [-noise, noise], a new draw each millisecond (from the seed).
  double noise = 0;
  // REPLAY: a column of a CSV file (the recorder's form: ";" or "," between fields, a header
  // line), one row per period, from the first row again after the last. The file is named in
  // the simulation; its values are read when the simulation is loaded.
  std::string file;
  int column = 1;  // 0-based; 0 is usually the time
  std::vector<double> samples;
};

std::string GeneratorKindName(Generator::Kind kind);  // "Ramp", "Sinus", ...
// Reads a REPLAY generator's samples from its file (relative to baseDir); false with error.
bool LoadReplaySamples(Generator& g, const std::filesystem::path& baseDir, std::string& error);
const char* TableName(Table table);  // "Coils", "Input Registers", ...

// The value at elapsedMs after the start; integer types get whole numbers (rounded, clamped to
// the type's range, except COUNTER, which wraps around).
double GeneratorValue(const Generator& g, int64_t elapsedMs);

// The registers (one element, by the type and byte order) of a value; false when the type cannot
// be written as a typed value.
bool GeneratorRegisters(const Generator& g, double value, std::vector<uint16_t>& registers);

}  // namespace sim
