// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/fake_link.hpp"

#include <algorithm>

// Plays back queued chunks and records what is sent. Send hands each frame to onSend, which may
// feed the reply that later Receive calls return. Receive never waits, and cancelling lasts, as
// Open does not reset it.
bool FakeLink::Open(const ConnectionSettings&, std::string& failureText) {
  if (failOpen) failureText = "Fake open failed.";
  return !failOpen;
}

bool FakeLink::Send(const uint8_t* bytes, size_t length, std::string&) {
  sent.emplace_back(bytes, bytes + length);
  if (onSend) onSend(*this, sent.back());
  return true;
}

platform::IoResult FakeLink::Receive(uint8_t* buffer, size_t n, platform::Micros) {
  platform::IoResult r;
  if (cancelled_) {
    r.status = platform::IoStatus::Cancelled;
    r.error = platform::kErrorCancelled;
    return r;
  }
  if (input_.empty() || input_.front().empty()) {
    if (!input_.empty()) input_.pop_front();
    r.status = platform::IoStatus::Timeout;
    r.error = platform::kErrorTimeout;
    return r;
  }
  std::vector<uint8_t>& chunk = input_.front();
  // With n = 5, a chunk of 8 bytes comes out as 5, then 3.
  r.count = std::min(n, chunk.size());
  std::copy(chunk.begin(), chunk.begin() + static_cast<long>(r.count), buffer);
  chunk.erase(chunk.begin(), chunk.begin() + static_cast<long>(r.count));
  // A used-up chunk left in the queue would read as silence.
  if (chunk.empty()) input_.pop_front();
  return r;
}

std::string FakeLink::ReceiveFailureText(const platform::IoResult& result) const {
  return "Fake recv error: " + std::to_string(result.error);
}

// The silence itself stays queued, so the next Receive times out before any later chunk.
void FakeLink::DiscardInput() {
  ++discards;
  // Only what "has arrived": chunks up to the next silence.
  while (!input_.empty() && !input_.front().empty()) input_.pop_front();
}
