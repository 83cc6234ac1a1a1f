// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/handles.hpp"

// The two framings as data: where the unit id sits, how a frame is built, where a frame read
// from a stream ends, and how it shows in the log and the trace. A connection picks one and
// never asks which it has.

// Results of the frame-length functions besides a length (> 0): more bytes must arrive first,
// the length cannot be known from the bytes (the frame ends by silence), or no valid frame
// starts here.
constexpr long kNeedMore = 0;
constexpr long kUnknownLength = -1;
constexpr long kBadLength = -2;

// MBAP: 6 + the length field (1..260). An answer to FC 0x03/0x04 whose length field counts only
// unit id, function code and byte count is taken with the data the byte count announces.
long MbapAnswerLength(const uint8_t* p, size_t have);
long MbapRequestLength(const uint8_t* p, size_t have);
// RTU, CRC included. Answers: FC 0x01-0x04, 0x0C, 0x11, 0x14, 0x15, 0x17: 5 + byte count;
// FC 0x05, 0x06, 0x0B, 0x0F, 0x10: 8; FC 0x07: 5; FC 0x08: 8 (sub-function 0: unknown); FC 0x16:
// 10; FC 0x18: 6 + its 16-bit byte count; FC 0x2B/0x0E: walked object by object; exceptions: 5.
// Requests: FC 0x01-0x06: 8; FC 0x07, 0x0B, 0x0C, 0x11: 4; FC 0x08 as its answer; FC 0x0F,
// 0x10: 9 + byte count; FC 0x14, 0x15: 5 + byte count; FC 0x16: 10; FC 0x17: 13 + byte count;
// FC 0x18: 6; FC 0x2B: 7. Other codes: unknown.
long RtuAnswerLength(const uint8_t* p, size_t have);
long RtuRequestLength(const uint8_t* p, size_t have);

// The silence that separates RTU frames: 3.5 character times, and 1.75 ms above 19,200 baud.
platform::Micros RtuSilenceMicros(uint32_t baudRate, uint8_t dataBits, char parity,
                                  uint8_t stopBits);

// The time one character takes on the line: start bit, data bits, parity and stop bits.
platform::Micros RtuCharacterMicros(uint32_t baudRate, uint8_t dataBits, char parity,
                                    uint8_t stopBits);
// The length (CRC included) of the answer an RTU request asks for; the largest frame where the
// request does not tell.
size_t RtuExpectedAnswerLength(const std::vector<uint8_t>& request);

// An RTU frame in MBAP form for the trace: transaction id, protocol 0, length, then the frame
// without its CRC, so the trace list and the PCAP export read it like a TCP frame.
std::vector<uint8_t> RtuToMbap(const std::vector<uint8_t>& frame, uint16_t transactionId);
void RtuToMbap(const std::vector<uint8_t>& frame, uint16_t transactionId,
               std::vector<uint8_t>& mbap);

struct Framing {
  size_t header;   // bytes before the unit id
  size_t trailer;  // bytes after the PDU (the CRC)
  size_t maxFrame;
  bool hasTransactionId;
  // Into `frame`, replacing what it held (its buffer is kept).
  void (*build)(uint16_t& transactionCounter, uint8_t unitId, uint8_t functionCode,
                std::span<const uint8_t> data, std::vector<uint8_t>& frame);
  long (*answerLength)(const uint8_t* p, size_t have);
  long (*requestLength)(const uint8_t* p, size_t have);
  bool (*checksumOk)(const std::vector<uint8_t>& frame);
  // The "RX: " lines of a received frame (MBAP: header and body apart).
  void (*appendRxLines)(const std::vector<uint8_t>& frame, std::vector<std::string>& lines);
  // After the log lines: a frame that came with a repaired length gets its true length field.
  void (*fixLength)(std::vector<uint8_t>& frame);
  // The frame as the trace records it (MBAP form) into `out`; RTU frames take traceId as
  // transaction id.
  void (*toTrace)(const std::vector<uint8_t>& frame, uint16_t traceId, std::vector<uint8_t>& out);
};

extern const Framing kMbapFraming;
extern const Framing kRtuFraming;

// Takes the next complete request out of what a master has sent on a stream. A request of
// unknown length (RTU over TCP: a stream has no silence) ends where its CRC fits.
enum class SplitResult { NeedMore, Frame, Drop };  // Drop: no request starts here
SplitResult NextRequest(const Framing& framing, std::vector<uint8_t>& buffer,
                        std::vector<uint8_t>& frame);
