// SPDX-License-Identifier: GPL-3.0-or-later
// ManifestTarget.cpp - one input as the text of "update.txt": every entry the
// parser keeps must be a well-formed line whose path stays inside the program
// folder; the same input as a single path and as signature text must neither
// crash nor pass a path that leaves the folder.
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "Manifest.h"
#include "Signature.h"

namespace {

bool IsFieldByte(char c) {
  return c != ' ' && c != '\t' && c != '\v' && c != '\f' && c != '\r' && c != '\n' && c != '\0';
}

// Resolves the path below a folder by its names alone (as the system would
// without links) and checks where it lands. A path that climbs out of the
// folder is a hole whatever the mode; one that names the folder itself or
// the folders the update client keeps for itself is a broken rule.
void CheckLandsInside(const std::string& fileName) {
  std::vector<std::string> parts;
  const std::string native = NativeRelativePath(fileName);
  FUZZ_CHECK(!native.empty() && native[0] != '/');
  size_t start = 0;
  for (;;) {
    size_t end = native.find('/', start);
    std::string part = native.substr(start, end == std::string::npos ? end : end - start);
    if (part == "..") {
      FUZZ_CHECK(!parts.empty());
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (parts.empty()) {
    fuzzsupport::RuleBroken("a manifest path names the program folder itself");
  } else if (parts.size() > 1 && (parts[0] == "update" || parts[0] == "bakup")) {
    fuzzsupport::RuleBroken("a manifest path lies in the update client's own folders");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  FileList list;
  ParseManifest(text, list);
  size_t lines = 1;
  for (char c : text) lines += c == '\n' || c == '\r';
  FUZZ_CHECK(list.size() <= lines);
  for (const FileInfo& entry : list) {
    for (const std::string* field : {&entry.url, &entry.fileName, &entry.digest}) {
      FUZZ_CHECK(!field->empty());
      FUZZ_CHECK(field->size() <= kManifestFieldMax);
      for (char c : *field) FUZZ_CHECK(IsFieldByte(c));
    }
    FUZZ_CHECK(IsSafeRelativePath(entry.fileName));
    CheckLandsInside(entry.fileName);
  }

  if (IsSafeRelativePath(text)) CheckLandsInside(text);
  IsHttpAddress(text);

  // The signature and key readers take hand-made text too.
  unsigned char key[kSignPublicKeyBytes];
  if (DecodeHex(text, key, sizeof key)) FUZZ_CHECK(text.size() >= 2 * sizeof key);
  FUZZ_CHECK(!VerifySignatureHex(text, text.substr(0, 2 * kSignatureBytes + 2),
                                 text.substr(0, 2 * kSignPublicKeyBytes)));
  return 0;
}
