// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

#include "settings/secret_store.hpp"

// The desktop's Secret Service (GNOME Keyring, KWallet) through libsecret. Secrets are items of
// the schema "org.tessivo.Settings" in the default collection, with the attributes key
// "Software\Tessivo" and name = the value name. Calls block until the service answers; a
// locked collection makes the service ask the user to unlock it. libsecret is opened on first
// use; a system without it answers as one where no service is reachable.
class SecretServiceStore : public SecretStore {
 public:
  bool Store(const std::string& name, const std::string& secret) override;
  std::optional<std::string> Lookup(const std::string& name) override;

  // What the service said when the last call failed (for diagnostics; never holds a secret).
  const std::string& LastError() const { return lastError_; }

 private:
  std::string lastError_;
};
