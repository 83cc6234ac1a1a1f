// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "engine/framing.hpp"
#include "engine/link.hpp"

enum class FrameStatus { Ok, Timeout, Cancelled, Closed, Failed, BadLength };

struct FrameRead {
  FrameStatus status = FrameStatus::Ok;
  platform::IoResult io;  // the receive that ended the read, for its failure text
};

struct FrameRules {
  long (*lengthOf)(const uint8_t* p, size_t have);  // the framing's answer or request length
  size_t maxFrame;
  // Deadline for the whole frame; time_point::max() waits without limit.
  std::chrono::steady_clock::time_point deadline;
  // On a link that keeps silence: the gap that ends a frame whose length cannot be known.
  platform::Micros silence = -1;
  // On such a link: a gap inside a frame of known length after which it counts as broken and is
  // returned as it is (its checksum then fails); -1 waits for the deadline.
  platform::Micros brokenGap = -1;
};

// Reads one frame into `frame`. `pending` carries bytes that arrived beyond an earlier frame and
// keeps what arrives beyond this one. The length comes from the bytes as soon as they tell it;
// where they cannot, the frame ends at a silence (serial line) or at the deadline (TCP stream).
// On a time-out `frame` holds the part that did arrive.
FrameRead ReadFrame(Link& link, const FrameRules& rules, std::vector<uint8_t>& pending,
                    std::vector<uint8_t>& frame);
