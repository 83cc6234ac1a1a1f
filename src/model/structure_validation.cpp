// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/structure_validation.hpp"

#include "text/host_text.hpp"
#include "text/language.hpp"
#include "text/numbers.hpp"

// Checks the typed name, address and port in that order and stops at the first failure, returning
// its field and message with port 0, while the unit id is converted separately and never refused.
StructureValidation ValidateStructure(std::string_view name, std::string_view ip,
                                      std::string_view portText) {
  if (name.empty()) {
    return {StructureField::Name, Tr("Name must not be empty.", "Name darf nicht leer sein."), 0};
  }
  if (ip.empty()) {
    return {StructureField::Ip,
            Tr("IP address must not be empty.", "IP-Adresse darf nicht leer sein."), 0};
  }
  HostText host;
  std::string message;
  if (!ParseHostText(ip, host, message)) return {StructureField::Ip, message, 0};
  // Kept in 64 bits until the range is checked, so 65537 is refused rather than narrowed to 1.
  const int64_t port = LeadingIntegerOrZero(portText);
  if (port < 1 || port > 65535) {
    return {StructureField::Port,
            Tr("Port must be in range 1–65535.", "Port muss im Bereich 1–65535 liegen."), 0};
  }
  return {StructureField::None, {}, static_cast<uint16_t>(port)};
}

const char* ValidationErrorTitle() {
  return Tr("Validation Error", "Validierungsfehler");
}

uint8_t UnitIdFromText(std::string_view text) {
  // 300 becomes 44, its low 8 bits.
  return static_cast<uint8_t>(LeadingIntegerOrZero(text) & 0xFF);
}
