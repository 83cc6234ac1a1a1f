// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// Fills a buffer of about a megabyte and hands each full one to flush, so that a capture of any
// length needs no more memory than that. flush(bytes) returns false to stop (a failed write).
class CaptureBuffer {
 public:
  using Flush = std::function<bool(std::span<const uint8_t>)>;
  static constexpr size_t kSize = size_t{1} << 20;

  explicit CaptureBuffer(Flush flush);
  // Room for n bytes, written by the caller and then taken with Advance(n); null once a flush
  // failed. Bigger pieces than the buffer still fit: it grows for them.
  uint8_t* Room(size_t n);
  void Advance(size_t n) { used_ += n; }
  // Hands on what is left; false when this or an earlier flush failed.
  bool Finish();

 private:
  Flush flush_;
  std::vector<uint8_t> bytes_;
  size_t used_ = 0;
  bool failed_ = false;
};

// Little- and big-endian stores for the writers; each returns the position after the value.
inline uint8_t* PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  return p + 2;
}
inline uint8_t* PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  return p + 4;
}
inline uint8_t* PutBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
  return p + 2;
}
inline uint8_t* PutBe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  return p + 4;
}
