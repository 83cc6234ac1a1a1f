#include "engine/master_parse.hpp"

#include <algorithm>

#include "engine/frames.hpp"

namespace {

// An exception response: function code with bit 7 set, followed by the exception code. One too
// short to hold its code is malformed.
bool CheckException(const uint8_t* r, size_t size, size_t base, Parsed& parsed) {
  if (!(r[base + 1] & 0x80)) return false;
  if (size < base + 3) {
    parsed = {ResponseKind::Malformed, 0};
  } else {
    parsed = {ResponseKind::Exception, r[base + 2]};
  }
  return true;
}

}  // namespace

Parsed ParseRegisterResponse(const uint8_t* r, size_t size, size_t base,
                             std::vector<uint16_t>& out) {
  Parsed parsed;
  if (size < base + 2) return parsed;
  if (CheckException(r, size, base, parsed)) return parsed;
  if (size < base + 3) return parsed;
  const size_t byteCount = r[base + 2];
  if (size < base + 3 + byteCount) return parsed;
  out.clear();
  out.reserve(byteCount / 2);
  for (size_t i = 0; i + 1 < byteCount; i += 2) out.push_back(GetU16(r + base + 3 + i));
  parsed.kind = ResponseKind::Ok;
  return parsed;
}

Parsed ParseBitResponse(const uint8_t* r, size_t size, size_t base, uint16_t quantity,
                        std::vector<bool>& out) {
  Parsed parsed;
  if (size < base + 3) return parsed;
  if (CheckException(r, size, base, parsed)) return parsed;
  const size_t byteCount = r[base + 2];
  if (size < base + 3 + byteCount) return parsed;
  const size_t n = std::min<size_t>(quantity, 8 * byteCount);
  out.assign(n, false);
  const uint8_t* data = r + base + 3;
  for (size_t i = 0; i < n; ++i) out[i] = (data[i / 8] >> (i % 8)) & 1;
  parsed.kind = ResponseKind::Ok;
  return parsed;
}

Parsed ParseWriteResponse(const uint8_t* r, size_t size, size_t base) {
  Parsed parsed{ResponseKind::Ok, 0};
  if (size < base + 2) return parsed;
  CheckException(r, size, base, parsed);
  return parsed;
}

Parsed ParseFifoResponse(const uint8_t* r, size_t size, size_t base, std::vector<uint16_t>& out) {
  Parsed parsed;
  if (size < base + 2) return parsed;
  if (CheckException(r, size, base, parsed)) return parsed;
  // Byte count and FIFO count must be there; an empty queue is a valid answer.
  if (size < base + 6) return parsed;
  const size_t fifoCount = GetU16(r + base + 4);
  out.clear();
  for (size_t i = 0; i < fifoCount && base + 2 * i + 7 < size; ++i) {
    out.push_back(GetU16(r + base + 6 + 2 * i));
  }
  parsed.kind = ResponseKind::Ok;
  return parsed;
}
