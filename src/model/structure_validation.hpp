// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The field a failed check concerns, so the Structures tab can put the focus on it.
enum class StructureField { None, Name, Ip, Port };

struct StructureValidation {
  StructureField field = StructureField::None;  // None: every rule holds
  std::string message;                          // in the current language; empty when valid
  uint16_t port = 0;                            // the port read from its text when valid

  bool ok() const { return field == StructureField::None; }
};

// The checks Save on the Structures tab makes, in order; the first broken rule ends them. Only
// emptiness is tested for name and IP; the port is read as the decimal integer at the start of
// its text and must lie in 1..65535.
StructureValidation ValidateStructure(std::string_view name, std::string_view ip,
                                      std::string_view portText);

// Title of the message box that shows a failed check, here and in the detail dialog.
const char* ValidationErrorTitle();

// The unit-id field: the integer at the start of the text, no range check, low 8 bits kept.
uint8_t UnitIdFromText(std::string_view text);
