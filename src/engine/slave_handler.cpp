#include "engine/slave_handler.hpp"

#include <algorithm>
#include <charconv>

#include "engine/frames.hpp"
#include "engine/modbus_connection.hpp"
#include "text/language.hpp"

namespace {

constexpr size_t kMaxBits = 2000;
constexpr size_t kMaxRegisters = 125;

// The normal response: MBAP with the request's transaction and unit id, or RTU with CRC.
std::vector<uint8_t> Frame(bool tcp, uint16_t transactionId, uint8_t unitId, uint8_t functionCode,
                           const std::vector<uint8_t>& data) {
  if (!tcp) return BuildRtuAdu(unitId, functionCode, data);
  uint16_t id = transactionId;
  return BuildTcpAdu(id, unitId, functionCode, data);
}

void NoteWrite(SlaveReply& reply, uint16_t start, const std::vector<uint16_t>& values) {
  reply.registersWritten = true;
  reply.writeStart = start;
  reply.writtenValues = values;
}

std::string LowerHex(unsigned value) {
  char buffer[8];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
  return std::string(buffer, r.ptr);
}

}  // namespace

SlaveReply AnswerRequest(RegisterBank& bank, uint8_t ownUnitId, const std::vector<uint8_t>& adu,
                         bool tcp, bool withText) {
  SlaveReply reply;
  if (adu.size() < (tcp ? 8u : 4u)) return reply;
  const uint16_t transactionId = tcp ? GetU16(adu.data()) : 0;
  const uint8_t unitId = adu[tcp ? 6 : 0];
  const uint8_t fc = adu[tcp ? 7 : 1];
  const uint8_t* d = adu.data() + (tcp ? 8 : 2);
  const size_t length = adu.size() - (tcp ? 8 : 4);  // an RTU frame ends in its CRC

  if (unitId != ownUnitId && unitId != 0) return reply;
  if (fc >= 0x01 && fc <= 0x06 && length < 4) return reply;
  if ((fc == 0x0F || fc == 0x10) && length < 5) return reply;

  const uint16_t start = length >= 2 ? GetU16(d) : 0;
  const uint16_t field = length >= 4 ? GetU16(d + 2) : 0;  // quantity or value
  const std::vector<uint8_t> echo(d, d + std::min<size_t>(length, 4));
  std::vector<uint8_t> data;

  switch (fc) {
    case 0x01:
    case 0x02: {
      const size_t quantity = std::min<size_t>(field, kMaxBits);
      const std::vector<uint8_t> packed = PackBits(
          fc == 0x01 ? bank.GetCoils(start, quantity) : bank.GetDiscreteInputs(start, quantity));
      data.reserve(1 + packed.size());
      data.push_back(static_cast<uint8_t>(packed.size()));
      data.insert(data.end(), packed.begin(), packed.end());
      reply.frame = Frame(tcp, transactionId, unitId, fc, data);
      if (fc == 0x01 && withText) {
        reply.text = Tr("Slave: FC01 Coils read from ", "Slave: FC01 Coils gelesen ab ") +
                     std::to_string(start) + ", n=" + std::to_string(quantity);
      }
      return reply;
    }
    case 0x03:
    case 0x04: {
      const size_t quantity = std::min<size_t>(field, kMaxRegisters);
      const std::vector<uint16_t> registers = fc == 0x03 ? bank.GetHoldingRegisters(start, quantity)
                                                         : bank.GetInputRegisters(start, quantity);
      data.reserve(1 + 2 * quantity);
      data.push_back(static_cast<uint8_t>(2 * quantity));
      for (uint16_t r : registers) PutU16(data, r);
      reply.frame = Frame(tcp, transactionId, unitId, fc, data);
      if (fc == 0x03 && withText) {
        reply.text = Tr("Slave: FC03 read from ", "Slave: FC03 gelesen ab ") +
                     std::to_string(start) + ", n=" + std::to_string(quantity);
      }
      return reply;
    }
    case 0x05: {
      const bool on = field == 0xFF00;
      bank.SetCoils(start, {on});
      reply.frame = Frame(tcp, transactionId, unitId, fc, echo);
      if (withText) {
        reply.text = "Slave: FC05 Coil " + std::to_string(start) + " = " + (on ? "ON" : "OFF");
      }
      return reply;
    }
    case 0x06: {
      const std::vector<uint16_t> values{field};
      bank.SetHoldingRegisters(start, values);
      NoteWrite(reply, start, values);
      reply.frame = Frame(tcp, transactionId, unitId, fc, echo);
      if (withText) {
        reply.text =
            "Slave: FC06 Register " + std::to_string(start) + " = " + std::to_string(field);
      }
      return reply;
    }
    case 0x0F: {
      const size_t byteCount = d[4];
      if (length < byteCount + 5) return reply;
      // Only the coils whose bits the request carries are written.
      const size_t n = std::min<size_t>(field, 8 * byteCount);
      std::vector<bool> bits(n);
      for (size_t i = 0; i < n; ++i) bits[i] = (d[5 + i / 8] >> (i % 8)) & 1;
      bank.SetCoils(start, bits);
      reply.frame = Frame(tcp, transactionId, unitId, fc, echo);
      if (withText) {
        reply.text = "Slave: FC0F " + std::to_string(field) + Tr(" Coils from ", " Coils ab ") +
                     std::to_string(start);
      }
      return reply;
    }
    case 0x10: {
      const size_t byteCount = d[4];
      if (length < byteCount + 5) return reply;
      // As many registers as the byte count holds whole; an odd last byte is ignored.
      std::vector<uint16_t> values(byteCount / 2);
      for (size_t i = 0; i < values.size(); ++i) values[i] = GetU16(d + 5 + 2 * i);
      bank.SetHoldingRegisters(start, values);
      NoteWrite(reply, start, values);
      reply.frame = Frame(tcp, transactionId, unitId, fc, echo);
      if (withText) {
        reply.text = Tr("Slave: FC10 written from ", "Slave: FC10 geschrieben ab ") +
                     std::to_string(start) + ", n=" + std::to_string(field);
      }
      return reply;
    }
    default:
      if (withText) {
        reply.text =
            Tr("Slave: Unknown FC 0x", "Slave: Unbekannter FC 0x") + LowerHex(fc) + " -> Exception";
      }
      reply.textBeforeFrame = true;
      reply.frame = Frame(tcp, transactionId, unitId, static_cast<uint8_t>(fc | 0x80), {0x01});
      return reply;
  }
}
