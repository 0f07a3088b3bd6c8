// Utils.cpp - program folder, folder test and file digests.
#include "Utils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "md5.h"

std::string GetAppDir() {
  // /proc/self/exe stands in for the module file name of the program; the
  // buffer grows until the whole path fits, so a long path is never cut.
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < buf.size()) {
      std::string path(buf.data(), static_cast<size_t>(n));
      auto slash = path.rfind('/');
      return slash == std::string::npos ? path : path.substr(0, slash);
    }
    buf.resize(buf.size() * 2);
  }
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode);
}

std::optional<std::string> Md5File(const std::string& path) {
  // A folder opens fine with fopen on Linux and only fails at the first read,
  // which would pass for an empty file; it must give no digest instead.
  if (IsDirectory(path)) return std::nullopt;
  try {
    Md5Context context;
    Md5Init(&context);
    // 64 KiB reads instead of 1 KiB: the digest is the same, and hashing a
    // large program file keeps pace with md5sum.
    std::vector<uint8_t> buffer(64 * 1024);
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return std::nullopt;
    for (;;) {
      size_t n = std::fread(buffer.data(), 1, buffer.size(), file);
      if (n == 0) break;
      Md5Update(&context, buffer.data(), static_cast<unsigned int>(n));
    }
    std::fclose(file);
    Md5Final(&context);
    return Md5ToHex(context.digest);
  } catch (...) {
    return std::nullopt;
  }
}
