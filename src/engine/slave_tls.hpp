// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "engine/tls_roles.hpp"
#include "platform/tls.hpp"

// A TLS slave's certificates and the roles it maps masters to.
struct SlaveTls {
  platform::TlsContext context;
  TlsRoles roles;
  bool rolesFromFile = false;
  std::string defaultRole = "default";

  // The master's subject and role from its certificate (the default role without the
  // extension); returns the log line that says who connected.
  std::string Identify(const platform::TlsSession& session, std::string& subject,
                       std::string& role) const;
  std::string DescriptionText() const;  // what the slave asks of masters, for the log
};
