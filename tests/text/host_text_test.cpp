// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/host_text.hpp"

#include <gtest/gtest.h>

#include "support/language_guard.hpp"

namespace {

// Drives the host, endpoint and allow list parsers with tables of typed text and compares both the
// parsed values and the exact refusal messages. The parsers return success and fill output
// arguments, so each loop first asserts the result and then looks at either the value or the
// message. Later tests build on the same address forms: a host with a port, the raw IPv6 bytes,
// and rules matched against a peer's address.
TEST(HostText, AcceptsAddressesAndNamesAndNamesWhatItRefuses) {
  const English english;
  const struct {
    const char* typed;
    bool ok;
    // Compared only for accepted rows; in refused ones it is a filler.
    HostKind kind;
    const char* host;  // or the message when refused
  } cases[] = {
      {"192.168.56.101", true, HostKind::Ipv4, "192.168.56.101"},
      {" 10.0.0.1\t", true, HostKind::Ipv4, "10.0.0.1"},
      {"0.0.0.0", true, HostKind::Ipv4, "0.0.0.0"},
      {"::1", true, HostKind::Ipv6, "::1"},
      {"[::1]", true, HostKind::Ipv6, "::1"},
      {"fe80::1%eth0", true, HostKind::Ipv6, "fe80::1%eth0"},
      {"2001:db8::ffff:10.0.0.1", true, HostKind::Ipv6, "2001:db8::ffff:10.0.0.1"},
      {"1:2:3:4:5:6:7:8", true, HostKind::Ipv6, "1:2:3:4:5:6:7:8"},
      {"localhost", true, HostKind::Name, "localhost"},
      {"plc-1.plant.example.", true, HostKind::Name, "plc-1.plant.example."},
      {"4you", true, HostKind::Name, "4you"},
      // A port typed into the field, or numbers that no address has, are no name either.
      {"15021", false, HostKind::Name, "\"15021\": not an address or host name"},
      {"999.1.2.3", false, HostKind::Name, "\"999.1.2.3\": not an address or host name"},
      {"10.0.0", false, HostKind::Name, "\"10.0.0\": not an address or host name"},
      {"010.0.0.1", false, HostKind::Name, "\"010.0.0.1\": not an address or host name"},
      {"plc#1", false, HostKind::Name, "\"plc#1\": not an address or host name"},
      {"plc_1", false, HostKind::Name, "\"plc_1\": not an address or host name"},
      {"-plc", false, HostKind::Name, "\"-plc\": not an address or host name"},
      {"a..b", false, HostKind::Name, "\"a..b\": not an address or host name"},
      {"1:2:3:4:5:6:7:8:9", false, HostKind::Name,
       "\"1:2:3:4:5:6:7:8:9\": not an address or host name"},
      {"1::2::3", false, HostKind::Name, "\"1::2::3\": not an address or host name"},
      {"12345::1", false, HostKind::Name, "\"12345::1\": not an address or host name"},
      {"[10.0.0.1]", false, HostKind::Name, "\"[10.0.0.1]\": not an address or host name"},
      {"  ", false, HostKind::Name, "\"\": not an address or host name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    HostText out;
    std::string message;
    // ASSERT ends the test here on a mismatch, because the checks below read the output that
    // belongs to the expected result.
    ASSERT_EQ(ParseHostText(c.typed, out, message), c.ok) << message;
    if (c.ok) {
      EXPECT_EQ(out.kind, c.kind);
      EXPECT_EQ(out.host, c.host);
    } else {
      // The message quotes the input after trimming: two blanks are reported as an empty pair of
      // quotes.
      EXPECT_EQ(message, c.host);
    }
  }
  // The same refusal again in German, to show that the message is built in the language set at the
  // time of the call.
  isEnglish = false;
  HostText out;
  std::string message;
  EXPECT_FALSE(ParseHostText("plc#1", out, message));
  EXPECT_EQ(message, "\"plc#1\": keine Adresse und kein Hostname");
  EXPECT_EQ(HostNotFoundText("x.invalid", "Name or service not known"),
            "\"x.invalid\": Host nicht gefunden (Name or service not known)");
}

TEST(HostText, HostAndPort) {
  const English english;
  const struct {
    const char* typed;
    bool ok;
    const char* host;  // or the message
    uint16_t port;
  } cases[] = {
      {"10.0.0.5", true, "10.0.0.5", 502},
      {"10.0.0.5:1502", true, "10.0.0.5", 1502},
      {"plc:15021", true, "plc", 15021},
      {"[::1]:1502", true, "::1", 1502},
      {"::1", true, "::1", 502},  // a bare IPv6 address takes no port
      {"[fe80::1%eth0]:502", true, "fe80::1%eth0", 502},
      {"10.0.0.5:0", false, "port must be 1..65535: 10.0.0.5:0", 0},
      {"10.0.0.5:", false, "port must be 1..65535: 10.0.0.5:", 0},
      {"[::1]:", false, "port must be 1..65535: [::1]:", 0},
      {"[::1]:70000", false, "port must be 1..65535: [::1]:70000", 0},
      {"15021:502", false, "\"15021:502\": not an address or host name", 0},
      {":502", false, "\":502\": not an address or host name", 0},
      {"1::2::3", false, "\"1::2::3\": not an address or host name", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    HostText out;
    // Set anew for each row, so a port from the row before can't show up where none was typed.
    uint16_t port = 502;
    std::string message;
    ASSERT_EQ(ParseHostPort(c.typed, out, port, message), c.ok) << message;
    if (c.ok) {
      EXPECT_EQ(out.host, c.host);
      EXPECT_EQ(port, c.port);
    } else {
      EXPECT_EQ(message, c.host);
    }
  }
  // Brackets go around IPv6 only, where the colon before the port would otherwise read as part of
  // the address.
  EXPECT_EQ(EndpointText("::1", 502), "[::1]:502");
  EXPECT_EQ(EndpointText("10.0.0.5", 502), "10.0.0.5:502");
}

TEST(HostText, Ipv6Bytes) {
  using B = std::array<uint8_t, 16>;
  EXPECT_EQ(ParseIpv6("::1"), (B{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  // The two groups after the gap fill the last four bytes: 1 becomes 0, 1 and 2 becomes 0, 2; the
  // gap stands for the zeros between.
  EXPECT_EQ(ParseIpv6("fd00::1:2"), (B{0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2}));
  EXPECT_EQ(ParseIpv6("1::"), (B{0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ParseIpv6("::ffff:10.1.2.3"),
            (B{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 1, 2, 3}));
  // Among these, seven groups without a gap are one too few, and "1::2:3:4:5:6:7:8" already has
  // eight groups, leaving none for the gap to stand for.
  for (const char* bad : {"", ":", ":::", "1:", ":1", "1:2:3:4:5:6:7", "::1.2.3",
                          "1::2:3:4:5:6:7:8", "g::1", "::ffff:1.2.3.4:5"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseIpv6(bad).has_value());
  }
}

TEST(AllowList, AddressesAndNetworksOfBothFamilies) {
  const English english;
  std::vector<AddressRule> rules;
  std::string message;
  // Mixes comma, semicolon and blank as separators in one list.
  ASSERT_TRUE(ParseAllowList("192.168.10.0/24, ::1;10.0.0.7 2001:db8::/32", rules, message))
      << message;
  // The text form uses one separator throughout and writes a single address without a prefix
  // length.
  EXPECT_EQ(AllowListText(rules), "192.168.10.0/24, ::1, 10.0.0.7, 2001:db8::/32");
  const struct {
    const char* peer;
    bool allowed;
  } cases[] = {
      {"192.168.10.1", true},
      {"192.168.10.255", true},
      {"192.168.11.1", false},
      {"::1", true},
      {"::2", false},
      {"10.0.0.7", true},
      {"10.0.0.8", false},
      {"2001:db8:1::5", true},
      {"2001:db9::5", false},
      {"::ffff:192.168.10.9", true},  // an IPv4 master on an IPv6 socket
      {"::ffff:10.0.0.8", false},
      {"127.0.0.1", false},
      {"fe80::1%lo", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peer);
    // 2001:db8:1::5 matches the /32 rule because only the first two groups count, and 2001:db9::5
    // differs in the second. An empty or unlisted peer is refused once there are rules.
    EXPECT_EQ(AllowedBy(rules, c.peer), c.allowed);
  }
  EXPECT_TRUE(AllowedBy({}, "203.0.113.5"));  // no list: every master
  // A mapped rule stands for its IPv4 network.
  ASSERT_TRUE(ParseAllowList("::ffff:127.0.0.0/104", rules, message));
  // The mapped prefix takes up 96 bits, so /104 leaves 104 - 96 = 8 bits of IPv4 network.
  EXPECT_EQ(AllowListText(rules), "127.0.0.0/8");
  EXPECT_TRUE(AllowedBy(rules, "127.0.0.2"));

  // /33 and /129 are each one past the longest prefix of their family, 32 and 128 bits.
  for (const char* bad : {"10.0.0.0/33", "::/129", "plc1", "10.0.0.0/", "10.0.0.0/x", "1.2.3"}) {
    SCOPED_TRACE(bad);
    // Each bad entry follows a good one, so the parser has already read a valid rule when it
    // fails.
    EXPECT_FALSE(ParseAllowList(std::string("::1, ") + bad, rules, message));
    EXPECT_EQ(message, "\"" + std::string(bad) +
                           "\": not an address or network (such as 192.168.10.0/24 or ::1)");
    // Neither the good "::1" nor the rule from the earlier parse may remain. As an empty list
    // admits every master, a caller has to go by the return value and not by the rules.
    EXPECT_TRUE(rules.empty());
  }
}

}  // namespace
