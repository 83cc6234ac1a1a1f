// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What an address field may hold: a dotted IPv4 address, an IPv6 address or a host name
// (letters, digits, '-', '.'). Anything else is refused before a socket is touched, so that a
// mistyped field ("15021", "999.1.2.3", "plc#1") never reaches another machine.
enum class HostKind { Ipv4, Ipv6, Name };

struct HostText {
  HostKind kind = HostKind::Name;
  std::string host;  // trimmed, IPv6 without brackets (a zone such as "%eth0" kept)
};

// Strict forms: four decimal parts 0..255 without leading zeros; IPv6 as RFC 4291 writes it,
// with an embedded IPv4 tail allowed. Empty on anything else.
std::optional<std::array<uint8_t, 4>> ParseIpv4(std::string_view text);
std::optional<std::array<uint8_t, 16>> ParseIpv6(std::string_view text);

// The field's text, blanks around it ignored; "[::1]" is taken too. False with `message`.
bool ParseHostText(std::string_view typed, HostText& out, std::string& message);

// HOST, HOST:PORT, [IPV6]:PORT or a bare IPv6 address (no port then). `port` keeps its value
// when none is given.
bool ParseHostPort(std::string_view typed, HostText& out, uint16_t& port, std::string& message);

// "<typed>": not an address or host name
std::string NotAnAddressText(std::string_view typed);
// "<host>": host not found (<reason>)
std::string HostNotFoundText(std::string_view host, std::string_view reason);

// host:port, with brackets around an IPv6 address.
std::string EndpointText(const std::string& host, uint16_t port);

// An allow-list of master addresses: single addresses and networks in CIDR form, IPv4 and IPv6.
// A "::ffff:"-mapped IPv4 address is taken as the IPv4 address it carries, on both sides.
struct AddressRule {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};  // IPv4 in the first four
  int prefix = 32;
};

// Items separated by commas, semicolons or blanks. False with `message` naming the bad item.
bool ParseAllowList(std::string_view text, std::vector<AddressRule>& rules, std::string& message);
// The list as its canonical text, "192.168.10.0/24, ::1".
std::string AllowListText(const std::vector<AddressRule>& rules);
// True for an empty list (nobody is kept out) or when a rule covers the numeric address.
bool AllowedBy(const std::vector<AddressRule>& rules, std::string_view address);
