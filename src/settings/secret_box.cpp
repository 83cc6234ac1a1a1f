// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/secret_box.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <vector>

#include "platform/atomic_file.hpp"

namespace {

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// Wipes the key when it goes out of scope.
struct KeyHolder {
  Key key{};
  ~KeyHolder() { sodium_memzero(key.data(), key.size()); }
};

bool ReadKey(const std::filesystem::path& keyFile, Key& key) {
  std::ifstream in(keyFile, std::ios::binary);
  if (!in) return false;
  std::vector<char> bytes(key.size() + 1);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  const bool ok = in.gcount() == static_cast<std::streamsize>(key.size());
  if (ok) std::copy_n(bytes.begin(), key.size(), key.begin());
  sodium_memzero(bytes.data(), bytes.size());
  return ok;
}

bool CreateKey(const std::filesystem::path& keyFile, Key& key) {
  randombytes_buf(key.data(), key.size());
  const std::string_view bytes(reinterpret_cast<const char*>(key.data()), key.size());
  return platform::WriteFileAtomically(keyFile, bytes, nullptr, true, 0600);
}

}  // namespace

std::optional<std::string> SealWithKeyFile(const std::filesystem::path& keyFile,
                                           std::string_view text) {
  if (sodium_init() < 0) return std::nullopt;
  KeyHolder holder;
  if (!ReadKey(keyFile, holder.key) && !CreateKey(keyFile, holder.key)) return std::nullopt;

  std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                    text.size());
  unsigned char* nonce = sealed.data();
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(text.data()), text.size(), nonce,
                        holder.key.data());

  std::string base64(sodium_base64_encoded_len(sealed.size(), sodium_base64_VARIANT_ORIGINAL),
                     '\0');
  sodium_bin2base64(base64.data(), base64.size(), sealed.data(), sealed.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  base64.resize(base64.size() - 1);  // the terminating NUL
  return base64;
}

std::optional<std::string> OpenWithKeyFile(const std::filesystem::path& keyFile,
                                           std::string_view sealedText) {
  // Too short for nonce and tag (also empty, which libsodium must not be handed as a null buffer).
  if (sealedText.size() < 4 || sodium_init() < 0) return std::nullopt;
  std::vector<unsigned char> sealed(sealedText.size());
  size_t sealedSize = 0;
  if (sodium_base642bin(sealed.data(), sealed.size(), sealedText.data(), sealedText.size(), nullptr,
                        &sealedSize, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  if (sealedSize < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
  KeyHolder holder;
  if (!ReadKey(keyFile, holder.key)) return std::nullopt;

  const unsigned char* nonce = sealed.data();
  const unsigned char* box = sealed.data() + crypto_secretbox_NONCEBYTES;
  const size_t boxSize = sealedSize - crypto_secretbox_NONCEBYTES;
  std::string text(boxSize - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(text.data()), box, boxSize, nonce,
                                 holder.key.data()) != 0) {
    return std::nullopt;
  }
  return text;
}
