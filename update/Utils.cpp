// Utils.cpp - program folder, folder test and file digests.
#include "Utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "UniqueFd.h"
#include "md5.h"

std::string GetAppDir() {
  // The kernel's link to the running program; the buffer grows until the
  // whole path fits, so a long path is never cut.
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

std::optional<std::string> Md5Fd(int fd) {
  try {
    Md5Context context;
    Md5Init(&context);
    // 64 KiB reads instead of 1 KiB: the digest is the same, and hashing a
    // large program file keeps pace with md5sum.
    std::vector<uint8_t> buffer(64 * 1024);
    for (;;) {
      ssize_t n = read(fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      // A failed read gives no digest: the digest of the bytes read so far
      // would pass a half-read file off as a whole one.
      if (n < 0) return std::nullopt;
      if (n == 0) break;
      Md5Update(&context, buffer.data(), static_cast<unsigned int>(n));
    }
    Md5Final(&context);
    return Md5ToHex(context.digest);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> Md5File(const std::string& path) {
  UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return std::nullopt;
  // A folder opens fine and only fails at the first read; it gives no
  // digest, the same as a file that cannot be opened.
  struct stat st;
  if (fstat(file.get(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
  return Md5Fd(file.get());
}
