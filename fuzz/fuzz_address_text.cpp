// SPDX-License-Identifier: GPL-3.0-or-later
// Address fields, --tcp/--listen/--allow and the simulation file's allow-list: any text must
// parse without a fault, an accepted host must read back as itself, and an allow-list's
// canonical text must read back as the same list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/host_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  HostText host;
  std::string message;
  if (ParseHostText(text, host, message)) {
    HostText again;
    if (!ParseHostText(host.host, again, message) || again.host != host.host ||
        again.kind != host.kind) {
      std::abort();
    }
  }
  uint16_t port = 502;
  ParseHostPort(text, host, port, message);
  std::vector<AddressRule> rules;
  if (ParseAllowList(text, rules, message)) {
    const std::string canonical = AllowListText(rules);
    std::vector<AddressRule> back;
    if (!ParseAllowList(canonical, back, message) || AllowListText(back) != canonical ||
        back.size() != rules.size()) {
      std::abort();
    }
    AllowedBy(rules, text);
  }
  return 0;
}
