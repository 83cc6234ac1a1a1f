// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/link.hpp"
#include "platform/tls.hpp"
#include "platform/wake_event.hpp"

// A master's TLS connection: MBAP frames as over TCP, inside TLS 1.2 or 1.3. The slave's
// certificate is checked against the CA file and, unless turned off, the host name.
class TlsLink final : public Link {
 public:
  explicit TlsLink(platform::WakeEvent& wake) : wake_(wake) {}

  std::string OpeningText(const ConnectionSettings& settings) const override;
  bool Open(const ConnectionSettings& settings, std::string& failureText) override;
  bool Send(const uint8_t* bytes, size_t length, std::string& failureText) override;
  platform::IoResult Receive(uint8_t* buffer, size_t n, platform::Micros timeout) override;
  std::string ReceiveFailureText(const platform::IoResult& result) const override;
  void DiscardInput() override;
  void Cancel() override { wake_.Signal(); }
  void Close() override;
  bool KeepsSilence() const override { return false; }
  std::string PeerAddress() const override { return address_; }
  uint16_t PeerPort() const override { return port_; }
  int LastSendError() const override { return lastSendError_; }

 private:
  static constexpr int kConnectTimeoutMs = 3000;
  // How long a TLS 1.3 connect waits to hear whether the slave took our certificate. A slave
  // that sends no session ticket costs this much at each connect.
  static constexpr platform::Micros kVerdictWaitUs = 300000;
  platform::WakeEvent& wake_;
  platform::TcpStream stream_;
  platform::TlsContext context_;
  platform::TlsSession session_;
  std::string address_;
  uint16_t port_ = 0;
  int sendTimeoutMs_ = 3000;
  int lastSendError_ = 0;
};

// The text of a failed TLS read or write: the TLS layer's words where it has them.
std::string TlsReceiveErrorText(const platform::TlsSession& session, int error);
std::string TlsSendErrorText(const platform::TlsSession& session, int error);
