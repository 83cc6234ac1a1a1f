// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/slave_handler.hpp"

#include <charconv>
#include <span>
#include <utility>

#include "engine/frames.hpp"
#include "engine/function_code.hpp"
#include "engine/modbus_connection.hpp"
#include "engine/slave_request.hpp"
#include "text/error_text.hpp"
#include "text/language.hpp"

namespace {

using Modbus::FunctionCode;
using slave::kIllegalDataAddress;
using slave::kIllegalDataValue;
using slave::kIllegalFunction;
using slave::kNoAnswer;
using slave::kServed;
using slave::Request;

// Turns one received Modbus frame into changes to the register bank and a reply. AnswerRequest
// takes the unit id and function code from the frame, updates the device counters, looks the code
// up in kFunctions and runs its handler, which checks the fields, works on the bank and fills
// reply.data. The handler's return code decides the rest: a normal response built by Frame, an
// exception response, or silence. Count records that outcome before the reply is framed. Handlers
// rely on AnswerRequest having emptied the reply and tested the table's minimum length, so they
// must not be called around it.
constexpr size_t kAddressSpace = 65536;

// Zero is refused as well, so code behind this test works on at least one coil or register.
bool QuantityIn(size_t n, size_t max) {
  return n >= 1 && n <= max;
}
size_t MaxRead(FunctionCode fc) {
  return Modbus::InfoOf(fc).maxRead;
}
size_t MaxWrite(FunctionCode fc) {
  return Modbus::InfoOf(fc).maxWrite;
}
// No wrap-around: a run must end at or before the last address.
bool Fits(uint16_t start, size_t n) {
  // start is widened to size_t before the sum, so nothing is cut to 16 bits: 65535 + 1 = 65536
  // passes, 65535 + 2 = 65537 does not.
  return start + n <= kAddressSpace;
}

// The registers written, taken high byte first from the request.
void NoteWrite(SlaveReply& reply, uint16_t start, const uint8_t* bigEndian, size_t count) {
  // The values come from the request, not from reading the bank again, so the reply holds what
  // this request wrote even if the bank changes in between. The caller must have checked that 2 *
  // count bytes are there.
  reply.registersWritten = true;
  reply.writeStart = start;
  reply.writtenValues.resize(count);
  for (size_t i = 0; i < count; ++i) reply.writtenValues[i] = GetU16(bigEndian + 2 * i);
}

std::string Decimal(size_t value) {
  return std::to_string(value);
}

// Copies the address and the value or quantity, which is the whole response data of the writes
// that call it. It reads four bytes untested, so their minimum length in kFunctions must not fall
// below 4.
void Echo(const Request& r, std::vector<uint8_t>& data) {
  data.assign(r.d, r.d + 4);
}

// Serves FC 01 and FC 02, which differ in the bank table read and in the log: only a coil read
// leaves a text.
uint8_t ReadBits(RegisterBank& bank, const Request& r, std::vector<uint8_t>& data,
                 SlaveReply& reply) {
  const uint16_t start = r.Field(0);
  const size_t quantity = r.Field(2);
  if (!QuantityIn(quantity, MaxRead(r.fc))) return kIllegalDataValue;
  if (!Fits(start, quantity)) return kIllegalDataAddress;
  const bool coils = r.fc == FunctionCode::ReadCoils;
  // Bits are packed eight to a byte, rounded up: 10 bits give (10 + 7) / 8 = 2 bytes, so data
  // becomes 3 bytes long with the count in front.
  const size_t bytes = (quantity + 7) / 8;
  data.resize(1 + bytes);
  data[0] = static_cast<uint8_t>(bytes);
  if (coils) {
    bank.PutCoils(start, quantity, data.data() + 1);
  } else {
    bank.PutDiscreteInputs(start, quantity, data.data() + 1);
  }
  if (coils && r.withText) {
    reply.text = Tr("Slave: FC01 Coils read from ", "Slave: FC01 Coils gelesen ab ") +
                 Decimal(start) + ", n=" + Decimal(quantity);
  }
  return kServed;
}

uint8_t ReadRegisters(RegisterBank& bank, const Request& r, std::vector<uint8_t>& data,
                      SlaveReply& reply) {
  const uint16_t start = r.Field(0);
  const size_t quantity = r.Field(2);
  if (!QuantityIn(quantity, MaxRead(r.fc))) return kIllegalDataValue;
  if (!Fits(start, quantity)) return kIllegalDataAddress;
  const bool holding = r.fc == FunctionCode::ReadHoldingRegisters;
  data.resize(1 + 2 * quantity);
  // The count travels in one byte, so the limit tested above has to stay at or below 127
  // registers: 2 * 127 = 254 fits, 2 * 128 = 256 would be sent as 0.
  data[0] = static_cast<uint8_t>(2 * quantity);
  if (holding) {
    bank.PutHoldingRegisters(start, quantity, data.data() + 1);
  } else {
    bank.PutInputRegisters(start, quantity, data.data() + 1);
  }
  if (holding && r.withText) {
    reply.text = Tr("Slave: FC03 read from ", "Slave: FC03 gelesen ab ") + Decimal(start) +
                 ", n=" + Decimal(quantity);
  }
  return kServed;
}

uint8_t WriteSingleCoil(RegisterBank& bank, const Request& r, std::vector<uint8_t>& data,
                        SlaveReply& reply) {
  // A single address needs no Fits test, as 16 bits cannot exceed 65535.
  const uint16_t address = r.Field(0);
  const uint16_t value = r.Field(2);
  // Nothing but FF00 (on) and 0000 (off) is accepted; a value such as 0001 is refused before the
  // bank is touched.
  if (value != 0xFF00 && value != 0x0000) return kIllegalDataValue;
  const bool on = value == 0xFF00;
  const uint8_t bit = on ? 1 : 0;
  bank.SetCoilsFromBytes(address, 1, &bit);
  Echo(r, data);
  if (r.withText) reply.text = "Slave: FC05 Coil " + Decimal(address) + " = " + (on ? "ON" : "OFF");
  return kServed;
}

uint8_t WriteSingleRegister(RegisterBank& bank, const Request& r, std::vector<uint8_t>& data,
                            SlaveReply& reply) {
  const uint16_t address = r.Field(0);
  const uint16_t value = r.Field(2);
  // The bank takes the two raw bytes from the request; the decoded value serves the log line
  // alone.
  bank.SetHoldingRegistersFromBytes(address, 1, r.d + 2);
  NoteWrite(reply, address, r.d + 2, 1);
  Echo(r, data);
  if (r.withText) reply.text = "Slave: FC06 Register " + Decimal(address) + " = " + Decimal(value);
  return kServed;
}

uint8_t WriteMultipleCoils(RegisterBank& bank, const Request& r, std::vector<uint8_t>& data,
                           SlaveReply& reply) {
  const uint16_t start = r.Field(0);
  const size_t quantity = r.Field(2);
  const size_t byteCount = r.d[4];
  // Tested first, so that the bank is never handed bytes beyond the frame. For 10 coils byteCount
  // must be 2 and the request data at least 5 + 2 = 7 bytes long.
  if (r.length < 5 + byteCount) return kIllegalDataValue;  // fewer bytes than it counts
  if (!QuantityIn(quantity, MaxWrite(r.fc)) || byteCount != (quantity + 7) / 8) {
    return kIllegalDataValue;
  }
  if (!Fits(start, quantity)) return kIllegalDataAddress;
  bank.SetCoilsFromBytes(start, quantity, r.d + 5);
  Echo(r, data);
  if (r.withText) {
    reply.text =
        "Slave: FC0F " + Decimal(quantity) + Tr(" Coils from ", " Coils ab ") + Decimal(start);
  }
  return kServed;
}

uint8_t WriteMultipleRegisters(RegisterBank& bank, const Request& r, std::vector<uint8_t>& data,
                               SlaveReply& reply) {
  const uint16_t start = r.Field(0);
  const size_t quantity = r.Field(2);
  const size_t byteCount = r.d[4];
  if (r.length < 5 + byteCount) return kIllegalDataValue;
  // The bank reads 2 * quantity bytes while the length test above covers byteCount, so the two
  // must agree: 3 registers need exactly 6.
  if (!QuantityIn(quantity, MaxWrite(r.fc)) || byteCount != 2 * quantity) {
    return kIllegalDataValue;
  }
  if (!Fits(start, quantity)) return kIllegalDataAddress;
  bank.SetHoldingRegistersFromBytes(start, quantity, r.d + 5);
  NoteWrite(reply, start, r.d + 5, quantity);
  Echo(r, data);
  if (r.withText) {
    reply.text = Tr("Slave: FC10 written from ", "Slave: FC10 geschrieben ab ") + Decimal(start) +
                 ", n=" + Decimal(quantity);
  }
  return kServed;
}

// The write goes first, then the read, so overlapping ranges read what was just written.
uint8_t ReadWriteMultipleRegisters(RegisterBank& bank, const Request& r, std::vector<uint8_t>& data,
                                   SlaveReply& reply) {
  // The fields lie at 0, 2, 4 and 6, the byte count at 8 and the values from 9. Writing 2
  // registers thus needs a byte count of 4 and at least 9 + 4 = 13 bytes.
  const uint16_t readStart = r.Field(0);
  const size_t readQuantity = r.Field(2);
  const uint16_t writeStart = r.Field(4);
  const size_t writeQuantity = r.Field(6);
  const size_t byteCount = r.d[8];
  if (r.length < 9 + byteCount) return kIllegalDataValue;
  if (!QuantityIn(readQuantity, MaxRead(r.fc)) || !QuantityIn(writeQuantity, MaxWrite(r.fc)) ||
      byteCount != 2 * writeQuantity) {
    return kIllegalDataValue;
  }
  // Both runs are tested before the bank is touched, so a bad read range cannot leave the write
  // carried out behind an exception.
  if (!Fits(readStart, readQuantity) || !Fits(writeStart, writeQuantity)) {
    return kIllegalDataAddress;
  }
  bank.SetHoldingRegistersFromBytes(writeStart, writeQuantity, r.d + 9);
  NoteWrite(reply, writeStart, r.d + 9, writeQuantity);
  data.resize(1 + 2 * readQuantity);
  data[0] = static_cast<uint8_t>(2 * readQuantity);
  bank.PutHoldingRegisters(readStart, readQuantity, data.data() + 1);
  if (r.withText) {
    reply.text = Tr("Slave: FC17 read from ", "Slave: FC17 gelesen ab ") + Decimal(readStart) +
                 ", n=" + Decimal(readQuantity) + Tr(", written from ", ", geschrieben ab ") +
                 Decimal(writeStart) + ", n=" + Decimal(writeQuantity);
  }
  return kServed;
}

using slave::Handler;

// The functions served. Only the writes answered by an echo (Modbus::IsWrite) are carried out
// for an RTU broadcast, which is never answered: FC 23 writes too, but it answers with a read.
struct Function {
  FunctionCode code;
  size_t minimumLength;  // PDU bytes after the function code; a shorter request is refused
  Handler handler;
};

// The minimum covers the fixed fields a handler reads without a test of its own, such as r.d[4] in
// the multiple writes (5) and r.d[8] in the combined read and write (9). Lowering one would let
// the handler read past the request.
constexpr Function kFunctions[] = {
    {FunctionCode::ReadCoils, 4, ReadBits},
    {FunctionCode::ReadDiscreteInputs, 4, ReadBits},
    {FunctionCode::ReadHoldingRegisters, 4, ReadRegisters},
    {FunctionCode::ReadInputRegisters, 4, ReadRegisters},
    {FunctionCode::WriteSingleCoil, 4, WriteSingleCoil},
    {FunctionCode::WriteSingleRegister, 4, WriteSingleRegister},
    {FunctionCode::ReadExceptionStatus, 0, slave::ReadExceptionStatus},
    {FunctionCode::Diagnostics, 2, slave::Diagnostics},
    {FunctionCode::GetCommEventCounter, 0, slave::GetCommEventCounter},
    {FunctionCode::GetCommEventLog, 0, slave::GetCommEventLog},
    {FunctionCode::WriteMultipleCoils, 5, WriteMultipleCoils},
    {FunctionCode::WriteMultipleRegisters, 5, WriteMultipleRegisters},
    {FunctionCode::ReportServerId, 0, slave::ReportServerId},
    {FunctionCode::ReadFileRecord, 1, slave::ReadFileRecord},
    {FunctionCode::WriteFileRecord, 1, slave::WriteFileRecord},
    {FunctionCode::MaskWriteRegister, 6, slave::MaskWriteRegister},
    {FunctionCode::ReadWriteMultipleRegisters, 9, ReadWriteMultipleRegisters},
    {FunctionCode::ReadFifoQueue, 2, slave::ReadFifoQueue},
    {FunctionCode::ReadDeviceIdentification, 1, slave::ReadDeviceIdentification},
};

// nullptr means the function is not supported. The pointer leads into the constant table, so it
// stays valid and is not freed.
const Function* FindFunction(FunctionCode code) {
  for (const Function& f : kFunctions) {
    if (f.code == code) return &f;
  }
  return nullptr;
}

// The normal response into `frame`: MBAP with the request's transaction and unit id, or RTU
// with CRC.
void Frame(bool tcp, uint16_t transactionId, uint8_t unitId, uint8_t functionCode,
           std::span<const uint8_t> data, std::vector<uint8_t>& frame) {
  // RTU has no transaction id, so that argument goes unused on this path.
  if (!tcp) {
    BuildRtuAdu(unitId, functionCode, data, frame);
    return;
  }
  uint16_t id = transactionId;
  BuildTcpAdu(id, unitId, functionCode, data, frame);
}

std::string LowerHex(unsigned value) {
  // Eight characters hold the longest 32-bit value, ffffffff. to_chars writes no terminator, so
  // the string ends at r.ptr.
  char buffer[8];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
  return std::string(buffer, r.ptr);
}

// Gives two digits even for small values: 5 becomes 05 here but 5 in LowerHex.
std::string UpperHexByte(uint8_t value) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[value >> 4], kDigits[value & 0x0F]};
}

std::string ExceptionText(uint8_t fc, uint8_t code) {
  // A served code refuses with exception 1 too (an unknown FC 8 sub-function, an MEI type).
  if (code == kIllegalFunction && FindFunction(static_cast<FunctionCode>(fc)) == nullptr) {
    return Tr("Slave: Unknown FC 0x", "Slave: Unbekannter FC 0x") + LowerHex(fc) + " -> Exception";
  }
  return "Slave: FC 0x" + UpperHexByte(fc) + Tr(" -> Exception ", " -> Ausnahme ") +
         ExceptionCodeText(code);
}

}  // namespace

namespace {

// The event FC 12 logs for a request received, and for the answer sent.
constexpr uint8_t kReceiveEvent = 0x80;
// Joined with kReceiveEvent: a broadcast gives 0x80 | 0x40 = 0xC0. kSendEvent has the same value,
// but bit 0x80 tells the two apart, as no send event carries it.
constexpr uint8_t kReceivedBroadcast = 0x40;
constexpr uint8_t kReceivedInListenOnly = 0x20;
constexpr uint8_t kSendEvent = 0x40;

// Groups exceptions into one bit: 1 to 3 give 0x41, 4 gives 0x42, 5 and 6 give 0x44, higher ones
// 0x48. A normal answer is 0 here, so Count translates kServed before calling.
uint8_t SendEvent(uint8_t exception) {
  if (exception == 0) return kSendEvent;
  if (exception <= 3) return kSendEvent | 0x01;
  if (exception == 4) return kSendEvent | 0x02;
  if (exception <= 6) return kSendEvent | 0x04;
  return kSendEvent | 0x08;
}

// Count leaves these two out of the event counter, so that asking for it does not change it.
bool IsEventQuery(FunctionCode fc) {
  return fc == FunctionCode::GetCommEventCounter || fc == FunctionCode::GetCommEventLog;
}

// Listen-only mode ends with FC 8/1 alone.
bool EndsListenOnly(FunctionCode fc, const Request& r) {
  // Runs before the minimum length is tested, so it must make sure of two bytes itself before it
  // reads the sub-function.
  return fc == FunctionCode::Diagnostics && r.length >= 2 && r.Field(0) == 1;
}

// What the counters and the event log keep of one request for this device and its outcome
// (kNoAnswer when nothing was sent).
void Count(RegisterBank& bank, FunctionCode fc, bool broadcast, bool listenOnly, uint8_t outcome) {
  bank.WithDevice([&](SlaveDevice& d) {
    // A broadcast counts as unanswered whatever its outcome. A refused one still raises
    // busExceptions and a served one the event counter, but neither logs a send event.
    const bool answered = outcome != kNoAnswer && !broadcast;
    if (!answered) ++d.counters.serverNoResponse;
    if (outcome != kServed && outcome != kNoAnswer) {
      ++d.counters.busExceptions;
      if (outcome == 6) ++d.counters.serverBusy;
      if (outcome == 7) ++d.counters.serverNak;
    }
    if (outcome == kServed && !IsEventQuery(fc)) ++d.eventCounter;
    AddEvent(d, static_cast<uint8_t>(kReceiveEvent | (broadcast ? kReceivedBroadcast : 0) |
                                     (listenOnly ? kReceivedInListenOnly : 0)));
    if (answered) AddEvent(d, SendEvent(outcome == kServed ? 0 : outcome));
  });
}

}  // namespace

// clear() keeps the capacity of the vectors. A field added to SlaveReply must be reset here too,
// or its value leaks from one request into the answer to the next.
void ResetReply(SlaveReply& reply) {
  reply.frame.clear();
  reply.text.clear();
  reply.textBeforeFrame = false;
  reply.registersWritten = false;
  reply.writeStart = 0;
  reply.writtenValues.clear();
  reply.delayMs = 0;
  reply.injectedFault.clear();
  reply.data.clear();
  reply.splitAfter = 0;
  reply.splitGapMs = 0;
  reply.garbageBefore.clear();
  reply.garbageAfter.clear();
  reply.reset = false;
}

SlaveReply AnswerRequest(RegisterBank& bank, uint8_t ownUnitId, const std::vector<uint8_t>& adu,
                         bool tcp, bool withText) {
  SlaveReply reply;
  AnswerRequest(bank, ownUnitId, adu, tcp, withText, reply);
  return reply;
}

void AnswerRequest(RegisterBank& bank, uint8_t ownUnitId, const std::vector<uint8_t>& adu, bool tcp,
                   bool withText, SlaveReply& reply) {
  ResetReply(reply);
  // TCP needs the 7-byte MBAP header and a function code, RTU a unit id, a function code and two
  // CRC bytes. Anything shorter leaves the reply empty and no counter changed.
  if (adu.size() < (tcp ? 8u : 4u)) return;
  const uint16_t transactionId = tcp ? GetU16(adu.data()) : 0;
  const uint8_t unitId = adu[tcp ? 6 : 0];
  const uint8_t fc = adu[tcp ? 7 : 1];
  const auto function = static_cast<FunctionCode>(fc);
  const Request request{function, adu.data() + (tcp ? 8 : 2),
                        adu.size() - (tcp ? 8 : 4),  // an RTU frame ends in its CRC
                        withText, tcp};

  const bool forUs = unitId == ownUnitId || unitId == 0;
  // One lock for both counters: the bank's lock is taken several times for every request.
  const auto [listenOnly, serialCodes] = bank.WithDevice([forUs](SlaveDevice& d) {
    // Frames for other units count here as well. The flags are copied out, so the lock is not held
    // while the handler runs.
    ++d.counters.busMessages;
    if (forUs) ++d.counters.serverMessages;
    return std::pair{d.listenOnly, !d.serialCodesOverTcp};
  });
  if (!forUs) return;
  // On a serial line unit 0 is a broadcast: writes are carried out, nothing is answered. Over
  // TCP the unit id only routes through gateways, and 0 is answered like our own.
  const bool broadcast = !tcp && unitId == 0;
  if (listenOnly && !EndsListenOnly(function, request)) {
    // The handler never sees the request, but it is still logged: 0x80 | 0x20 = 0xA0 when it is no
    // broadcast.
    Count(bank, function, broadcast, true, kNoAnswer);
    return;
  }

  const Function* served = FindFunction(function);
  // The serial-line codes over TCP only while the simulation offers them.
  const Modbus::FunctionInfo* info = Modbus::FindFunctionInfo(function);
  // From here on such a code is treated like one missing from the table and gets exception 1.
  // served is tested first, so info is read for listed codes alone.
  if (served && tcp && serialCodes && info->serialLine) served = nullptr;
  // Catches unsupported codes too, so a broadcast of one does not count as an exception.
  if (broadcast && !(served && Modbus::IsWrite(function))) {
    Count(bank, function, broadcast, false, kNoAnswer);
    return;
  }

  std::vector<uint8_t>& data = reply.data;
  uint8_t outcome = kIllegalFunction;
  if (served) {
    // A request too short for its fixed fields gets exception 3 without the handler being called:
    // FC 0F with 4 data bytes stops here, as it needs 5.
    outcome = request.length < served->minimumLength ? kIllegalDataValue
                                                     : served->handler(bank, request, data, reply);
  }
  // Comes after the handler, so an answer about the event log or counter does not yet include the
  // request that asked for it.
  Count(bank, function, broadcast, false, outcome);
  if (outcome == kNoAnswer) {
    // Silent: only the handler's text stays.
    std::string text = std::move(reply.text);
    // This would empty the text along with the rest, so it is moved out before and put back after.
    // The empty frame tells the caller to send nothing.
    ResetReply(reply);
    reply.text = std::move(text);
    return;
  }
  if (outcome != kServed) {
    // Drops whatever the handler put into the reply before it refused. A refused broadcast ends
    // with this empty reply.
    ResetReply(reply);
    if (broadcast) return;
    if (withText) reply.text = ExceptionText(fc, outcome);
    reply.textBeforeFrame = true;
    const uint8_t code[] = {outcome};
    // The high bit of the function code marks an exception: FC 03 refused for its address is
    // answered with 83 02.
    Frame(tcp, transactionId, unitId, static_cast<uint8_t>(fc | 0x80), code, reply.frame);
    return;
  }
  // A broadcast write leaves the frame empty but keeps registersWritten and the text, so the
  // caller can still report it.
  if (!broadcast) Frame(tcp, transactionId, unitId, fc, data, reply.frame);
}
