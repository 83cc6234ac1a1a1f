// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/temp_dir.hpp"

// Certificates for TLS tests, made with openssl in dir (EC P-256, so it takes a moment only):
//   ca.crt             the CA both sides trust; other-ca.crt another one
//   server.crt/.key    the slave: CN localhost, SAN DNS:localhost and IP:127.0.0.1
//   elsewhere.crt/.key a slave certificate for plc.example and 10.0.0.1 only
//   operator.crt/.key  a master with the role extension "operator"; viewer.crt/.key "viewer"
//   norole.crt/.key    a master without the extension
//   expired.crt/.key   a master whose certificate ran out yesterday
//   foreign.crt/.key   a master ("operator") signed by the other CA
//   locked.key         operator.key encrypted with the pass phrase "s3cret"
// False when openssl is missing or failed.
bool MakeTlsCertificates(const TempDir& dir);
