// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/frames.hpp"

#include <algorithm>
#include <array>

#include "engine/function_code.hpp"

namespace {

// Builds and checks the bytes of Modbus frames and renders them as text. The CRC table is computed
// at compile time and read by Crc16, which serves both the RTU builder and the RTU check. The
// builders that return a vector forward to those that fill a caller's buffer; the transaction
// counter also belongs to the caller, so nothing here changes shared state.
constexpr std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i);
    // Eight single-bit steps for one byte value, the low bit first; entry 1 comes out as 0xC0C1.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    table[i] = crc;
  }
  return table;
}

constexpr auto kCrcTable = MakeCrcTable();

}  // namespace

uint16_t Crc16(const uint8_t* bytes, size_t length) {
  uint16_t crc = 0xFFFF;
  // One lookup replaces eight bit steps: the low CRC byte, mixed with the input byte, selects the
  // entry. No bytes at all give 0xFFFF.
  for (size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ kCrcTable[(crc ^ bytes[i]) & 0xFF];
  return crc;
}

bool RtuCrcValid(const std::vector<uint8_t>& frame) {
  // Without this the subtraction below would wrap round to a huge length.
  if (frame.size() < 2) return false;
  const size_t n = frame.size() - 2;
  const uint16_t received = static_cast<uint16_t>(frame[n] | (frame[n + 1] << 8));
  return received == Crc16(frame.data(), n);
}

std::vector<uint8_t> BuildTcpAdu(uint16_t& transactionCounter, uint8_t unitId, uint8_t functionCode,
                                 const std::vector<uint8_t>& data) {
  std::vector<uint8_t> adu;
  BuildTcpAdu(transactionCounter, unitId, functionCode, data, adu);
  return adu;
}

void BuildTcpAdu(uint16_t& transactionCounter, uint8_t unitId, uint8_t functionCode,
                 std::span<const uint8_t> data, std::vector<uint8_t>& adu) {
  // Written in place: byte by byte through push_back cost more than the rest of an answer.
  adu.resize(8 + data.size());
  const uint16_t id = transactionCounter++;
  // The length field counts unit id and function code too: 4 data bytes give 6, in an ADU of 12
  // bytes.
  const auto length = static_cast<uint16_t>(data.size() + 2);
  adu[0] = static_cast<uint8_t>(id >> 8);
  adu[1] = static_cast<uint8_t>(id & 0xFF);
  adu[2] = 0;
  adu[3] = 0;
  adu[4] = static_cast<uint8_t>(length >> 8);
  adu[5] = static_cast<uint8_t>(length & 0xFF);
  adu[6] = unitId;
  adu[7] = functionCode;
  std::copy(data.begin(), data.end(), adu.begin() + 8);
}

std::vector<uint8_t> BuildRtuAdu(uint8_t unitId, uint8_t functionCode,
                                 const std::vector<uint8_t>& data) {
  std::vector<uint8_t> adu;
  BuildRtuAdu(unitId, functionCode, data, adu);
  return adu;
}

void BuildRtuAdu(uint8_t unitId, uint8_t functionCode, std::span<const uint8_t> data,
                 std::vector<uint8_t>& adu) {
  // The buffer is emptied before data is read, so data must not point into it.
  adu.clear();
  adu.reserve(4 + data.size());
  adu.push_back(unitId);
  adu.push_back(functionCode);
  adu.insert(adu.end(), data.begin(), data.end());
  // Taken before the CRC's own bytes are appended, so it covers unit id to the last data byte.
  const uint16_t crc = Crc16(adu.data(), adu.size());
  adu.push_back(static_cast<uint8_t>(crc & 0xFF));
  adu.push_back(static_cast<uint8_t>(crc >> 8));
}

std::vector<uint8_t> PackBits(const std::vector<bool>& bits) {
  // Rounded up, with unused high bits left 0: ten bits, of which 0 and 9 are set, give 01 02.
  std::vector<uint8_t> bytes((bits.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i) {
    if (bits[i]) bytes[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  }
  return bytes;
}

std::string HexDump(const uint8_t* bytes, size_t length) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  if (length == 0) return {};
  // Filled with blanks first, so the loop writes only digits: 3 bytes make 8 characters. For no
  // bytes the length would wrap, hence the return above.
  std::string text(length * 3 - 1, ' ');
  for (size_t i = 0; i < length; ++i) {
    text[i * 3] = kDigits[bytes[i] >> 4];
    text[i * 3 + 1] = kDigits[bytes[i] & 0x0F];
  }
  return text;
}

const char* FunctionCodeName(int code) {
  // The mask keeps bit 7, so 0x83 is looked up as itself and not as 0x03.
  if (const auto* f = Modbus::FindFunctionInfo(static_cast<Modbus::FunctionCode>(code & 0xFF))) {
    return f->name;
  }
  return "Unknown FC";
}
