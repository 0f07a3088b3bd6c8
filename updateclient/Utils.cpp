// SPDX-License-Identifier: GPL-3.0-or-later
// Utils.cpp - regular-file opening and file digests.
#include "Utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "UniqueFd.h"
#include "md5.h"

int OpenRegularFile(int dir, const char* name, bool noFollow) {
  int fd = openat(dir, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | (noFollow ? O_NOFOLLOW : 0));
  if (fd < 0) return -1;
  struct stat st {};
  int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  return fd;
}

std::optional<std::string> Md5Fd(int fd, const KeepGoing& keepGoing) {
  try {
    Md5Context context;
    Md5Init(&context);
    // 64 KiB reads instead of 1 KiB: the digest is the same, and hashing a
    // large program file keeps pace with md5sum.
    std::vector<uint8_t> buffer(64 * 1024);
    for (;;) {
      if (keepGoing && !keepGoing()) return std::nullopt;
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

std::optional<std::string> Md5File(const std::string& path, const KeepGoing& keepGoing) {
  // A folder, a FIFO or a device gives no digest, the same as a file that
  // cannot be opened.
  UniqueFd file(OpenRegularFile(AT_FDCWD, path.c_str(), false));
  if (!file) return std::nullopt;
  return Md5Fd(file.get(), keepGoing);
}
