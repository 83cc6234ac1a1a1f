// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/framing.hpp"

#include <algorithm>

#include "engine/frames.hpp"
#include "engine/function_code.hpp"

namespace {

using Modbus::FunctionCode;

// Describes MBAP and RTU as two tables of functions, so that code such as NextRequest can cut
// frames from a byte stream without knowing which framing it handles. The length functions look at
// the bytes received so far and return either a total frame length or a code: more bytes needed,
// length unknown, or length bad. Other functions work out serial timing and the expected answer
// size, or rewrite an RTU frame in MBAP form. Buffers and the transaction counter belong to the
// caller.
constexpr uint8_t Code(FunctionCode code) {
  return Modbus::CodeByte(code);
}

// Bounds the value of the length field, not the frame: with the 6 bytes before it a frame may
// reach 266.
constexpr size_t kMaxMbapLength = 260;
constexpr size_t kMaxRtuFrame = 256;

// Adds the 6 bytes up to the end of the length field, which that field does not count: a field of
// 6 means a frame of 12 bytes.
long MbapDeclared(const uint8_t* p, size_t have) {
  if (have < 6) return kNeedMore;
  const size_t length = GetU16(p + 4);
  if (length == 0 || length > kMaxMbapLength) return kBadLength;
  return static_cast<long>(6 + length);
}

void BuildMbap(uint16_t& counter, uint8_t unit, uint8_t fc, std::span<const uint8_t> data,
               std::vector<uint8_t>& frame) {
  BuildTcpAdu(counter, unit, fc, data, frame);
}

// RTU has no transaction id; the counter is taken only to match the signature of BuildMbap and
// stays unchanged.
void BuildRtu(uint16_t&, uint8_t unit, uint8_t fc, std::span<const uint8_t> data,
              std::vector<uint8_t>& frame) {
  BuildRtuAdu(unit, fc, data, frame);
}

bool NoChecksum(const std::vector<uint8_t>&) {
  return true;
}

bool Crc(const std::vector<uint8_t>& frame) {
  // Unit id, function code and CRC make 4 bytes the least; RtuCrcValid alone would accept the two
  // bytes FF FF.
  return frame.size() >= 4 && RtuCrcValid(frame);
}

void MbapRxLines(const std::vector<uint8_t>& frame, std::vector<std::string>& lines) {
  const size_t header = std::min<size_t>(6, frame.size());
  lines.push_back("RX: " + HexDump(frame.data(), header));
  if (frame.size() <= 6) return;
  // Capped at what arrived, so a field that promises more cannot read past the end. With a field
  // of 5 in a 13-byte frame the lines hold 6, 5 and 2 bytes.
  const size_t declared = std::min<size_t>(6 + GetU16(frame.data() + 4), frame.size());
  lines.push_back("RX: " + HexDump(frame.data() + 6, declared - 6));
  // The repaired part of a short length field.
  if (declared < frame.size()) {
    lines.push_back("RX: " + HexDump(frame.data() + declared, frame.size() - declared));
  }
}

void RtuRxLines(const std::vector<uint8_t>& frame, std::vector<std::string>& lines) {
  lines.push_back("RX: " + HexDump(frame));
}

// Writes the size actually present into the length field: a frame of 13 bytes gets 7. Without a
// whole header there is no field to write.
void MbapFixLength(std::vector<uint8_t>& frame) {
  if (frame.size() < 6) return;
  const size_t body = frame.size() - 6;
  frame[4] = static_cast<uint8_t>(body >> 8);
  frame[5] = static_cast<uint8_t>(body & 0xFF);
}

void NoFix(std::vector<uint8_t>&) {}

// The frame already carries its own transaction id, so the one passed in is ignored.
void MbapTrace(const std::vector<uint8_t>& frame, uint16_t, std::vector<uint8_t>& out) {
  out.assign(frame.begin(), frame.end());
}

}  // namespace

namespace {

// FC 43 / 14: unit, code, MEI type, read code, conformity, more follows, next id, the number of
// objects, each object as id, length and value, then the CRC.
long DeviceIdentificationLength(const uint8_t* p, size_t have) {
  if (have < 3) return kNeedMore;
  // Another MEI type has a layout this function does not know, so its length stays open.
  if (p[2] != 0x0E) return kUnknownLength;
  if (have < 8) return kNeedMore;
  // Start of the next object, and after the loop the place of the CRC. One object with a 3-byte
  // value moves it to 13, for a total of 15.
  size_t at = 8;
  for (size_t i = 0; i < p[7]; ++i) {
    if (have < at + 2) return kNeedMore;
    at += 2 + p[at + 1];
    // Checked per object, so an oversized list is refused before the rest of it is awaited.
    if (at + 2 > kMaxRtuFrame) return kBadLength;
  }
  return static_cast<long>(at + 2);
}

}  // namespace

long MbapRequestLength(const uint8_t* p, size_t have) {
  return MbapDeclared(p, have);
}

// Trusts the length field except in register reads, where a larger byte count wins; this accepts
// answers whose length field is too small.
long MbapAnswerLength(const uint8_t* p, size_t have) {
  const long declared = MbapDeclared(p, have);
  if (declared <= 0) return declared;
  const size_t length = static_cast<size_t>(declared) - 6;
  // Such a frame ends before a byte count; waiting for a ninth byte would hold it up.
  if (length < 3) return declared;
  if (have < 9) return kNeedMore;
  const auto fc = static_cast<FunctionCode>(p[7]);
  const size_t byteCount = p[8];
  // The 3 are unit id, function code and the count itself. A field of 5 with a byte count of 4
  // gives 13 bytes in place of 11.
  if ((fc == FunctionCode::ReadHoldingRegisters || fc == FunctionCode::ReadInputRegisters) &&
      length < byteCount + 3) {
    return static_cast<long>(9 + byteCount);
  }
  return declared;
}

// Totals include the two CRC bytes. Bit 7 of the function code marks an exception answer, which
// has a fixed size whatever the request was.
long RtuAnswerLength(const uint8_t* p, size_t have) {
  if (have < 2) return kNeedMore;
  const uint8_t fc = p[1];
  if (fc & 0x80) return 5;
  switch (fc) {
    case Code(FunctionCode::ReadCoils):
    case Code(FunctionCode::ReadDiscreteInputs):
    case Code(FunctionCode::ReadHoldingRegisters):
    case Code(FunctionCode::ReadInputRegisters):
    case Code(FunctionCode::ReportServerId):
    case Code(FunctionCode::ReadWriteMultipleRegisters):
    case Code(FunctionCode::GetCommEventLog):
    case Code(FunctionCode::ReadFileRecord):
    case Code(FunctionCode::WriteFileRecord):
      if (have < 3) return kNeedMore;
      // Unit id, function code, count and CRC surround the counted bytes: two registers give 5 + 4
      // = 9.
      return 5 + p[2];
    case Code(FunctionCode::ReadExceptionStatus):
      return 5;
    case Code(FunctionCode::GetCommEventCounter):
      return 8;
    case Code(FunctionCode::MaskWriteRegister):
      return 10;
    case Code(FunctionCode::Diagnostics):
      // Sub-function 0 echoes data of any length: that answer ends by silence.
      if (have < 4) return kNeedMore;
      return GetU16(p + 2) == 0 ? kUnknownLength : 8;
    case Code(FunctionCode::ReadDeviceIdentification):
      return DeviceIdentificationLength(p, have);
    case Code(FunctionCode::WriteSingleCoil):
    case Code(FunctionCode::WriteSingleRegister):
    case Code(FunctionCode::WriteMultipleCoils):
    case Code(FunctionCode::WriteMultipleRegisters):
      return 8;
    case Code(FunctionCode::ReadFifoQueue): {
      if (have < 4) return kNeedMore;
      // The count here has two bytes, so the sum can go far beyond an RTU frame and is checked
      // before anyone waits for it.
      const size_t total = 6 + static_cast<size_t>(GetU16(p + 2));
      return total > kMaxRtuFrame ? kBadLength : static_cast<long>(total);
    }
    default:
      return kUnknownLength;
  }
}

// Requests are laid out differently from answers with the same code: a register read is 8 bytes as
// a request, while its answer depends on a byte count.
long RtuRequestLength(const uint8_t* p, size_t have) {
  if (have < 2) return kNeedMore;
  switch (p[1]) {
    case Code(FunctionCode::ReadCoils):
    case Code(FunctionCode::ReadDiscreteInputs):
    case Code(FunctionCode::ReadHoldingRegisters):
    case Code(FunctionCode::ReadInputRegisters):
    case Code(FunctionCode::WriteSingleCoil):
    case Code(FunctionCode::WriteSingleRegister):
      return 8;
    case Code(FunctionCode::WriteMultipleCoils):
    case Code(FunctionCode::WriteMultipleRegisters):
      if (have < 7) return kNeedMore;
      // The byte count follows address and quantity: writing two registers gives 9 + 4 = 13.
      return 9 + p[6];
    case Code(FunctionCode::ReadWriteMultipleRegisters):
      if (have < 11) return kNeedMore;
      // Read and write each have an address and a quantity ahead of the byte count, which puts it
      // at index 10.
      return 13 + p[10];
    case Code(FunctionCode::ReadFifoQueue):
      return 6;
    case Code(FunctionCode::ReadExceptionStatus):
    case Code(FunctionCode::GetCommEventCounter):
    case Code(FunctionCode::GetCommEventLog):
    case Code(FunctionCode::ReportServerId):
      return 4;
    case Code(FunctionCode::Diagnostics):
      if (have < 4) return kNeedMore;
      return GetU16(p + 2) == 0 ? kUnknownLength : 8;
    case Code(FunctionCode::ReadFileRecord):
    case Code(FunctionCode::WriteFileRecord):
      if (have < 3) return kNeedMore;
      return 5 + p[2];
    case Code(FunctionCode::MaskWriteRegister):
      return 10;
    case Code(FunctionCode::ReadDeviceIdentification):
      return 7;
    default:
      return kUnknownLength;
  }
}

platform::Micros RtuSilenceMicros(uint32_t baudRate, uint8_t dataBits, char parity,
                                  uint8_t stopBits) {
  // Above 19200 baud the silence is a fixed time and no longer shrinks with the rate. A rate of 0
  // is caught here too, before the division.
  if (baudRate == 0 || baudRate > 19200) return 1750;
  const int bits =
      1 + dataBits + (parity == 'E' || parity == 'O' ? 1 : 0) + (stopBits == 2 ? 2 : 1);
  // 3.5 characters, rounded up.
  const int64_t numerator = int64_t{35} * bits * 1000000;
  // 35 over 10 keeps the 3.5 in whole numbers. At 9600 baud with 10 bits a character, 3645.8
  // becomes 3646.
  const int64_t denominator = int64_t{10} * baudRate;
  return (numerator + denominator - 1) / denominator;
}

platform::Micros RtuCharacterMicros(uint32_t baudRate, uint8_t dataBits, char parity,
                                    uint8_t stopBits) {
  if (baudRate == 0) return 0;
  const int bits =
      1 + dataBits + (parity == 'E' || parity == 'O' ? 1 : 0) + (stopBits == 2 ? 2 : 1);
  // Rounded up as well: 10 bits at 9600 baud give 1042.
  return (int64_t{bits} * 1000000 + baudRate - 1) / baudRate;
}

// Predicts the size of a normal answer from the request alone. Where the request is too short or
// its code does not tell, the largest frame is assumed.
size_t RtuExpectedAnswerLength(const std::vector<uint8_t>& request) {
  if (request.size() < 6) return kMaxRtuFrame;
  const size_t quantity = GetU16(request.data() + 4);
  switch (request[1]) {
    case Code(FunctionCode::ReadCoils):
    case Code(FunctionCode::ReadDiscreteInputs):
      // Bits are packed eight to a byte: 10 coils need 2 bytes, so 7 in all. The cap holds for
      // quantities no frame could carry.
      return std::min(kMaxRtuFrame, 5 + (quantity + 7) / 8);
    case Code(FunctionCode::ReadHoldingRegisters):
    case Code(FunctionCode::ReadInputRegisters):
    case Code(FunctionCode::ReadWriteMultipleRegisters):
      return std::min(kMaxRtuFrame, 5 + 2 * quantity);
    case Code(FunctionCode::WriteSingleCoil):
    case Code(FunctionCode::WriteSingleRegister):
    case Code(FunctionCode::WriteMultipleCoils):
    case Code(FunctionCode::WriteMultipleRegisters):
      return 8;
    default:
      return kMaxRtuFrame;
  }
}

std::vector<uint8_t> RtuToMbap(const std::vector<uint8_t>& frame, uint16_t transactionId) {
  std::vector<uint8_t> mbap;
  RtuToMbap(frame, transactionId, mbap);
  return mbap;
}

void RtuToMbap(const std::vector<uint8_t>& frame, uint16_t transactionId,
               std::vector<uint8_t>& mbap) {
  // Leaves out the CRC, which MBAP does not have. A fragment under 4 bytes is kept whole, as its
  // last bytes need not be a CRC.
  const size_t pduEnd = frame.size() >= 4 ? frame.size() - 2 : frame.size();
  mbap.clear();
  mbap.reserve(6 + pduEnd);
  PutU16(mbap, transactionId);
  PutU16(mbap, 0);
  // Counts from the unit id on: an 8-byte RTU request gives 6 here and 12 bytes in all.
  PutU16(mbap, static_cast<uint16_t>(pduEnd));
  mbap.insert(mbap.end(), frame.begin(), frame.begin() + static_cast<long>(pduEnd));
}

// Takes at most one request from the front of the buffer, so a caller repeats it while it returns
// Frame. With any other result both vectors are left as they were.
SplitResult NextRequest(const Framing& framing, std::vector<uint8_t>& buffer,
                        std::vector<uint8_t>& frame) {
  long length = framing.requestLength(buffer.data(), buffer.size());
  if (length == kBadLength) return SplitResult::Drop;
  if (length == kUnknownLength) {
    // With no length to go by, a matching checksum over the whole buffer marks the end of the
    // request. Until then more bytes may complete it, up to the largest frame.
    if (!framing.checksumOk(buffer)) {
      return buffer.size() < framing.maxFrame ? SplitResult::NeedMore : SplitResult::Drop;
    }
    length = static_cast<long>(buffer.size());
  }
  // Tested before waiting: an RTU write with a byte count of 255 would need 264 bytes and is
  // dropped at once.
  if (length > static_cast<long>(framing.maxFrame)) return SplitResult::Drop;
  if (length == kNeedMore || buffer.size() < static_cast<size_t>(length)) {
    return SplitResult::NeedMore;
  }
  frame.assign(buffer.begin(), buffer.begin() + length);
  // Bytes of a following request move to the front for the next call.
  buffer.erase(buffer.begin(), buffer.begin() + length);
  return SplitResult::Frame;
}

// The values are matched to the members of Framing by position, so both tables must follow any
// change in their order.
const Framing kMbapFraming{6,
                           0,
                           6 + kMaxMbapLength,
                           true,
                           BuildMbap,
                           MbapAnswerLength,
                           MbapRequestLength,
                           NoChecksum,
                           MbapRxLines,
                           MbapFixLength,
                           MbapTrace};
// The last entry names an overloaded function; the member's type selects the form that fills a
// caller's buffer.
const Framing kRtuFraming{
    0,   2,          kMaxRtuFrame, false,    BuildRtu, RtuAnswerLength, RtuRequestLength,
    Crc, RtuRxLines, NoFix,        RtuToMbap};
