// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/register_bank.hpp"

#include <algorithm>

namespace {

// Holds the four Modbus data tables in memory and converts them to and from the byte layout used
// on the wire. A table stays empty until its first write of at least one value, which gives it all
// 65536 entries set to zero. Addresses wrap from 65535 to 0, so no range runs off the end of a
// table. The file-local helpers take no lock: the public methods hold mutex_ around them, so a
// range is read or written as a whole.
constexpr size_t kAddresses = 65536;

// An empty table is one never written: it reads as all false or 0.
template <class T>
std::vector<bool> ReadBits(const std::vector<T>& table, uint16_t start, size_t n) {
  std::vector<bool> out(n);
  if (table.empty()) return out;
  // The mask wraps the address: start 65535 with n = 2 reads entries 65535 and 0.
  for (size_t i = 0; i < n; ++i) out[i] = table[(start + i) & 0xFFFF] != 0;
  return out;
}

std::vector<uint16_t> ReadWords(const std::vector<uint16_t>& table, uint16_t start, size_t n) {
  std::vector<uint16_t> out(n);
  if (table.empty()) return out;
  for (size_t i = 0; i < n; ++i) out[i] = table[(start + i) & 0xFFFF];
  return out;
}

// Writes each register high byte first; out must have room for 2 * n bytes, which are filled even
// when the table is empty.
void PutWords(const std::vector<uint16_t>& table, uint16_t start, size_t n, uint8_t* out) {
  if (table.empty()) {
    std::fill(out, out + 2 * n, uint8_t{0});
    return;
  }
  // A run that does not wrap (every one a request asks for) in one plain loop.
  const uint16_t* words = table.data();
  // Entries left before the table's end: start 65530 with n = 10 gives 6 here, and the second loop
  // takes the other 4 from addresses 0 to 3.
  const size_t first = start + n <= kAddresses ? n : kAddresses - start;
  for (size_t i = 0; i < first; ++i) {
    const uint16_t v = words[start + i];
    out[2 * i] = static_cast<uint8_t>(v >> 8);
    out[2 * i + 1] = static_cast<uint8_t>(v);
  }
  for (size_t i = first; i < n; ++i) {
    const uint16_t v = words[(start + i) & 0xFFFF];
    out[2 * i] = static_cast<uint8_t>(v >> 8);
    out[2 * i + 1] = static_cast<uint8_t>(v);
  }
}

void PackBitsOf(const std::vector<uint8_t>& table, uint16_t start, size_t n, uint8_t* out) {
  // The loop below only sets bits, so the bytes are cleared first; this also leaves the unused
  // high bits of the last byte at 0. For n = 10 two bytes are written, and entry 9 lands in bit 1
  // of the second.
  for (size_t byte = 0; byte < (n + 7) / 8; ++byte) out[byte] = 0;
  if (table.empty()) return;
  for (size_t i = 0; i < n; ++i) {
    if (table[(start + i) & 0xFFFF]) out[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  }
}

void WriteBits(std::vector<uint8_t>& table, uint16_t start, const std::vector<bool>& bits) {
  // Returning before the allocation keeps a never-written table empty when there is nothing to
  // store.
  if (bits.empty()) return;
  if (table.empty()) table.assign(kAddresses, 0);
  for (size_t i = 0; i < bits.size(); ++i) table[(start + i) & 0xFFFF] = bits[i] ? 1 : 0;
}

void WriteWords(std::vector<uint16_t>& table, uint16_t start, const std::vector<uint16_t>& values) {
  if (values.empty()) return;
  if (table.empty()) table.assign(kAddresses, 0);
  for (size_t i = 0; i < values.size(); ++i) table[(start + i) & 0xFFFF] = values[i];
}

}  // namespace

RegisterBank::RegisterBank() = default;

// The result is a copy, so the caller can use it after the lock is released, but it does not
// follow later writes.
std::vector<bool> RegisterBank::GetCoils(uint16_t start, size_t n) const {
  std::lock_guard lock(mutex_);
  return ReadBits(coils_, start, n);
}

std::vector<bool> RegisterBank::GetDiscreteInputs(uint16_t start, size_t n) const {
  std::lock_guard lock(mutex_);
  return ReadBits(discreteInputs_, start, n);
}

std::vector<uint16_t> RegisterBank::GetHoldingRegisters(uint16_t start, size_t n) const {
  std::lock_guard lock(mutex_);
  return ReadWords(holdingRegisters_, start, n);
}

std::vector<uint16_t> RegisterBank::GetInputRegisters(uint16_t start, size_t n) const {
  std::lock_guard lock(mutex_);
  return ReadWords(inputRegisters_, start, n);
}

void RegisterBank::PutHoldingRegisters(uint16_t start, size_t n, uint8_t* out) const {
  std::lock_guard lock(mutex_);
  PutWords(holdingRegisters_, start, n, out);
}

void RegisterBank::PutInputRegisters(uint16_t start, size_t n, uint8_t* out) const {
  std::lock_guard lock(mutex_);
  PutWords(inputRegisters_, start, n, out);
}

void RegisterBank::PutCoils(uint16_t start, size_t n, uint8_t* out) const {
  std::lock_guard lock(mutex_);
  PackBitsOf(coils_, start, n, out);
}

void RegisterBank::PutDiscreteInputs(uint16_t start, size_t n, uint8_t* out) const {
  std::lock_guard lock(mutex_);
  PackBitsOf(discreteInputs_, start, n, out);
}

// Takes the bit order PackBitsOf produces, lowest bit first: with n = 8, a byte of 0x05 sets start
// and start + 2 and clears the other six. Reads (n + 7) / 8 bytes from packed.
void RegisterBank::SetCoilsFromBytes(uint16_t start, size_t n, const uint8_t* packed) {
  if (n == 0) return;
  std::lock_guard lock(mutex_);
  if (coils_.empty()) coils_.assign(kAddresses, 0);
  for (size_t i = 0; i < n; ++i) coils_[(start + i) & 0xFFFF] = (packed[i / 8] >> (i % 8)) & 1;
}

void RegisterBank::SetHoldingRegistersFromBytes(uint16_t start, size_t n,
                                                const uint8_t* bigEndian) {
  if (n == 0) return;
  std::lock_guard lock(mutex_);
  if (holdingRegisters_.empty()) holdingRegisters_.assign(kAddresses, 0);
  for (size_t i = 0; i < n; ++i) {
    // The bytes 0x12 0x34 are stored as 0x1234.
    holdingRegisters_[(start + i) & 0xFFFF] =
        static_cast<uint16_t>((bigEndian[2 * i] << 8) | bigEndian[2 * i + 1]);
  }
}

void RegisterBank::SetCoils(uint16_t start, const std::vector<bool>& bits) {
  std::lock_guard lock(mutex_);
  WriteBits(coils_, start, bits);
}

void RegisterBank::SetDiscreteInputs(uint16_t start, const std::vector<bool>& bits) {
  std::lock_guard lock(mutex_);
  WriteBits(discreteInputs_, start, bits);
}

void RegisterBank::SetHoldingRegisters(uint16_t start, const std::vector<uint16_t>& values) {
  std::lock_guard lock(mutex_);
  WriteWords(holdingRegisters_, start, values);
}

void RegisterBank::SetInputRegisters(uint16_t start, const std::vector<uint16_t>& values) {
  std::lock_guard lock(mutex_);
  WriteWords(inputRegisters_, start, values);
}

// Bits set in andMask keep their old value, the others are taken from orMask: 0x1234 with andMask
// 0xFF00 and orMask 0x0056 becomes 0x1256. Reading and writing back under one lock keeps another
// writer from getting in between.
uint16_t RegisterBank::MaskHoldingRegister(uint16_t address, uint16_t andMask, uint16_t orMask) {
  std::lock_guard lock(mutex_);
  // Indexing an empty vector would be out of bounds, so the table must exist first; after that
  // every 16-bit address fits.
  if (holdingRegisters_.empty()) holdingRegisters_.assign(kAddresses, 0);
  uint16_t& value = holdingRegisters_[address];
  value = static_cast<uint16_t>((value & andMask) | (orMask & ~andMask));
  return value;
}

// Empties the tables instead of zeroing them, so reads return zeros again and the next write fills
// a table anew. One lock spans all four, so no other call sees only some of them cleared.
void RegisterBank::Clear() {
  std::lock_guard lock(mutex_);
  coils_ = {};
  discreteInputs_ = {};
  holdingRegisters_ = {};
  inputRegisters_ = {};
}
