// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/tcp_link.hpp"

#include "text/error_text.hpp"
#include "text/host_text.hpp"
#include "text/language.hpp"

// Opens a master's TCP connection, moves bytes over it and words its failures. Open must come
// first: it stores the port and the send timeout that PeerPort and Send use later. Connecting,
// sending and receiving are all handed the same wake event, which is the one Cancel signals.
std::string TcpSendErrorText(int error) {
  return Tr("TCP send error: ", "TCP-Sendefehler: ") + ErrorNumberText(error);
}

std::string TcpReceiveErrorText(int error) {
  return Tr("TCP recv error: ", "TCP-Empfangsfehler: ") + ErrorNumberText(error);
}

namespace {

// Strips spaces and tabs from both ends. For "  host " first is 2 and the last kept index is 5, so
// substr takes 5 - 2 + 1 = 4 characters. Blank text returns early, because substr throws when it
// starts at npos.
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::string TcpLink::OpeningText(const ConnectionSettings& settings) const {
  return Tr("Connecting to ", "Verbinde mit ") +
         EndpointText(Trimmed(settings.ipAddress), settings.port) + " ...";
}

bool TcpLink::Open(const ConnectionSettings& settings, std::string& failureText) {
  int error = 0;
  port_ = settings.port;
  sendTimeoutMs_ = settings.EffectiveResponseTimeoutMs();
  const std::string failed = Tr("TCP connection failed: ", "TCP-Verbindung fehlgeschlagen: ");
  HostText host;
  std::string message;
  if (!ParseHostText(settings.ipAddress, host, message)) {
    failureText = failed + message;
    return false;
  }
  std::string notFound;
  if (stream_.Connect(host.host, settings.port, kConnectTimeoutMs, wake_, address_, error,
                      notFound)) {
    return true;
  }
  // A filled notFound means the host name was the trouble and gets its own text; otherwise the
  // error number explains the failure.
  failureText =
      failed + (notFound.empty() ? ErrorNumberText(error) : HostNotFoundText(host.host, notFound));
  return false;
}

bool TcpLink::Send(const uint8_t* bytes, size_t length, std::string& failureText) {
  int error = 0;
  if (stream_.SendAll(bytes, length, sendTimeoutMs_, wake_, error)) return true;
  // Stays until the next failed send; a successful one does not clear it.
  lastSendError_ = error;
  failureText = TcpSendErrorText(error);
  return false;
}

platform::IoResult TcpLink::Receive(uint8_t* buffer, size_t n, platform::Micros timeout) {
  // The start of an answer is rarely there yet: wait first, one system call fewer.
  return stream_.ReceiveSome(buffer, n, timeout, &wake_, true);
}

std::string TcpLink::ReceiveFailureText(const platform::IoResult& result) const {
  return TcpReceiveErrorText(result.error);
}
