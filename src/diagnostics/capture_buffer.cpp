// SPDX-License-Identifier: GPL-3.0-or-later
#include "diagnostics/capture_buffer.hpp"

#include <utility>

// Gathers written pieces and hands them to flush before they would pass kSize, or in Finish; one
// failed flush is remembered and ends the output.
CaptureBuffer::CaptureBuffer(Flush flush) : flush_(std::move(flush)), bytes_(kSize + kSize / 8) {}

uint8_t* CaptureBuffer::Room(size_t n) {
  if (failed_) return nullptr;
  if (used_ + n <= kSize) return bytes_.data() + used_;
  if (used_ > 0 && !flush_(std::span<const uint8_t>(bytes_.data(), used_))) {
    failed_ = true;
    return nullptr;
  }
  used_ = 0;
  // Pending bytes were flushed above, so growing loses nothing.
  if (n > bytes_.size()) bytes_.resize(n);
  return bytes_.data();
}

bool CaptureBuffer::Finish() {
  if (failed_) return false;
  if (used_ > 0 && !flush_(std::span<const uint8_t>(bytes_.data(), used_))) failed_ = true;
  used_ = 0;
  return !failed_;
}
