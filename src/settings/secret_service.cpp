// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/secret_service.hpp"

#include <libsecret/secret.h>

namespace {

constexpr const char* kKeyName = "Software\\Tessivo";

const SecretSchema* Schema() {
  static const SecretSchema schema = {"org.tessivo.Settings",
                                      SECRET_SCHEMA_NONE,
                                      {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

std::string TakeError(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

bool SecretServiceStore::Store(const std::string& name, const std::string& secret) {
  GError* error = nullptr;
  const std::string label = "Tessivo " + name;
  const gboolean stored =
      secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                 nullptr, &error, "key", kKeyName, "name", name.c_str(), nullptr);
  if (!stored || error) {
    lastError_ = TakeError(error);
    return false;
  }
  lastError_.clear();
  return true;
}

std::optional<std::string> SecretServiceStore::Lookup(const std::string& name) {
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(Schema(), nullptr, &error, "key", kKeyName, "name",
                                              name.c_str(), nullptr);
  if (error) {
    lastError_ = TakeError(error);
    if (secret) secret_password_free(secret);
    return std::nullopt;
  }
  if (!secret) {
    lastError_ = "no such secret";
    return std::nullopt;
  }
  std::string text(secret);
  secret_password_free(secret);
  lastError_.clear();
  return text;
}
