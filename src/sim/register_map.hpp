// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/simulation_file.hpp"

class RegisterBank;

// A register map: the rows of a simulated device in one CSV file, one row a line,
//   unit;table;address;type;order;name;value
// with a header line of those names, table one of coils, discrete, input and holding, type and
// order as the structure file names them (a bit's type is BOOLEAN), and the value as typed in
// the Slave tab. Fields in the recorder's form: ";" between them, in double quotes (inner ones
// doubled) where they hold ";", a quote or a line break.
namespace sim {

struct MapRow {
  RowSetup setup;
  std::string value;
};

using BankOfUnit = std::function<RegisterBank&(uint8_t unitId)>;

// False with "line N: what" in error; out is unchanged then.
bool ParseRegisterMap(std::string_view text, std::vector<MapRow>& out, std::string& error);
std::string WriteRegisterMap(const std::vector<MapRow>& rows);

// Writes every row's value into its bank, all or none: false with "line N: what" (counting the
// header) when a value does not fit its type.
bool ApplyRegisterMap(const std::vector<MapRow>& rows, const BankOfUnit& bankOf,
                      std::string& error);
// The rows set up with their values now, then every other non-zero value of the units' tables
// as a plain UINT16 (or BOOLEAN) row without a name; by unit, table and address.
std::vector<MapRow> CaptureRegisterMap(const std::vector<RowSetup>& rows,
                                       const std::vector<uint8_t>& units, const BankOfUnit& bankOf);

// The registers a row's type takes (1 for bits, strings and raw).
size_t RowRegisters(const RowSetup& row);
// The setups of rows, each once (a later row for the same place wins).
void MergeRowSetups(std::vector<RowSetup>& into, const std::vector<MapRow>& rows);

}  // namespace sim
