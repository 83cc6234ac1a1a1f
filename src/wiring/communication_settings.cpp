// SPDX-License-Identifier: GPL-3.0-or-later
#include "wiring/communication_settings.hpp"

// Fills one connection's limits and TLS options from the settings and replaces unusable numbers on
// the way. Most values overwrite what the connection held, but the three TLS file names only fill
// empty fields. UsesTcpLink decides which response time-out applies, so the answer depends on the
// transport the connection has at the time of the call.
void ApplyCommunicationSettings(const AppSettings& settings, ConnectionSettings& connection) {
  connection.responseTimeoutMs =
      connection.UsesTcpLink() ? settings.response_timeout_ms : settings.serial_timeout_ms;
  // Zero is a valid count here and stays; only negative values are raised to 0. The limits below
  // treat 0 as unset as well and take their default.
  connection.retries = settings.retries < 0 ? 0 : settings.retries;
  connection.lineEcho = settings.line_echo;
  connection.reconnectMaxS = settings.reconnect_max_s > 0 ? settings.reconnect_max_s : 30;
  connection.clientIdleS =
      settings.client_idle_s > 0 ? settings.client_idle_s : ConnectionSettings::kDefaultClientIdleS;
  connection.acceptOtherUnit = settings.accept_other_unit;
  connection.requestCompleteS = settings.request_complete_s > 0
                                    ? settings.request_complete_s
                                    : ConnectionSettings::kDefaultRequestCompleteS;
  connection.displaceIdleS = settings.displace_idle_s > 0
                                 ? settings.displace_idle_s
                                 : ConnectionSettings::kDefaultDisplaceIdleS;
  // The files and checks of TLS where the record names none (a structure may); a front end's own
  // options (tessivo-cli --ca ...) come after.
  if (connection.tlsCaFile.empty()) connection.tlsCaFile = settings.tls_ca_file;
  if (connection.tlsCertFile.empty()) connection.tlsCertFile = settings.tls_cert_file;
  if (connection.tlsKeyFile.empty()) connection.tlsKeyFile = settings.tls_key_file;
  // From here on the settings win even over values the connection already had, so a caller's own
  // passphrase, host check or roles must be set after this call.
  connection.tlsKeyPassphrase = settings.tls_key_passphrase;
  connection.tlsVerifyHost = settings.tls_verify_host;
  connection.tlsRolesFile = settings.tls_roles_file;
  connection.tlsDefaultRole = settings.tls_default_role;
  connection.rtuFrameGapMs = settings.rtu_frame_gap_ms > 0
                                 ? settings.rtu_frame_gap_ms
                                 : ConnectionSettings::kDefaultRtuFrameGapMs;
}
