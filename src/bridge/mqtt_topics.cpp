// SPDX-License-Identifier: GPL-3.0-or-later
#include "bridge/mqtt_topics.hpp"

#include <charconv>

#include "platform/user_dirs.hpp"
#include "text/language.hpp"

namespace mqtt {

namespace {

// Cleans names for use in MQTT topics, splits a broker address into host, port and TLS flag, and
// builds the client id, without keeping any state. The topic functions share one test: the
// wildcards + and #, control characters and a leading $ become an underscore. The byte is compared
// as unsigned, so the bytes of UTF-8 letters pass. TopicLevel replaces slashes too, as its result
// must be one level, while TopicPrefix keeps them as separators.
bool Replaced(char c, bool first) {
  const auto u = static_cast<unsigned char>(c);
  return c == '+' || c == '#' || u < 0x20 || u == 0x7F || (first && c == '$');
}

}  // namespace

// Never returns an empty level: "a/b#1" becomes "a_b_1", and an empty name becomes "_".
std::string TopicLevel(std::string_view name) {
  std::string out(name);
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '/' || Replaced(out[i], i == 0)) out[i] = '_';
  }
  return out.empty() ? "_" : out;
}

// Empty levels vanish, so stray slashes do no harm: "/site//$a/+/" gives "site/$a/_". The $ stays
// there because it matters only at the very start of a topic.
std::string TopicPrefix(std::string_view prefix) {
  std::string out;
  while (!prefix.empty()) {
    const size_t slash = prefix.find('/');
    const std::string_view level = prefix.substr(0, slash);
    prefix.remove_prefix(slash == std::string_view::npos ? prefix.size() : slash + 1);
    if (level.empty()) continue;
    std::string clean(level);
    for (size_t i = 0; i < clean.size(); ++i) {
      if (Replaced(clean[i], out.empty() && i == 0)) clean[i] = '_';
    }
    if (!out.empty()) out += '/';
    out += clean;
  }
  return out;
}

// A port in the address wins over portSetting, and "host:" keeps the setting. On false, out may be
// partly filled.
bool ParseBrokerUrl(std::string_view url, int portSetting, BrokerAddress& out, std::string& error) {
  out = BrokerAddress();
  out.port = portSetting;
  std::string_view rest = url;
  if (const size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
    const std::string_view name = rest.substr(0, scheme);
    if (name == "mqtts" || name == "ssl") {
      out.tls = true;
    } else if (name != "tcp" && name != "mqtt") {
      error =
          Tr("unknown broker scheme ", "unbekanntes Broker-Schema ") + std::string(name) + "://";
      return false;
    }
    rest.remove_prefix(scheme + 3);
  }
  if (const size_t slash = rest.find('/'); slash != std::string_view::npos) {
    rest = rest.substr(0, slash);
  }
  // "[::1]:1883" for IPv6 literals, "host:1883" otherwise.
  std::string_view host = rest;
  std::string_view port;
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos) {
      error = Tr("broker address without ']'", "Broker-Adresse ohne ']'");
      return false;
    }
    // For "[::1]:1883" close is 4, so the host is "::1" and the port starts at 6.
    host = rest.substr(1, close - 1);
    if (close + 1 < rest.size() && rest[close + 1] == ':') port = rest.substr(close + 2);
  } else if (const size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  if (host.empty()) {
    error = Tr("the broker address has no host", "die Broker-Adresse nennt keinen Host");
    return false;
  }
  out.host = std::string(host);
  if (!port.empty()) {
    int value = 0;
    const auto r = std::from_chars(port.data(), port.data() + port.size(), value);
    // The whole text must be a number: "18x" stops early and is refused.
    if (r.ec != std::errc() || r.ptr != port.data() + port.size() || value < 1 || value > 65535) {
      error = Tr("bad broker port ", "ungültiger Broker-Port ") + std::string(port);
      return false;
    }
    out.port = value;
  }
  if (out.port < 1 || out.port > 65535) {
    error = Tr("bad broker port ", "ungültiger Broker-Port ") + std::to_string(out.port);
    return false;
  }
  return true;
}

std::string EffectiveClientId(std::string_view clientIdSetting, std::string_view hostName,
                              std::string_view suffix) {
  // Only the default id is extended, since a broker drops the older of two clients with the same
  // id. Host "pc/1" and suffix "cli" give "Tessivo-pc_1-cli".
  if (clientIdSetting != "Tessivo") return std::string(clientIdSetting);
  std::string id = "Tessivo-" + TopicLevel(hostName.empty() ? "host" : hostName);
  if (!suffix.empty()) id += "-" + std::string(suffix);
  return id;
}

std::string LocalHostName() {
  return platform::LocalHostName();
}

}  // namespace mqtt
