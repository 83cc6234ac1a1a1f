// SPDX-License-Identifier: GPL-3.0-or-later
// The roles file and what each role may send, from request PDUs; no connection.
#include "engine/tls_roles.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/language_guard.hpp"

namespace {

// Read and write rights come in two shapes here: a list of table names opens those tables
// completely, an object limits each table to ranges. A bare number is a range of one address, so 7
// opens coil 7 alone. The two ranges of split that meet at 9 and 10 act as one, while 20 to 29
// stay closed. The expected refusals below depend on these numbers.
constexpr const char* kRoles =
    R"({"operator": {"read": ["coils", "discrete", "input", "holding"],
                     "write": {"holding": [[0, 99]], "coils": [7]}, "functions": [43]},
        "viewer": {"read": ["holding", "input"]},
        "split": {"read": {"holding": [[0, 9], [10, 19], [30, 39]]}}})";

// Builds the five-byte start of a request, high byte first: Pdu(0x10, 95, 10) gives 10 00 5F 00
// 0A. For the reads and 0x10, b is the quantity; for 0x05 and 0x06 it is the value written. The
// 0x10 requests carry no byte count or data, so their verdict rests on address and quantity.
std::vector<uint8_t> Pdu(uint8_t fc, uint16_t a, uint16_t b) {
  return {fc, static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a), static_cast<uint8_t>(b >> 8),
          static_cast<uint8_t>(b)};
}

TEST(TlsRoles, WhatEachRoleMaySend) {
  LanguageGuard english(true);
  TlsRoles roles;
  std::string error;
  ASSERT_TRUE(ParseTlsRoles(kRoles, roles, error)) << error;
  // Reads 2 registers from 0 and writes 3 from 98, that is 98 to 100. The operator may read them
  // all but write only up to 99, so the refusal has to come from the write half.
  std::vector<uint8_t> fc23 = {0x17, 0, 0, 0, 2, 0, 98, 0, 3, 6, 0, 1, 0, 2, 0, 3};
  struct Case {
    const char* name;
    const char* role;
    std::vector<uint8_t> pdu;
    std::string refusal;  // empty: allowed
  };
  // A refusal names the whole span requested, not just the part outside: 95 with quantity 10 ends
  // at 95 + 10 - 1 = 104. A single address is printed without a dash.
  const std::vector<Case> cases = {
      {"operator reads holding", "operator", Pdu(0x03, 0, 125), ""},
      {"operator reads coils at the top", "operator", Pdu(0x01, 65000, 536), ""},
      {"operator writes inside its range", "operator", Pdu(0x10, 90, 10), ""},
      {"operator writes across its range's end", "operator", Pdu(0x10, 95, 10),
       "role operator may not write holding registers 95\u2013104"},
      {"operator writes one register past it", "operator", Pdu(0x06, 100, 1),
       "role operator may not write holding registers 100"},
      {"operator switches its one coil", "operator", Pdu(0x05, 7, 0xFF00), ""},
      {"operator switches another coil", "operator", Pdu(0x05, 8, 0xFF00),
       "role operator may not write coils 8"},
      {"operator's listed function", "operator", {0x2B, 0x0E, 1, 0}, ""},
      {"function not listed",
       "operator",
       {0x08, 0, 0, 0x12, 0x34},
       "role operator may not use function code 8"},
      {"FC 23: the write half outside", "operator", fc23,
       "role operator may not write holding registers 98\u2013100"},
      {"viewer reads input", "viewer", Pdu(0x04, 10, 5), ""},
      {"past the last address: the handler's to refuse", "viewer", Pdu(0x03, 65530, 10), ""},
      {"viewer reads coils", "viewer", Pdu(0x01, 0, 1), "role viewer may not read coils 0"},
      {"viewer writes", "viewer", Pdu(0x06, 5, 1), "role viewer may not write holding registers 5"},
      {"mask write is a write",
       "viewer",
       {0x16, 0, 5, 0, 0xF0, 0, 0x0F},
       "role viewer may not write holding registers 5"},
      {"ranges that touch join", "split", Pdu(0x03, 5, 10), ""},
      {"a gap between ranges", "split", Pdu(0x03, 15, 20),
       "role split may not read holding registers 15\u201334"},
      {"a role not in the file", "guest", Pdu(0x03, 0, 1),
       "role guest may not read holding registers 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The role name is passed beside the lookup result because a refusal must name even a role
    // that has no entry, such as guest.
    EXPECT_EQ(RoleRefusal(roles.Find(c.role), c.role, c.pdu.data(), c.pdu.size()), c.refusal);
  }
}

TEST(TlsRoles, RefusalInGerman) {
  LanguageGuard german(false);
  TlsRoles roles;
  std::string error;
  ASSERT_TRUE(ParseTlsRoles(kRoles, roles, error)) << error;
  const auto pdu = Pdu(0x10, 0, 100);
  EXPECT_EQ(RoleRefusal(roles.Find("viewer"), "viewer", pdu.data(), pdu.size()),
            "Rolle viewer darf Holding-Register 0\u201399 nicht schreiben");
}

TEST(TlsRoles, FilesThatAreRefused) {
  LanguageGuard english(true);
  struct Case {
    const char* name;
    const char* text;
    const char* error;  // a part of the text
  };
  // Each error is matched by a fragment, so the rest of the wording may change. The empty fragment
  // for broken JSON is found in any string, which leaves the false return as the check for that
  // case.
  const std::vector<Case> cases = {
      {"not an object", "[1]", "an object of roles"},
      {"unknown table", R"({"r": {"read": ["registers"]}})", "a table is one of"},
      {"reversed range", R"({"r": {"write": {"holding": [[9, 1]]}}})", "a range is [first, last]"},
      {"address too large", R"({"r": {"write": {"coils": [70000]}}})", "a range is"},
      {"unknown key", R"({"r": {"read": [], "admin": true}})", "unknown key admin"},
      {"role twice", R"({"r": {}, "r": {}})", "given twice"},
      {"function code 0", R"({"r": {"functions": [0]}})", "codes 1 to 127"},
      {"broken JSON", R"({"r": )", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh objects per case keep roles or an error text left by one parse from influencing the
    // next.
    TlsRoles roles;
    std::string error;
    EXPECT_FALSE(ParseTlsRoles(c.text, roles, error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

}  // namespace
