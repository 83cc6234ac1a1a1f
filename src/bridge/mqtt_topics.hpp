// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

// Names and addresses of the MQTT bridge: pure functions, no I/O.

namespace mqtt {

// One topic level from a name: "/", "+", "#", a leading "$" and control characters become "_",
// so that a structure or detail name can never add a level or a wildcard. Empty gives "_".
std::string TopicLevel(std::string_view name);
// The prefix may have levels of its own ("plant/site1"): only wildcards, a leading "$" and
// control characters are replaced; empty levels and a trailing "/" are dropped.
std::string TopicPrefix(std::string_view prefix);

// Where to connect. Forms: "tcp://host", "mqtt://host" (plain), "mqtts://host", "ssl://host"
// (TLS), each with an optional ":port" that overrides the port setting; a bare "host" is tcp.
struct BrokerAddress {
  std::string host;
  int port = 1883;
  bool tls = false;
};
// False with error (in the current language) for an unknown scheme, no host or a bad port.
bool ParseBrokerUrl(std::string_view url, int portSetting, BrokerAddress& out, std::string& error);

// The client id the bridge uses: a typed id as typed; the shared default "Tessivo" becomes
// "Tessivo-<host name>-<suffix>", so that two installations never throw each other off a
// broker. The host name is made a valid topic level as well, since the id is one.
std::string EffectiveClientId(std::string_view clientIdSetting, std::string_view hostName,
                              std::string_view suffix);
// This machine's host name ("host" when it cannot be read).
std::string LocalHostName();

}  // namespace mqtt
