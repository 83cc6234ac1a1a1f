// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

// A keeper of secrets outside the settings file, such as the desktop's Secret Service, keyed by
// the value name.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // False when the store cannot be reached or refuses; the caller then protects the secret
  // another way.
  virtual bool Store(const std::string& name, const std::string& secret) = 0;
  // Empty when there is no such secret or the store cannot be reached.
  virtual std::optional<std::string> Lookup(const std::string& name) = 0;
};
