// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/framing.hpp"

// Checking and parsing of master answers, as pure functions of the received bytes. `base` is 6
// for MBAP frames (the header in front of unit id and function code) and 0 for RTU frames, whose
// CRC has been checked and is not passed in: `size` counts the bytes up to the CRC.
//
// An answer must have exactly the shape its request asks for; anything else is Malformed, with
// `problem` saying what was wrong in the interface language, and the out vector is untouched.

enum class ResponseKind { Ok, Exception, Malformed };

struct Parsed {
  ResponseKind kind = ResponseKind::Malformed;
  uint8_t exceptionCode = 0;
  std::string problem;
};

// FC 0x03, 0x04, 0x17: byte count 2 x quantity, then the registers.
Parsed ParseRegisterResponse(const uint8_t* r, size_t size, size_t base, uint16_t quantity,
                             std::vector<uint16_t>& out);
// FC 0x01, 0x02: byte count (quantity + 7) / 8, then quantity bits, least significant first.
Parsed ParseBitResponse(const uint8_t* r, size_t size, size_t base, uint16_t quantity,
                        std::vector<bool>& out);
// The same with each bit as a register 0 or 1.
Parsed ParseBitResponse(const uint8_t* r, size_t size, size_t base, uint16_t quantity,
                        std::vector<uint16_t>& out);
// FC 0x05, 0x06, 0x0F, 0x10: the answer repeats the request's first four data bytes (address and
// value, or start and quantity).
Parsed ParseWriteResponse(const uint8_t* r, size_t size, size_t base, const uint8_t* requestData);
// FC 0x18: byte count (2) = 2 + 2 x FIFO count, FIFO count (2, at most 31), the registers.
Parsed ParseFifoResponse(const uint8_t* r, size_t size, size_t base, std::vector<uint16_t>& out);

// Unchecked forms that follow the answer's own byte count (an odd last byte is ignored), for
// reading back frames whose request is not at hand.
Parsed ParseRegisterResponse(const uint8_t* r, size_t size, size_t base,
                             std::vector<uint16_t>& out);
Parsed ParseWriteResponse(const uint8_t* r, size_t size, size_t base);

// Whether a received frame answers the request. Take = false: not ours (a stale or unsolicited
// answer, or another device's), to be skipped while waiting goes on; `problem` says why. Over
// MBAP another unit id with the right transaction id is taken (gateways answer so) and noted in
// otherUnit.
struct AnswerMatch {
  bool take = true;
  bool otherUnit = false;
  std::string problem;
};
AnswerMatch MatchAnswer(const Framing& framing, const std::vector<uint8_t>& request,
                        const std::vector<uint8_t>& answer);
