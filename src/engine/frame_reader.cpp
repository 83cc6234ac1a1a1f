// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/frame_reader.hpp"

#include <algorithm>

namespace {

using Clock = std::chrono::steady_clock;

// Cuts one frame at a time out of a byte stream by alternating between asking the framing how long
// the bytes in pending are and receiving more of them. Each pass of ReadFrame first tries to take
// a complete frame, then derives a wait from the deadline or a shorter silence gap, then receives.
// pending outlives the call: handing the same vector in again lets bytes beyond one frame start
// the next. Every exit without a complete frame empties pending into frame.
platform::Micros MicrosUntil(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) return -1;
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  // Rounding up turns a remainder of 300 ns into 1 rather than 0, so 0 means the deadline has
  // passed.
  return std::chrono::ceil<std::chrono::microseconds>(left).count();
}

void TakeFrame(std::vector<uint8_t>& pending, size_t n, std::vector<uint8_t>& frame) {
  frame.assign(pending.begin(), pending.begin() + static_cast<long>(n));
  pending.erase(pending.begin(), pending.begin() + static_cast<long>(n));
}

}  // namespace

FrameRead ReadFrame(Link& link, const FrameRules& rules, std::vector<uint8_t>& pending,
                    std::vector<uint8_t>& frame) {
  FrameRead result;
  for (;;) {
    const long length = rules.lengthOf(pending.data(), pending.size());
    if (length > 0 && pending.size() >= static_cast<size_t>(length)) {
      TakeFrame(pending, static_cast<size_t>(length), frame);
      return result;
    }
    // A full buffer without a complete frame must end the read as well, since the receive below
    // would have no room left.
    if (length == kBadLength || pending.size() >= rules.maxFrame) {
      TakeFrame(pending, pending.size(), frame);
      result.status = FrameStatus::BadLength;
      return result;
    }
    platform::Micros wait = MicrosUntil(rules.deadline);
    bool gapBound = false;
    if (link.KeepsSilence() && !pending.empty()) {
      // kNeedMore falls under brokenGap too, not only a known length.
      const platform::Micros gap = length == kUnknownLength ? rules.silence : rules.brokenGap;
      // A negative gap is switched off and a negative wait is unlimited: gap 1750 beats wait -1
      // but not wait 900.
      if (gap >= 0 && (wait < 0 || gap < wait)) {
        wait = gap;
        gapBound = true;
      }
    }
    const size_t have = pending.size();
    // Room for the rest of the frame where its length is known, else up to the largest frame;
    // what arrives beyond the frame stays pending.
    pending.resize(rules.maxFrame);
    result.io = link.Receive(pending.data() + have, rules.maxFrame - have, wait);
    // Drops the unused room again; after anything but Ok, only the earlier bytes remain.
    pending.resize(have + (result.io.status == platform::IoStatus::Ok ? result.io.count : 0));
    switch (result.io.status) {
      case platform::IoStatus::Ok:
        continue;
      case platform::IoStatus::Timeout:
        // Silence after a frame of unknown length ends it; so does the deadline on a stream.
        if (!pending.empty() && length == kUnknownLength) {
          TakeFrame(pending, pending.size(), frame);
          return result;
        }
        if (gapBound) {  // a broken frame: its checksum will say so
          TakeFrame(pending, pending.size(), frame);
          return result;
        }
        TakeFrame(pending, pending.size(), frame);
        result.status = FrameStatus::Timeout;
        return result;
      case platform::IoStatus::Cancelled:
        result.status = FrameStatus::Cancelled;
        break;
      case platform::IoStatus::Closed:
        result.status = FrameStatus::Closed;
        break;
      case platform::IoStatus::Failed:
        result.status = FrameStatus::Failed;
        break;
    }
    TakeFrame(pending, pending.size(), frame);
    return result;
  }
}
