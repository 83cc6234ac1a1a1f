// SPDX-License-Identifier: GPL-3.0-or-later
// The slave listeners' framing: what masters send, as a TCP listener splits it into requests
// (MBAP, or RTU over TCP) and as the serial listener reads frames from a line, each request then
// answered against one bank. The first byte picks the listener; the rest arrives in chunks cut
// at each 0xFF 0xFE pair (a silence on the line).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/fake_link.hpp"
#include "engine/frame_reader.hpp"
#include "engine/frames.hpp"
#include "engine/framing.hpp"
#include "engine/slave_handler.hpp"

namespace {

void Serve(RegisterBank& bank, const Framing& framing, const std::vector<uint8_t>& adu) {
  if (!framing.checksumOk(adu)) return;
  const SlaveReply reply = AnswerRequest(bank, 1, adu, framing.hasTransactionId, true);
  if (!framing.hasTransactionId && !reply.frame.empty() && !RtuCrcValid(reply.frame)) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static RegisterBank bank;
  if (size < 1) return 0;
  std::vector<std::vector<uint8_t>> chunks(1);
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0xFF && i + 1 < size && data[i + 1] == 0xFE) {
      chunks.emplace_back();
      ++i;
      continue;
    }
    chunks.back().push_back(data[i]);
  }
  const int listener = data[0] % 3;
  if (listener < 2) {
    const Framing& framing = listener == 0 ? kMbapFraming : kRtuFraming;
    std::vector<uint8_t> buffer;
    for (const auto& chunk : chunks) {
      buffer.insert(buffer.end(), chunk.begin(), chunk.end());
      if (buffer.size() > framing.maxFrame) buffer.resize(framing.maxFrame);  // one receive's room
      for (;;) {
        std::vector<uint8_t> adu;
        const SplitResult r = NextRequest(framing, buffer, adu);
        if (r == SplitResult::Drop) return 0;  // the connection would end here
        if (r == SplitResult::NeedMore) break;
        Serve(bank, framing, adu);
      }
    }
    return 0;
  }
  FakeLink line(true);
  for (auto& chunk : chunks) {
    if (chunk.empty()) {
      line.FeedSilence();
    } else {
      line.Feed(chunk);
    }
  }
  const FrameRules rules{RtuRequestLength, kRtuFraming.maxFrame,
                         std::chrono::steady_clock::time_point::max(), 1750, 100000};
  std::vector<uint8_t> pending;
  for (int frames = 0; frames < 1000; ++frames) {
    std::vector<uint8_t> frame;
    const FrameRead r = ReadFrame(line, rules, pending, frame);
    if (r.status == FrameStatus::Timeout) return 0;  // the script has run out
    if (r.status != FrameStatus::Ok || frame.size() < 4) continue;
    Serve(bank, kRtuFraming, frame);
  }
  return 0;
}
