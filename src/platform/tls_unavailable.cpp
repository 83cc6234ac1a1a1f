// SPDX-License-Identifier: GPL-3.0-or-later
// Builds without OpenSSL (a Windows build without the library cache): every TLS operation fails
// with one text.
#include "platform/tls.hpp"

#include "text/language.hpp"

namespace platform {

// Implements the TLS context and session with no cryptography behind them, so callers link as
// usual and meet the refusal at run time. Opening, starting and the timed waits return false and
// leave the TlsProblem text in the caller's string or in failure_. Data transfer reports a closed
// peer instead, and the queries return empty results.
std::string TlsProblem() {
  return Tr("TLS is not available in this build", "TLS ist in diesem Build nicht verfügbar");
}

TlsContext::~TlsContext() = default;

void TlsContext::Close() {}

bool TlsContext::Open(const TlsConfig&, std::string& failure) {
  failure = TlsProblem();
  return false;
}

bool TlsSession::Start(TlsContext&, TcpStream&, const std::string&, std::string& failure) {
  failure = TlsProblem();
  return false;
}

// Sets no failure_ text, unlike HandshakeWithin and AwaitVerdict.
TlsStep TlsSession::Handshake() {
  return TlsStep::Failed;
}

bool TlsSession::HandshakeWithin(Micros, const WakeEvent&) {
  failure_ = TlsProblem();
  return false;
}

bool TlsSession::AwaitVerdict(Micros, const WakeEvent&) {
  failure_ = TlsProblem();
  return false;
}

// Returns at once, without waiting or touching the buffer.
IoResult TlsSession::Read(uint8_t*, size_t, Micros, const WakeEvent*) {
  return {IoStatus::Closed, 0, kErrorPeerClosed};
}

IoResult TlsSession::WriteSome(const uint8_t*, size_t) {
  return {IoStatus::Closed, 0, kErrorPeerClosed};
}

bool TlsSession::WriteAll(const uint8_t*, size_t, Micros, const WakeEvent&, int& error) {
  error = kErrorPeerClosed;
  return false;
}

size_t TlsSession::Buffered() const {
  return 0;
}

std::string TlsSession::PeerSubject() const {
  return {};
}

// Leaves the output string as it was, so only the return value counts.
bool TlsSession::PeerExtensionText(const char*, std::string&) const {
  return false;
}

std::string TlsSession::Version() const {
  return {};
}

void TlsSession::Close() {}

TlsStep TlsSession::Step(int) {
  return TlsStep::Failed;
}

}  // namespace platform
