// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/address_notation.hpp"

#include "engine/function_code.hpp"
#include "text/language.hpp"
#include "text/numbers.hpp"

namespace {

// Converts between 0-based protocol addresses and the text of the three notations. FormatAddress
// and ParseAddress each switch on the notation, and both take the Modicon table digit from
// ModiconDigit, so text written for a function code reads back to the same address under that
// code. ParseAddress hands Modicon text, trimmed, to ParseModicon. No state is kept between calls,
// and on failure the address stays untouched and only the error text is set.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool ParseModicon(std::string_view text, uint8_t functionCode, uint16_t& address,
                  std::string& error) {
  // Empty text passes this digit test, because there is no offending character to find. The length
  // test below turns it away, which text.front() relies on.
  const bool digits = text.find_first_not_of("0123456789") == std::string_view::npos;
  if (!digits || (text.size() != 5 && text.size() != 6)) {
    error = Tr("A Modicon address has five or six digits, such as 40001 or 400001.",
               "Eine Modicon-Adresse hat fünf oder sechs Ziffern, etwa 40001 oder 400001.");
    return false;
  }
  const int leading = text.front() - '0';
  const int expected = ModiconDigit(functionCode);
  if (leading != expected) {
    error = std::string(Tr("The leading digit of ", "Die führende Ziffer von ")) +
            std::string(text) + Tr(" does not match ", " passt nicht zu ") +
            Modbus::FunctionLabel(functionCode) + Tr(", which uses ", ", das ") +
            std::to_string(expected) + Tr("xxxx addresses.", "xxxx-Adressen verwendet.");
    return false;
  }
  const int64_t number = LeadingIntegerOrZero(text.substr(1));
  // Five-digit text leaves four digits for the number; six-digit text leaves five, which could
  // reach 99999 and so are capped at the 65536 addresses of a table.
  const int64_t last = text.size() == 5 ? 9999 : 65536;
  if (number < 1 || number > last) {
    error =
        Tr("A Modicon address covers x0001 to x9999 with five digits and x00001 to x65536 "
           "with six.",
           "Eine Modicon-Adresse reicht mit fünf Ziffern von x0001 bis x9999, mit sechs von "
           "x00001 bis x65536.");
    return false;
  }
  // The range check keeps number - 1 within 0..65535, so the cast loses nothing: 40001 gives 0 and
  // 465536 gives 65535.
  address = static_cast<uint16_t>(number - 1);
  return true;
}

}  // namespace

AddressNotation NotationFromSetting(int32_t value) {
  switch (value) {
    case 1:
      return AddressNotation::ONE_BASED;
    case 2:
      return AddressNotation::MODICON;
    default:
      return AddressNotation::PROTOCOL;
  }
}

int ModiconDigit(uint8_t functionCode) {
  using Modbus::FunctionCode;
  switch (static_cast<FunctionCode>(functionCode)) {
    case FunctionCode::ReadCoils:
    case FunctionCode::WriteSingleCoil:
    case FunctionCode::WriteMultipleCoils:
      return 0;
    case FunctionCode::ReadDiscreteInputs:
      return 1;
    case FunctionCode::ReadInputRegisters:
      return 3;
    default:
      return 4;
  }
}

std::string FormatAddress(uint16_t address, AddressNotation notation, uint8_t functionCode) {
  switch (notation) {
    case AddressNotation::ONE_BASED:
      // The sum is computed as int, so address 65535 prints as 65536 instead of wrapping to 0.
      return std::to_string(address + 1);
    case AddressNotation::MODICON: {
      const std::string number = std::to_string(address + 1);
      // Pads to four digits while the number fits and to five beyond that: for FC 3, address 0
      // becomes 40001, 9998 becomes 49999 and 9999 becomes 410000.
      const size_t width = address + 1 <= 9999 ? 4 : 5;
      return std::to_string(ModiconDigit(functionCode)) + std::string(width - number.size(), '0') +
             number;
    }
    default:
      return std::to_string(address);
  }
}

bool ParseAddress(std::string_view text, AddressNotation notation, uint8_t functionCode,
                  uint16_t& address, std::string& error) {
  switch (notation) {
    case AddressNotation::ONE_BASED: {
      const std::optional<int64_t> number = ReadLeadingInteger(text);
      if (!number || *number < 1 || *number > 65536) {
        error = Tr("A 1-based address lies between 1 and 65536.",
                   "Eine 1-basierte Adresse liegt zwischen 1 und 65536.");
        return false;
      }
      address = static_cast<uint16_t>(*number - 1);
      return true;
    }
    case AddressNotation::MODICON:
      // ParseModicon counts characters and accepts digits only, so surrounding blanks must go
      // first.
      return ParseModicon(Trimmed(text), functionCode, address, error);
    default:
      // This branch cannot fail: the cast keeps the low 16 bits, so 70000 reads as 4464.
      address = static_cast<uint16_t>(LeadingIntegerOrZero(text));
      return true;
  }
}
