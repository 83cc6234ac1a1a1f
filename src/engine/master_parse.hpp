#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Parsing of master responses, as pure functions of the received bytes. `base` is 6 for MBAP
// frames (the header in front of unit id and function code) and 0 for RTU frames, whose CRC has
// been checked and is not passed in: `size` counts the bytes up to the CRC, so a byte count that
// claims more data than arrived can never take the CRC for data.

enum class ResponseKind { Ok, Exception, Malformed };

struct Parsed {
  ResponseKind kind = ResponseKind::Malformed;
  uint8_t exceptionCode = 0;
};

// FC 0x03, 0x04, 0x17: one register per pair of data bytes the byte count announces (an odd last
// byte is ignored).
Parsed ParseRegisterResponse(const uint8_t* r, size_t size, size_t base,
                             std::vector<uint16_t>& out);

// FC 0x01, 0x02: the first min(quantity, 8 x byte count) bits, least significant bit first.
Parsed ParseBitResponse(const uint8_t* r, size_t size, size_t base, uint16_t quantity,
                        std::vector<bool>& out);

// FC 0x05, 0x06, 0x0F, 0x10: anything but an exception is success, even a response too short
// to hold a function code.
Parsed ParseWriteResponse(const uint8_t* r, size_t size, size_t base);

// FC 0x18: byte count (2), FIFO count (2), then up to FIFO count registers that arrived whole.
Parsed ParseFifoResponse(const uint8_t* r, size_t size, size_t base, std::vector<uint16_t>& out);
