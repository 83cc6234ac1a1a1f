// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Every byte the engine puts on a wire or reads from one: MBAP and RTU framing, CRC-16/MODBUS,
// bit packing, and the text forms of frames and function codes.

// CRC-16/MODBUS (init 0xFFFF, reflected polynomial 0xA001, no final XOR).
uint16_t Crc16(const uint8_t* bytes, size_t length);

// True when the last two bytes, low byte first, equal the CRC of the bytes before them.
bool RtuCrcValid(const std::vector<uint8_t>& frame);

// MBAP ADU with the current transaction id, which is then advanced (16-bit wrap).
std::vector<uint8_t> BuildTcpAdu(uint16_t& transactionCounter, uint8_t unitId, uint8_t functionCode,
                                 const std::vector<uint8_t>& data);
// The same into `adu`, replacing what it held: a buffer kept from frame to frame is not
// allocated again once it has grown.
void BuildTcpAdu(uint16_t& transactionCounter, uint8_t unitId, uint8_t functionCode,
                 std::span<const uint8_t> data, std::vector<uint8_t>& adu);

// RTU ADU: unit id, function code, data, CRC low byte first.
std::vector<uint8_t> BuildRtuAdu(uint8_t unitId, uint8_t functionCode,
                                 const std::vector<uint8_t>& data);
void BuildRtuAdu(uint8_t unitId, uint8_t functionCode, std::span<const uint8_t> data,
                 std::vector<uint8_t>& adu);

// Item i goes to bit i mod 8 of byte i / 8; (n + 7) / 8 bytes.
std::vector<uint8_t> PackBits(const std::vector<bool>& bits);

// Upper-case hexadecimal bytes separated by single blanks; empty for no bytes.
std::string HexDump(const uint8_t* bytes, size_t length);
inline std::string HexDump(const std::vector<uint8_t>& bytes) {
  return HexDump(bytes.data(), bytes.size());
}

// Display name by the low 8 bits of the code; "Unknown FC" for codes not in the table.
const char* FunctionCodeName(int code);

inline void PutU16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value & 0xFF));
}

inline uint16_t GetU16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
