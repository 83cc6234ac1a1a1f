// SPDX-License-Identifier: GPL-3.0-or-later
// The ten master requests: their request data, how each answer is parsed, and their texts; and
// the read and write requests chosen by function code.
#include "engine/frames.hpp"
#include "engine/master_parse.hpp"
#include "engine/modbus_connection.hpp"
#include "engine/modbus_connection_transaction.hpp"
#include "text/error_text.hpp"
#include "text/language.hpp"

using Modbus::FunctionCode;

namespace {

std::vector<uint8_t> StartAndCount(uint16_t start, uint16_t count) {
  std::vector<uint8_t> data;
  data.reserve(4);
  PutU16(data, start);
  PutU16(data, count);
  return data;
}

void AppendRegisters(std::vector<uint8_t>& data, const std::vector<uint16_t>& values) {
  for (uint16_t v : values) PutU16(data, v);
}

std::string ReadException(uint8_t code) {
  return "Modbus Exception: " + ExceptionCodeText(code);
}
// "Modbus Exception FC 16 (0x10): 2 (illegal data address)".
template <FunctionCode F>
std::string WriteException(uint8_t code) {
  return "Modbus Exception " + Modbus::FunctionLabel(F) + ": " + ExceptionCodeText(code);
}
std::string Fc06Exception(uint8_t code) {
  return WriteException<FunctionCode::WriteSingleRegister>(code) +
         Tr(" Consider using FC 16 (0x10) instead of FC 6 (0x06).",
            " Gegebenenfalls versuchen Sie mit FC 16 (0x10) anstelle FC 6 (0x06) zu schreiben.");
}

// The answer of a write repeats the first four data bytes of its request.
auto WriteParser(const std::vector<uint8_t>& data) {
  return [&data](const uint8_t* r, size_t size, size_t base) {
    return ParseWriteResponse(r, size, base, data.data());
  };
}

// Read answers: exactly the bits or registers asked for.
auto BitParser(uint16_t quantity, std::vector<bool>& out) {
  return [quantity, &out](const uint8_t* r, size_t size, size_t base) {
    return ParseBitResponse(r, size, base, quantity, out);
  };
}
auto RegisterParser(uint16_t quantity, std::vector<uint16_t>& out) {
  return [quantity, &out](const uint8_t* r, size_t size, size_t base) {
    return ParseRegisterResponse(r, size, base, quantity, out);
  };
}

}  // namespace

bool ModbusConnection::ReadCoils(uint8_t unitId, uint16_t start, uint16_t quantity,
                                 std::vector<bool>& out) {
  return RunMaster("ReadCoils", unitId, FunctionCode::ReadCoils, StartAndCount(start, quantity),
                   BitParser(quantity, out), ReadException);
}

bool ModbusConnection::ReadDiscreteInputs(uint8_t unitId, uint16_t start, uint16_t quantity,
                                          std::vector<bool>& out) {
  return RunMaster("ReadDiscreteInputs", unitId, FunctionCode::ReadDiscreteInputs,
                   StartAndCount(start, quantity), BitParser(quantity, out), ReadException);
}

bool ModbusConnection::ReadHoldingRegisters(uint8_t unitId, uint16_t start, uint16_t quantity,
                                            std::vector<uint16_t>& out) {
  return RunMaster("ReadHoldingRegisters", unitId, FunctionCode::ReadHoldingRegisters,
                   StartAndCount(start, quantity), RegisterParser(quantity, out), ReadException);
}

bool ModbusConnection::ReadInputRegisters(uint8_t unitId, uint16_t start, uint16_t quantity,
                                          std::vector<uint16_t>& out) {
  return RunMaster("ReadInputRegisters", unitId, FunctionCode::ReadInputRegisters,
                   StartAndCount(start, quantity), RegisterParser(quantity, out), ReadException);
}

bool ModbusConnection::WriteSingleCoil(uint8_t unitId, uint16_t address, bool on) {
  const std::vector<uint8_t> data = StartAndCount(address, on ? 0xFF00 : 0x0000);
  return RunMaster("WriteSingleCoil", unitId, FunctionCode::WriteSingleCoil, data,
                   WriteParser(data), WriteException<FunctionCode::WriteSingleCoil>);
}

bool ModbusConnection::WriteSingleRegister(uint8_t unitId, uint16_t address, uint16_t value) {
  const std::vector<uint8_t> data = StartAndCount(address, value);
  return RunMaster("WriteSingleRegister", unitId, FunctionCode::WriteSingleRegister, data,
                   WriteParser(data), Fc06Exception);
}

bool ModbusConnection::WriteMultipleCoils(uint8_t unitId, uint16_t start,
                                          const std::vector<bool>& coils) {
  std::vector<uint8_t> data = StartAndCount(start, static_cast<uint16_t>(coils.size()));
  const std::vector<uint8_t> packed = PackBits(coils);
  data.push_back(static_cast<uint8_t>(packed.size()));
  data.insert(data.end(), packed.begin(), packed.end());
  return RunMaster("WriteMultipleCoils", unitId, FunctionCode::WriteMultipleCoils, data,
                   WriteParser(data), WriteException<FunctionCode::WriteMultipleCoils>);
}

bool ModbusConnection::WriteMultipleRegisters(uint8_t unitId, uint16_t start,
                                              const std::vector<uint16_t>& values) {
  std::vector<uint8_t> data = StartAndCount(start, static_cast<uint16_t>(values.size()));
  data.push_back(static_cast<uint8_t>(2 * values.size()));
  AppendRegisters(data, values);
  return RunMaster("WriteMultipleRegisters", unitId, FunctionCode::WriteMultipleRegisters, data,
                   WriteParser(data), WriteException<FunctionCode::WriteMultipleRegisters>);
}

bool ModbusConnection::ReadWriteMultipleRegisters(uint8_t unitId, uint16_t readStart,
                                                  uint16_t readQuantity, uint16_t writeStart,
                                                  const std::vector<uint16_t>& values,
                                                  std::vector<uint16_t>& out) {
  std::vector<uint8_t> data = StartAndCount(readStart, readQuantity);
  PutU16(data, writeStart);
  PutU16(data, static_cast<uint16_t>(values.size()));
  data.push_back(static_cast<uint8_t>(2 * values.size()));
  AppendRegisters(data, values);
  return RunMaster(
      "ReadWriteMultipleRegisters", unitId, FunctionCode::ReadWriteMultipleRegisters, data,
      [&](const uint8_t* r, size_t size, size_t base) {
        return ParseRegisterResponse(r, size, base, readQuantity, out);
      },
      WriteException<FunctionCode::ReadWriteMultipleRegisters>);
}

bool ModbusConnection::ReadFifoQueue(uint8_t unitId, uint16_t fifoAddress,
                                     std::vector<uint16_t>& out) {
  std::vector<uint8_t> data;
  PutU16(data, fifoAddress);
  return RunMaster(
      "ReadFifoQueue", unitId, FunctionCode::ReadFifoQueue, data,
      [&](const uint8_t* r, size_t size, size_t base) {
        return ParseFifoResponse(r, size, base, out);
      },
      WriteException<FunctionCode::ReadFifoQueue>);
}

namespace {

std::vector<uint16_t> Words(const std::vector<bool>& bits) {
  return {bits.begin(), bits.end()};
}

}  // namespace

bool ModbusConnection::Read(FunctionCode function, uint8_t unitId, uint16_t address, uint16_t count,
                            std::vector<uint16_t>& out) {
  std::vector<bool> bits;
  switch (function) {
    case FunctionCode::ReadCoils:
      if (!ReadCoils(unitId, address, count, bits)) return false;
      out = Words(bits);
      return true;
    case FunctionCode::ReadDiscreteInputs:
      if (!ReadDiscreteInputs(unitId, address, count, bits)) return false;
      out = Words(bits);
      return true;
    case FunctionCode::ReadHoldingRegisters:
      return ReadHoldingRegisters(unitId, address, count, out);
    case FunctionCode::ReadInputRegisters:
      return ReadInputRegisters(unitId, address, count, out);
    case FunctionCode::ReadFifoQueue:
      return ReadFifoQueue(unitId, address, out);
    default:
      Log(Modbus::FunctionLabel(function) +
          Tr(" is not a read request.", " ist keine Leseanfrage."));
      return false;
  }
}

bool ModbusConnection::Write(FunctionCode function, uint8_t unitId, uint16_t address,
                             const std::vector<uint16_t>& values) {
  if (Modbus::IsWrite(function) && values.empty()) {
    Log(Modbus::FunctionLabel(function) + Tr(": no value to write.", ": kein Wert zum Schreiben."));
    return false;
  }
  switch (function) {
    case FunctionCode::WriteSingleCoil:
      return WriteSingleCoil(unitId, address, values.front() != 0);
    case FunctionCode::WriteSingleRegister:
      return WriteSingleRegister(unitId, address, values.front());
    case FunctionCode::WriteMultipleCoils: {
      std::vector<bool> coils;
      coils.reserve(values.size());
      for (uint16_t v : values) coils.push_back(v != 0);
      return WriteMultipleCoils(unitId, address, coils);
    }
    case FunctionCode::WriteMultipleRegisters:
      return WriteMultipleRegisters(unitId, address, values);
    default:
      Log(Modbus::FunctionLabel(function) +
          Tr(" is not a write request.", " ist keine Schreibanfrage."));
      return false;
  }
}
