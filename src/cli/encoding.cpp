// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/encoding.hpp"

#include <algorithm>
#include <cstdint>

#include "model/typed_write.hpp"
#include "text/language.hpp"

namespace {

// Turns one typed value into the registers to send. EncodeValue handles BOOLEAN and STRING itself,
// refuses RAW and leaves the numeric types to EncodeTypedValue. Registers packs the bytes of a
// string in pairs, high byte first; it would drop an odd last byte, so its caller passes an even
// length.
std::vector<uint16_t> Registers(const std::vector<uint8_t>& bytes) {
  std::vector<uint16_t> out;
  for (size_t k = 0; k + 1 < bytes.size(); k += 2) {
    out.push_back(static_cast<uint16_t>(bytes[k] << 8 | bytes[k + 1]));
  }
  return out;
}

}  // namespace

bool EncodeValue(const std::string& text, const Modbus::ModbusDetail& detail,
                 std::vector<uint16_t>& registers, std::string& error) {
  using T = Modbus::DataType;
  if (detail.dataType == T::BOOLEAN) {
    // The spellings are exact: "On" or "TRUE" is refused.
    if (text == "1" || text == "true" || text == "on" || text == "ON") {
      registers = {1};
    } else if (text == "0" || text == "false" || text == "off" || text == "OFF") {
      registers = {0};
    } else {
      error = Tr("not a BOOLEAN value (1/0, true/false, on/off): ",
                 "kein BOOLEAN-Wert (1/0, true/false, on/off): ") +
              text;
      return false;
    }
    return true;
  }
  if (detail.dataType == T::STRING) {
    const size_t room = 2 * static_cast<size_t>(std::max(detail.arraySize, 1));
    // size() counts bytes, so a UTF-8 umlaut takes two of the room.
    if (text.size() > room) {
      error = Tr("the text is longer than the ", "der Text ist länger als die ") +
              std::to_string(room) +
              Tr(" characters the registers hold", " Zeichen, die die Register fassen");
      return false;
    }
    std::vector<uint8_t> bytes(text.begin(), text.end());
    // Zeros fill the rest: "ABC" with arraySize 2 becomes 0x4142, 0x4300.
    bytes.resize(room, 0);
    registers = Registers(bytes);
    return true;
  }
  if (detail.dataType == T::RAW) {
    error = Tr("RAW values are written as registers (--fc 16 with values)",
               "RAW-Werte werden als Register geschrieben (--fc 16 mit Werten)");
    return false;
  }
  // Encoding divides by scale. BOOLEAN and STRING have returned above, so their scale is not
  // looked at.
  if (detail.scale == 0.0) {
    error = Tr("scale 0 cannot be reversed", "Skalierung 0 lässt sich nicht umkehren");
    return false;
  }
  // The numeric types go through the window's encoder, so both write the same registers.
  return EncodeTypedValue(text, detail.dataType, detail.byteOrder, detail.scale, detail.offset,
                          registers, error);
}
