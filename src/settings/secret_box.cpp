// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/secret_box.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <vector>

#include "platform/atomic_file.hpp"
#include "platform/shared_library_posix.hpp"
#include "text/language.hpp"

namespace {

// Opened on first use instead of being linked: only a save or load of a sealed password needs
// it, and resolving libsodium at every start of tessivo-cli cost a good part of a `read`. Tests
// build this file once more with a name that does not exist.
#ifndef TESSIVO_LIBSODIUM_SONAME
#define TESSIVO_LIBSODIUM_SONAME "libsodium.so.23"
#endif
// Seals short texts with libsodium under a key kept in a file, and opens them again. Lib loads the
// library once, and both directions go through its function pointers, so they test Usable before
// anything else from it is called. Sealing reads the key or creates a new one, encrypts under a
// fresh nonce and returns nonce and box as base64; opening undoes these steps and never creates a
// key. Keys live in a KeyHolder, which wipes them on every way out. Failures come back as an empty
// optional, with the reason in a KeyFileReport when opening.
constexpr const char* kSoname = TESSIVO_LIBSODIUM_SONAME;

// Each pointer takes its type from sodium.h, so a call through it is checked like a direct one.
// The `::` is needed because the members carry the same names as the functions.
struct Libsodium {
  platform::SharedLibrary library{kSoname, "libsodium23"};
  decltype(&::sodium_init) sodium_init = nullptr;
  decltype(&::sodium_memzero) sodium_memzero = nullptr;
  decltype(&::randombytes_buf) randombytes_buf = nullptr;
  decltype(&::crypto_secretbox_easy) crypto_secretbox_easy = nullptr;
  decltype(&::crypto_secretbox_open_easy) crypto_secretbox_open_easy = nullptr;
  decltype(&::sodium_base64_encoded_len) sodium_base64_encoded_len = nullptr;
  decltype(&::sodium_bin2base64) sodium_bin2base64 = nullptr;
  decltype(&::sodium_base642bin) sodium_base642bin = nullptr;
  decltype(&::sodium_version_string) sodium_version_string = nullptr;  // for the About dialog
  bool initialised = false;
  // Both parts count: the library may load and still fail in sodium_init.
  bool Usable() const { return library.Usable() && initialised; }
};

// Lib keeps the result for the whole process, a failure included, so a library installed later is
// found only after a restart.
Libsodium Load() {
  Libsodium api;
  api.library.Resolve("sodium_init", api.sodium_init);
  api.library.Resolve("sodium_memzero", api.sodium_memzero);
  api.library.Resolve("randombytes_buf", api.randombytes_buf);
  api.library.Resolve("crypto_secretbox_easy", api.crypto_secretbox_easy);
  api.library.Resolve("crypto_secretbox_open_easy", api.crypto_secretbox_open_easy);
  api.library.Resolve("sodium_base64_encoded_len", api.sodium_base64_encoded_len);
  api.library.Resolve("sodium_bin2base64", api.sodium_bin2base64);
  api.library.Resolve("sodium_base642bin", api.sodium_base642bin);
  api.sodium_version_string = reinterpret_cast<decltype(api.sodium_version_string)>(
      api.library.Symbol("sodium_version_string"));
  // sodium_init returns 0 the first time, 1 when it was done before and -1 on failure, hence >= 0.
  // Usable is tested first, so the pointer is not called when loading failed.
  api.initialised = api.library.Usable() && api.sodium_init() >= 0;
  return api;
}

// Loaded once, on whichever thread asks first; read-only afterwards.
const Libsodium& Lib() {
  static const Libsodium api = Load();
  return api;
}

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// Wipes the key when it goes out of scope; made only once the library is usable.
struct KeyHolder {
  Key key{};
  ~KeyHolder() { Lib().sodium_memzero(key.data(), key.size()); }
};

// A key file others may read is made private again (the file may have been copied or restored
// with the wrong mode). True when its mode was changed.
bool MakePrivate(const std::filesystem::path& keyFile) {
  namespace fs = std::filesystem;
  constexpr fs::perms kPrivate = fs::perms::owner_read | fs::perms::owner_write;
  std::error_code error;
  const fs::perms perms = fs::status(keyFile, error).permissions();
  // Compares with exactly 0600, so a stricter mode such as 0400 is changed too. If the mode cannot
  // be read, the file is left alone.
  if (error || perms == kPrivate) return false;
  fs::permissions(keyFile, kPrivate, fs::perm_options::replace, error);
  return !error;
}

KeyFileReport::Failure ReadKey(const std::filesystem::path& keyFile, Key& key,
                               KeyFileReport* report = nullptr) {
  std::ifstream in(keyFile, std::ios::binary);
  if (!in) return KeyFileReport::Failure::KeyMissing;
  // One byte more than a key, to notice a file that is too long: with a 32-byte key, 33 bytes are
  // asked for, and only a count of exactly 32 is accepted.
  std::vector<char> bytes(key.size() + 1);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  const bool ok = in.gcount() == static_cast<std::streamsize>(key.size());
  if (ok) std::copy_n(bytes.begin(), key.size(), key.begin());
  // The buffer held a copy of the key, so it is wiped before either return, also when the length
  // was wrong.
  Lib().sodium_memzero(bytes.data(), bytes.size());
  if (!ok) return KeyFileReport::Failure::KeyDamaged;
  if (MakePrivate(keyFile) && report) report->modeFixed = true;
  return KeyFileReport::Failure::None;
}

// The key is in the caller's hands before it is on disk. On false it must not be used, as a text
// sealed with it could not be opened in a later run.
bool CreateKey(const std::filesystem::path& keyFile, Key& key) {
  Lib().randombytes_buf(key.data(), key.size());
  const std::string_view bytes(reinterpret_cast<const char*>(key.data()), key.size());
  return platform::WriteFileAtomically(keyFile, bytes, nullptr, true, 0600);
}

}  // namespace

std::string SecretBoxUnavailable() {
  const Libsodium& lib = Lib();
  if (lib.Usable()) return {};
  if (!lib.library.Usable()) return lib.library.Problem();
  return kSoname + std::string(Tr(" could not be initialised", " ließ sich nicht initialisieren"));
}

std::string SecretBoxLibraryVersion() {
  const Libsodium& lib = Lib();
  // Tests the pointer and not Usable, so the version can be told even when sodium_init failed.
  return lib.sodium_version_string ? lib.sodium_version_string() : std::string();
}

std::optional<std::string> SealWithKeyFile(const std::filesystem::path& keyFile,
                                           std::string_view text) {
  const Libsodium& lib = Lib();
  if (!lib.Usable()) return std::nullopt;
  // Made after the Usable test because its destructor calls sodium_memzero, which is a null
  // pointer without the library.
  KeyHolder holder;
  // A missing and a damaged key file are treated alike: a new key takes its place, and texts
  // sealed with the former key no longer open.
  if (ReadKey(keyFile, holder.key) != KeyFileReport::Failure::None &&
      !CreateKey(keyFile, holder.key)) {
    return std::nullopt;
  }

  // Layout is nonce, then tag and ciphertext. With a 24-byte nonce and a 16-byte tag, "abc" takes
  // 43 bytes.
  std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                    text.size());
  unsigned char* nonce = sealed.data();
  // A new nonce for each call, since secretbox must not use one twice with the same key. It is not
  // secret and travels in front of the box.
  lib.randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  lib.crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES,
                            reinterpret_cast<const unsigned char*>(text.data()), text.size(), nonce,
                            holder.key.data());

  // The length includes the terminating NUL: 43 bytes need 60 characters, so 61 are reserved and
  // the last is cut off below.
  std::string base64(lib.sodium_base64_encoded_len(sealed.size(), sodium_base64_VARIANT_ORIGINAL),
                     '\0');
  lib.sodium_bin2base64(base64.data(), base64.size(), sealed.data(), sealed.size(),
                        sodium_base64_VARIANT_ORIGINAL);
  base64.resize(base64.size() - 1);  // the terminating NUL
  return base64;
}

std::optional<std::string> OpenWithKeyFile(const std::filesystem::path& keyFile,
                                           std::string_view sealedText, KeyFileReport* report) {
  KeyFileReport ignored;
  if (!report) report = &ignored;
  // Set first, so the early returns below report NoMatch, the one for an unusable library
  // included; SecretBoxUnavailable tells that case apart.
  report->failure = KeyFileReport::Failure::NoMatch;
  // Too short for nonce and tag (also empty, which libsodium must not be handed as a null buffer).
  if (sealedText.size() < 4) return std::nullopt;
  const Libsodium& lib = Lib();
  if (!lib.Usable()) return std::nullopt;
  // Base64 shrinks when decoded, so the length of the text is always room enough; sealedSize
  // receives the real length.
  std::vector<unsigned char> sealed(sealedText.size());
  size_t sealedSize = 0;
  if (lib.sodium_base642bin(sealed.data(), sealed.size(), sealedText.data(), sealedText.size(),
                            nullptr, &sealedSize, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  // Guards the subtractions below, which are unsigned and would wrap around. Exactly 40 bytes is
  // valid: it is a sealed empty text.
  if (sealedSize < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
  KeyHolder holder;
  report->failure = ReadKey(keyFile, holder.key, report);
  if (report->failure != KeyFileReport::Failure::None) return std::nullopt;
  // ReadKey has set None, but the text is not open yet; this holds until the tag has been checked.
  report->failure = KeyFileReport::Failure::NoMatch;

  const unsigned char* nonce = sealed.data();
  const unsigned char* box = sealed.data() + crypto_secretbox_NONCEBYTES;
  const size_t boxSize = sealedSize - crypto_secretbox_NONCEBYTES;
  // 43 decoded bytes leave a box of 19, and without the tag 3 characters of text.
  std::string text(boxSize - crypto_secretbox_MACBYTES, '\0');
  // Checks the tag before decrypting, so a wrong key or a changed byte gives an error, not garbled
  // text.
  if (lib.crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(text.data()), box, boxSize,
                                     nonce, holder.key.data()) != 0) {
    return std::nullopt;
  }
  report->failure = KeyFileReport::Failure::None;
  return text;
}
