// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/slave_stream.hpp"

#include "engine/tcp_link.hpp"
#include "engine/tls_link.hpp"
#include "text/language.hpp"

// Routes one connection's reads, writes and error texts to plain TCP or to a TLS session,
// depending on whether tls_ holds one. StartTls creates the session, ReceiveSome then drives the
// handshake one step per call, and TakeEstablished reports its completion a single time. Reset and
// Close both drop the session and the flag, which puts the object back to plain TCP.
bool SlaveStream::StartTls(platform::TlsContext& context, std::string& failure) {
  tls_ = std::make_unique<platform::TlsSession>();
  if (tls_->Start(context, tcp, "", failure)) return true;
  tls_.reset();
  return false;
}

bool SlaveStream::TakeEstablished() {
  if (!tls_ || established_ || !tls_->HandshakeDone()) return false;
  established_ = true;
  return true;
}

platform::IoResult SlaveStream::ReceiveSome(uint8_t* buffer, size_t n) {
  if (!tls_) return tcp.ReceiveSome(buffer, n, 0, nullptr, false);
  if (!tls_->HandshakeDone()) {
    const platform::TlsStep step = tls_->Handshake();
    if (step == platform::TlsStep::Failed || step == platform::TlsStep::Closed) {
      return {platform::IoStatus::Failed, 0, platform::kErrorPeerClosed};
    }
    // An unfinished handshake comes out as a Timeout with 0 bytes, not as a failure. When this
    // step completes it, the same call goes on to read, since application data may have arrived
    // along with the last handshake bytes.
    if (step != platform::TlsStep::Done) return {platform::IoStatus::Timeout, 0, 0};
  }
  return tls_->Read(buffer, n, 0, nullptr);
}

platform::IoResult SlaveStream::SendSome(const uint8_t* data, size_t length) {
  if (!tls_) return tcp.SendSome(data, length);
  return tls_->WriteSome(data, length);
}

std::string SlaveStream::ReceiveErrorText(const platform::IoResult& result) const {
  if (!tls_) return TcpReceiveErrorText(result.error);
  if (!tls_->HandshakeDone() && !tls_->FailureText().empty()) {
    return Tr("TLS handshake failed: ", "TLS-Handshake fehlgeschlagen: ") + tls_->FailureText();
  }
  return TlsReceiveErrorText(*tls_, result.error);
}

std::string SlaveStream::SendErrorText(const platform::IoResult& result) const {
  if (!tls_) return TcpSendErrorText(result.error);
  return TlsSendErrorText(*tls_, result.error);
}

size_t SlaveStream::AddTo(platform::ReadySet& set, uint8_t interest) const {
  if (tls_ && tls_->WantsWrite()) interest |= platform::ReadySet::kWrite;
  return set.Add(tcp, interest);
}

void SlaveStream::Reset() {
  tls_.reset();
  established_ = false;
  tcp.Reset();
}

void SlaveStream::Close() {
  // The session closes while its socket is still open; Reset leaves this call out.
  if (tls_) tls_->Close();
  tls_.reset();
  established_ = false;
  tcp.Close();
}
