// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "engine/modbus_connection.hpp"

enum class ExchangeOutcome { Answered, SendFailed, Timeout, Cancelled, CrcError, Invalid };

struct ModbusConnection::Exchange {
  uint8_t unitId = 0;
  std::vector<uint8_t> request;
  std::vector<uint8_t> response;  // the answer taken (an RTU frame with its CRC), or what arrived
  ExchangeOutcome outcome = ExchangeOutcome::Timeout;
  bool wasSent = false;
  bool broadcast = false;  // RTU unit 0: sent, never answered
  std::chrono::steady_clock::time_point sent;
  int64_t sentUs = 0;
};
