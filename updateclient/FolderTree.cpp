// SPDX-License-Identifier: GPL-3.0-or-later
// FolderTree.cpp - folder walks and file copies relative to open folders.
#include "FolderTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <vector>

#include "Utils.h"

namespace {

bool StartsLikeProgram(int fd) {
  unsigned char head[4] = {0};
  ssize_t n = pread(fd, head, sizeof head, 0);
  if (n >= 4 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') return true;
  return n >= 2 && head[0] == '#' && head[1] == '!';
}

// A new temporary file beside the target, made with O_EXCL so that nothing
// already there (a link least of all) is ever opened.
UniqueFd CreateTemp(int dir, std::string& name) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937 random(std::random_device{}());
  for (int attempt = 0; attempt < 100; attempt++) {
    name = kTempPrefix;
    for (int i = 0; i < 6; i++) name += letters[random() % (sizeof letters - 1)];
    UniqueFd fd(
        openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd || errno != EEXIST) return fd;
  }
  return UniqueFd();
}

std::vector<std::string> Components(const std::string& rel) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    if (end > start) parts.push_back(rel.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool IsLinkAt(int dir, const std::string& name) {
  struct stat st;
  return fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

FolderTree::FolderTree(const std::string& root)
    : root_(open(root.empty() ? "/" : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

UniqueFd FolderTree::OpenFolder(const std::string& rel, bool create, LinkRule rule) const {
  if (!root_) return UniqueFd();
  UniqueFd current(fcntl(root_.get(), F_DUPFD_CLOEXEC, 0));
  for (const std::string& part : Components(rel)) {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd next(openat(current.get(), part.c_str(), flags));
    if (!next && IsLinkAt(current.get(), part)) {
      if (rule == LinkRule::kRefuse || !create) return UniqueFd();
      if (unlinkat(current.get(), part.c_str(), 0) != 0) return UniqueFd();
      errno = ENOENT;
    }
    if (!next && errno == ENOENT && create) {
      if (mkdirat(current.get(), part.c_str(), 0777) != 0 && errno != EEXIST) return UniqueFd();
      next = UniqueFd(openat(current.get(), part.c_str(), flags));
    }
    if (!next) return UniqueFd();
    current = std::move(next);
  }
  return current;
}

std::optional<PlaceAt> FolderTree::Locate(const std::string& rel, bool create,
                                          LinkRule rule) const {
  auto slash = rel.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : rel.substr(0, slash);
  std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  UniqueFd dir = OpenFolder(folder, create, rule);
  if (!dir) return std::nullopt;
  return PlaceAt{std::move(dir), name};
}

UniqueFd OpenReadAt(int dir, const std::string& name, bool noFollow) {
  return UniqueFd(OpenRegularFile(dir, name.c_str(), noFollow));
}

UniqueFd CreateFileAt(int dir, const std::string& name, mode_t mode) {
  // Whatever is not a regular file goes before the open: a FIFO would hold
  // the open until a reader came, a device would take the bytes.
  struct stat st;
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode) &&
      !S_ISDIR(st.st_mode) && unlinkat(dir, name.c_str(), 0) != 0)
    return UniqueFd();
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  UniqueFd fd(openat(dir, name.c_str(), flags, mode));
  // Something put there in between is not written to either.
  int fl = fd ? fcntl(fd.get(), F_GETFL) : -1;
  if (fd && (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || fl < 0 ||
             fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) != 0)) {
    errno = EINVAL;
    return UniqueFd();
  }
  return fd;
}

bool CopyFileAt(int srcDir, const std::string& srcName, bool followSource, int dstDir,
                const std::string& dstName, ModeRule rule) {
  UniqueFd in = OpenReadAt(srcDir, srcName, !followSource);
  if (!in) return false;
  struct stat srcSt;
  if (fstat(in.get(), &srcSt) != 0 || !S_ISREG(srcSt.st_mode)) return false;
  struct stat dstSt;
  bool dstExists = fstatat(dstDir, dstName.c_str(), &dstSt, AT_SYMLINK_NOFOLLOW) == 0;
  // A link at dst is replaced as if nothing stood there: its target's bits
  // and owner have nothing to do with the new file.
  if (dstExists && S_ISLNK(dstSt.st_mode))
    dstExists = false;
  else if (dstExists && !S_ISREG(dstSt.st_mode))
    return false;
  mode_t mode = srcSt.st_mode & 0777;
  if (rule == ModeRule::kKeepInstalled) {
    if (dstExists)
      mode = dstSt.st_mode & 0777;
    else if (StartsLikeProgram(in.get()))
      mode |= (mode & 0444) >> 2;  // execute wherever reading is allowed
  }

  // A short name beside dst: dst's own name may already be as long as a
  // name can be.
  std::string tmp;
  UniqueFd out = CreateTemp(dstDir, tmp);
  if (!out) return false;
  bool ok = true;
  int error = 0;  // the first failure's, for the caller's message
  auto fail = [&] {
    if (ok) error = errno;
    ok = false;
  };
  off_t copied = 0;
  std::vector<char> buf(256 * 1024);
  for (;;) {
    ssize_t n = read(in.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail();
    if (n <= 0) break;
    if (!WriteAll(out.get(), buf.data(), static_cast<size_t>(n))) {
      fail();
      break;
    }
    copied += n;
  }
  // A file that changed its length while it was read is not a copy of it.
  if (ok && copied != srcSt.st_size) {
    errno = EIO;
    fail();
  }
  // A root-run update must not leave root-owned files behind in a user's
  // program folder; for anyone else the call fails harmlessly.
  if (ok && dstExists && geteuid() == 0) (void)!fchown(out.get(), dstSt.st_uid, dstSt.st_gid);
  if (ok && fchmod(out.get(), mode) != 0) fail();
  if (ok && fsync(out.get()) != 0) fail();
  if (!out.Close()) fail();
  if (ok && renameat(dstDir, tmp.c_str(), dstDir, dstName.c_str()) != 0) fail();
  // The new name reaches the disk with its folder: a backup that a power cut
  // could take back is no backup.
  if (ok && fsync(dstDir) != 0) fail();
  if (!ok) {
    unlinkat(dstDir, tmp.c_str(), 0);
    errno = error;
  }
  return ok;
}

bool WriteFileAt(int dir, const std::string& name, const std::string& data, mode_t mode) {
  std::string tmp;
  UniqueFd out = CreateTemp(dir, tmp);
  if (!out) return false;
  bool ok = WriteAll(out.get(), data.data(), data.size()) && fchmod(out.get(), mode) == 0 &&
            fsync(out.get()) == 0;
  if (!out.Close()) ok = false;
  if (ok && renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) ok = false;
  if (!ok) {
    unlinkat(dir, tmp.c_str(), 0);
    return false;
  }
  // The rename itself reaches the disk with its folder.
  return fsync(dir) == 0;
}

std::optional<std::string> Md5At(int dir, const std::string& name, const KeepGoing& keepGoing) {
  UniqueFd fd = OpenReadAt(dir, name, true);
  if (!fd) return std::nullopt;
  return Md5Fd(fd.get(), keepGoing);
}
