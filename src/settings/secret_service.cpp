// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/secret_service.hpp"

#include <libsecret/secret.h>

#include "platform/shared_library_posix.hpp"

namespace {

constexpr const char* kKeyName = "Software\\Tessivo";

// The library is opened on first use instead of being linked: only a few runs ever touch the
// keyring, and resolving libsecret with GLib, GIO and libgcrypt at every start of tessivo-cli
// cost more than a whole `read`. Tests build this file once more with a name that does not exist.
#ifndef TESSIVO_LIBSECRET_SONAME
#define TESSIVO_LIBSECRET_SONAME "libsecret-1.so.0"
#endif
constexpr const char* kSoname = TESSIVO_LIBSECRET_SONAME;

struct Libsecret {
  platform::SharedLibrary library{kSoname, "libsecret-1-0"};
  decltype(&::secret_password_store_sync) secret_password_store_sync = nullptr;
  decltype(&::secret_password_lookup_sync) secret_password_lookup_sync = nullptr;
  decltype(&::secret_password_free) secret_password_free = nullptr;
  decltype(&::g_error_free) g_error_free = nullptr;  // GLib's, found through libsecret's handle
  bool Usable() const { return library.Usable(); }
};

// Loaded once, on whichever thread asks first; read-only afterwards. Without the library the
// store is simply unreachable, as when no Secret Service answers: the caller seals the secret
// with the key file instead.
const Libsecret& Lib() {
  static const Libsecret api = [] {
    Libsecret lib;
    lib.library.Resolve("secret_password_store_sync", lib.secret_password_store_sync);
    lib.library.Resolve("secret_password_lookup_sync", lib.secret_password_lookup_sync);
    lib.library.Resolve("secret_password_free", lib.secret_password_free);
    lib.library.Resolve("g_error_free", lib.g_error_free);
    return lib;
  }();
  return api;
}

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
  if (error) Lib().g_error_free(error);
  return text;
}

}  // namespace

bool SecretServiceStore::Store(const std::string& name, const std::string& secret) {
  const Libsecret& lib = Lib();
  if (!lib.Usable()) {
    lastError_ = lib.library.Problem();
    return false;
  }
  GError* error = nullptr;
  const std::string label = "Tessivo " + name;
  const gboolean stored = lib.secret_password_store_sync(
      Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &error, "key",
      kKeyName, "name", name.c_str(), nullptr);
  if (!stored || error) {
    lastError_ = TakeError(error);
    return false;
  }
  lastError_.clear();
  return true;
}

std::optional<std::string> SecretServiceStore::Lookup(const std::string& name) {
  const Libsecret& lib = Lib();
  if (!lib.Usable()) {
    lastError_ = lib.library.Problem();
    return std::nullopt;
  }
  GError* error = nullptr;
  gchar* secret = lib.secret_password_lookup_sync(Schema(), nullptr, &error, "key", kKeyName,
                                                  "name", name.c_str(), nullptr);
  if (error) {
    lastError_ = TakeError(error);
    if (secret) lib.secret_password_free(secret);
    return std::nullopt;
  }
  if (!secret) {
    lastError_ = "no such secret";
    return std::nullopt;
  }
  std::string text(secret);
  lib.secret_password_free(secret);
  lastError_.clear();
  return text;
}
