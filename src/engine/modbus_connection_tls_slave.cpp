// SPDX-License-Identifier: GPL-3.0-or-later
// The TLS slave's certificates and the role check in front of the request handling; the bytes
// themselves travel through SlaveStream in the TCP slave's loop.
#include "engine/frames.hpp"
#include "engine/modbus_connection.hpp"
#include "engine/slave_tls.hpp"
#include "text/language.hpp"

// Sets up the TLS context and role table of the slave, then decides for each request whether the
// peer's role may make it. OpenSlaveTls fills a local object and stores it in slaveTls_ only once
// the certificates and any role file have loaded, so a failure leaves slaveTls_ as it was.
// RoleChecked reads that object and either passes the request to Answer or builds the refusal
// itself.
bool ModbusConnection::OpenSlaveTls() {
  auto tls = std::make_unique<SlaveTls>();
  platform::TlsConfig config;
  config.server = true;
  config.caFile = settings_.tlsCaFile;
  config.certFile = settings_.tlsCertFile;
  config.keyFile = settings_.tlsKeyFile;
  config.keyPassphrase = settings_.tlsKeyPassphrase;
  std::string failure;
  if (!tls->context.Open(config, failure)) {
    Log(Tr("TLS slave not started: ", "TLS-Slave nicht gestartet: ") + failure);
    return false;
  }
  if (!settings_.tlsRolesFile.empty()) {
    if (!LoadTlsRoles(settings_.tlsRolesFile, tls->roles, failure)) {
      Log(Tr("TLS slave not started: ", "TLS-Slave nicht gestartet: ") + failure);
      return false;
    }
    tls->rolesFromFile = true;
  }
  tls->defaultRole = settings_.tlsDefaultRole.empty() ? "default" : settings_.tlsDefaultRole;
  slaveTls_ = std::move(tls);
  return true;
}

void ModbusConnection::RoleChecked(const std::string& role, const std::string& subject,
                                   const std::vector<uint8_t>& adu, SlaveReply& reply) {
  constexpr size_t kPduAt = 7;
  // Without a role file nothing is restricted, and a frame of seven bytes or fewer holds no
  // function code to check; Answer deals with both.
  if (!slaveTls_ || !slaveTls_->rolesFromFile || adu.size() <= kPduAt) {
    Answer(adu, true, reply);
    return;
  }
  const std::string refusal =
      RoleRefusal(slaveTls_->roles.Find(role), role, adu.data() + kPduAt, adu.size() - kPduAt);
  if (refusal.empty()) {
    Answer(adu, true, reply);
    return;
  }
  if (Logging() || warningCallback) {
    Warn("Slave: " + refusal +
         Tr(", answered with exception 1 (", ", mit Ausnahme 1 beantwortet (") + subject + ")");
  }
  ResetReply(reply);
  uint16_t id = GetU16(adu.data());
  const uint8_t code[] = {0x01};
  // The refusal keeps the request's transaction id and unit id; function code 0x03 comes back as
  // 0x83.
  BuildTcpAdu(id, adu[6], static_cast<uint8_t>(adu[kPduAt] | 0x80), code, reply.frame);
}
