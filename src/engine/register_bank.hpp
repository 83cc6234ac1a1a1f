// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/slave_device.hpp"

// The slave's data: coils, discrete inputs, holding and input registers, each addressed 0..65535
// with 16-bit wrap-around (a run from 65535 continues at 0). An address never written reads as
// false or 0, and nothing is ever removed. A table is held dense (64 Ki entries) from its first
// write on, which reads exactly like a sparse table and costs no lookup per register; a table
// never written takes no memory (a master's connection never allocates one).
//
// Each call holds the lock for its whole run, so a run written by one call is seen by a reader
// as all or nothing.
class RegisterBank {
 public:
  RegisterBank();

  std::vector<bool> GetCoils(uint16_t start, size_t n) const;
  std::vector<bool> GetDiscreteInputs(uint16_t start, size_t n) const;
  std::vector<uint16_t> GetHoldingRegisters(uint16_t start, size_t n) const;
  std::vector<uint16_t> GetInputRegisters(uint16_t start, size_t n) const;
  // The n registers as a read answer carries them, high byte first, into out (2 * n bytes):
  // straight from the table, no copy in between.
  void PutHoldingRegisters(uint16_t start, size_t n, uint8_t* out) const;
  void PutInputRegisters(uint16_t start, size_t n, uint8_t* out) const;
  // The n bits packed as a read answer carries them (bit i in bit i % 8 of byte i / 8, the rest
  // of the last byte 0) into out ((n + 7) / 8 bytes).
  void PutCoils(uint16_t start, size_t n, uint8_t* out) const;
  void PutDiscreteInputs(uint16_t start, size_t n, uint8_t* out) const;
  // Writes as a request carries them: n bits packed like PutCoils, n registers high byte first.
  void SetCoilsFromBytes(uint16_t start, size_t n, const uint8_t* packed);
  void SetHoldingRegistersFromBytes(uint16_t start, size_t n, const uint8_t* bigEndian);
  void SetCoils(uint16_t start, const std::vector<bool>& bits);
  void SetDiscreteInputs(uint16_t start, const std::vector<bool>& bits);
  void SetHoldingRegisters(uint16_t start, const std::vector<uint16_t>& values);
  void SetInputRegisters(uint16_t start, const std::vector<uint16_t>& values);
  // FC 22 in one step: (value AND andMask) OR (orMask AND NOT andMask); the new value.
  uint16_t MaskHoldingRegister(uint16_t address, uint16_t andMask, uint16_t orMask);
  // Every table back to never written (all false or 0), its memory freed. The device's
  // identity and files stay.
  void Clear();

  // The device's identity, diagnostics and files, under the bank's lock for the whole call.
  template <class F>
  auto WithDevice(F&& f) {
    std::lock_guard lock(mutex_);
    return f(device_);
  }
  SlaveDevice Device() const {
    std::lock_guard lock(mutex_);
    return device_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<uint8_t> coils_;
  std::vector<uint8_t> discreteInputs_;  // by the owner only: a master cannot write them
  std::vector<uint16_t> holdingRegisters_;
  std::vector<uint16_t> inputRegisters_;  // by the owner only
  SlaveDevice device_;
};
