// SPDX-License-Identifier: GPL-3.0-or-later
// Every request a master may send, in both framings, against a bank that persists across
// inputs, so that writes of one input shape the reads of the next. Beyond not crashing, the
// answer must keep the protocol's rules: only exceptions 1-3, no answer to an RTU broadcast, a
// read answered with exactly the items asked for and never past the last address.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/frames.hpp"
#include "engine/master_device_parse.hpp"
#include "engine/master_parse.hpp"
#include "engine/slave_handler.hpp"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// A normal answer to a read: its byte count is what the request's quantity asks for, and the
// quantity and run were within the protocol's bounds. FC 0x17 leads with its read fields too.
void CheckReadAnswer(const uint8_t* request, size_t requestLength, uint8_t fc,
                     const uint8_t* answer, size_t answerLength) {
  const bool bits = fc == 0x01 || fc == 0x02;
  Require(requestLength >= 4 && answerLength >= 2);
  const size_t start = GetU16(request);
  const size_t quantity = GetU16(request + 2);
  const size_t limit = bits ? 2000 : 125;
  Require(quantity >= 1 && quantity <= limit && start + quantity <= 65536);
  const size_t byteCount = bits ? (quantity + 7) / 8 : 2 * quantity;
  Require(answer[1] == byteCount && answerLength == 2 + byteCount);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static RegisterBank bank;
  static const bool withFiles = [] {
    bank.WithDevice([](SlaveDevice& d) {
      d.files[1].assign(10000, 0);
      d.files[2].assign(3, 7);
      for (uint8_t id = 0x80; id < 0x90; ++id) d.objects[id] = std::string(40, 'x');
    });
    return true;
  }();
  (void)withFiles;
  if (size < 1) return 0;
  const bool tcp = data[0] & 1;
  const bool withText = data[0] & 2;
  std::vector<uint8_t> adu(data + 1, data + size);
  const SlaveReply reply = AnswerRequest(bank, 1, adu, tcp, withText);
  if (reply.frame.empty()) return 0;

  const size_t head = tcp ? 7 : 1;  // bytes before the function code
  const size_t tail = tcp ? 0 : 2;  // the CRC
  Require(adu.size() >= head + 1 + tail && reply.frame.size() >= head + 2 + tail);
  if (tcp) {
    Require(reply.frame[0] == adu[0] && reply.frame[1] == adu[1]);  // transaction id
    Require(reply.frame[6] == adu[6]);
  } else {
    Require(RtuCrcValid(reply.frame));
    Require(adu[0] != 0);  // a broadcast is never answered
    Require(reply.frame[0] == adu[0]);
  }
  const uint8_t fc = adu[head];
  const uint8_t* answer = reply.frame.data() + head;
  const size_t answerLength = reply.frame.size() - head - tail;
  Require(answerLength <= 253);  // one PDU
  if (answer[0] & 0x80) {
    Require(answer[0] == (fc | 0x80) && answerLength == 2);
    Require(answer[1] >= 1 && answer[1] <= 3);
    Require(!reply.registersWritten);
  } else {
    Require(answer[0] == fc);
    if (fc <= 0x04 || fc == 0x17) {
      CheckReadAnswer(adu.data() + head + 1, adu.size() - head - 1 - tail, fc, answer,
                      answerLength);
    }
  }

  // Whatever the slave answers, our own master must be able to parse without harm.
  std::vector<uint16_t> regs;
  std::vector<bool> bits;
  const size_t base = tcp ? 6 : 0;
  const size_t length = reply.frame.size() - tail;
  ParseRegisterResponse(reply.frame.data(), length, base, regs);
  ParseBitResponse(reply.frame.data(), length, base, 2000, bits);
  ParseFifoResponse(reply.frame.data(), length, base, regs);
  ParseWriteResponse(reply.frame.data(), length, base);
  std::vector<uint8_t> bytes;
  Modbus::CommEventLog log;
  Modbus::DeviceIdentification id;
  uint16_t word = 0, count = 0;
  ParseDiagnosticsResponse(reply.frame.data(), length, base, {0, 0}, bytes);
  ParseCommEventCounterResponse(reply.frame.data(), length, base, word, count);
  ParseCommEventLogResponse(reply.frame.data(), length, base, log);
  ParseServerIdResponse(reply.frame.data(), length, base, bytes);
  ParseFileRecordResponse(reply.frame.data(), length, base, 3, regs);
  ParseDeviceIdentificationResponse(reply.frame.data(), length, base, 3, id);
  ParseRawResponse(reply.frame.data(), length, base, bytes);
  return 0;
}
