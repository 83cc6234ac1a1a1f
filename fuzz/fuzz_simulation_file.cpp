// SPDX-License-Identifier: GPL-3.0-or-later
// The simulation file and the Slave tab's generator and fault lines: whatever a file or a typed
// line holds, reading must not crash, and what it reads must write back to one that reads again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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
  return 0;
}
