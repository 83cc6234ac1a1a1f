// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

#include "platform/handles.hpp"
#include "platform/tls.hpp"

// A master's connection as the TCP slave's loop sees it: the socket, and TLS on it where the
// slave speaks it. Never waits; the loop waits for all connections at once.
class SlaveStream {
 public:
  platform::TcpStream tcp;

  // Begins the server's side of a handshake, carried on by the receives; false with the text.
  bool StartTls(platform::TlsContext& context, std::string& failure);
  bool IsTls() const { return tls_ != nullptr; }
  // True once, right after the handshake completed.
  bool TakeEstablished();
  const platform::TlsSession* Tls() const { return tls_.get(); }

  platform::IoResult ReceiveSome(uint8_t* buffer, size_t n);
  platform::IoResult SendSome(const uint8_t* data, size_t length);
  std::string ReceiveErrorText(const platform::IoResult& result) const;
  std::string SendErrorText(const platform::IoResult& result) const;
  // Adds the socket for what it waits for; TLS may need to write where the caller only reads.
  size_t AddTo(platform::ReadySet& set, uint8_t interest) const;
  // Bytes TLS has decrypted already: the socket will not signal them.
  bool HasBuffered() const { return tls_ && tls_->Buffered() > 0; }
  bool IsOpen() const { return tcp.IsOpen(); }
  void Close();
  // Ends the connection at once with a reset (an injected fault), TLS without a close notify.
  void Reset();

 private:
  std::unique_ptr<platform::TlsSession> tls_;
  bool established_ = false;
};
