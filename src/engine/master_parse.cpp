// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/master_parse.hpp"

#include <algorithm>

#include "engine/frames.hpp"
#include "engine/function_code.hpp"
#include "text/language.hpp"

namespace {

// Decides whether an answer belongs to a request and checks the answers to register, bit, write
// and FIFO requests. MatchAnswer compares the ids and the function code, which the parsers do not
// do. The parsers test for an exception, then the size and the counts, and fill the output only
// once these fit. The overloads that take a quantity or the request data are strict; those without
// accept what the answer itself announces.
std::string Expected(const char* english, const char* german, long got, long want) {
  return std::string(Tr(english, german)) + " " + std::to_string(got) +
         Tr(", expected ", ", erwartet ") + std::to_string(want);
}

// Both digits are masked, so a value above 0xFF shows just its low byte; 0x83 gives "0x83".
std::string Hex2(unsigned value) {
  static const char* digits = "0123456789ABCDEF";
  return std::string("0x") + digits[(value >> 4) & 0xF] + digits[value & 0xF];
}

// The kind stays at the default of Parsed; only the text is set.
Parsed Bad(std::string problem) {
  Parsed p;
  p.problem = std::move(problem);
  return p;
}

// The length as the MBAP header counts it: unit id, function code and data.
Parsed BadLength(size_t size, size_t base, size_t want) {
  // Guards the unsigned subtraction: a frame that ends before the unit id counts as length 0.
  const long got = size >= base ? static_cast<long>(size - base) : 0;
  return Bad(Expected("length", "Länge", got, static_cast<long>(want)));
}

// An exception answer: function code with bit 7 set and the code, nothing more. True when the
// answer is one (parsed is then set).
bool CheckException(const uint8_t* r, size_t size, size_t base, Parsed& parsed) {
  // Too short for a function code means false with `parsed` untouched, so callers need their own
  // length check afterwards.
  if (size < base + 2 || !(r[base + 1] & 0x80)) return false;
  // A misshaped exception still returns true: the caller must stop here and hand on the length
  // problem.
  if (size != base + 3) {
    parsed = BadLength(size, base, 3);
    return true;
  }
  parsed = {ResponseKind::Exception, r[base + 2], {}};
  return true;
}

// Byte count at base + 2 and exactly that many bytes after it.
bool CheckByteCount(const uint8_t* r, size_t size, size_t base, size_t want, Parsed& parsed) {
  if (size < base + 3) {
    parsed = BadLength(size, base, 3 + want);
    return false;
  }
  const size_t byteCount = r[base + 2];
  // The count is checked against the request before the frame size, so a device that answers
  // another quantity is reported as such and not as a wrong length.
  if (byteCount != want) {
    parsed = Bad(Expected("byte count", "Byteanzahl", static_cast<long>(byteCount),
                          static_cast<long>(want)));
    return false;
  }
  if (size != base + 3 + want) {
    parsed = BadLength(size, base, 3 + want);
    return false;
  }
  return true;
}

Parsed Ok() {
  return {ResponseKind::Ok, 0, {}};
}

}  // namespace

Parsed ParseRegisterResponse(const uint8_t* r, size_t size, size_t base, uint16_t quantity,
                             std::vector<uint16_t>& out) {
  Parsed parsed;
  if (CheckException(r, size, base, parsed)) return parsed;
  // Two bytes a register: quantity 2 needs a byte count of 4 and 7 bytes from `base`. From 128
  // registers on, the count no longer fits its byte and the answer is refused.
  if (!CheckByteCount(r, size, base, 2 * static_cast<size_t>(quantity), parsed)) return parsed;
  out.clear();
  out.reserve(quantity);
  for (size_t i = 0; i < quantity; ++i) out.push_back(GetU16(r + base + 3 + 2 * i));
  return Ok();
}

namespace {

// One body for both containers of ParseBitResponse; it needs only assign and indexing, and stores
// 0 or 1 for each bit.
template <class Bits>
Parsed ParseBits(const uint8_t* r, size_t size, size_t base, uint16_t quantity, Bits& out) {
  Parsed parsed;
  if (CheckException(r, size, base, parsed)) return parsed;
  // Rounds up to whole bytes: 10 bits need 17 / 8 = 2.
  if (!CheckByteCount(r, size, base, (static_cast<size_t>(quantity) + 7) / 8, parsed)) {
    return parsed;
  }
  out.assign(quantity, 0);
  const uint8_t* data = r + base + 3;
  // The lowest bit of a byte comes first: bit 9 is bit 1 of data byte 1. Unused high bits of the
  // last byte are not looked at.
  for (size_t i = 0; i < quantity; ++i) out[i] = (data[i / 8] >> (i % 8)) & 1;
  return Ok();
}

}  // namespace

Parsed ParseBitResponse(const uint8_t* r, size_t size, size_t base, uint16_t quantity,
                        std::vector<bool>& out) {
  return ParseBits(r, size, base, quantity, out);
}

// Gives bits as 16-bit words of 0 or 1, the same container the register parsers fill.
Parsed ParseBitResponse(const uint8_t* r, size_t size, size_t base, uint16_t quantity,
                        std::vector<uint16_t>& out) {
  return ParseBits(r, size, base, quantity, out);
}

// `requestData` points just after the function code and must hold at least 4 bytes, the address
// and the value or quantity; no length is passed to check this.
Parsed ParseWriteResponse(const uint8_t* r, size_t size, size_t base, const uint8_t* requestData) {
  Parsed parsed;
  if (CheckException(r, size, base, parsed)) return parsed;
  // The single and the multiple writes share this answer size: unit id, function code and two
  // 16-bit words.
  if (size != base + 6) return BadLength(size, base, 6);
  const auto fc = static_cast<Modbus::FunctionCode>(r[base + 1]);
  const uint16_t address = GetU16(r + base + 2);
  const uint16_t wantAddress = GetU16(requestData);
  if (address != wantAddress) return Bad(Expected("address", "Adresse", address, wantAddress));
  const uint16_t field = GetU16(r + base + 4);
  const uint16_t wantField = GetU16(requestData + 2);
  if (field != wantField) {
    // The second word is the written value for a single write and the number of items for a
    // multiple one. The function code chooses only the wording; the comparison is the same.
    const bool single = fc == Modbus::FunctionCode::WriteSingleCoil ||
                        fc == Modbus::FunctionCode::WriteSingleRegister;
    return single ? Bad(Expected("value", "Wert", field, wantField))
                  : Bad(Expected("quantity", "Anzahl", field, wantField));
  }
  return Ok();
}

Parsed ParseFifoResponse(const uint8_t* r, size_t size, size_t base, std::vector<uint16_t>& out) {
  Parsed parsed;
  if (CheckException(r, size, base, parsed)) return parsed;
  if (size < base + 6) return BadLength(size, base, 6);
  // Unlike the other reads, the byte count here is 16 bits wide, and a register count follows it.
  const size_t byteCount = GetU16(r + base + 2);
  const size_t fifoCount = GetU16(r + base + 4);
  // The limit comes from the function table, 31 registers, so it changes together with the row
  // there.
  constexpr long kMaxFifo = Modbus::InfoOf(Modbus::FunctionCode::ReadFifoQueue).maxRead;
  if (fifoCount > kMaxFifo) {
    return Bad(Expected("FIFO count", "FIFO-Anzahl", static_cast<long>(fifoCount), kMaxFifo));
  }
  // The byte count includes the 2 bytes of the register count: 2 registers give 6, and with the 4
  // bytes before it the answer is 10 bytes from `base`.
  if (byteCount != 2 + 2 * fifoCount) {
    return Bad(Expected("byte count", "Byteanzahl", static_cast<long>(byteCount),
                        static_cast<long>(2 + 2 * fifoCount)));
  }
  if (size != base + 4 + byteCount) return BadLength(size, base, 4 + byteCount);
  out.clear();
  for (size_t i = 0; i < fifoCount; ++i) out.push_back(GetU16(r + base + 6 + 2 * i));
  return Ok();
}

// The form for a caller without a quantity: the byte count in the answer sets how many registers
// come out. Bytes after the counted data are tolerated, and a frame that is too short returns a
// default Parsed with no problem text.
Parsed ParseRegisterResponse(const uint8_t* r, size_t size, size_t base,
                             std::vector<uint16_t>& out) {
  Parsed parsed;
  if (size < base + 2) return parsed;
  if (CheckException(r, size, base, parsed)) return parsed;
  if (size < base + 3) return parsed;
  const size_t byteCount = r[base + 2];
  if (size < base + 3 + byteCount) return parsed;
  out.clear();
  // Testing `i + 1` leaves out the odd last byte, so a count of 5 gives 2 registers, and a count
  // of 0 gives none without wrapping.
  for (size_t i = 0; i + 1 < byteCount; i += 2) out.push_back(GetU16(r + base + 3 + i));
  return Ok();
}

// Only an exception changes the result from Ok; address, value and quantity are not compared.
Parsed ParseWriteResponse(const uint8_t* r, size_t size, size_t base) {
  Parsed parsed = Ok();
  if (size < base + 2) return parsed;
  // The return value is not needed, as `parsed` keeps its Ok unless the answer is an exception.
  CheckException(r, size, base, parsed);
  return parsed;
}

// Checks run from the transaction id to the unit id and the first mismatch that clears `take` ends
// them. With a transaction id the answer must hold at least 4 bytes, as both header words are read
// before its size is tested. The request must reach its function code.
AnswerMatch MatchAnswer(const Framing& framing, const std::vector<uint8_t>& request,
                        const std::vector<uint8_t>& answer) {
  AnswerMatch m;
  const size_t b = framing.header;
  if (framing.hasTransactionId) {
    const uint16_t id = GetU16(answer.data());
    const uint16_t wantId = GetU16(request.data());
    if (id != wantId) {
      m.take = false;
      m.problem = Expected("transaction id", "Transaktions-ID", id, wantId);
      return m;
    }
    const uint16_t protocol = GetU16(answer.data() + 2);
    if (protocol != 0) {
      m.take = false;
      m.problem = Expected("protocol id", "Protokoll-ID", protocol, 0);
      return m;
    }
  }
  if (answer.size() < b + 2) return m;  // too short to tell: the shape check says so
  const uint8_t fc = answer[b + 1];
  const uint8_t wantFc = request[b + 1];
  // An exception repeats the request's code with bit 7 set, so a request 0x03 accepts 0x03 and
  // 0x83.
  if (fc != wantFc && fc != (wantFc | 0x80)) {
    m.take = false;
    m.problem = std::string(Tr("function code ", "Funktionscode ")) + Hex2(fc) +
                Tr(", expected ", ", erwartet ") + Hex2(wantFc);
    return m;
  }
  if (answer[b] != request[b]) {
    m.problem = Expected("unit id", "Unit-ID", answer[b], request[b]);
    // The transaction id has already tied the answer to this request, so another unit id is only
    // noted, in `problem` and `otherUnit`, and `take` is left alone.
    if (framing.hasTransactionId) {
      m.otherUnit = true;
    } else {
      m.take = false;  // on a shared line: another device's frame
    }
  }
  return m;
}
