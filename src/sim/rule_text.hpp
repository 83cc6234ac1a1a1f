// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

#include "engine/slave_faults.hpp"
#include "sim/value_generator.hpp"

// Generators and fault rules as one line of text each, as the Slave tab lists and edits them:
// the kind first, then key=value pairs in any order, e.g.
//   SINE unit=1 table=holding address=0 count=1 type=FLOAT32 order=BIG_ENDIAN amplitude=1
//        offset=0 period=1000
//   DELAY unit=* fc=3 min=100 max=300 trigger=percent percent=10 seed=1
// Keys left out keep their defaults (a rule's unit: defaultUnit). Text forms are the written
// ones, so a line read back gives the same generator or rule.
namespace sim {

std::string GeneratorText(const Generator& g);
bool ParseGeneratorText(std::string_view text, uint8_t defaultUnit, Generator& out,
                        std::string& error);

std::string FaultText(const FaultRule& f);
bool ParseFaultText(std::string_view text, int defaultUnit, FaultRule& out, std::string& error);

// A template for a kind, the line the editor starts from.
std::string GeneratorTemplate(Generator::Kind kind, uint8_t unit);
std::string FaultTemplate(FaultRule::Kind kind, uint8_t unit);

}  // namespace sim
