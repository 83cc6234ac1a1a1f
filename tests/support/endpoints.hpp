// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include "engine/connection_settings.hpp"

// Connection settings the tests use again and again, from the defaults.
inline ConnectionSettings TcpMaster(uint16_t port, const std::string& ip = "127.0.0.1") {
  // Neither role nor transport is set here, so both come from the defaults of ConnectionSettings.
  ConnectionSettings s;
  s.ipAddress = ip;
  s.port = port;
  return s;
}

inline ConnectionSettings TcpSlave(uint16_t port, uint8_t unit = 1) {
  // The address stays at its default; only role, port and unit id are set.
  ConnectionSettings s;
  s.role = ConnectionSettings::Slave;
  s.port = port;
  s.unitId = unit;
  return s;
}

inline ConnectionSettings RtuMaster(const std::string& device, uint32_t baudRate = 9600) {
  ConnectionSettings s;
  s.transport = ConnectionSettings::Transport::Rtu;
  s.serialPort = device;
  s.baudRate = baudRate;
  return s;
}

inline ConnectionSettings RtuSlave(const std::string& device, uint8_t unit = 1,
                                   uint32_t baudRate = 9600) {
  // Starting from the master's settings keeps both ends on the same transport and, given the same
  // baudRate, the same speed.
  ConnectionSettings s = RtuMaster(device, baudRate);
  s.role = ConnectionSettings::Slave;
  s.unitId = unit;
  return s;
}
