// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/slave_hooks.hpp"

#include "engine/frames.hpp"
#include "engine/function_code.hpp"

// Works out from a request's function code which run of which table it reads and which it writes,
// without checking quantities or ranges. Both spans are emptied first, so results of an earlier
// call never survive.
void SpansOfRequest(const uint8_t* pdu, size_t length, RequestSpan& read, RequestSpan& write) {
  using Modbus::FunctionCode;
  read = {};
  write = {};
  // Function code, address and a second field make 5 bytes. For single writes that field is no
  // count, so they report 1.
  if (length < 5) return;
  const uint16_t address = GetU16(pdu + 1);
  const uint16_t count = GetU16(pdu + 3);
  switch (static_cast<FunctionCode>(pdu[0])) {
    case FunctionCode::ReadCoils:
      read = {0, address, count};
      break;
    case FunctionCode::ReadDiscreteInputs:
      read = {1, address, count};
      break;
    case FunctionCode::ReadInputRegisters:
      read = {2, address, count};
      break;
    case FunctionCode::ReadHoldingRegisters:
      read = {3, address, count};
      break;
    case FunctionCode::WriteSingleCoil:
      write = {0, address, 1};
      break;
    case FunctionCode::WriteMultipleCoils:
      write = {0, address, count};
      break;
    case FunctionCode::WriteSingleRegister:
    case FunctionCode::MaskWriteRegister:
      write = {3, address, 1};
      break;
    case FunctionCode::WriteMultipleRegisters:
      write = {3, address, count};
      break;
    case FunctionCode::ReadWriteMultipleRegisters:
      // The write run ends at byte 8. A shorter PDU reports neither run.
      if (length < 9) return;
      read = {3, address, count};
      write = {3, GetU16(pdu + 5), GetU16(pdu + 7)};
      break;
    default:
      break;
  }
}
