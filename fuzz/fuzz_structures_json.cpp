// SPDX-License-Identifier: GPL-3.0-or-later
// Structure sets drawn from the input, written by the program, re-serialised by another JSON
// writer (nlohmann-json, in a layout, indent and escaping drawn from the input too) and read back:
// the reader must see the same list as in the program's own file.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "model/structure_file.hpp"

namespace {

// Texts another JSON writer can take: UTF-8 with quotes, backslashes, tabs, line feeds, non-ASCII
// and a character beyond the BMP.
std::string Text(FuzzedDataProvider& in) {
  static const char* const kPieces[] = {"a",      "Z",      "7",          " ",     "\"", "\\",
                                        "\t",     "\n",     "/",          "{",     "}",  "\u00b0",
                                        "\u00e4", "\u20ac", "\U0001F600", "\u00df"};
  std::string out;
  const size_t n = in.ConsumeIntegralInRange<size_t>(0, 12);
  for (size_t i = 0; i < n; ++i) out += kPieces[in.ConsumeIntegralInRange<size_t>(0, 15)];
  return out;
}

double Number(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return in.ConsumeIntegral<int16_t>();
    case 1:
      return in.ConsumeFloatingPointInRange<double>(-1e9, 1e9);
    case 2:
      return in.ConsumeFloatingPointInRange<double>(-1e-6, 1e-6);
    default:
      return in.ConsumeFloatingPointInRange<double>(-1e300, 1e300);
  }
}

Modbus::ModbusDetail Detail(FuzzedDataProvider& in) {
  Modbus::ModbusDetail d;
  d.id = in.ConsumeIntegral<int32_t>();
  d.name = Text(in);
  d.unit = Text(in);
  d.dataType = static_cast<Modbus::DataType>(in.ConsumeIntegralInRange<int>(0, 12));
  d.arraySize = in.ConsumeIntegral<int32_t>();
  d.registerAddress = in.ConsumeIntegral<uint16_t>();
  d.functionCode = in.ConsumeIntegral<uint8_t>();
  d.byteOrder = static_cast<Modbus::ByteOrder>(in.ConsumeIntegralInRange<int>(0, 3));
  d.scale = Number(in);
  d.offset = Number(in);
  d.warnLow = Number(in);
  d.warnHigh = Number(in);
  d.alarmLow = Number(in);
  d.alarmHigh = Number(in);
  d.alarmOnChange = in.ConsumeBool();
  d.widgetType = static_cast<Modbus::WidgetType>(in.ConsumeIntegralInRange<int>(0, 4));
  d.decimals = in.ConsumeIntegralInRange<int32_t>(0, Modbus::kMaxDetailDecimals);
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<Modbus::ModbusStructure> list(in.ConsumeIntegralInRange<size_t>(0, 4));
  for (Modbus::ModbusStructure& s : list) {
    s.id = in.ConsumeIntegral<int32_t>();
    s.name = Text(in);
    s.description = Text(in);
    s.ip = Text(in);
    s.port = in.ConsumeIntegral<uint16_t>();
    s.unitId = in.ConsumeIntegral<uint8_t>();
    s.rtuOverTcp = in.ConsumeBool();
    s.details.resize(in.ConsumeIntegralInRange<size_t>(0, 3));
    for (Modbus::ModbusDetail& d : s.details) d = Detail(in);
  }
  const std::string written = StructuresToJson(list);
  // What the program reads from its own file: numbers cut to the file's six digits.
  const StructureText own = ReadStructureText(written);
  if (!own.complete || own.structures.size() != list.size()) std::abort();

  const nlohmann::json parsed = nlohmann::json::parse(written);
  const int indent = in.ConsumeIntegralInRange<int>(-1, 4);
  const bool ascii = in.ConsumeBool();
  const std::string other = parsed.dump(indent, ' ', ascii);
  const StructureText back = ReadStructureText(other);
  if (!back.complete || back.structures != own.structures) std::abort();
  return 0;
}
