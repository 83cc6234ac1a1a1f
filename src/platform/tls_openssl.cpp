// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/tls.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

#include "platform/shared_library_posix.hpp"
#include "text/error_text.hpp"
#include "text/language.hpp"

namespace platform {

namespace {

// Opened on first use like libmosquitto: most runs of tessivo-cli speak plain TCP, and loading
// libssl and libcrypto at every start costs more than a whole read.
#ifdef _WIN32
// The DLLs of OpenSSL 3 for mingw, beside the exe.
constexpr const char* kLibSsl = "libssl-3-x64.dll";
#else
constexpr const char* kLibSsl = "libssl.so.3";
#endif

// The OpenSSL functions in use, as pointers typed from the headers. Load fills them; they may be
// called only once LibrariesUsable() is true, since a slot holds null until it is resolved.
struct OpenSsl {
  SharedLibrary library{kLibSsl, "libssl3"};
#ifdef _WIN32
  // GetProcAddress looks in the one DLL only, unlike dlsym, which finds libcrypto's functions
  // through libssl's dependencies.
  SharedLibrary crypto{"libcrypto-3-x64.dll", "libssl3"};
#endif
// TESSIVO_SLOT(SSL_new) becomes decltype(&::SSL_new) SSL_new = nullptr. The leading :: reaches the
// header's function, which the member of the same name would otherwise hide.
#define TESSIVO_SLOT(name) decltype(&::name) name = nullptr
  TESSIVO_SLOT(TLS_client_method);
  TESSIVO_SLOT(TLS_server_method);
  TESSIVO_SLOT(SSL_CTX_new);
  TESSIVO_SLOT(SSL_CTX_free);
  TESSIVO_SLOT(SSL_CTX_ctrl);
  TESSIVO_SLOT(SSL_CTX_load_verify_locations);
  TESSIVO_SLOT(SSL_CTX_set_default_verify_paths);
  TESSIVO_SLOT(SSL_CTX_use_certificate_chain_file);
  TESSIVO_SLOT(SSL_CTX_use_PrivateKey_file);
  TESSIVO_SLOT(SSL_CTX_check_private_key);
  TESSIVO_SLOT(SSL_CTX_set_default_passwd_cb);
  TESSIVO_SLOT(SSL_CTX_set_default_passwd_cb_userdata);
  TESSIVO_SLOT(SSL_CTX_set_verify);
  TESSIVO_SLOT(SSL_new);
  TESSIVO_SLOT(SSL_free);
  TESSIVO_SLOT(SSL_set_bio);
  TESSIVO_SLOT(SSL_set_connect_state);
  TESSIVO_SLOT(SSL_set_accept_state);
  TESSIVO_SLOT(SSL_do_handshake);
  TESSIVO_SLOT(SSL_read);
  TESSIVO_SLOT(SSL_peek);
  TESSIVO_SLOT(SSL_write);
  TESSIVO_SLOT(SSL_get_error);
  TESSIVO_SLOT(SSL_shutdown);
  TESSIVO_SLOT(SSL_pending);
  TESSIVO_SLOT(SSL_set1_host);
  TESSIVO_SLOT(SSL_ctrl);
  TESSIVO_SLOT(SSL_get0_param);
  TESSIVO_SLOT(SSL_get_verify_result);
  TESSIVO_SLOT(SSL_get1_peer_certificate);
  TESSIVO_SLOT(SSL_get_version);
  // libcrypto's, reached through libssl, which depends on it
  TESSIVO_SLOT(ERR_get_error);
  TESSIVO_SLOT(ERR_clear_error);
  TESSIVO_SLOT(ERR_reason_error_string);
  TESSIVO_SLOT(X509_verify_cert_error_string);
  TESSIVO_SLOT(X509_get_subject_name);
  TESSIVO_SLOT(X509_NAME_oneline);
  TESSIVO_SLOT(X509_free);
  TESSIVO_SLOT(OBJ_txt2obj);
  TESSIVO_SLOT(ASN1_OBJECT_free);
  TESSIVO_SLOT(X509_get_ext_by_OBJ);
  TESSIVO_SLOT(X509_get_ext);
  TESSIVO_SLOT(X509_EXTENSION_get_data);
  TESSIVO_SLOT(ASN1_STRING_get0_data);
  TESSIVO_SLOT(ASN1_STRING_length);
  TESSIVO_SLOT(X509_VERIFY_PARAM_set1_ip_asc);
  TESSIVO_SLOT(BIO_meth_new);
  TESSIVO_SLOT(BIO_meth_set_write);
  TESSIVO_SLOT(BIO_meth_set_read);
  TESSIVO_SLOT(BIO_meth_set_ctrl);
  TESSIVO_SLOT(BIO_get_new_index);
  TESSIVO_SLOT(BIO_new);
  TESSIVO_SLOT(BIO_set_data);
  TESSIVO_SLOT(BIO_get_data);
  TESSIVO_SLOT(BIO_set_init);
  TESSIVO_SLOT(BIO_set_flags);
  TESSIVO_SLOT(BIO_clear_flags);
#undef TESSIVO_SLOT
  // The BIO type that every session's BIO is made from. Null when a library is missing or the type
  // could not be made; TlsProblem tells these two apart.
  BIO_METHOD* wire = nullptr;
  bool Usable() const {
    return LibrariesUsable() && wire != nullptr;
  }
  bool LibrariesUsable() const {
#ifdef _WIN32
    if (!crypto.Usable()) return false;
#endif
    return library.Usable();
  }
  std::string LibrariesProblem() const {
#ifdef _WIN32
    if (!library.Usable()) return library.Problem();
    return crypto.Problem();
#else
    return library.Problem();
#endif
  }
};

// Declared ahead because Load needs their addresses, while their bodies need TlsWire, which is
// defined further down.
int WireWrite(BIO* bio, const char* data, int length);
int WireRead(BIO* bio, char* buffer, int length);
long WireControl(BIO*, int command, long, void*) {
  // OpenSSL flushes its BIO during the handshake and takes 0 for a failure. Nothing is buffered
  // here, so the flush has nothing to do and reports success.
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

OpenSsl Load() {
  OpenSsl api;
// The function's name serves both as the symbol to look up and as the slot to fill, so the two
// cannot drift apart. A function added to the table needs a line here too, or its slot stays null.
#define TESSIVO_RESOLVE(name) api.library.Resolve(#name, api.name)
#ifdef _WIN32
#define TESSIVO_RESOLVE_CRYPTO(name) api.crypto.Resolve(#name, api.name)
#else
#define TESSIVO_RESOLVE_CRYPTO(name) api.library.Resolve(#name, api.name)
#endif
  TESSIVO_RESOLVE(TLS_client_method);
  TESSIVO_RESOLVE(TLS_server_method);
  TESSIVO_RESOLVE(SSL_CTX_new);
  TESSIVO_RESOLVE(SSL_CTX_free);
  TESSIVO_RESOLVE(SSL_CTX_ctrl);
  TESSIVO_RESOLVE(SSL_CTX_load_verify_locations);
  TESSIVO_RESOLVE(SSL_CTX_set_default_verify_paths);
  TESSIVO_RESOLVE(SSL_CTX_use_certificate_chain_file);
  TESSIVO_RESOLVE(SSL_CTX_use_PrivateKey_file);
  TESSIVO_RESOLVE(SSL_CTX_check_private_key);
  TESSIVO_RESOLVE(SSL_CTX_set_default_passwd_cb);
  TESSIVO_RESOLVE(SSL_CTX_set_default_passwd_cb_userdata);
  TESSIVO_RESOLVE(SSL_CTX_set_verify);
  TESSIVO_RESOLVE(SSL_new);
  TESSIVO_RESOLVE(SSL_free);
  TESSIVO_RESOLVE(SSL_set_bio);
  TESSIVO_RESOLVE(SSL_set_connect_state);
  TESSIVO_RESOLVE(SSL_set_accept_state);
  TESSIVO_RESOLVE(SSL_do_handshake);
  TESSIVO_RESOLVE(SSL_read);
  TESSIVO_RESOLVE(SSL_peek);
  TESSIVO_RESOLVE(SSL_write);
  TESSIVO_RESOLVE(SSL_get_error);
  TESSIVO_RESOLVE(SSL_shutdown);
  TESSIVO_RESOLVE(SSL_pending);
  TESSIVO_RESOLVE(SSL_set1_host);
  TESSIVO_RESOLVE(SSL_ctrl);
  TESSIVO_RESOLVE(SSL_get0_param);
  TESSIVO_RESOLVE(SSL_get_verify_result);
  TESSIVO_RESOLVE(SSL_get1_peer_certificate);
  TESSIVO_RESOLVE(SSL_get_version);
  TESSIVO_RESOLVE_CRYPTO(ERR_get_error);
  TESSIVO_RESOLVE_CRYPTO(ERR_clear_error);
  TESSIVO_RESOLVE_CRYPTO(ERR_reason_error_string);
  TESSIVO_RESOLVE_CRYPTO(X509_verify_cert_error_string);
  TESSIVO_RESOLVE_CRYPTO(X509_get_subject_name);
  TESSIVO_RESOLVE_CRYPTO(X509_NAME_oneline);
  TESSIVO_RESOLVE_CRYPTO(X509_free);
  TESSIVO_RESOLVE_CRYPTO(OBJ_txt2obj);
  TESSIVO_RESOLVE_CRYPTO(ASN1_OBJECT_free);
  TESSIVO_RESOLVE_CRYPTO(X509_get_ext_by_OBJ);
  TESSIVO_RESOLVE_CRYPTO(X509_get_ext);
  TESSIVO_RESOLVE_CRYPTO(X509_EXTENSION_get_data);
  TESSIVO_RESOLVE_CRYPTO(ASN1_STRING_get0_data);
  TESSIVO_RESOLVE_CRYPTO(ASN1_STRING_length);
  TESSIVO_RESOLVE_CRYPTO(X509_VERIFY_PARAM_set1_ip_asc);
  TESSIVO_RESOLVE_CRYPTO(BIO_meth_new);
  TESSIVO_RESOLVE_CRYPTO(BIO_meth_set_write);
  TESSIVO_RESOLVE_CRYPTO(BIO_meth_set_read);
  TESSIVO_RESOLVE_CRYPTO(BIO_meth_set_ctrl);
  TESSIVO_RESOLVE_CRYPTO(BIO_get_new_index);
  TESSIVO_RESOLVE_CRYPTO(BIO_new);
  TESSIVO_RESOLVE_CRYPTO(BIO_set_data);
  TESSIVO_RESOLVE_CRYPTO(BIO_get_data);
  TESSIVO_RESOLVE_CRYPTO(BIO_set_init);
  TESSIVO_RESOLVE_CRYPTO(BIO_set_flags);
  TESSIVO_RESOLVE_CRYPTO(BIO_clear_flags);
#undef TESSIVO_RESOLVE
#undef TESSIVO_RESOLVE_CRYPTO
  // Without the libraries the BIO functions below may be null and must not be called.
  if (!api.LibrariesUsable()) return api;
  // The records travel through the stream's own calls (no SIGPIPE, the platform's error numbers)
  // instead of OpenSSL's socket BIO.
  api.wire = api.BIO_meth_new(api.BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tessivo-stream");
  if (api.wire != nullptr) {
    api.BIO_meth_set_write(api.wire, WireWrite);
    api.BIO_meth_set_read(api.wire, WireRead);
    api.BIO_meth_set_ctrl(api.wire, WireControl);
  }
  return api;
}

// Loaded once, on whichever thread asks first; read-only afterwards.
const OpenSsl& Lib() {
  // A failed load is kept as well: later calls report the same problem and do not try again.
  static const OpenSsl api = Load();
  return api;
}

SSL_CTX* Ctx(void* p) {
  return static_cast<SSL_CTX*>(p);
}
SSL* Ssl(void* p) {
  return static_cast<SSL*>(p);
}

// Puts the frequent verification results into the current language. Other codes get OpenSSL's own
// text, or the bare number if it has none.
std::string VerifyText(long code) {
  switch (code) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
      return Tr("unable to get local issuer certificate",
                "lokales Aussteller-Zertifikat nicht verfügbar");
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return Tr("certificate has expired", "Zertifikat ist abgelaufen");
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return Tr("certificate is not yet valid", "Zertifikat ist noch nicht gültig");
    case X509_V_ERR_HOSTNAME_MISMATCH:
      return Tr("hostname mismatch", "Host-Name stimmt nicht überein");
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return Tr("IP address mismatch", "IP-Adresse stimmt nicht überein");
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      return Tr("self-signed certificate", "selbstsigniertes Zertifikat");
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return Tr("self-signed certificate in certificate chain",
                "selbstsigniertes Zertifikat in der Zertifikatskette");
  }
  const char* text = Lib().X509_verify_cert_error_string(code);
  return text != nullptr ? text : std::to_string(code);
}

// The first error of this thread's queue in words; the queue is emptied.
std::string QueueText(SSL* ssl) {
  const OpenSsl& lib = Lib();
  // Takes the oldest entry, which is the one nearest the cause. The others are dropped, so that a
  // later failure on this thread does not report them as its own.
  const unsigned long e = lib.ERR_get_error();
  lib.ERR_clear_error();
  if (e == 0) return Tr("TLS error", "TLS-Fehler");
  switch (ERR_GET_REASON(e)) {
    case SSL_R_CERTIFICATE_VERIFY_FAILED:
      // The queue only says that the verification failed; the reason, such as an expired
      // certificate, is kept in the session.
      return Tr("certificate verify failed: ", "Zertifikatsprüfung fehlgeschlagen: ") +
             VerifyText(ssl != nullptr ? lib.SSL_get_verify_result(ssl) : 0);
    // The first is the server's view when a client sends no certificate, the second the alert by
    // which a TLS 1.3 client hears of it.
    case SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE:
    case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED:
      return Tr("no client certificate", "kein Client-Zertifikat");
    case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
      return Tr("the peer does not trust our certificate (unknown CA)",
                "die Gegenstelle vertraut unserem Zertifikat nicht (unbekannte CA)");
    case SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED:
      return Tr("the peer found our certificate expired",
                "die Gegenstelle hält unser Zertifikat für abgelaufen");
    case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
      return Tr("the peer refused our certificate", "die Gegenstelle lehnt unser Zertifikat ab");
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
    case SSL_R_NO_PROTOCOLS_AVAILABLE:
      return Tr("unsupported protocol version (TLS 1.2 or later needed)",
                "nicht unterstützte Protokollversion (TLS 1.2 oder neuer nötig)");
    case SSL_R_WRONG_VERSION_NUMBER:
      return Tr("wrong version number (does the peer speak TLS?)",
                "falsche Versionsnummer (spricht die Gegenstelle TLS?)");
  }
  const char* reason = lib.ERR_reason_error_string(e);
  return reason != nullptr ? reason : Tr("TLS error ", "TLS-Fehler ") + std::to_string(e);
}

int PassphraseCallback(char* buffer, int size, int, void* user) {
  // Returning 0 makes an encrypted key fail to load. Without a callback of ours OpenSSL would ask
  // for the pass phrase at the terminal.
  if (user == nullptr || size <= 0) return 0;
  const auto* pass = static_cast<const std::string*>(user);
  // OpenSSL takes the length from the return value, so no terminating zero is written. A phrase
  // longer than the buffer is cut to size.
  const int n = static_cast<int>(std::min<size_t>(pass->size(), static_cast<size_t>(size)));
  std::memcpy(buffer, pass->data(), static_cast<size_t>(n));
  return n;
}

// Decides how Start checks the peer: as an IP address or as a host name. Only the characters are
// looked at, so "1.2" counts as numeric and is left for OpenSSL to refuse.
bool IsNumericAddress(const std::string& host) {
  if (host.find(':') != std::string::npos) return true;  // IPv6
  for (char ch : host) {
    if (!std::isdigit(static_cast<unsigned char>(ch)) && ch != '.') return false;
  }
  return !host.empty();
}

}  // namespace

// The custom BIO's ends: the session's stream, without waiting.
struct TlsWire {
  // The pointer is the one Start stored with BIO_set_data.
  static TlsSession* Of(BIO* bio) { return static_cast<TlsSession*>(Lib().BIO_get_data(bio)); }
  static int Write(BIO* bio, const char* data, int length) {
    TlsSession* s = Of(bio);
    // A retry flag left from an earlier call would make OpenSSL take a real error for a full
    // socket and ask for another try.
    Lib().BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
    const IoResult r =
        s->stream_->SendSome(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(length));
    if (r.status == IoStatus::Ok && r.count > 0) return static_cast<int>(r.count);
    // A send that took no bytes is handled like a full socket. The retry flag turns the -1 into
    // SSL_ERROR_WANT_WRITE instead of an error.
    if (r.status == IoStatus::Ok || r.status == IoStatus::Timeout) {
      s->wantsWrite_ = true;
      Lib().BIO_set_flags(bio, BIO_FLAGS_WRITE | BIO_FLAGS_SHOULD_RETRY);
      return -1;
    }
    // Must not stay 0, because Step reads 0 as a connection that closed without a socket error.
    s->ioError_ = r.error == 0 ? kErrorPeerClosed : r.error;
    return -1;
  }
  static int Read(BIO* bio, char* buffer, int length) {
    TlsSession* s = Of(bio);
    Lib().BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
    // Timeout 0 and no wake event make this return at once; the waiting is done by the session's
    // methods, outside OpenSSL.
    const IoResult r = s->stream_->ReceiveSome(reinterpret_cast<uint8_t*>(buffer),
                                               static_cast<size_t>(length), 0, nullptr, false);
    if (r.status == IoStatus::Ok) return static_cast<int>(r.count);
    if (r.status == IoStatus::Timeout) {
      Lib().BIO_set_flags(bio, BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY);
      return -1;
    }
    // A 0 without a retry flag tells OpenSSL that the stream has ended. ioError_ stays 0, by which
    // Step can tell a close from a socket error.
    if (r.status == IoStatus::Closed) return 0;
    s->ioError_ = r.error;
    return -1;
  }
};

namespace {
// Passes the call on to TlsWire, which as a friend of TlsSession may reach the session's stream
// and error fields.
int WireWrite(BIO* bio, const char* data, int length) {
  return TlsWire::Write(bio, data, length);
}
int WireRead(BIO* bio, char* buffer, int length) {
  return TlsWire::Read(bio, buffer, length);
}
}  // namespace

std::string TlsProblem() {
  const OpenSsl& lib = Lib();
  if (!lib.LibrariesUsable()) return lib.LibrariesProblem();
  if (lib.wire == nullptr) return Tr("OpenSSL: no stream BIO", "OpenSSL: kein Stream-BIO");
  return {};
}

TlsContext::~TlsContext() {
  Close();
}

void TlsContext::Close() {
  // This gives up only our reference. Each session holds one of its own, so a session still open
  // keeps the settings alive.
  if (ctx_ != nullptr) Lib().SSL_CTX_free(Ctx(ctx_));
  ctx_ = nullptr;
}

// Everything is built in a local ctx and stored only at the end. The former context is closed
// first, so after a failure the object is closed and not left with the old settings.
bool TlsContext::Open(const TlsConfig& config, std::string& failure) {
  Close();
  const std::string problem = TlsProblem();
  if (!problem.empty()) {
    failure = problem;
    return false;
  }
  const OpenSsl& lib = Lib();
  // Old errors of this thread would otherwise show up in the failure text of this call.
  lib.ERR_clear_error();
  SSL_CTX* ctx = lib.SSL_CTX_new(config.server ? lib.TLS_server_method() : lib.TLS_client_method());
  if (ctx == nullptr) {
    failure = QueueText(nullptr);
    return false;
  }
  const auto fail = [&](const std::string& what, const std::string& file) {
    // The text is taken from the queue before the context is freed. Each caller returns right
    // after this, so ctx is not used again.
    failure = what + file + " (" + QueueText(nullptr) + ")";
    lib.SSL_CTX_free(ctx);
    return false;
  };
  // SSL_CTX_set_min_proto_version is a macro over this call. A macro cannot be looked up in a
  // library, so the control function is called directly; the same goes for the SSL_ctrl calls in
  // Start.
  lib.SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
  if (!config.caFile.empty()) {
    if (lib.SSL_CTX_load_verify_locations(ctx, config.caFile.c_str(), nullptr) != 1) {
      return fail(Tr("CA file could not be read: ", "CA-Datei nicht lesbar: "), config.caFile);
    }
  } else if (config.server) {
    // A server does not fall back on the system's CAs: a certificate from any of them would then
    // pass as a master's.
    lib.SSL_CTX_free(ctx);
    failure = Tr("a CA file is needed to check the masters' certificates",
                 "eine CA-Datei ist nötig, um die Zertifikate der Master zu prüfen");
    return false;
  } else {
    lib.SSL_CTX_set_default_verify_paths(ctx);
  }
  if (!config.certFile.empty()) {
    if (lib.SSL_CTX_use_certificate_chain_file(ctx, config.certFile.c_str()) != 1) {
      return fail(Tr("certificate file could not be read: ", "Zertifikatsdatei nicht lesbar: "),
                  config.certFile);
    }
    const std::string& keyFile = config.keyFile.empty() ? config.certFile : config.keyFile;
    // A local copy that lives only as long as the key is being read; the callback gets its
    // address.
    std::string pass = config.keyPassphrase;
    lib.SSL_CTX_set_default_passwd_cb(ctx, PassphraseCallback);
    lib.SSL_CTX_set_default_passwd_cb_userdata(ctx, &pass);
    const bool keyRead =
        lib.SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) == 1;
    // Must come before any return below, or the context would keep a pointer to a string that is
    // gone. With null the callback answers 0.
    lib.SSL_CTX_set_default_passwd_cb_userdata(ctx, nullptr);
    if (!keyRead) {
      return fail(Tr("key file could not be read (or wrong pass phrase): ",
                     "Schlüsseldatei nicht lesbar (oder falsche Passphrase): "),
                  keyFile);
    }
    if (lib.SSL_CTX_check_private_key(ctx) != 1) {
      return fail(
          Tr("key does not match the certificate: ", "Schlüssel passt nicht zum Zertifikat: "),
          keyFile);
    }
  } else if (config.server) {
    lib.SSL_CTX_free(ctx);
    failure =
        Tr("the slave needs a certificate and key", "der Slave braucht Zertifikat und Schlüssel");
    return false;
  }
  // A server that only sets SSL_VERIFY_PEER still lets in a client that sends no certificate; the
  // second flag refuses it. For a client the first flag alone makes a failed check end the
  // handshake.
  lib.SSL_CTX_set_verify(
      ctx, config.server ? SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT : SSL_VERIFY_PEER,
      nullptr);
  ctx_ = ctx;
  server_ = config.server;
  return true;
}

// Only prepares the session; no byte travels before the first handshake call. The members are set
// at the very end, so after a failure the session stays closed.
bool TlsSession::Start(TlsContext& context, TcpStream& stream, const std::string& expectHost,
                       std::string& failure) {
  Close();
  const OpenSsl& lib = Lib();
  if (!context.IsOpen()) {
    failure = Tr("TLS not set up", "TLS nicht eingerichtet");
    return false;
  }
  lib.ERR_clear_error();
  SSL* ssl = lib.SSL_new(Ctx(context.ctx_));
  BIO* bio = ssl != nullptr ? lib.BIO_new(lib.wire) : nullptr;
  if (bio == nullptr) {
    if (ssl != nullptr) lib.SSL_free(ssl);
    failure = QueueText(nullptr);
    return false;
  }
  // The BIO keeps the address of this object, so a session must stay where it is in memory while
  // it is open.
  lib.BIO_set_data(bio, this);
  // OpenSSL refuses to read from or write to a BIO that is not marked as initialized.
  lib.BIO_set_init(bio, 1);
  // One BIO serves both directions. The session owns it from here on, so SSL_free releases it as
  // well and nothing else may.
  lib.SSL_set_bio(ssl, bio, bio);
  // The first mode lets SSL_write return after part of the data. The second lets a repeated write
  // come from another address, as when the caller's buffer has moved in between; the bytes must
  // still be the same.
  lib.SSL_ctrl(ssl, SSL_CTRL_MODE,
               SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER, nullptr);
  if (context.server_) {
    lib.SSL_set_accept_state(ssl);
  } else {
    lib.SSL_set_connect_state(ssl);
    if (!expectHost.empty()) {
      // An address is compared with the IP entries of the certificate, a name with its DNS names.
      // Only a name is also sent to the server in the handshake (SNI), because that extension does
      // not allow addresses.
      const bool numeric = IsNumericAddress(expectHost);
      const int set =
          numeric ? lib.X509_VERIFY_PARAM_set1_ip_asc(lib.SSL_get0_param(ssl), expectHost.c_str())
                  : lib.SSL_set1_host(ssl, expectHost.c_str());
      if (!numeric) {
        lib.SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                     const_cast<char*>(expectHost.c_str()));
      }
      // A check that could not be set must end the start; going on would accept a certificate made
      // out to some other host.
      if (set != 1) {
        lib.SSL_free(ssl);
        failure = Tr("host name not usable for the check: ",
                     "Host-Name für die Prüfung nicht verwendbar: ") +
                  expectHost;
        return false;
      }
    }
  }
  ssl_ = ssl;
  stream_ = &stream;
  established_ = false;
  failure_.clear();
  return true;
}

// Translates the result of the SSL call just made. It must follow that call directly on the same
// thread, since SSL_get_error also looks at the thread's error queue.
TlsStep TlsSession::Step(int rc) {
  const OpenSsl& lib = Lib();
  const int e = lib.SSL_get_error(Ssl(ssl_), rc);
  switch (e) {
    case SSL_ERROR_WANT_READ:
      return TlsStep::WantRead;
    case SSL_ERROR_WANT_WRITE:
      wantsWrite_ = true;
      return TlsStep::WantWrite;
    // The peer sent its close notify, the orderly end of a TLS connection.
    case SSL_ERROR_ZERO_RETURN:
      lib.ERR_clear_error();
      return TlsStep::Closed;
    case SSL_ERROR_SYSCALL:
      // An entry left in the queue could make SSL_get_error misjudge the next call on this thread,
      // even for another session.
      lib.ERR_clear_error();
      if (ioError_ != 0) {
        failure_ = ErrorNumberText(ioError_);
        return TlsStep::Failed;
      }
      // Without a socket error the stream just ended. Before the handshake is done that is a
      // failure with a text of its own; afterwards it counts as a close.
      if (!established_) {
        failure_ = Tr("connection closed during the TLS handshake",
                      "Verbindung während des TLS-Handshakes geschlossen");
        return TlsStep::Failed;
      }
      return TlsStep::Closed;
  }
  failure_ = QueueText(Ssl(ssl_));
  return TlsStep::Failed;
}

// One step without waiting. On WantRead or WantWrite the caller waits for the socket in that
// direction and calls again; once the handshake is done, further calls return Done at once.
TlsStep TlsSession::Handshake() {
  if (established_) return TlsStep::Done;
  if (ssl_ == nullptr) return TlsStep::Failed;
  // The BIO functions set these two during the call, so values from an earlier step must be gone
  // before it.
  wantsWrite_ = false;
  ioError_ = 0;
  const int rc = Lib().SSL_do_handshake(Ssl(ssl_));
  if (rc == 1) {
    established_ = true;
    return TlsStep::Done;
  }
  return Step(rc);
}

bool TlsSession::HandshakeWithin(Micros timeout, const WakeEvent& wake) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(timeout);
  for (;;) {
    const TlsStep step = Handshake();
    if (step == TlsStep::Done) return true;
    if (step == TlsStep::Failed || step == TlsStep::Closed) {
      // Step sets no text for an orderly close, but callers expect one after every false return.
      if (failure_.empty()) {
        failure_ = Tr("connection closed during the TLS handshake",
                      "Verbindung während des TLS-Handshakes geschlossen");
      }
      return false;
    }
    const Micros left = std::chrono::duration_cast<std::chrono::microseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
    // Made anew in each round, because the handshake changes between reading and writing.
    ReadySet set;
    set.Add(*stream_, step == TlsStep::WantWrite ? ReadySet::kWrite : ReadySet::kRead);
    int error = 0;
    // Wait is not called once the time is up: 1 ms past the deadline left is -1000, and a negative
    // timeout would mean waiting without limit.
    const IoStatus waited = left > 0 ? set.Wait(left, wake, error) : IoStatus::Timeout;
    if (waited == IoStatus::Ok) continue;
    failure_ = waited == IoStatus::Cancelled ? ErrorNumberText(kErrorCancelled)
               : waited == IoStatus::Timeout
                   ? Tr("TLS handshake timed out", "Zeitüberschreitung beim TLS-Handshake")
                   : ErrorNumberText(error);
    return false;
  }
}

bool TlsSession::AwaitVerdict(Micros timeout, const WakeEvent& wake) {
  // Under TLS 1.2 the server checks the client's certificate before the handshake ends, so a
  // refusal has already shown there.
  if (ssl_ == nullptr || Version() != "TLSv1.3") return true;
  ReadySet set;
  set.Add(*stream_, ReadySet::kRead);
  int error = 0;
  // A timeout, a cancel and a failed wait all count as no verdict. If the connection is broken,
  // the next read or write shows it.
  if (set.Wait(timeout, wake, error) != IoStatus::Ok) return true;
  uint8_t byte = 0;
  ioError_ = 0;
  // Peeking processes the tickets and leaves an early answer where the next read finds it.
  const int rc = Lib().SSL_peek(Ssl(ssl_), &byte, 1);
  if (rc > 0) return true;
  const TlsStep step = Step(rc);
  // A session ticket carries no application data, so after it SSL_peek asks for more input; that
  // means the certificate was not refused.
  return step == TlsStep::WantRead || step == TlsStep::WantWrite;
}

// Reads first and waits only afterwards, because OpenSSL may already hold decrypted bytes that the
// socket no longer shows as readable.
IoResult TlsSession::Read(uint8_t* buffer, size_t n, Micros timeout, const WakeEvent* wake) {
  IoResult result;
  if (ssl_ == nullptr) {
    result.status = IoStatus::Closed;
    return result;
  }
  const bool limited = timeout >= 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(timeout);
  for (;;) {
    wantsWrite_ = false;
    ioError_ = 0;
    const int rc =
        Lib().SSL_read(Ssl(ssl_), buffer, static_cast<int>(std::min<size_t>(n, 1 << 30)));
    if (rc > 0) {
      // SSL_read finishes a handshake that is still open, so received data proves that it is done.
      established_ = true;
      result.status = IoStatus::Ok;
      result.count = static_cast<size_t>(rc);
      return result;
    }
    const TlsStep step = Step(rc);
    if (step == TlsStep::Closed) {
      result.status = IoStatus::Closed;
      result.error = kErrorPeerClosed;
      return result;
    }
    if (step == TlsStep::Failed) {
      result.status = IoStatus::Failed;
      result.error = ioError_;
      return result;
    }
    // Stays -1 without a deadline, which Wait takes as no limit.
    Micros left = -1;
    if (limited) {
      left = std::chrono::duration_cast<std::chrono::microseconds>(end -
                                                                   std::chrono::steady_clock::now())
                 .count();
      // With timeout 0 the end is already reached here, so exactly one attempt is made.
      if (left <= 0) {
        result.status = IoStatus::Timeout;
        result.error = kErrorTimeout;
        return result;
      }
    }
    // Without a wake event there is no waiting at all, even if the timeout has time left.
    if (wake == nullptr) {
      result.status = IoStatus::Timeout;
      result.error = kErrorTimeout;
      return result;
    }
    ReadySet set;
    // Reading can require a write first, for instance when the peer asks for new keys.
    set.Add(*stream_, step == TlsStep::WantWrite ? ReadySet::kWrite : ReadySet::kRead);
    int error = 0;
    const IoStatus waited = set.Wait(left, *wake, error);
    // A readable socket may hold only part of a record, from which nothing can be decrypted yet;
    // the loop then waits for the rest.
    if (waited == IoStatus::Ok) continue;
    result.status = waited;
    result.error = waited == IoStatus::Cancelled ? kErrorCancelled
                   : waited == IoStatus::Timeout ? kErrorTimeout
                                                 : error;
    return result;
  }
}

// After a Timeout the next call must offer the same bytes again and no fewer of them, because
// OpenSSL may already have encrypted them into a record that is waiting to go out.
IoResult TlsSession::WriteSome(const uint8_t* data, size_t length) {
  IoResult result;
  if (ssl_ == nullptr) {
    result.status = IoStatus::Closed;
    return result;
  }
  wantsWrite_ = false;
  ioError_ = 0;
  const int rc =
      Lib().SSL_write(Ssl(ssl_), data, static_cast<int>(std::min<size_t>(length, 1 << 30)));
  if (rc > 0) {
    result.count = static_cast<size_t>(rc);
    return result;
  }
  const TlsStep step = Step(rc);
  // Both directions come back as Timeout; WantsWrite() tells the caller which one to wait for.
  if (step == TlsStep::WantRead || step == TlsStep::WantWrite) {
    result.status = IoStatus::Timeout;
    result.error = kErrorTimeout;
    return result;
  }
  result.status = step == TlsStep::Closed ? IoStatus::Closed : IoStatus::Failed;
  result.error = ioError_;
  return result;
}

// The timeout covers the whole transfer, whereas TcpStream::SendAll starts it anew for each wait.
// After a failure part of the data may have gone out.
bool TlsSession::WriteAll(const uint8_t* data, size_t length, Micros timeout, const WakeEvent& wake,
                          int& error) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(timeout);
  size_t sent = 0;
  while (sent < length) {
    const IoResult r = WriteSome(data + sent, length - sent);
    if (r.status == IoStatus::Ok) {
      sent += r.count;
      continue;
    }
    if (r.status != IoStatus::Timeout) {
      error = r.error;
      // A text set by Step says more than the error number, which can be 0 for a TLS failure, so
      // it is kept.
      if (failure_.empty()) failure_ = ErrorNumberText(r.error);
      return false;
    }
    const Micros left = std::chrono::duration_cast<std::chrono::microseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
    ReadySet set;
    // WriteSome has just set wantsWrite_. If it is false, the write is held up until something
    // arrives from the peer.
    set.Add(*stream_, wantsWrite_ ? ReadySet::kWrite : ReadySet::kRead);
    const IoStatus waited = left > 0 ? set.Wait(left, wake, error) : IoStatus::Timeout;
    if (waited == IoStatus::Ok) continue;
    error = waited == IoStatus::Cancelled ? kErrorCancelled
            : waited == IoStatus::Timeout ? kErrorTimeout
                                          : error;
    failure_ = ErrorNumberText(error);
    return false;
  }
  return true;
}

size_t TlsSession::Buffered() const {
  if (ssl_ == nullptr) return 0;
  const int n = Lib().SSL_pending(Ssl(ssl_));
  return n > 0 ? static_cast<size_t>(n) : 0;
}

std::string TlsSession::PeerSubject() const {
  if (ssl_ == nullptr) return {};
  const OpenSsl& lib = Lib();
  // get1 returns a reference of our own, so every path that got a certificate must free it.
  X509* cert = lib.SSL_get1_peer_certificate(Ssl(ssl_));
  if (cert == nullptr) return {};
  // X509_NAME_oneline cuts a longer subject to fit and ends it with a zero.
  char buffer[512] = {};
  lib.X509_NAME_oneline(lib.X509_get_subject_name(cert), buffer, sizeof buffer);
  lib.X509_free(cert);
  return buffer;
}

// Reads the first extension with this OID. value changes only when true is returned.
bool TlsSession::PeerExtensionText(const char* oid, std::string& value) const {
  if (ssl_ == nullptr) return false;
  const OpenSsl& lib = Lib();
  X509* cert = lib.SSL_get1_peer_certificate(Ssl(ssl_));
  if (cert == nullptr) return false;
  bool found = false;
  // The 1 accepts dotted numbers only, so a name that OpenSSL happens to know is not taken for an
  // OID.
  ASN1_OBJECT* object = lib.OBJ_txt2obj(oid, 1);
  const int at = object != nullptr ? lib.X509_get_ext_by_OBJ(cert, object, -1) : -1;
  if (at >= 0) {
    // The extension's value is the DER of a UTF8String: tag 12, a length, the text.
    const ASN1_OCTET_STRING* data = lib.X509_EXTENSION_get_data(lib.X509_get_ext(cert, at));
    const unsigned char* p = lib.ASN1_STRING_get0_data(data);
    const size_t n = static_cast<size_t>(lib.ASN1_STRING_length(data));
    if (n >= 2 && p[0] == 0x0C) {
      size_t length = p[1];
      size_t start = 2;
      // Up to 127 the byte is the length itself; with the high bit set its low bits count the
      // length bytes that follow. For 0C 81 C8 and 200 bytes of text, n is 203, bytes is 1, length
      // becomes 200 and start 3.
      if (length & 0x80) {
        const size_t bytes = length & 0x7F;
        length = 0;
        // Two length bytes reach up to 65535. The second test keeps the loop from reading past the
        // end of the data.
        if (bytes <= 2 && n >= 2 + bytes) {
          for (size_t i = 0; i < bytes; ++i) length = (length << 8) | p[2 + i];
          start = 2 + bytes;
        } else {
          length = n;  // refused below
        }
      }
      // The text must fill the rest exactly, so both a cut value and one with trailing bytes are
      // refused. The length n set above cannot fit, as start is at least 2.
      if (start + length == n) {
        value.assign(reinterpret_cast<const char*>(p + start), length);
        found = true;
      }
    }
  }
  if (object != nullptr) lib.ASN1_OBJECT_free(object);
  lib.X509_free(cert);
  return found;
}

std::string TlsSession::Version() const {
  return ssl_ != nullptr ? Lib().SSL_get_version(Ssl(ssl_)) : "";
}

// Must run while the stream still exists, because the close notify goes out through it. failure_
// is kept, so the reason can still be read after closing.
void TlsSession::Close() {
  if (ssl_ == nullptr) return;
  const OpenSsl& lib = Lib();
  // Sends our notify and does not wait for the peer's. Before the handshake is done SSL_shutdown
  // would only report an error.
  if (established_) lib.SSL_shutdown(Ssl(ssl_));
  lib.ERR_clear_error();
  // Also frees the BIO that Start handed over; stream_ is cleared only after that.
  lib.SSL_free(Ssl(ssl_));
  ssl_ = nullptr;
  stream_ = nullptr;
  established_ = false;
}

}  // namespace platform
