// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <vector>

#include "engine/link.hpp"

// A link that replays scripted bytes, for tests and fuzzing: what the device "sends" is queued
// as chunks, each handed out by one receive; an empty chunk stands for a wait that times out
// (silence on the line). When the queue is empty a receive times out at once, as if its whole
// time-out had passed. `onSend` may queue the device's answer to what was sent.
class FakeLink final : public Link {
 public:
  using OnSend = std::function<void(FakeLink& link, const std::vector<uint8_t>& sent)>;

  explicit FakeLink(bool keepsSilence = false) : keepsSilence_(keepsSilence) {}

  void Feed(std::vector<uint8_t> chunk) { input_.push_back(std::move(chunk)); }
  void FeedSilence() { input_.emplace_back(); }

  OnSend onSend;
  std::vector<std::vector<uint8_t>> sent;  // every frame sent, in order
  int discards = 0;                        // DiscardInput calls
  bool failOpen = false;

  std::string OpeningText(const ConnectionSettings&) const override { return "Opening fake ..."; }
  bool Open(const ConnectionSettings&, std::string& failureText) override;
  bool Send(const uint8_t* bytes, size_t length, std::string& failureText) override;
  platform::IoResult Receive(uint8_t* buffer, size_t n, platform::Micros timeout) override;
  std::string ReceiveFailureText(const platform::IoResult& result) const override;
  void DiscardInput() override;
  void Cancel() override { cancelled_ = true; }
  void Close() override {}
  bool KeepsSilence() const override { return keepsSilence_; }
  std::string PeerAddress() const override { return "fake"; }
  uint16_t PeerPort() const override { return 502; }

 private:
  bool keepsSilence_;
  std::atomic<bool> cancelled_{false};  // set by Disconnect from another thread
  std::deque<std::vector<uint8_t>> input_;
};
