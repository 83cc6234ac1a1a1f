// SPDX-License-Identifier: GPL-3.0-or-later
// The ten master requests: their request data, how each answer is parsed, and their texts; and
// the read and write requests chosen by function code.
#include <array>
#include <span>

#include "engine/frames.hpp"
#include "engine/master_parse.hpp"
#include "engine/modbus_connection.hpp"
#include "engine/modbus_connection_transaction.hpp"
#include "text/error_text.hpp"
#include "text/language.hpp"

using Modbus::FunctionCode;

namespace {

// A request's data, on the stack: the largest request fits, and building one allocates nothing.
// More than a request can carry spills to the heap and goes out as given, for the device to
// refuse.
class RequestData {
 public:
  RequestData() = default;
  RequestData(uint16_t first, uint16_t second) {
    Put16(first);
    Put16(second);
  }
  void Put(uint8_t byte) {
    if (size_ < bytes_.size()) {
      bytes_[size_++] = byte;
      return;
    }
    if (spilled_.empty()) spilled_.assign(bytes_.begin(), bytes_.end());
    spilled_.push_back(byte);
    ++size_;
  }
  void Put16(uint16_t value) {
    Put(static_cast<uint8_t>(value >> 8));
    Put(static_cast<uint8_t>(value & 0xFF));
  }
  // One register per value, high byte first.
  template <class Values>
  void PutRegisters(const Values& values) {
    for (uint16_t v : values) Put16(v);
  }
  // The byte count, then one bit per value (nonzero is on), bit i in bit i % 8 of byte i / 8.
  template <class Values>
  void PutBits(const Values& values) {
    const size_t bytes = (values.size() + 7) / 8;
    Put(static_cast<uint8_t>(bytes));
    const size_t first = size_;
    for (size_t i = 0; i < bytes; ++i) Put(0);
    size_t i = 0;
    uint8_t* out = spilled_.empty() ? bytes_.data() : spilled_.data();
    for (const auto v : values) {
      if (v) out[first + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
      ++i;
    }
  }
  const uint8_t* data() const { return spilled_.empty() ? bytes_.data() : spilled_.data(); }
  operator std::span<const uint8_t>() const { return {data(), size_}; }

 private:
  std::array<uint8_t, 256> bytes_{};
  std::vector<uint8_t> spilled_;
  size_t size_ = 0;
};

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
auto WriteParser(const RequestData& data) {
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
// Bits read as registers 0 or 1.
auto BitWordParser(uint16_t quantity, std::vector<uint16_t>& out) {
  return [quantity, &out](const uint8_t* r, size_t size, size_t base) {
    return ParseBitResponse(r, size, base, quantity, out);
  };
}

}  // namespace

bool ModbusConnection::ReadCoils(uint8_t unitId, uint16_t start, uint16_t quantity,
                                 std::vector<bool>& out) {
  return RunMaster("ReadCoils", unitId, FunctionCode::ReadCoils, RequestData(start, quantity),
                   BitParser(quantity, out), ReadException);
}

bool ModbusConnection::ReadDiscreteInputs(uint8_t unitId, uint16_t start, uint16_t quantity,
                                          std::vector<bool>& out) {
  return RunMaster("ReadDiscreteInputs", unitId, FunctionCode::ReadDiscreteInputs,
                   RequestData(start, quantity), BitParser(quantity, out), ReadException);
}

bool ModbusConnection::ReadHoldingRegisters(uint8_t unitId, uint16_t start, uint16_t quantity,
                                            std::vector<uint16_t>& out) {
  return RunMaster("ReadHoldingRegisters", unitId, FunctionCode::ReadHoldingRegisters,
                   RequestData(start, quantity), RegisterParser(quantity, out), ReadException);
}

bool ModbusConnection::ReadInputRegisters(uint8_t unitId, uint16_t start, uint16_t quantity,
                                          std::vector<uint16_t>& out) {
  return RunMaster("ReadInputRegisters", unitId, FunctionCode::ReadInputRegisters,
                   RequestData(start, quantity), RegisterParser(quantity, out), ReadException);
}

bool ModbusConnection::WriteSingleCoil(uint8_t unitId, uint16_t address, bool on) {
  const RequestData data(address, on ? 0xFF00 : 0x0000);
  return RunMaster("WriteSingleCoil", unitId, FunctionCode::WriteSingleCoil, data,
                   WriteParser(data), WriteException<FunctionCode::WriteSingleCoil>);
}

bool ModbusConnection::WriteSingleRegister(uint8_t unitId, uint16_t address, uint16_t value) {
  const RequestData data(address, value);
  return RunMaster("WriteSingleRegister", unitId, FunctionCode::WriteSingleRegister, data,
                   WriteParser(data), Fc06Exception);
}

bool ModbusConnection::WriteMultipleCoils(uint8_t unitId, uint16_t start,
                                          const std::vector<bool>& coils) {
  RequestData data(start, static_cast<uint16_t>(coils.size()));
  data.PutBits(coils);
  return RunMaster("WriteMultipleCoils", unitId, FunctionCode::WriteMultipleCoils, data,
                   WriteParser(data), WriteException<FunctionCode::WriteMultipleCoils>);
}

bool ModbusConnection::WriteMultipleRegisters(uint8_t unitId, uint16_t start,
                                              const std::vector<uint16_t>& values) {
  RequestData data(start, static_cast<uint16_t>(values.size()));
  data.Put(static_cast<uint8_t>(2 * values.size()));
  data.PutRegisters(values);
  return RunMaster("WriteMultipleRegisters", unitId, FunctionCode::WriteMultipleRegisters, data,
                   WriteParser(data), WriteException<FunctionCode::WriteMultipleRegisters>);
}

bool ModbusConnection::ReadWriteMultipleRegisters(uint8_t unitId, uint16_t readStart,
                                                  uint16_t readQuantity, uint16_t writeStart,
                                                  const std::vector<uint16_t>& values,
                                                  std::vector<uint16_t>& out) {
  RequestData data(readStart, readQuantity);
  data.Put16(writeStart);
  data.Put16(static_cast<uint16_t>(values.size()));
  data.Put(static_cast<uint8_t>(2 * values.size()));
  data.PutRegisters(values);
  return RunMaster(
      "ReadWriteMultipleRegisters", unitId, FunctionCode::ReadWriteMultipleRegisters, data,
      [&](const uint8_t* r, size_t size, size_t base) {
        return ParseRegisterResponse(r, size, base, readQuantity, out);
      },
      WriteException<FunctionCode::ReadWriteMultipleRegisters>);
}

bool ModbusConnection::ReadFifoQueue(uint8_t unitId, uint16_t fifoAddress,
                                     std::vector<uint16_t>& out) {
  RequestData data;
  data.Put16(fifoAddress);
  return RunMaster(
      "ReadFifoQueue", unitId, FunctionCode::ReadFifoQueue, data,
      [&](const uint8_t* r, size_t size, size_t base) {
        return ParseFifoResponse(r, size, base, out);
      },
      WriteException<FunctionCode::ReadFifoQueue>);
}

bool ModbusConnection::Read(FunctionCode function, uint8_t unitId, uint16_t address, uint16_t count,
                            std::vector<uint16_t>& out) {
  switch (function) {
    // Straight into the registers, without a bit vector in between.
    case FunctionCode::ReadCoils:
      return RunMaster("ReadCoils", unitId, function, RequestData(address, count),
                       BitWordParser(count, out), ReadException);
    case FunctionCode::ReadDiscreteInputs:
      return RunMaster("ReadDiscreteInputs", unitId, function, RequestData(address, count),
                       BitWordParser(count, out), ReadException);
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
      RequestData data(address, static_cast<uint16_t>(values.size()));
      data.PutBits(values);
      return RunMaster("WriteMultipleCoils", unitId, function, data, WriteParser(data),
                       WriteException<FunctionCode::WriteMultipleCoils>);
    }
    case FunctionCode::WriteMultipleRegisters:
      return WriteMultipleRegisters(unitId, address, values);
    default:
      Log(Modbus::FunctionLabel(function) +
          Tr(" is not a write request.", " ist keine Schreibanfrage."));
      return false;
  }
}
