// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/register_map.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "engine/register_bank.hpp"
#include "model/typed_write.hpp"
#include "model/value_decoding.hpp"
#include "text/csv_field.hpp"
#include "text/language.hpp"
#include "text/numbers.hpp"

namespace sim {

namespace {

// The position in this list is the numeric value of Table. ParseRegisterMap casts the index to the
// enum and WriteRegisterMap indexes with the enum, so reordering one side alone would send values
// to another table.
constexpr const char* kMapTables[] = {"coils", "discrete", "input", "holding"};
constexpr const char* kMapHeader = "unit;table;address;type;order;name;value";

bool IsBits(Table t) {
  return t == Table::COILS || t == Table::DISCRETE_INPUTS;
}

// The records of the text, each its fields; a quoted field may hold ";" and line breaks. The
// line each record starts on goes to lines.
bool SplitRecords(std::string_view text, std::vector<std::vector<std::string>>& records,
                  std::vector<size_t>& lines, std::string& error) {
  // Counts the breaks inside quoted fields too, so messages still name the right line after a
  // value that spans several lines.
  size_t line = 1;
  size_t i = 0;
  while (i < text.size()) {
    std::vector<std::string> fields(1);
    const size_t startLine = line;
    bool quoted = false;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      if (quoted) {
        // A doubled quote inside a quoted field stands for one quote, and the extra ++i skips its
        // second half: the field "5"" pipe" becomes 5" pipe.
        if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
          fields.back() += '"';
          ++i;
        } else if (c == '"') {
          quoted = false;
        } else {
          if (c == '\n') ++line;
          fields.back() += c;
        }
      } else if (c == '"' && fields.back().empty()) {
        // A quote starts quoting only while the field is still empty. Later in an unquoted field
        // it is kept as a plain character, so 3"x stays 3"x.
        quoted = true;
      } else if (c == ';') {
        fields.emplace_back();
      } else if (c == '\n') {
        // break skips the loop's own ++i, so the line break is stepped over here. Without this the
        // next record would start on the same break and the outer loop would not end.
        ++i;
        ++line;
        break;
      } else if (c != '\r') {
        // A carriage return outside quotes is dropped, so CRLF files read like LF files. Inside
        // quotes it stays part of the value.
        fields.back() += c;
      }
    }
    // Outside quotes a line break ends the record, so quoted can only still be set when the text
    // ran out. The message names the line where the record began, since the open quote may have
    // swallowed many lines after it.
    if (quoted) {
      error = Tr("line ", "Zeile ") + std::to_string(startLine) +
              Tr(": a quote is not closed", ": ein Anführungszeichen ist nicht geschlossen");
      return false;
    }
    if (fields.size() == 1 && fields[0].empty()) continue;  // an empty line
    records.push_back(std::move(fields));
    lines.push_back(startLine);
  }
  return true;
}

// Prints the parsed number and compares it with the text, so only the plain decimal form passes:
// "7" is taken, while "007", "+7" and "7x" are refused whatever ReadLeadingInteger tolerates. out
// is set only on success.
bool WholeNumber(const std::string& text, long min, long max, long& out) {
  const std::optional<int64_t> v = ReadLeadingInteger(text);
  if (!v || std::to_string(*v) != text || *v < min || *v > max) return false;
  out = static_cast<long>(*v);
  return true;
}

bool NumericType(Modbus::DataType type) {
  return type != Modbus::DataType::STRING && type != Modbus::DataType::RAW;
}

// The return value says whether the text is a bit at all, on says which one. Empty text is valid
// and means off. The text comes by value because it is upper-cased in place, ASCII letters only,
// so the result does not depend on the locale.
bool BitValue(std::string text, bool& on) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
  on = text == "1" || text == "ON" || text == "TRUE";
  return on || text == "0" || text == "OFF" || text == "FALSE" || text.empty();
}

// The way back from EncodeTypedValue in ApplyRegisterMap: registers to the text a row's value
// field holds. A decoded value that is neither bool, integer nor floating point gives an empty
// text.
std::string ValueText(const std::vector<uint16_t>& registers, const RowSetup& row) {
  Modbus::ModbusDetail detail;
  detail.dataType = row.type;
  detail.byteOrder = row.order;
  const Modbus::DecodedValue v = decodeRegisters(registers, detail);
  if (const auto* b = std::get_if<bool>(&v)) return *b ? "1" : "0";
  if (const auto* i = std::get_if<int64_t>(&v)) {
    // Integers arrive as int64_t, so a UINT64 above the signed range is negative here. The cast
    // restores it: -1 is written as 18446744073709551615.
    return row.type == Modbus::DataType::UINT64 ? std::to_string(static_cast<uint64_t>(*i))
                                                : std::to_string(*i);
  }
  if (const auto* d = std::get_if<double>(&v)) {
    // Narrowing to float first gives the short text of the 32-bit value. A FLOAT32 of 0.1
    // formatted as a double would read 0.10000000149011612.
    return row.type == Modbus::DataType::FLOAT32 ? FormatShortestFloat(static_cast<float>(*d))
                                                 : FormatShortest(*d);
  }
  return {};
}

}  // namespace

// Bits are decided by the table before the type is looked at. The result is at least 1, which the
// address check, the zero fill and the capture loop in this file build on.
size_t RowRegisters(const RowSetup& row) {
  if (IsBits(row.table)) return 1;
  Modbus::ModbusDetail detail;
  detail.dataType = row.type;
  return NumericType(row.type) ? static_cast<size_t>(std::max(1, registerCountFor(detail))) : 1;
}

// The text is split completely first, so an open quote at the end fails before the first row is
// checked. Rows gather in a local vector that replaces out only after the last one passed. The
// value field is kept as text here; ApplyRegisterMap is where it is checked against the type.
bool ParseRegisterMap(std::string_view text, std::vector<MapRow>& out, std::string& error) {
  std::vector<std::vector<std::string>> records;
  std::vector<size_t> lines;
  if (!SplitRecords(text, records, lines, error)) return false;
  std::vector<MapRow> rows;
  for (size_t r = 0; r < records.size(); ++r) {
    const std::vector<std::string>& f = records[r];
    const std::string where = Tr("line ", "Zeile ") + std::to_string(lines[r]) + ": ";
    // The header is optional and known by its first field alone, but only as the first record.
    // Further down it would fail the unit check.
    if (r == 0 && !f.empty() && f[0] == "unit") continue;  // the header
    if (f.size() != 7) {
      error = where + Tr("7 fields expected: ", "7 Felder erwartet: ") + kMapHeader;
      return false;
    }
    MapRow row;
    long unit = 0, address = 0;
    if (!WholeNumber(f[0], 1, 255, unit)) {
      error = where + Tr("unit: 1..255", "Unit: 1..255");
      return false;
    }
    const auto table = std::find(std::begin(kMapTables), std::end(kMapTables), f[1]);
    if (table == std::end(kMapTables)) {
      error = where + Tr("table: coils, discrete, input or holding",
                         "Tabelle: coils, discrete, input oder holding");
      return false;
    }
    if (!WholeNumber(f[2], 0, 65535, address)) {
      error = where + Tr("address: 0..65535", "Adresse: 0..65535");
      return false;
    }
    row.setup.unitId = static_cast<uint8_t>(unit);
    row.setup.table = static_cast<Table>(table - std::begin(kMapTables));
    row.setup.address = static_cast<uint16_t>(address);
    const bool bits = IsBits(row.setup.table);
    row.setup.type = f[3].empty() ? (bits ? Modbus::DataType::BOOLEAN : Modbus::DataType::UINT16)
                                  : DataTypeFromName(f[3]);
    // The type is turned back into its name and compared, so an unknown name is caught whatever
    // DataTypeFromName returns for it. The order below is checked the same way.
    if ((!f[3].empty() && DataTypeName(row.setup.type) != f[3]) || !NumericType(row.setup.type) ||
        (bits && row.setup.type != Modbus::DataType::BOOLEAN)) {
      error = where +
              Tr("type: a number type (BOOLEAN for coils and discrete inputs): ",
                 "Typ: ein Zahlentyp (BOOLEAN für Coils und Discrete Inputs): ") +
              f[3];
      return false;
    }
    row.setup.order = f[4].empty() ? Modbus::ByteOrder::BIG_ENDIAN : ByteOrderFromName(f[4]);
    if (!f[4].empty() && ByteOrderName(row.setup.order) != f[4]) {
      error = where + Tr("order: BIG_ENDIAN, LITTLE_ENDIAN, BIG_ENDIAN_SWAP or "
                         "LITTLE_ENDIAN_SWAP",
                         "Reihenfolge: BIG_ENDIAN, LITTLE_ENDIAN, BIG_ENDIAN_SWAP oder "
                         "LITTLE_ENDIAN_SWAP");
      return false;
    }
    // The sum is a size_t and cannot wrap at 16 bits. A type of four registers fits at 65532 (sum
    // 65536) and is refused at 65533 (sum 65537).
    if (row.setup.address + RowRegisters(row.setup) > 65536) {
      error = where + Tr("runs past address 65535", "reicht über Adresse 65535 hinaus");
      return false;
    }
    row.setup.name = f[5];
    row.value = f[6];
    rows.push_back(std::move(row));
  }
  out = std::move(rows);
  return true;
}

// Type and order are written for bits as well, because the parser wants seven fields in every row.
// Only name and value are free text, so only they go through AppendCsvField.
std::string WriteRegisterMap(const std::vector<MapRow>& rows) {
  std::string out = std::string(kMapHeader) + "\n";
  for (const MapRow& row : rows) {
    out += std::to_string(row.setup.unitId) + ";" + kMapTables[static_cast<int>(row.setup.table)] +
           ";" + std::to_string(row.setup.address) + ";" + DataTypeName(row.setup.type) + ";" +
           ByteOrderName(row.setup.order) + ";";
    AppendCsvField(out, row.setup.name);
    out += ";";
    AppendCsvField(out, row.value);
    out += "\n";
  }
  return out;
}

bool ApplyRegisterMap(const std::vector<MapRow>& rows, const BankOfUnit& bankOf,
                      std::string& error) {
  // Every value is checked before the first one goes in.
  std::vector<std::vector<uint16_t>> encoded;
  for (size_t i = 0; i < rows.size(); ++i) {
    const MapRow& row = rows[i];
    std::vector<uint16_t> registers;
    std::string why;
    bool on = false;
    const bool ok =
        IsBits(row.setup.table)
            ? BitValue(row.value, on)
            : row.value.empty() || EncodeTypedValue(row.value, row.setup.type, row.setup.order, 1,
                                                    0, registers, why);
    if (!ok) {
      // why is still empty after a failed BitValue, which is how the message for bits is chosen.
      error = Tr("row ", "Zeile ") + std::to_string(i + 1) + " (" + row.setup.name +
              "): " + (why.empty() ? Tr("a bit is 0 or 1", "ein Bit ist 0 oder 1") : why);
      return false;
    }
    // After these two lines every entry has its full width, so the writing loop needs no special
    // cases: a bit is one register of 0 or 1, and an empty value of a two-register type becomes
    // {0, 0} and clears both.
    if (IsBits(row.setup.table)) registers = {static_cast<uint16_t>(on)};
    if (row.value.empty()) registers.assign(RowRegisters(row.setup), 0);
    encoded.push_back(std::move(registers));
  }
  // rows and encoded run in step by index. Rows are written in order, so where two overlap the
  // later one stays in the bank.
  for (size_t i = 0; i < rows.size(); ++i) {
    const RowSetup& s = rows[i].setup;
    RegisterBank& bank = bankOf(s.unitId);
    switch (s.table) {
      case Table::COILS:
        bank.SetCoils(s.address, {encoded[i][0] != 0});
        break;
      case Table::DISCRETE_INPUTS:
        bank.SetDiscreteInputs(s.address, {encoded[i][0] != 0});
        break;
      case Table::INPUT_REGISTERS:
        bank.SetInputRegisters(s.address, encoded[i]);
        break;
      case Table::HOLDING_REGISTERS:
        bank.SetHoldingRegisters(s.address, encoded[i]);
        break;
    }
  }
  return true;
}

std::vector<MapRow> CaptureRegisterMap(const std::vector<RowSetup>& rows,
                                       const std::vector<uint8_t>& units,
                                       const BankOfUnit& bankOf) {
  using Key = std::tuple<uint8_t, int, uint32_t>;
  // Sorted by the key, which gives the list its order by unit, table and address. Two setups for
  // the same place share one entry, and the later one replaces the earlier.
  std::map<Key, MapRow> out;
  std::set<Key> covered;  // every register a set-up row takes
  for (const RowSetup& s : rows) {
    RegisterBank& bank = bankOf(s.unitId);
    const size_t n = RowRegisters(s);
    std::vector<uint16_t> registers;
    if (s.table == Table::COILS) {
      registers = {static_cast<uint16_t>(bank.GetCoils(s.address, 1)[0])};
    } else if (s.table == Table::DISCRETE_INPUTS) {
      registers = {static_cast<uint16_t>(bank.GetDiscreteInputs(s.address, 1)[0])};
    } else {
      registers = s.table == Table::INPUT_REGISTERS ? bank.GetInputRegisters(s.address, n)
                                                    : bank.GetHoldingRegisters(s.address, n);
    }
    out[{s.unitId, static_cast<int>(s.table), s.address}] = {s, ValueText(registers, s)};
    for (size_t i = 0; i < n; ++i) {
      // Marks each register of the value, not just the first. Otherwise a two-register value at 10
      // would show up again below as a plain UINT16 row at 11.
      covered.insert({s.unitId, static_cast<int>(s.table), s.address + static_cast<uint32_t>(i)});
    }
  }
  std::set<uint8_t> all(units.begin(), units.end());
  // Units that appear only in a row are scanned too, so their other non-zero values are not left
  // out.
  for (const RowSetup& s : rows) all.insert(s.unitId);
  for (uint8_t u : all) {
    RegisterBank& bank = bankOf(u);
    for (int t = 0; t < 4; ++t) {
      std::vector<uint16_t> values;
      if (t < 2) {
        const std::vector<bool> bits =
            t == 0 ? bank.GetCoils(0, 65536) : bank.GetDiscreteInputs(0, 65536);
        values.assign(bits.begin(), bits.end());
      } else {
        values = t == 2 ? bank.GetInputRegisters(0, 65536) : bank.GetHoldingRegisters(0, 65536);
      }
      for (uint32_t a = 0; a < values.size(); ++a) {
        // Zeros are skipped, so a map applied to a bank that was not cleared does not reset the
        // registers that were zero at capture.
        if (values[a] == 0 || covered.count({u, t, a})) continue;
        RowSetup s;
        s.unitId = u;
        s.table = static_cast<Table>(t);
        s.address = static_cast<uint16_t>(a);
        s.type = t < 2 ? Modbus::DataType::BOOLEAN : Modbus::DataType::UINT16;
        out[{u, t, a}] = {s, std::to_string(values[a])};
      }
    }
  }
  std::vector<MapRow> list;
  for (auto& [key, row] : out) list.push_back(std::move(row));
  return list;
}

void MergeRowSetups(std::vector<RowSetup>& into, const std::vector<MapRow>& rows) {
  for (const MapRow& row : rows) {
    const RowSetup& s = row.setup;
    const auto same = [&s](const RowSetup& r) {
      return r.unitId == s.unitId && r.table == s.table && r.address == s.address;
    };
    // The old setup goes before the new one is judged, so a plain row without a name also takes
    // away a name set earlier. A setup that is replaced moves to the end of into.
    into.erase(std::remove_if(into.begin(), into.end(), same), into.end());
    // A plain row without a name needs no setup.
    const bool plain = s.name.empty() && s.order == Modbus::ByteOrder::BIG_ENDIAN &&
                       (s.type == Modbus::DataType::UINT16 || s.type == Modbus::DataType::BOOLEAN);
    if (!plain) into.push_back(s);
  }
}

}  // namespace sim
