// SPDX-License-Identifier: GPL-3.0-or-later
// ManifestPolicy.h - when a signed manifest may be used: signed by the key the
// programs were built with, its stamp well-formed, not run out, and not older
// than the release applied. A genuine but old manifest is a replay that would
// roll the release back; one that has run out is a server frozen on it.
#pragma once

#include <cstdint>
#include <string>

// Empty when the manifest text with its detached signature (hex, as
// quorvid-release writes it) passes, with version set to its stamp's (0
// without a stamp); else why it is refused, for update.log. now and applied
// are seconds since 1970 (UTC) and the highest version applied.
std::string SignedManifestRefusal(const std::string& text, const std::string& signatureHex,
                                  const std::string& publicKeyHex, int64_t now, int64_t applied,
                                  int64_t& version);
