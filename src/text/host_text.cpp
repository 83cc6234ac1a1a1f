// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/host_text.hpp"

#include <algorithm>

#include "text/language.hpp"

namespace {

// Checks what is typed as a host, a host with port or an allow-list of addresses, and formats the
// results back to text. ParseHostPort cuts off the port and leaves the host to ParseHostText,
// which tries IPv4, then IPv6, then a name. ParseAllowList turns each item into an AddressRule
// through ParseRule, and AllowedBy sends the peer's address through the same ParseRule, so both
// sides have the same form before their bits are compared. The functions share no state: results
// go to the out parameters or the return value.
std::string_view Trim(std::string_view t) {
  const size_t first = t.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return t.substr(first, t.find_last_not_of(" \t") - first + 1);
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// RFC 1123 labels; a name of digits and dots alone is a mistyped address, not a name.
bool IsHostName(std::string_view t) {
  if (t.empty() || t.size() > 254) return false;
  if (t.back() == '.') t.remove_suffix(1);
  if (t.empty() || t.size() > 253) return false;
  if (std::none_of(t.begin(), t.end(), [](char c) { return IsLetter(c) || c == '-'; })) {
    return false;
  }
  size_t start = 0;
  // The <= gives an empty last label its turn: "a.." loses one dot above, and the label after the
  // other dot is then found empty and refused.
  while (start <= t.size()) {
    const size_t dot = std::min(t.find('.', start), t.size());
    const std::string_view label = t.substr(start, dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    for (char c : label) {
      if (!IsLetter(c) && !IsDigit(c) && c != '-') return false;
    }
    start = dot + 1;
  }
  return true;
}

// An IPv6 text with an optional zone ("fe80::1%eth0"); the zone is the system's interface name.
bool SplitZone(std::string_view t, std::string_view& address) {
  const size_t percent = t.find('%');
  address = t.substr(0, percent);
  if (percent == std::string_view::npos) return true;
  const std::string_view zone = t.substr(percent + 1);
  return !zone.empty() && std::all_of(zone.begin(), zone.end(), [](char c) {
    return IsLetter(c) || IsDigit(c) || c == '-' || c == '_' || c == '.';
  });
}

bool IsIpv6Text(std::string_view t) {
  std::string_view address;
  return SplitZone(t, address) && ParseIpv6(address).has_value();
}

std::optional<std::array<uint8_t, 4>> MappedIpv4(const std::array<uint8_t, 16>& b) {
  for (int i = 0; i < 10; ++i) {
    if (b[i] != 0) return std::nullopt;
  }
  if (b[10] != 0xFF || b[11] != 0xFF) return std::nullopt;
  return std::array<uint8_t, 4>{b[12], b[13], b[14], b[15]};
}

bool ParseRule(std::string_view item, AddressRule& rule) {
  const size_t slash = item.find('/');
  const std::string_view address = item.substr(0, slash);
  // -1 stands for no slash; it passes the upper bound checks and later becomes the full length, 32
  // or 128.
  int prefix = -1;
  if (slash != std::string_view::npos) {
    const std::string_view digits = item.substr(slash + 1);
    // Three digits at most keep the value under 1000, so it cannot overflow; the real bound is
    // checked once the family is known.
    if (digits.empty() || digits.size() > 3) return false;
    prefix = 0;
    for (char c : digits) {
      if (!IsDigit(c)) return false;
      prefix = prefix * 10 + (c - '0');
    }
  }
  if (auto v4 = ParseIpv4(address)) {
    if (prefix > 32) return false;
    rule = AddressRule{};
    std::copy(v4->begin(), v4->end(), rule.bytes.begin());
    rule.prefix = prefix < 0 ? 32 : prefix;
    return true;
  }
  auto v6 = ParseIpv6(address);
  if (!v6 || prefix > 128) return false;
  rule = AddressRule{};
  if (auto mapped = MappedIpv4(*v6); mapped && (prefix < 0 || prefix >= 96)) {
    std::copy(mapped->begin(), mapped->end(), rule.bytes.begin());
    rule.prefix = prefix < 0 ? 32 : prefix - 96;
    return true;
  }
  rule.v6 = true;
  rule.bytes = *v6;
  rule.prefix = prefix < 0 ? 128 : prefix;
  return true;
}

// Compares whole bytes first, then the leftover bits under a mask. For prefix 20 that is two
// bytes, then 4 bits with mask 0xF0.
bool PrefixMatches(const uint8_t* a, const uint8_t* b, int prefix) {
  int i = 0;
  for (; prefix >= 8; prefix -= 8, ++i) {
    if (a[i] != b[i]) return false;
  }
  // Must come before the last comparison: after a full 128 bits i is 16, one past the array.
  if (prefix == 0) return true;
  const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - prefix));
  return (a[i] & mask) == (b[i] & mask);
}

std::string Ipv4Text(const uint8_t* b) {
  std::string out;
  for (int i = 0; i < 4; ++i) {
    if (i) out += '.';
    out += std::to_string(b[i]);
  }
  return out;
}

std::string Ipv6Text(const std::array<uint8_t, 16>& b) {
  uint16_t group[8];
  for (int i = 0; i < 8; ++i) group[i] = static_cast<uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);
  // Starting at length 1 leaves a lone zero group written as 0, and the strict comparison below
  // keeps the first of two equal runs: 2001:db8:0:0:1:0:0:1 becomes 2001:db8::1:0:0:1.
  int bestAt = -1, bestLen = 1;  // RFC 5952: the longest run of two or more zero groups
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && group[j] == 0) ++j;
    if (j - i > bestLen) bestAt = i, bestLen = j - i;
    i = j == i ? i + 1 : j;
  }
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == bestAt) {
      out += "::";
      i += bestLen - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int nibble = (group[i] >> shift) & 0xF;
      if (nibble == 0 && !started && shift > 0) continue;
      started = true;
      out += kHex[nibble];
    }
  }
  return out;
}

}  // namespace

std::optional<std::array<uint8_t, 4>> ParseIpv4(std::string_view t) {
  std::array<uint8_t, 4> out{};
  size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= t.size() || t[pos] != '.') return std::nullopt;
      ++pos;
    }
    const size_t start = pos;
    int value = 0;
    while (pos < t.size() && IsDigit(t[pos]) && pos - start < 3)
      value = value * 10 + (t[pos++] - '0');
    const size_t digits = pos - start;
    // A leading zero is refused because some parsers read it as octal: 010 would be 8 there and 10
    // here.
    if (digits == 0 || value > 255 || (digits > 1 && t[start] == '0')) return std::nullopt;
    out[part] = static_cast<uint8_t>(value);
  }
  if (pos != t.size()) return std::nullopt;
  return out;
}

// Groups are written to out from the front as they are read, and gapAt notes how many stood before
// "::". Once the end is reached, the groups behind the gap are moved to the back and the bytes
// between stay zero.
std::optional<std::array<uint8_t, 16>> ParseIpv6(std::string_view t) {
  std::array<uint8_t, 16> out{};
  if (t.size() < 2) return std::nullopt;
  int groups = 0;
  int gapAt = -1;
  size_t pos = 0;
  if (t.substr(0, 2) == "::") {
    gapAt = 0;
    pos = 2;
  } else if (t[0] == ':') {
    return std::nullopt;
  }
  while (pos < t.size()) {
    // Keeps the writes below inside the 16 bytes.
    if (groups == 8) return std::nullopt;
    // An IPv4 tail fills the last two groups.
    const size_t nextColon = t.find(':', pos);
    if (nextColon == std::string_view::npos && t.find('.', pos) != std::string_view::npos) {
      auto v4 = ParseIpv4(t.substr(pos));
      if (!v4 || groups > 6) return std::nullopt;
      std::copy(v4->begin(), v4->end(), out.begin() + 2 * groups);
      groups += 2;
      pos = t.size();
      break;
    }
    int value = 0;
    size_t digits = 0;
    while (pos < t.size() && HexValue(t[pos]) >= 0 && digits < 4) {
      value = value * 16 + HexValue(t[pos++]);
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    out[2 * groups] = static_cast<uint8_t>(value >> 8);
    out[2 * groups + 1] = static_cast<uint8_t>(value);
    ++groups;
    if (pos == t.size()) break;
    if (t[pos] != ':') return std::nullopt;
    ++pos;
    if (pos < t.size() && t[pos] == ':') {
      if (gapAt >= 0) return std::nullopt;
      gapAt = groups;
      ++pos;
    } else if (pos == t.size()) {
      return std::nullopt;  // a single trailing colon
    }
  }
  if (gapAt < 0) {
    if (groups != 8) return std::nullopt;
    return out;
  }
  // The gap must stand for at least one group, so eight written groups and a "::" are refused.
  if (groups > 7) return std::nullopt;
  // Move the groups after the gap to the end.
  const int tail = groups - gapAt;
  std::array<uint8_t, 16> moved{};
  std::copy(out.begin(), out.begin() + 2 * gapAt, moved.begin());
  std::copy(out.begin() + 2 * gapAt, out.begin() + 2 * groups, moved.end() - 2 * tail);
  return moved;
}

std::string NotAnAddressText(std::string_view typed) {
  return "\"" + std::string(typed) +
         "\": " + Tr("not an address or host name", "keine Adresse und kein Hostname");
}

std::string HostNotFoundText(std::string_view host, std::string_view reason) {
  std::string out = "\"" + std::string(host) + "\": " + Tr("host not found", "Host nicht gefunden");
  if (!reason.empty()) out += " (" + std::string(reason) + ")";
  return out;
}

// A bracketed text that is not IPv6, such as "[plc]", falls through to the message; out is written
// only on success.
bool ParseHostText(std::string_view typed, HostText& out, std::string& message) {
  std::string_view t = Trim(typed);
  if (t.size() > 2 && t.front() == '[' && t.back() == ']') {
    const std::string_view inner = t.substr(1, t.size() - 2);
    if (IsIpv6Text(inner)) {
      out = HostText{HostKind::Ipv6, std::string(inner)};
      return true;
    }
  } else if (ParseIpv4(t)) {
    out = HostText{HostKind::Ipv4, std::string(t)};
    return true;
  } else if (IsIpv6Text(t)) {
    out = HostText{HostKind::Ipv6, std::string(t)};
    return true;
  } else if (IsHostName(t)) {
    out = HostText{HostKind::Name, std::string(t)};
    return true;
  }
  message = NotAnAddressText(t);
  return false;
}

// Brackets or exactly one colon can mark a port. With more colons and no brackets the text is
// taken as a bare IPv6 address, because "::1:502" would not tell where a port starts.
bool ParseHostPort(std::string_view typed, HostText& out, uint16_t& port, std::string& message) {
  const std::string_view t = Trim(typed);
  std::string_view host = t;
  std::string_view portText;
  if (!t.empty() && t.front() == '[') {
    const size_t close = t.find(']');
    if (close != std::string_view::npos && close + 1 < t.size() && t[close + 1] == ':') {
      host = t.substr(0, close + 1);
      portText = t.substr(close + 2);
      if (portText.empty()) portText = "-";  // "[::1]:" is a port left out by mistake
    }
  } else if (std::count(t.begin(), t.end(), ':') == 1) {
    const size_t colon = t.find(':');
    host = t.substr(0, colon);
    portText = t.substr(colon + 1);
    // The "-" is no digit, so a missing port gets the port message instead of being ignored.
    if (portText.empty()) portText = "-";
  }
  if (!portText.empty()) {
    long value = 0;
    bool digits = portText.size() <= 5;
    for (char c : portText) {
      if (!IsDigit(c)) digits = false;
      if (digits) value = value * 10 + (c - '0');
    }
    if (!digits || value < 1 || value > 65535) {
      message = Tr("port must be 1..65535: ", "Port muss 1..65535 sein: ") + std::string(t);
      return false;
    }
    port = static_cast<uint16_t>(value);
  }
  if (!ParseHostText(host, out, message)) {
    message = NotAnAddressText(t);
    return false;
  }
  return true;
}

std::string EndpointText(const std::string& host, uint16_t port) {
  if (host.find(':') != std::string::npos && host.front() != '[')
    return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

bool ParseAllowList(std::string_view text, std::vector<AddressRule>& rules, std::string& message) {
  rules.clear();
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = std::min(text.find_first_of(",; \t\n", pos), text.size());
    const std::string_view item = text.substr(pos, end - pos);
    pos = end + 1;
    if (item.empty()) continue;
    AddressRule rule;
    if (!ParseRule(item, rule)) {
      message = "\"" + std::string(item) + "\": " +
                Tr("not an address or network (such as 192.168.10.0/24 or ::1)",
                   "keine Adresse und kein Netz (etwa 192.168.10.0/24 oder ::1)");
      // An empty list lets everybody in, so a caller must go by the return value and not use the
      // list after a failure.
      rules.clear();
      return false;
    }
    rules.push_back(rule);
  }
  return true;
}

std::string AllowListText(const std::vector<AddressRule>& rules) {
  std::string out;
  for (const AddressRule& r : rules) {
    if (!out.empty()) out += ", ";
    out += r.v6 ? Ipv6Text(r.bytes) : Ipv4Text(r.bytes.data());
    // The full length is left out, so "::1/128" comes back as "::1"; address bits behind the
    // prefix are kept as typed.
    if (r.prefix != (r.v6 ? 128 : 32)) out += "/" + std::to_string(r.prefix);
  }
  return out;
}

bool AllowedBy(const std::vector<AddressRule>& rules, std::string_view address) {
  if (rules.empty()) return true;
  std::string_view bare;
  // A peer such as "fe80::1%eth0" loses its zone here, because ParseIpv6 refuses '%'. An address
  // that cannot be read is denied.
  if (!SplitZone(address, bare)) return false;
  AddressRule peer;
  if (!ParseRule(bare, peer)) return false;
  return std::any_of(rules.begin(), rules.end(), [&](const AddressRule& r) {
    return r.v6 == peer.v6 && PrefixMatches(r.bytes.data(), peer.bytes.data(), r.prefix);
  });
}
