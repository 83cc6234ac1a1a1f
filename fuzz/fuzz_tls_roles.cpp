// SPDX-License-Identifier: GPL-3.0-or-later
// The TLS slave's roles file and its check of requests: the first byte splits the input into a
// roles file and a request PDU. Any text must parse or be refused without a fault; every parsed
// role must answer any PDU, and a role granted everything must refuse no table request.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/tls_roles.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t split = std::min<size_t>(data[0], size - 1);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1 - split);
  const uint8_t* pdu = data + size - split;
  TlsRoles roles;
  std::string error;
  if (ParseTlsRoles(text, roles, error)) {
    for (const TlsRole& role : roles.roles) RoleRefusal(&role, role.name, pdu, split);
  }
  RoleRefusal(nullptr, "none", pdu, split);
  TlsRole all;
  for (size_t t = 0; t < TlsRole::kTables; ++t) {
    all.read[t].push_back({0, 65535});
    all.write[t].push_back({0, 65535});
  }
  const bool tableCode =
      split > 0 && (pdu[0] <= 6 || pdu[0] == 15 || pdu[0] == 16 || (pdu[0] >= 22 && pdu[0] <= 24));
  if (tableCode && pdu[0] != 0 && !RoleRefusal(&all, "all", pdu, split).empty()) std::abort();
  return 0;
}
