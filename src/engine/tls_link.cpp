// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/tls_link.hpp"

#include "text/error_text.hpp"
#include "text/host_text.hpp"
#include "text/language.hpp"

// Carries a master's connection through a TLS session on top of a TCP stream. Open works in a
// fixed order: host text, certificate files, TCP connect, session start, handshake, then the wait
// for the slave's verdict; the first step that fails supplies the text. Afterwards Send, Receive
// and DiscardInput use the session alone, never the stream below it. Close takes down session,
// stream and context, the reverse of the order in which Open set them up.
std::string TlsReceiveErrorText(const platform::TlsSession& session, int error) {
  const std::string head = Tr("TLS recv error: ", "TLS-Empfangsfehler: ");
  if (!session.FailureText().empty()) return head + session.FailureText();
  return head + ErrorNumberText(error);
}

std::string TlsSendErrorText(const platform::TlsSession& session, int error) {
  const std::string head = Tr("TLS send error: ", "TLS-Sendefehler: ");
  if (!session.FailureText().empty()) return head + session.FailureText();
  return head + ErrorNumberText(error);
}

namespace {

// Blank text must return early, because substr throws when it starts at npos.
std::string TrimmedHost(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::string TlsLink::OpeningText(const ConnectionSettings& settings) const {
  return Tr("Connecting to ", "Verbinde mit ") +
         EndpointText(TrimmedHost(settings.ipAddress), settings.port) + " (TLS) ...";
}

bool TlsLink::Open(const ConnectionSettings& settings, std::string& failureText) {
  port_ = settings.port;
  sendTimeoutMs_ = settings.EffectiveResponseTimeoutMs();
  const std::string failed = Tr("TLS connection failed: ", "TLS-Verbindung fehlgeschlagen: ");
  HostText host;
  std::string message;
  if (!ParseHostText(settings.ipAddress, host, message)) {
    failureText = failed + message;
    return false;
  }
  // The files first: a wrong path is said without a connection attempt.
  platform::TlsConfig config;
  config.caFile = settings.tlsCaFile;
  config.certFile = settings.tlsCertFile;
  config.keyFile = settings.tlsKeyFile;
  config.keyPassphrase = settings.tlsKeyPassphrase;
  if (!context_.Open(config, message)) {
    failureText = failed + message;
    return false;
  }
  int error = 0;
  std::string notFound;
  if (!stream_.Connect(host.host, settings.port, kConnectTimeoutMs, wake_, address_, error,
                       notFound)) {
    failureText = failed + (notFound.empty() ? ErrorNumberText(error)
                                             : HostNotFoundText(host.host, notFound));
    return false;
  }
  // Each step needs the one before it, and || stops at the first failure. The host name is passed
  // on only if tlsVerifyHost is set. The handshake gets a limit of its own, 3000 ms * 1000 =
  // 3,000,000 µs, on top of the same limit for the TCP connect.
  if (!session_.Start(context_, stream_, settings.tlsVerifyHost ? host.host : "", message) ||
      !session_.HandshakeWithin(static_cast<platform::Micros>(kConnectTimeoutMs) * 1000, wake_) ||
      !session_.AwaitVerdict(kVerdictWaitUs, wake_)) {
    // Only Start is given message to fill; the handshake and the verdict leave their reason in the
    // session, so it is read before the session closes.
    failureText = failed + (message.empty() ? session_.FailureText() : message);
    session_.Close();
    stream_.Close();
    return false;
  }
  return true;
}

bool TlsLink::Send(const uint8_t* bytes, size_t length, std::string& failureText) {
  int error = 0;
  if (session_.WriteAll(bytes, length, static_cast<platform::Micros>(sendTimeoutMs_) * 1000, wake_,
                        error)) {
    return true;
  }
  lastSendError_ = error;
  failureText = TlsSendErrorText(session_, error);
  return false;
}

platform::IoResult TlsLink::Receive(uint8_t* buffer, size_t n, platform::Micros timeout) {
  return session_.Read(buffer, n, timeout, &wake_);
}

std::string TlsLink::ReceiveFailureText(const platform::IoResult& result) const {
  // Other statuses are worded from the error number alone, without asking the session for a
  // failure text.
  if (result.status == platform::IoStatus::Failed)
    return TlsReceiveErrorText(session_, result.error);
  return Tr("TLS recv error: ", "TLS-Empfangsfehler: ") + ErrorNumberText(result.error);
}

// Drops what has already arrived, without waiting. At most 64 reads of 512 bytes, 32,768 bytes in
// all, so a peer that keeps sending cannot hold the caller here.
void TlsLink::DiscardInput() {
  uint8_t sink[512];
  for (int i = 0; i < 64; ++i) {
    if (session_.Read(sink, sizeof sink, 0, nullptr).status != platform::IoStatus::Ok) return;
  }
}

void TlsLink::Close() {
  session_.Close();
  stream_.Close();
  context_.Close();
}
