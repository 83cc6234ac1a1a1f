// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What a TLS slave lets each role do: per table the address ranges it may read and write, and
// the function codes beyond the tables it may use. A master's role comes from its certificate.
struct TlsRole {
  enum Table : size_t { Coils, Discrete, Input, Holding, kTables };
  struct Range {
    uint16_t first = 0;
    uint16_t last = 0;
  };
  std::string name;
  std::array<std::vector<Range>, kTables> read;
  std::array<std::vector<Range>, kTables> write;
  std::vector<uint8_t> functions;  // other codes (diagnostics, identification, files)
};

struct TlsRoles {
  std::vector<TlsRole> roles;
  // Empty: no roles file, every master the CA vouches for may do everything.
  bool Empty() const { return roles.empty(); }
  const TlsRole* Find(std::string_view name) const;
};

// The certificate extension that carries the role, a UTF8String.
inline constexpr const char* kRoleOid = "1.3.6.1.4.1.50316.802.1";

// {"role": {"read": ["holding", ...] | {"holding": [[0, 99]], ...},
//           "write": the same, "functions": [8, 43]}, ...}. False with error set.
bool ParseTlsRoles(std::string_view text, TlsRoles& out, std::string& error);
bool LoadTlsRoles(const std::string& path, TlsRoles& out, std::string& error);

// Empty when the role may send this request (the PDU, function code first); otherwise why not,
// in words ("role operator may not write holding registers 100–109"). A null role (not in the
// file) may do nothing.
std::string RoleRefusal(const TlsRole* role, std::string_view roleName, const uint8_t* pdu,
                        size_t length);
