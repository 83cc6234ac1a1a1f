// SPDX-License-Identifier: GPL-3.0-or-later
// The simulation file, the Slave tab's generator and fault lines and the register map: whatever
// a file or a typed line holds, reading must not crash, and what it reads must write back to one
// that reads again (a register map to the same rows).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sim/register_map.hpp"
#include "sim/rule_text.hpp"
#include "sim/simulation_file.hpp"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  sim::Simulation s;
  if (sim::ReadSimulation(text, s, error)) {
    sim::Simulation back;
    Require(sim::ReadSimulation(sim::WriteSimulation(s), back, error));
  }
  sim::Generator g;
  if (sim::ParseGeneratorText(text, 1, g, error)) {
    sim::Generator back;
    Require(sim::ParseGeneratorText(sim::GeneratorText(g), 1, back, error));
  }
  FaultRule f;
  if (sim::ParseFaultText(text, 1, f, error)) {
    FaultRule back;
    Require(sim::ParseFaultText(sim::FaultText(f), 1, back, error));
  }
  std::vector<sim::MapRow> rows;
  if (sim::ParseRegisterMap(text, rows, error)) {
    std::vector<sim::MapRow> back;
    Require(sim::ParseRegisterMap(sim::WriteRegisterMap(rows), back, error));
    Require(back.size() == rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      Require(back[i].setup == rows[i].setup && back[i].value == rows[i].value);
    }
  }
  return 0;
}
