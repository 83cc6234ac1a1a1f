// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/reading.hpp"

#include <cmath>
#include <cstdio>

#include "model/detail_function.hpp"
#include "model/value_text.hpp"
#include "monitoring/structure_poll.hpp"
#include "platform/clock.hpp"
#include "text/language.hpp"
#include "text/utc_time.hpp"

namespace {

using Modbus::FunctionCode;

bool IsBitCode(int fc) {
  return Modbus::ReadsBits(static_cast<FunctionCode>(fc));
}

// The raw reads: what RawPlan takes for --fc.
bool IsRawRead(long long fc) {
  if (fc < 0 || fc > 255) return false;
  const auto code = static_cast<FunctionCode>(fc);
  return Modbus::HasKind(code, Modbus::FunctionKind::ReadBits) ||
         Modbus::HasKind(code, Modbus::FunctionKind::ReadRegisters) ||
         code == FunctionCode::ReadFifoQueue;
}

bool StructurePlan(const Args& args, Session& session, ReadPlan& plan, int& status) {
  CoreContext& context = session.context();
  status = kExitInput;
  if (!LoadStructures(args, context)) return false;
  const Modbus::ModbusStructure* s = FindStructureByName(context, *args.Get("structure"));
  if (!s) return false;
  plan.structure = s->name;
  plan.structureId = s->id;
  plan.unit = s->unitId;
  plan.maxGap = s->maxGap;
  plan.maxBlock = s->maxBlock;
  plan.connection = StructureConnection(*s);
  plan.intervalMs = s->pollIntervalMs;
  const auto detailName = args.Get("detail");
  for (const Modbus::ModbusDetail& d : s->details) {
    if (detailName && d.name != *detailName) continue;
    ReadItem item;
    item.detail = d;
    plan.items.push_back(item);
  }
  if (detailName && plan.items.empty()) {
    PrintError(Tr("no detail named ", "kein Detail namens ") + *detailName + Tr(" in ", " in ") +
               s->name);
    return false;
  }
  if (plan.items.empty()) {
    PrintError(Tr("the structure has no details: ", "die Struktur hat keine Details: ") + s->name);
    return false;
  }
  return true;
}

bool RawPlan(const Args& args, ReadPlan& plan, std::string& error) {
  const auto fc = ParseInteger(args.Get("fc").value_or("3"));
  if (!fc || !IsRawRead(*fc)) {
    error =
        Tr("--fc must be 1, 2, 3, 4 or 24 to read", "--fc muss zum Lesen 1, 2, 3, 4 oder 24 sein");
    return false;
  }
  if (!args.Has("start")) {
    error = Tr("--start or --structure is needed", "--start oder --structure fehlt");
    return false;
  }
  const auto start = ParseInteger(*args.Get("start"));
  if (!start || *start < plan.base || *start > 65535 + plan.base) {
    error = Tr("--start must be an address 0..65535 (1..65536 with --base 1)",
               "--start muss eine Adresse 0..65535 sein (1..65536 mit --base 1)");
    return false;
  }
  ReadItem item;
  item.split = true;
  Modbus::ModbusDetail& d = item.detail;
  d.functionCode = static_cast<uint8_t>(*fc);
  d.registerAddress = static_cast<uint16_t>(*start - plan.base);
  d.dataType =
      IsBitCode(static_cast<int>(*fc)) ? Modbus::DataType::BOOLEAN : Modbus::DataType::UINT16;
  if (auto type = args.Get("type")) {
    if (!DataTypeFromArg(*type, d.dataType)) {
      error = Tr("unknown --type: ", "unbekannter --type: ") + *type;
      return false;
    }
    if (IsBitCode(d.functionCode) != (d.dataType == Modbus::DataType::BOOLEAN)) {
      error = Tr("BOOLEAN goes with --fc 1 or 2, and only it",
                 "BOOLEAN gehört zu --fc 1 oder 2, und nur dieser Typ");
      return false;
    }
  }
  if (auto order = args.Get("order"); order && !ByteOrderFromArg(*order, d.byteOrder)) {
    error = Tr("unknown --order: ", "unbekannte --order: ") + *order;
    return false;
  }
  for (const char* name : {"scale", "offset"}) {
    if (auto text = args.Get(name)) {
      const auto number = ParseNumber(*text);
      if (!number || !std::isfinite(*number)) {
        error = std::string("--") + name + Tr(" must be a number", " muss eine Zahl sein");
        return false;
      }
      (name[0] == 's' ? d.scale : d.offset) = *number;
    }
  }
  const auto count = ParseInteger(args.Get("count").value_or("1"));
  const bool oneValue =
      d.dataType == Modbus::DataType::STRING || d.dataType == Modbus::DataType::RAW;
  const long long perValue = oneValue ? 1 : RegistersPerElement(d.dataType);
  const long long limit =
      Modbus::InfoOf(IsBitCode(d.functionCode) ? FunctionCode::ReadCoils
                                               : FunctionCode::ReadHoldingRegisters)
          .maxRead;
  if (!count || *count < 1 || *count * perValue > limit) {
    error = Tr("--count must be 1..", "--count muss 1..") + std::to_string(limit / perValue) +
            Tr(" for this function code and type", " für diesen Funktionscode und Typ sein");
    return false;
  }
  if (d.registerAddress + *count * perValue > 65536) {
    error = Tr("address + count goes past 65535", "Adresse + Anzahl geht über 65535 hinaus");
    return false;
  }
  // STRING and RAW: one value over --count registers; otherwise --count values.
  d.arraySize = static_cast<int32_t>(*count);
  item.values = oneValue ? 1 : static_cast<int>(*count);
  plan.items.push_back(item);
  return true;
}

// The address shown for a protocol address: plus the base.
int Shown(const ReadPlan& plan, int address) {
  return address + plan.base;
}

}  // namespace

// Order matters: RawPlan needs the base, and a structure's own connection and unit must be in
// place before the options are applied over them. Read status only after false; on success it is
// left at the usage error.
bool PlanFromArgs(const Args& args, Session& session, ReadPlan& plan, int& status) {
  std::string error;
  status = kExitUsage;
  if (!BaseFromArgs(args, plan.base)) return false;
  if (args.Has("structure")) {
    for (const char* raw : {"fc", "start", "count", "type", "order", "scale", "offset"}) {
      if (args.Has(raw)) {
        PrintError(std::string("--") + raw +
                   Tr(" does not go with --structure", " passt nicht zu --structure"));
        return false;
      }
    }
    if (!StructurePlan(args, session, plan, status)) return false;
  } else {
    if (args.Has("detail")) {
      PrintError(Tr("--detail needs --structure", "--detail braucht --structure"));
      return false;
    }
    if (!RawPlan(args, plan, error)) {
      PrintError(error);
      return false;
    }
  }
  // StructurePlan leaves the input error in status even when it succeeds, but what fails from here
  // on is a wrong option.
  status = kExitUsage;
  if (!ConnectionFromArgs(args, session.context().settings, plan.structure.empty(), plan.connection,
                          error) ||
      !UnitFromArgs(args, plan.unit, error)) {
    PrintError(error);
    return false;
  }
  return true;
}

bool ReadBlock(ModbusConnection& connection, uint8_t unit, const Modbus::ModbusDetail& detail,
               std::vector<uint16_t>& registers) {
  const auto count = static_cast<uint16_t>(registerCountFor(detail));
  // RawPlan lets only the reads and FC 24 through.
  const FunctionCode function = DetailFunction(detail) == FunctionCode::ReadFifoQueue
                                    ? FunctionCode::ReadFifoQueue
                                    : DetailReadFunction(detail);
  return connection.Read(function, unit, detail.registerAddress, count, registers);
}

void AppendItemValues(const ReadPlan& plan, const ReadItem& item, bool ok,
                      const std::vector<uint16_t>& registers, const std::string& error,
                      CliCycle& cycle) {
  const Modbus::ModbusDetail& d = item.detail;
  if (!item.split) {
    Modbus::PollingResult result;
    result.ok = ok && !registers.empty();
    if (result.ok) result.value = decodeRegisters(registers, d);
    CycleValue v = CycleValueOf(d, result, registers, ok ? "no data" : error);
    cycle.anyFailed = cycle.anyFailed || !v.ok;
    cycle.cycle.values.push_back(std::move(v));
    cycle.addresses.push_back(Shown(plan, d.registerAddress));
    return;
  }
  const bool whole = d.dataType == Modbus::DataType::STRING || d.dataType == Modbus::DataType::RAW;
  const size_t per =
      whole ? registers.size() : static_cast<size_t>(RegistersPerElement(d.dataType));
  // FC 24 returns as many registers as the queue holds.
  const bool fifo = DetailFunction(d) == FunctionCode::ReadFifoQueue;
  const int values = fifo ? static_cast<int>(registers.size()) : item.values;
  if (!ok || (!fifo && registers.size() < per * static_cast<size_t>(values))) {
    for (int k = 0; k < std::max(values, 1); ++k) {
      CycleValue v;
      const int address = Shown(plan, d.registerAddress + k * static_cast<int>(per == 0 ? 1 : per));
      v.name = std::to_string(address);
      v.error = ok ? "short response" : error;
      cycle.cycle.values.push_back(std::move(v));
      cycle.addresses.push_back(address);
    }
    cycle.anyFailed = true;
    return;
  }
  Modbus::ModbusDetail one = d;
  one.arraySize = whole ? d.arraySize : 1;
  for (int k = 0; k < values; ++k) {
    const size_t first = fifo ? static_cast<size_t>(k) : per * static_cast<size_t>(k);
    const size_t n = fifo ? 1 : per;
    std::vector<uint16_t> slice(registers.begin() + static_cast<long>(first),
                                registers.begin() + static_cast<long>(first + n));
    CycleValue v;
    const int address = fifo ? k : Shown(plan, d.registerAddress + static_cast<int>(first));
    v.name = std::to_string(address);
    v.value = decodeRegisters(slice, one);
    v.scale = d.scale;
    v.offset = d.offset;
    v.float32 = d.dataType == Modbus::DataType::FLOAT32;
    v.unit = d.unit;
    v.raw = std::move(slice);
    v.ok = true;
    cycle.cycle.values.push_back(std::move(v));
    cycle.addresses.push_back(address);
  }
}

// A failed item does not end the cycle; it leaves an error entry and the next item is read. The
// timestamp is taken once, before the first request, and applies to all values.
CliCycle ReadOnce(Session& session, ModbusConnection& connection, const ReadPlan& plan) {
  CliCycle cycle;
  cycle.cycle.timestampMs = platform::SystemMillis();
  cycle.cycle.seq = 1;
  cycle.cycle.structure = plan.structure;
  for (const ReadItem& item : plan.items) {
    session.ForgetLastTrace();
    std::vector<uint16_t> registers;
    const bool ok = item.split ? ReadBlock(connection, plan.unit, item.detail, registers)
                               : ReadDetail(connection, plan.unit, item.detail, registers);
    AppendItemValues(plan, item, ok, registers, ok ? std::string() : FailureOf(session, connection),
                     cycle);
  }
  return cycle;
}

std::string ValueText(const CycleValue& value) {
  return FormatValueText(value.value, value.scale, value.offset, NumberForm::Machine, value.unit,
                         value.float32);
}

namespace {

std::string RawText(const std::vector<uint16_t>& raw) {
  std::string text;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (i) text += ' ';
    text += std::to_string(raw[i]);
  }
  return text;
}

// The value column of CSV: the machine form without the unit; empty for NaN and infinities,
// which get an error instead, as in JSON.
std::string CsvValue(const CycleValue& v, std::string& error) {
  const std::optional<double> x = EngineeringValue(v.value, v.scale, v.offset);
  if (x && !std::holds_alternative<bool>(v.value) && !std::isfinite(*x)) {
    error = std::isnan(*x) ? "nan" : "inf";
    return {};
  }
  return FormatValueText(v.value, v.scale, v.offset, NumberForm::Machine, {}, v.float32);
}

}  // namespace

std::string FormatCycle(Format format, const ReadPlan& plan, const CliCycle& cycle, bool header,
                        bool timePrefix) {
  const Cycle& c = cycle.cycle;
  std::string out;
  switch (format) {
    case Format::Json:
    case Format::Ndjson:
      return CycleJson(c) + "\n";
    case Format::Csv: {
      if (header) out += "ts;seq;structure;name;address;value;unit;raw;error\n";
      const std::string ts = IsoUtcMillis(c.timestampMs);
      for (size_t i = 0; i < c.values.size(); ++i) {
        const CycleValue& v = c.values[i];
        std::string error = v.error;
        const std::string value = v.ok ? CsvValue(v, error) : std::string();
        out += ts + ";" + std::to_string(c.seq) + ";";
        AppendCsvField(out, c.structure);
        out += ';';
        AppendCsvField(out, v.name);
        out += ";" + std::to_string(cycle.addresses[i]) + ";";
        AppendCsvField(out, value);
        out += ';';
        AppendCsvField(out, v.ok ? v.unit : std::string());
        out += ";" + (v.ok ? RawText(v.raw) : std::string()) + ";";
        AppendCsvField(out, error);
        out += '\n';
      }
      return out;
    }
    case Format::Text:
      break;
  }
  const std::string prefix = timePrefix ? IsoUtcMillis(c.timestampMs) + " " : std::string();
  for (size_t i = 0; i < c.values.size(); ++i) {
    const CycleValue& v = c.values[i];
    const std::string label = plan.structure.empty() ? v.name
                              : plan.nameStructure   ? plan.structure + "/" + v.name + ":"
                                                     : v.name + ":";
    if (!v.ok) {
      // Errors on standard error, so that standard output holds only values.
      std::fputs(("tessivo-cli: " + prefix + label + " " + HumanFailure(v.error) + "\n").c_str(),
                 stderr);
      continue;
    }
    out += prefix + label + " " + ValueText(v) + "\n";
  }
  return out;
}
