// SPDX-License-Identifier: GPL-3.0-or-later
// ManifestPolicy.cpp - signature, replay and expiry of a manifest.
#include "ManifestPolicy.h"

#include <ctime>

#include "Manifest.h"
#include "Signature.h"

namespace {

std::string UtcText(int64_t seconds) {
  std::time_t when = static_cast<std::time_t>(seconds);
  std::tm t{};
  gmtime_r(&when, &t);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &t);
  return text;
}

}  // namespace

std::string SignedManifestRefusal(const std::string& text, const std::string& signatureHex,
                                  const std::string& publicKeyHex, int64_t now, int64_t applied,
                                  int64_t& version) {
  if (!VerifySignatureHex(text, signatureHex, publicKeyHex)) return "bad signature";
  ManifestStamp stamp;
  if (!ReadManifestStamp(text, stamp)) return "malformed (its version line)";
  if (stamp.present && stamp.expires < now) return "expired at " + UtcText(stamp.expires);
  if (stamp.version < applied)
    return "replayed (version " + std::to_string(stamp.version) + " is older than the version " +
           std::to_string(applied) + " applied)";
  version = stamp.version;
  return std::string();
}
