// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/slave_tls.hpp"

#include "text/language.hpp"

// Writes a TLS slave's log texts: who a connected master is, and what the slave asks of masters.
// Identify also hands subject and role back to its caller, with defaultRole standing in when the
// certificate yields no role. Both methods word things by rolesFromFile, because without a roles
// file no role is restricted.
std::string SlaveTls::Identify(const platform::TlsSession& session, std::string& subject,
                               std::string& role) const {
  subject = session.PeerSubject();
  const bool own = session.PeerExtensionText(kRoleOid, role);
  if (!own) role = defaultRole;
  // The role is matched as written, but a control byte in it must not break a log line.
  for (char& c : role) {
    // The cast keeps UTF-8 text intact: where char is signed, bytes from 0x80 up are negative and
    // would count as below 0x20.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  std::string text = Tr("TLS master ", "TLS-Master ") + subject + ", " + session.Version() + ", " +
                     Tr("role ", "Rolle ") + role;
  if (!own) text += Tr(" (none in its certificate)", " (keine im Zertifikat)");
  if (rolesFromFile && roles.Find(role) == nullptr) {
    text += Tr(", not in the roles file: every request refused",
               ", nicht in der Rollendatei: jede Anfrage abgelehnt");
  }
  return text;
}

std::string SlaveTls::DescriptionText() const {
  if (!rolesFromFile) {
    return Tr("TLS: masters need a certificate from the CA; every role may do everything.",
              "TLS: Master brauchen ein Zertifikat der CA; jede Rolle darf alles.");
  }
  std::string names;
  for (const auto& r : roles.roles) names += (names.empty() ? "" : ", ") + r.name;
  return Tr("TLS: masters need a certificate from the CA; roles: ",
            "TLS: Master brauchen ein Zertifikat der CA; Rollen: ") +
         names;
}
