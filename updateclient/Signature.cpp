// SPDX-License-Identifier: GPL-3.0-or-later
// Signature.cpp - Ed25519 signing and checking of manifests with libsodium.
#include "Signature.h"

#include <sodium.h>

#include <vector>

namespace {

bool SodiumReady() {
  // sodium_init is safe to call again and from several threads.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string Trim(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

std::string ToHex(const unsigned char* bytes, size_t size) {
  std::vector<char> hex(size * 2 + 1);
  sodium_bin2hex(hex.data(), hex.size(), bytes, size);
  return std::string(hex.data(), size * 2);
}

}  // namespace

bool DecodeHex(const std::string& text, unsigned char* out, size_t size) {
  if (!SodiumReady()) return false;
  std::string t = Trim(text);
  if (t.size() != size * 2) return false;
  size_t got = 0;
  const char* end = nullptr;
  if (sodium_hex2bin(out, size, t.data(), t.size(), nullptr, &got, &end) != 0) return false;
  return got == size && end == t.data() + t.size();
}

bool VerifySignatureHex(const std::string& data, const std::string& sigText,
                        const std::string& publicKeyHex) {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sig[crypto_sign_BYTES];
  if (!DecodeHex(publicKeyHex, pk, sizeof pk)) return false;
  if (!DecodeHex(sigText, sig, sizeof sig)) return false;
  return crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(data.data()),
                                     data.size(), pk) == 0;
}

std::string SignHex(const std::string& data, const std::string& secretKeyHex) {
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  if (!DecodeHex(secretKeyHex, sk, sizeof sk)) return std::string();
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), sk);
  sodium_memzero(sk, sizeof sk);
  return ToHex(sig, sizeof sig) + "\n";
}

bool GenerateKeyPairHex(std::string& publicKeyHex, std::string& secretKeyHex) {
  if (!SodiumReady()) return false;
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  publicKeyHex = ToHex(pk, sizeof pk);
  secretKeyHex = ToHex(sk, sizeof sk);
  sodium_memzero(sk, sizeof sk);
  return true;
}

static_assert(kSignPublicKeyBytes == crypto_sign_PUBLICKEYBYTES);
static_assert(kSignSecretKeyBytes == crypto_sign_SECRETKEYBYTES);
static_assert(kSignatureBytes == crypto_sign_BYTES);
