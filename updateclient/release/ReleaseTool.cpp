// SPDX-License-Identifier: GPL-3.0-or-later
// ReleaseTool.cpp - quorvid-release, for the people who publish updates:
// lists every file of a release folder as a manifest line (download address
// under a base address, relative path, MD5) and signs the manifest.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "Manifest.h"
#include "Signature.h"
#include "ProgramFolder.h"
#include "Utils.h"

namespace fs = std::filesystem;

namespace {

const char kUsage[] =
    "usage: quorvid-release --base-url URL [--sign-key FILE] [--out FILE]\n"
    "                       [--version N] [--valid-days DAYS] RELEASE_DIR\n"
    "       quorvid-release --gen-key PREFIX\n"
    "\n"
    "Writes the manifest \"update.txt\" for RELEASE_DIR: one line per file with its\n"
    "download address (URL + the file's relative path), the relative path and its\n"
    "MD5. The manifest goes to FILE (default: standard output). With --sign-key the\n"
    "manifest is signed with that Ed25519 secret key and the signature is written to\n"
    "FILE.sig (needs --out). --gen-key writes a new key pair: PREFIX.key (secret,\n"
    "readable by you only) and PREFIX.pub (the public key to build the programs with,\n"
    "-DQUORVID_UPDATE_PUBLIC_KEY=...).\n"
    "\n"
    "The manifest's first line, a comment inside the signature, gives its version\n"
    "(--version, default: the current time in seconds since 1970) and when it\n"
    "expires (--valid-days, default 90). Programs built with a public key refuse\n"
    "an expired manifest and one older than the newest they have applied: publish\n"
    "each release with a higher version, and sign the manifest again before it\n"
    "expires.\n";

// Gives back 1 so that callers can write "return Fail(...)" and end the program in one step;
// missing required arguments give 2 instead.
int Fail(const std::string& message) {
  std::cerr << "quorvid-release: " << message << "\n";
  return 1;
}

// Percent-encodes everything but RFC 3986's unreserved characters and '/'.
std::string EncodePath(const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  // Read as unsigned, so that bytes from 0x80 up stay positive and c >> 4 stays within the 16
  // digits: the UTF-8 bytes C3 A9 become "%C3%A9". A '%' in a name is encoded too, as "%25".
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// False only when the file cannot be opened, and text is then left as it was.
bool ReadText(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  text = ss.str();
  return true;
}

// Writes next to the target and renames, so a reader never sees half a file.
bool WriteFileAtomic(const std::string& path, const std::string& data, mode_t mode) {
  std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // fclose runs first in the expression so that the file is closed even after a short write; its
  // own result counts because buffered bytes may fail only here.
  ok = (std::fclose(f) == 0) && ok;
  // The mode is set before the rename, so the target name never shows a file with other
  // permissions. Any failed step leaves the old target in place.
  ok = ok && chmod(tmp.c_str(), mode) == 0 && std::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) std::remove(tmp.c_str());
  return ok;
}

// Digits only, so a sign or a blank is refused. At most 18 of them always fit an int64_t, which
// keeps std::stoll from throwing; value is unchanged on false.
bool ParseCount(const std::string& text, int64_t& value) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  value = std::stoll(text);
  return true;
}

int GenerateKeys(const std::string& prefix) {
  std::string pub, sec;
  if (!GenerateKeyPairHex(pub, sec)) return Fail("cannot start libsodium");
  std::string keyPath = prefix + ".key", pubPath = prefix + ".pub";
  // Checked before anything is written, because the rename in WriteFileAtomic would silently
  // replace an existing secret key.
  if (fs::exists(keyPath)) return Fail(keyPath + " exists already; not overwritten");
  if (!WriteFileAtomic(keyPath, sec + "\n", 0600)) return Fail("cannot write " + keyPath);
  if (!WriteFileAtomic(pubPath, pub + "\n", 0644)) return Fail("cannot write " + pubPath);
  std::cerr << "secret key: " << keyPath << " (keep it off the update server)\n"
            << "public key: " << pubPath << "\n";
  // The public key alone goes to standard output, so a script can capture it; the notes for the
  // user go to standard error.
  std::cout << pub << "\n";
  return 0;
}

}  // namespace

// Reads the options, checks them all, walks the release folder for names, then hashes each file
// into the manifest held in memory. Output is written last, so a refused name or an unreadable
// file leaves an earlier manifest untouched.
int main(int argc, char** argv) {
  std::string baseUrl, signKey, out, dir, genKey, versionText, validDaysText;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    // Takes the next argument whatever it looks like, even with a leading '-', and moves i past it
    // so that the loop does not read it again.
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (a == "--base-url") {
      if (!value(baseUrl)) return Fail("--base-url needs a value");
    } else if (a == "--sign-key") {
      if (!value(signKey)) return Fail("--sign-key needs a value");
    } else if (a == "--out") {
      if (!value(out)) return Fail("--out needs a value");
    } else if (a == "--version") {
      if (!value(versionText)) return Fail("--version needs a value");
    } else if (a == "--valid-days") {
      if (!value(validDaysText)) return Fail("--valid-days needs a value");
    } else if (a == "--gen-key") {
      if (!value(genKey)) return Fail("--gen-key needs a value");
    } else if (a == "-h" || a == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      std::cerr << kUsage;
      return Fail("unknown option " + a);
    } else if (dir.empty()) {
      dir = a;
    } else {
      return Fail("only one release folder may be given");
    }
  }
  if (!genKey.empty()) return GenerateKeys(genKey);
  if (baseUrl.empty() || dir.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  if (!IsHttpAddress(baseUrl)) return Fail("the base address must be an http or https address");
  // The signature's file name is built from the --out name, so standard output has no place for
  // it.
  if (!signKey.empty() && out.empty()) return Fail("--sign-key needs --out FILE");
  if (!IsDirectory(dir)) return Fail(dir + " is not a folder");
  while (baseUrl.size() > 1 && baseUrl.back() == '/') baseUrl.pop_back();

  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  int64_t version = now, validDays = 90;
  if (!versionText.empty() && !ParseCount(versionText, version))
    return Fail("--version takes a whole number of 0 or more");
  if (!validDaysText.empty() &&
      (!ParseCount(validDaysText, validDays) || validDays < 1 || validDays > 36500))
    return Fail("--valid-days takes a whole number of days from 1 to 36500");

  std::string secretHex;
  if (!signKey.empty()) {
    // The decoded bytes are only a test of the key's form, made before the folder is walked;
    // signing later uses the hex text, and a non-empty secretHex is what turns signing on.
    unsigned char probe[kSignSecretKeyBytes];
    if (!ReadText(signKey, secretHex) || !DecodeHex(secretHex, probe, sizeof probe))
      return Fail(signKey + " holds no Ed25519 secret key (128 hex characters)");
  }

  std::error_code ec;
  // Resolved to an absolute path without links, so that the entries found below it can be compared
  // with outCanon.
  fs::path root = fs::canonical(dir, ec);
  if (ec) return Fail("cannot open " + dir);
  // The weak form also accepts an output file that does not exist yet.
  fs::path outCanon = out.empty() ? fs::path() : fs::weakly_canonical(out, ec);

  std::vector<std::string> files;
  // With an error code the walk ends instead of throwing; the check after the loop then refuses
  // the release, so a partial list is never published.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    fs::path rel = it->path().lexically_relative(root);
    std::string relText = rel.generic_string();
    // The client's own staging and backup folders are never part of a release.
    if (it.depth() == 0 && it->is_directory() && (relText == "update" || relText == "bakup")) {
      // Without this, continue would skip only the folder's own entry and the walk would still go
      // down into it. A deeper folder such as "docs/update" is listed normally.
      it.disable_recursion_pending();
      continue;
    }
    // Links to files count as regular files here; a link to a folder is neither listed nor
    // entered.
    if (!it->is_regular_file()) {
      if (!it->is_directory()) std::cerr << "quorvid-release: skipped " << relText << "\n";
      continue;
    }
    // The client's own files (temporary copies, its journal and version
    // files) may lie in a folder copied from an installation.
    if (!IsSafeRelativePath(relText)) {
      std::cerr << "quorvid-release: skipped " << relText << "\n";
      continue;
    }
    // An earlier manifest or signature inside the release folder must not list itself: its digest
    // would be outdated as soon as the new one is written.
    if (!out.empty() &&
        (it->path() == outCanon || it->path().string() == outCanon.string() + ".sig"))
      continue;
    files.push_back(relText);
  }
  if (ec) return Fail("cannot read " + dir + ": " + ec.message());
  // Directory order is unspecified; sorting gives the same folder the same line order on each run.
  std::sort(files.begin(), files.end());

  // Expiry is in seconds: 90 days add 7776000. The largest span, 36500 days, is 3153600000 seconds
  // and needs the 64-bit arithmetic.
  std::string manifest = FormatManifestStamp(version, now + validDays * 86400);
  for (const std::string& rel : files) {
    std::string url = baseUrl + "/" + EncodePath(rel);
    // A space separates the fields and a line end closes the entry, so the unencoded path would
    // break apart there.
    if (rel.find_first_of(" \t\r\n\v\f") != std::string::npos)
      return Fail("\"" + rel + "\" holds white space, which a manifest line cannot carry");
    if (url.size() > kManifestFieldMax || rel.size() > kManifestFieldMax)
      return Fail("\"" + rel + "\": the address or path is longer than " +
                  std::to_string(kManifestFieldMax) + " characters");
    auto digest = Md5File((root / rel).string());
    if (!digest) return Fail("cannot read " + rel);
    manifest += url + " " + rel + " " + *digest + "\r\n";
  }

  if (out.empty()) {
    std::cout << manifest;
    return std::cout.good() ? 0 : 1;
  }
  if (!WriteFileAtomic(out, manifest, 0644)) return Fail("cannot write " + out);
  if (!secretHex.empty()) {
    // Signs exactly the bytes written to the file, "\r\n" included; an empty result means that
    // signing failed.
    std::string sig = SignHex(manifest, secretHex);
    if (sig.empty() || !WriteFileAtomic(out + ".sig", sig, 0644))
      return Fail("cannot write " + out + ".sig");
  }
  std::cerr << "quorvid-release: " << files.size() << " files listed in " << out
            << (secretHex.empty() ? "" : " (signed)") << "\n";
  return 0;
}
