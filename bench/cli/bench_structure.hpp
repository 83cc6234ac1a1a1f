// SPDX-License-Identifier: GPL-3.0-or-later
// The structure the CLI benchmarks poll: 100 holding registers of one device on loopback, each a
// detail of its own (scale 0.1, volts).
#pragma once

#include <cstdint>
#include <string>

#include "model/modbus_structure.hpp"

inline Modbus::ModbusStructure BenchStructure(uint16_t port) {
  Modbus::ModbusStructure s;
  s.id = 1;
  s.name = "Bench";
  s.ip = "127.0.0.1";
  s.port = port;
  for (int i = 0; i < 100; ++i) {
    Modbus::ModbusDetail d;
    d.id = i + 1;
    d.name = "D" + std::to_string(i);
    d.registerAddress = static_cast<uint16_t>(i);
    d.scale = 0.1;
    d.unit = "V";
    s.details.push_back(d);
  }
  return s;
}
