// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/frames.hpp"
#include "engine/function_code.hpp"
#include "engine/register_bank.hpp"
#include "engine/slave_handler.hpp"

// The slave's request handlers share these: what a handler got and what it decided.
namespace slave {

// Served (the response data filled in), one of the exception codes, or served without an
// answer (FC 8/4 switches to listen-only mode and says nothing).
constexpr uint8_t kServed = 0;
constexpr uint8_t kIllegalFunction = 1;
constexpr uint8_t kIllegalDataAddress = 2;
constexpr uint8_t kIllegalDataValue = 3;
constexpr uint8_t kNoAnswer = 0xFE;

// One request's PDU after the function code: `d` holds `length` bytes, at least the row's
// minimum. `tcp`: it came in MBAP framing.
struct Request {
  Modbus::FunctionCode fc;
  const uint8_t* d;
  size_t length;
  bool withText;
  bool tcp;
  uint16_t Field(size_t offset) const { return GetU16(d + offset); }
};

using Handler = uint8_t (*)(RegisterBank&, const Request&, std::vector<uint8_t>&, SlaveReply&);

uint8_t ReadExceptionStatus(RegisterBank&, const Request&, std::vector<uint8_t>&, SlaveReply&);
uint8_t Diagnostics(RegisterBank&, const Request&, std::vector<uint8_t>&, SlaveReply&);
uint8_t GetCommEventCounter(RegisterBank&, const Request&, std::vector<uint8_t>&, SlaveReply&);
uint8_t GetCommEventLog(RegisterBank&, const Request&, std::vector<uint8_t>&, SlaveReply&);
uint8_t ReportServerId(RegisterBank&, const Request&, std::vector<uint8_t>&, SlaveReply&);
uint8_t ReadFileRecord(RegisterBank&, const Request&, std::vector<uint8_t>&, SlaveReply&);
uint8_t WriteFileRecord(RegisterBank&, const Request&, std::vector<uint8_t>&, SlaveReply&);
uint8_t MaskWriteRegister(RegisterBank&, const Request&, std::vector<uint8_t>&, SlaveReply&);
uint8_t ReadFifoQueue(RegisterBank&, const Request&, std::vector<uint8_t>&, SlaveReply&);
uint8_t ReadDeviceIdentification(RegisterBank&, const Request&, std::vector<uint8_t>&, SlaveReply&);

}  // namespace slave
