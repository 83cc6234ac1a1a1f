// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/handles.hpp"

// TLS 1.2 and 1.3 over a connected TcpStream, on OpenSSL opened at first use (a build without it
// says so in every failure). Certificates on both sides are checked against a CA file.
namespace platform {

// Why TLS cannot be used in this process, in the current language; empty when it can.
std::string TlsProblem();

struct TlsConfig {
  bool server = false;
  std::string caFile;    // PEM; a client without one trusts the system's CAs
  std::string certFile;  // PEM chain; a server needs one, a client may go without
  std::string keyFile;   // PEM; empty: the key is in certFile
  std::string keyPassphrase;
};

// Certificates and settings shared by every session of a master or a slave.
class TlsContext {
 public:
  TlsContext() = default;
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  // Reads the files; false with the failure text (naming the file) set.
  bool Open(const TlsConfig& config, std::string& failure);
  bool IsOpen() const { return ctx_ != nullptr; }
  void Close();

 private:
  friend class TlsSession;
  void* ctx_ = nullptr;
  bool server_ = false;
};

enum class TlsStep { Done, WantRead, WantWrite, Closed, Failed };

// One TLS connection on a stream that outlives it. Non-blocking steps for the slave's loop,
// waiting ones for the master.
class TlsSession {
 public:
  TlsSession() = default;
  ~TlsSession() { Close(); }
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // expectHost: the name or numeric address the peer's certificate must carry (a client's
  // check); empty checks none.
  bool Start(TlsContext& context, TcpStream& stream, const std::string& expectHost,
             std::string& failure);
  TlsStep Handshake();
  bool HandshakeDone() const { return established_; }
  // Waits for the handshake, up to timeout; false with FailureText() set.
  bool HandshakeWithin(Micros timeout, const WakeEvent& wake);
  // A TLS 1.3 client learns only after its handshake whether the server took its certificate:
  // waits up to timeout for the first record (a session ticket, or an alert). False with
  // FailureText() set when it was an alert; true when the wait passed in silence.
  bool AwaitVerdict(Micros timeout, const WakeEvent& wake);

  // At most n bytes: timeout 0 takes only what is there (Timeout when nothing is). Failed and
  // Closed leave FailureText() set (Closed: empty unless the peer sent an alert).
  IoResult Read(uint8_t* buffer, size_t n, Micros timeout, const WakeEvent* wake);
  // What can be sent now: Ok with the count, Timeout when none.
  IoResult WriteSome(const uint8_t* data, size_t length);
  bool WriteAll(const uint8_t* data, size_t length, Micros timeout, const WakeEvent& wake,
                int& error);
  // The last step stopped because the socket took no more (a write or a renegotiation).
  bool WantsWrite() const { return wantsWrite_; }
  // Bytes already decrypted and waiting: a readiness wait would not see them.
  size_t Buffered() const;

  const std::string& FailureText() const { return failure_; }
  std::string PeerSubject() const;  // "/CN=..." of the peer's certificate; empty without one
  // The peer certificate's extension with this dotted OID holding a UTF8String; false without.
  bool PeerExtensionText(const char* oid, std::string& value) const;
  std::string Version() const;  // "TLSv1.3"
  // Sends a close notify where the socket takes it at once, then frees the session.
  void Close();

 private:
  friend struct TlsWire;
  TlsStep Step(int rc);
  void* ssl_ = nullptr;
  TcpStream* stream_ = nullptr;
  bool established_ = false;
  bool wantsWrite_ = false;
  int ioError_ = 0;  // the socket's error number of the last failed read or write
  std::string failure_;
};

}  // namespace platform
