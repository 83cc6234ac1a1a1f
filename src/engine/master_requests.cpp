// SPDX-License-Identifier: GPL-3.0-or-later
// The ten master requests: their request data, how each answer is parsed, and their texts.
#include "engine/frames.hpp"
#include "engine/master_parse.hpp"
#include "engine/master_transaction.hpp"
#include "engine/modbus_connection.hpp"
#include "text/error_text.hpp"
#include "text/language.hpp"

// Turns each master call into one exchange with a yes or no result. A request method lays out its
// data bytes and hands them to RunMaster with a parser for the answer and a function that words an
// exception. RunMaster holds transactionMutex_ from the send through the parsing, so two threads
// cannot mix up their answers. A failed exchange, an exception and a malformed answer all come
// back as false.
template <class Parse>
bool ModbusConnection::RunMaster(const char* name, uint8_t unitId, uint8_t functionCode,
                                 const std::vector<uint8_t>& data, Parse&& parse,
                                 std::string (*exceptionText)(uint8_t code)) {
  // Without a connection this returns at once instead of queuing for the lock; connected_ is
  // atomic, so it can be read here.
  if (!connected_) return false;
  std::lock_guard lock(transactionMutex_);
  // Checked again under the lock: a Disconnect may have closed the link while we waited.
  if (!connected_ || !settings_.IsMaster() || !link_) return false;
  Exchange ex;
  if (!RunExchange(name, unitId, functionCode, data, ex)) return false;
  // A broadcast leaves ex.response empty, so this must come before the subtraction below, which
  // would wrap around to a huge size_t.
  if (ex.broadcast) return true;
  const size_t base = framing_->header;
  const size_t size = ex.response.size() - framing_->trailer;
  // Still under the lock, because a malformed answer makes CheckParsed set discardBeforeNext_ for
  // the next transaction.
  return CheckParsed(parse(ex.response.data(), size, base), exceptionText);
}

namespace {

// Two 16-bit words, high byte first: 0x0102 and 3 become 01 02 00 03. The single writes use it
// too, with their value in place of the count.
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
std::string Fc05Exception(uint8_t code) {
  return "Modbus Exception FC05: " + ExceptionCodeText(code);
}
std::string Fc06Exception(uint8_t code) {
  return "Modbus Exception FC06: " + ExceptionCodeText(code) +
         Tr(" Consider using FC10 instead of FC06.",
            " Gegebenenfalls versuchen Sie mit FC10 anstelle FC06 zu schreiben.");
}
std::string Fc0FException(uint8_t code) {
  return "Modbus Exception FC0F: " + ExceptionCodeText(code);
}
std::string Fc10Exception(uint8_t code) {
  return "Modbus Exception FC10: " + ExceptionCodeText(code);
}
std::string Fc17Exception(uint8_t code) {
  return "Modbus Exception FC17: " + ExceptionCodeText(code);
}
std::string Fc18Exception(uint8_t code) {
  return "Modbus Exception FC18: " + ExceptionCodeText(code);
}

// The answer of a write repeats the first four data bytes of its request.
auto WriteParser(const std::vector<uint8_t>& data) {
  // Holds the request data by reference, so the vector must outlive the RunMaster call. It needs
  // at least four bytes, since data() passes no length along.
  return [&data](const uint8_t* r, size_t size, size_t base) {
    return ParseWriteResponse(r, size, base, data.data());
  };
}

}  // namespace

bool ModbusConnection::ReadCoils(uint8_t unitId, uint16_t start, uint16_t quantity,
                                 std::vector<bool>& out) {
  return RunMaster(
      "ReadCoils", unitId, 0x01, StartAndCount(start, quantity),
      [&](const uint8_t* r, size_t size, size_t base) {
        // The answer comes in whole bytes, so quantity tells where the bits end: 10 coils fill 2
        // bytes, the last 6 bits being padding.
        return ParseBitResponse(r, size, base, quantity, out);
      },
      ReadException);
}

bool ModbusConnection::ReadDiscreteInputs(uint8_t unitId, uint16_t start, uint16_t quantity,
                                          std::vector<bool>& out) {
  return RunMaster(
      "ReadDiscreteInputs", unitId, 0x02, StartAndCount(start, quantity),
      [&](const uint8_t* r, size_t size, size_t base) {
        return ParseBitResponse(r, size, base, quantity, out);
      },
      ReadException);
}

bool ModbusConnection::ReadHoldingRegisters(uint8_t unitId, uint16_t start, uint16_t quantity,
                                            std::vector<uint16_t>& out) {
  return RunMaster(
      "ReadHoldingRegisters", unitId, 0x03, StartAndCount(start, quantity),
      [&](const uint8_t* r, size_t size, size_t base) {
        return ParseRegisterResponse(r, size, base, quantity, out);
      },
      ReadException);
}

bool ModbusConnection::ReadInputRegisters(uint8_t unitId, uint16_t start, uint16_t quantity,
                                          std::vector<uint16_t>& out) {
  return RunMaster(
      "ReadInputRegisters", unitId, 0x04, StartAndCount(start, quantity),
      [&](const uint8_t* r, size_t size, size_t base) {
        return ParseRegisterResponse(r, size, base, quantity, out);
      },
      ReadException);
}

bool ModbusConnection::WriteSingleCoil(uint8_t unitId, uint16_t address, bool on) {
  // On is FF 00 and off is 00 00 on the wire: coil address 5 switched on gives 00 05 FF 00.
  const std::vector<uint8_t> data = StartAndCount(address, on ? 0xFF00 : 0x0000);
  return RunMaster("WriteSingleCoil", unitId, 0x05, data, WriteParser(data), Fc05Exception);
}

bool ModbusConnection::WriteSingleRegister(uint8_t unitId, uint16_t address, uint16_t value) {
  const std::vector<uint8_t> data = StartAndCount(address, value);
  return RunMaster("WriteSingleRegister", unitId, 0x06, data, WriteParser(data), Fc06Exception);
}

bool ModbusConnection::WriteMultipleCoils(uint8_t unitId, uint16_t start,
                                          const std::vector<bool>& coils) {
  std::vector<uint8_t> data = StartAndCount(start, static_cast<uint16_t>(coils.size()));
  // Eight coils go into a byte: 10 coils pack into 2 bytes, so data ends up as 4 + 1 + 2 = 7
  // bytes.
  const std::vector<uint8_t> packed = PackBits(coils);
  data.push_back(static_cast<uint8_t>(packed.size()));
  data.insert(data.end(), packed.begin(), packed.end());
  return RunMaster("WriteMultipleCoils", unitId, 0x0F, data, WriteParser(data), Fc0FException);
}

bool ModbusConnection::WriteMultipleRegisters(uint8_t unitId, uint16_t start,
                                              const std::vector<uint16_t>& values) {
  std::vector<uint8_t> data = StartAndCount(start, static_cast<uint16_t>(values.size()));
  // The byte count sits between the register count and the values: start 0x0010 with values 1 and
  // 2 gives 00 10 00 02 04 00 01 00 02.
  data.push_back(static_cast<uint8_t>(2 * values.size()));
  AppendRegisters(data, values);
  return RunMaster("WriteMultipleRegisters", unitId, 0x10, data, WriteParser(data), Fc10Exception);
}

bool ModbusConnection::ReadWriteMultipleRegisters(uint8_t unitId, uint16_t readStart,
                                                  uint16_t readQuantity, uint16_t writeStart,
                                                  const std::vector<uint16_t>& values,
                                                  std::vector<uint16_t>& out) {
  // The read range goes first, then the write range, its byte count and the values; two values
  // make 4 + 4 + 1 + 4 = 13 bytes.
  std::vector<uint8_t> data = StartAndCount(readStart, readQuantity);
  PutU16(data, writeStart);
  PutU16(data, static_cast<uint16_t>(values.size()));
  data.push_back(static_cast<uint8_t>(2 * values.size()));
  AppendRegisters(data, values);
  // FC17 is not among RunExchange's broadcast codes, so even RTU unit 0 waits for an answer here.
  return RunMaster(
      "ReadWriteMultipleRegisters", unitId, 0x17, data,
      [&](const uint8_t* r, size_t size, size_t base) {
        // The answer holds the registers read and nothing about those written, so it is checked
        // with readQuantity, not values.size().
        return ParseRegisterResponse(r, size, base, readQuantity, out);
      },
      Fc17Exception);
}

bool ModbusConnection::ReadFifoQueue(uint8_t unitId, uint16_t fifoAddress,
                                     std::vector<uint16_t>& out) {
  std::vector<uint8_t> data;
  PutU16(data, fifoAddress);
  return RunMaster(
      "ReadFifoQueue", unitId, 0x18, data,
      [&](const uint8_t* r, size_t size, size_t base) {
        // The request names no quantity; the answer itself says how many registers were queued.
        return ParseFifoResponse(r, size, base, out);
      },
      Fc18Exception);
}
