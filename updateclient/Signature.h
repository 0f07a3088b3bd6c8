// SPDX-License-Identifier: GPL-3.0-or-later
// Signature.h - detached Ed25519 signatures over the exact bytes of a
// manifest. The signature travels beside the manifest as "<manifest>.sig":
// 128 hex characters (the 64 signature bytes), optionally followed by white
// space, so that any web server can serve it as plain text.
#pragma once

#include <string>

// Sizes in bytes of the raw keys (libsodium's crypto_sign_* sizes).
constexpr size_t kSignPublicKeyBytes = 32;
constexpr size_t kSignSecretKeyBytes = 64;
constexpr size_t kSignatureBytes = 64;

// True when sigText holds a valid signature of data by the key given as 64
// hex characters. Anything malformed (key or signature) is a refusal.
bool VerifySignatureHex(const std::string& data, const std::string& sigText,
                        const std::string& publicKeyHex);

// The ".sig" text (hex and a line end) of data signed with a secret key given
// as 128 hex characters; empty when the key is malformed.
std::string SignHex(const std::string& data, const std::string& secretKeyHex);

// A new key pair as hex texts; false when libsodium cannot start.
bool GenerateKeyPairHex(std::string& publicKeyHex, std::string& secretKeyHex);

// Hex decoding that ignores surrounding white space; false unless the text is
// exactly `size` bytes of hex.
bool DecodeHex(const std::string& text, unsigned char* out, size_t size);
