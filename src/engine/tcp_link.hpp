// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/link.hpp"
#include "platform/wake_event.hpp"

// A master's TCP connection. Waits end when the wake event (shared with its connection) fires.
class TcpLink final : public Link {
 public:
  explicit TcpLink(platform::WakeEvent& wake) : wake_(wake) {}

  std::string OpeningText(const ConnectionSettings& settings) const override;
  bool Open(const ConnectionSettings& settings, std::string& failureText) override;
  bool Send(const uint8_t* bytes, size_t length, std::string& failureText) override;
  platform::IoResult Receive(uint8_t* buffer, size_t n, platform::Micros timeout) override;
  std::string ReceiveFailureText(const platform::IoResult& result) const override;
  void DiscardInput() override { stream_.DiscardInput(); }
  void Cancel() override { wake_.Signal(); }
  void Close() override { stream_.Close(); }
  bool KeepsSilence() const override { return false; }
  std::string PeerAddress() const override { return address_; }
  uint16_t PeerPort() const override { return port_; }
  int LastSendError() const override { return lastSendError_; }

 private:
  static constexpr int kConnectTimeoutMs = 3000;
  platform::WakeEvent& wake_;
  platform::TcpStream stream_;
  std::string address_;
  uint16_t port_ = 0;
  int sendTimeoutMs_ = 3000;
  int lastSendError_ = 0;
};

// Texts of a TCP stream shared by the master's link and the slave's connections.
std::string TcpSendErrorText(int error);
std::string TcpReceiveErrorText(int error);
