#include "engine/register_bank.hpp"

namespace {

constexpr size_t kAddresses = 65536;

template <class T>
std::vector<bool> ReadBits(const std::vector<T>& table, uint16_t start, size_t n) {
  std::vector<bool> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = table[(start + i) & 0xFFFF] != 0;
  return out;
}

std::vector<uint16_t> ReadWords(const std::vector<uint16_t>& table, uint16_t start, size_t n) {
  std::vector<uint16_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = table[(start + i) & 0xFFFF];
  return out;
}

}  // namespace

RegisterBank::RegisterBank()
    : coils_(kAddresses, 0),
      discreteInputs_(kAddresses, 0),
      holdingRegisters_(kAddresses, 0),
      inputRegisters_(kAddresses, 0) {}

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

void RegisterBank::SetCoils(uint16_t start, const std::vector<bool>& bits) {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < bits.size(); ++i) coils_[(start + i) & 0xFFFF] = bits[i] ? 1 : 0;
}

void RegisterBank::SetHoldingRegisters(uint16_t start, const std::vector<uint16_t>& values) {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < values.size(); ++i) holdingRegisters_[(start + i) & 0xFFFF] = values[i];
}
