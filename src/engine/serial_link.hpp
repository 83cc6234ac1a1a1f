// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/link.hpp"
#include "platform/wake_event.hpp"

// A serial line (RTU master or slave). Waits end when the wake event fires.
class SerialLink final : public Link {
 public:
  // slave only changes the opening text.
  SerialLink(platform::WakeEvent& wake, bool slave) : wake_(wake), slave_(slave) {}

  std::string OpeningText(const ConnectionSettings& settings) const override;
  bool Open(const ConnectionSettings& settings, std::string& failureText) override;
  bool Send(const uint8_t* bytes, size_t length, std::string& failureText) override;
  platform::IoResult Receive(uint8_t* buffer, size_t n, platform::Micros timeout) override;
  std::string ReceiveFailureText(const platform::IoResult& result) const override;
  void DiscardInput() override { port_.DiscardInput(); }
  void Cancel() override { wake_.Signal(); }
  void Close() override { port_.Close(); }
  bool KeepsSilence() const override { return true; }
  std::string PeerAddress() const override { return name_; }
  int LastSendError() const override { return lastSendError_; }
  uint16_t PeerPort() const override { return 502; }  // the trace's port for a serial line

 private:
  platform::WakeEvent& wake_;
  bool slave_;
  platform::SerialPort port_;
  std::string name_;
  int lastSendError_ = 0;
};
