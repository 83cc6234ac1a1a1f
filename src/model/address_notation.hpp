// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// How the Register tab writes and reads addresses: the protocol's own 0-based numbers, 1-based
// numbers, or Modicon notation, where the leading digit names the table (0 coils, 1 discrete
// inputs, 3 input registers, 4 holding registers) and 40001 is holding register 0; five digits
// cover x0001..x9999, six x00001..x65536. Stored as the setting `address_notation`.
enum class AddressNotation : int32_t { PROTOCOL = 0, ONE_BASED = 1, MODICON = 2 };

// The setting's value; anything unknown reads as PROTOCOL.
AddressNotation NotationFromSetting(int32_t value);

// The Modicon table digit of a function code: 0 for FC 1, 5, 15; 1 for FC 2; 3 for FC 4;
// 4 for the holding-register codes (FC 3, 6, 16, 23, 24) and any other.
int ModiconDigit(uint8_t functionCode);

// The protocol address in the notation, for a request of the function code.
std::string FormatAddress(uint16_t address, AddressNotation notation, uint8_t functionCode);

// The protocol address that text means in the notation for the function code. Protocol
// addresses read as before: the leading decimal number modulo 65536, 0 for none. 1-based ones
// must lie in 1..65536, Modicon ones have five or six digits whose leading digit matches the
// function code. False, with a text in the current language in error, otherwise.
bool ParseAddress(std::string_view text, AddressNotation notation, uint8_t functionCode,
                  uint16_t& address, std::string& error);
