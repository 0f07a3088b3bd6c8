// SPDX-License-Identifier: GPL-3.0-or-later
// FileIo.cpp - descriptor-backed I/O contexts for sources and destinations,
// and the checks made on the descriptor itself, so that what was checked is
// what is read or written.
#include "FileIo.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

#include "EngineLog.h"
#include "PartFiles.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace tolvix {
namespace {

constexpr int kBufferSize = 32768;

const char* FileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a link";
  return "something else";
}

// Non-blocking was only for the open: a regular file's reads and writes
// never wait on a peer, and a short write must not be taken for an error.
bool MakeBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Each context keeps its own position, so that a second context on a
// duplicate of the descriptor (the faststart pass reading back while the
// writer seeks) never moves the other's.
struct FileHandle {
  int fd;
  int64_t position = 0;
  const AVIOInterruptCB* interrupt = nullptr;
};

int Read(void* opaque, uint8_t* buffer, int size) {
  auto* file = static_cast<FileHandle*>(opaque);
  if (file->interrupt && file->interrupt->callback &&
      file->interrupt->callback(file->interrupt->opaque))
    return AVERROR_EXIT;
  for (;;) {
    const ssize_t n = pread(file->fd, buffer, size, file->position);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return AVERROR(errno);
    if (n == 0) return AVERROR_EOF;
    file->position += n;
    return static_cast<int>(n);
  }
}

#if LIBAVFORMAT_VERSION_MAJOR >= 61
using WriteBuffer = const uint8_t*;
#else
using WriteBuffer = uint8_t*;
#endif

int Write(void* opaque, WriteBuffer buffer, int size) {
  auto* file = static_cast<FileHandle*>(opaque);
  for (int done = 0; done < size;) {
    const ssize_t n = pwrite(file->fd, buffer + done, size - done, file->position);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return AVERROR(errno);
    if (n == 0) return AVERROR(EIO);
    done += static_cast<int>(n);
    file->position += n;
  }
  return size;
}

int64_t Seek(void* opaque, int64_t offset, int whence) {
  auto* file = static_cast<FileHandle*>(opaque);
  whence &= ~AVSEEK_FORCE;
  struct stat info {};
  if (whence == AVSEEK_SIZE || whence == SEEK_END) {
    if (fstat(file->fd, &info) != 0) return AVERROR(errno);
    if (whence == AVSEEK_SIZE) return info.st_size;
  }
  int64_t base;
  switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = file->position; break;
    case SEEK_END: base = info.st_size; break;
    default: return AVERROR(EINVAL);
  }
  // Offsets come from the file's own fields, which can be anything.
  if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return AVERROR(EINVAL);
  file->position = base + offset;
  return file->position;
}

bool IsFileIo(const AVIOContext* pb) { return pb && pb->seek == Seek; }

int OpenOwnFile(AVFormatContext* context, AVIOContext** pb, const char* url, int flags,
                AVDictionary**) {
  const bool own = url && context->url && std::strcmp(url, context->url) == 0 &&
                   IsFileIo(context->pb) && !(flags & AVIO_FLAG_WRITE);
  if (!own) {
    av_log(context, AV_LOG_ERROR, "Refused to open %s: a job reads and writes only its own file\n",
           url ? url : "(null)");
    return AVERROR(EPERM);
  }
  const int fd = fcntl(static_cast<FileHandle*>(context->pb->opaque)->fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return AVERROR(errno);
  *pb = NewFileIo(fd, false);
  return *pb ? 0 : AVERROR(ENOMEM);
}

int CloseOwnFile(AVFormatContext*, AVIOContext* pb) { return CloseFileIo(&pb); }

}  // namespace

int OpenSourceFile(JobLog& log, const char* path) {
  // Refused before it is opened where that can be told: opening a device
  // can have effects of its own. What counts is the check on the descriptor
  // below, as the name can be pointed elsewhere in between.
  struct stat info {};
  if (stat(path, &info) == 0 && !S_ISREG(info.st_mode)) {
    log.Fail("Source %s is not a regular file but %s", path, FileKind(info.st_mode));
    return -1;
  }
  // Non-blocking, so that a FIFO put in the file's place cannot hold the
  // caller until a writer comes.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    log.Fail("Cannot open source %s: %s", path, ErrorText(AVERROR(errno)).c_str());
    return -1;
  }
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !MakeBlocking(fd)) {
    const int error = errno;
    if (S_ISREG(info.st_mode) || info.st_mode == 0)
      log.Fail("Cannot open source %s: %s", path, ErrorText(AVERROR(error)).c_str());
    else
      log.Fail("Source %s is not a regular file but %s", path, FileKind(info.st_mode));
    close(fd);
    return -1;
  }
  return fd;
}

namespace {

std::string RandomTail() {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[quorvid::kPartTailLength];
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    // Only a name: an exclusive create still decides who has it.
    static std::atomic<unsigned> counter{0};
    unsigned long long seed = static_cast<unsigned long long>(time(nullptr)) * 2654435761u ^
                              (counter.fetch_add(1) + 1) * 40503u ^ static_cast<unsigned>(getpid());
    for (unsigned char& b : bytes) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      b = static_cast<unsigned char>(seed >> 33);
    }
  }
  std::string tail;
  for (unsigned char b : bytes) tail += kLetters[b % (sizeof kLetters - 1)];
  return tail;
}

bool SameFile(const struct stat& a, dev_t dev, ino_t ino) {
  return a.st_dev == dev && a.st_ino == ino;
}

}  // namespace

int Destination::Open(JobLog& log, const char* path) {
  Discard();
  committed_ = false;
  path_ = path;
  const size_t slash = path_.rfind('/');
  name_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path_.substr(0, slash);
  if (name_.empty() || name_ == "." || name_ == "..") {
    log.Fail("Cannot create %s: it names a folder, not a file", path);
    return -1;
  }
  // The folder is opened once: the reservation, the part file and the final
  // rename all happen in the folder that was checked here.
  dirFd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd_ < 0 && errno == EACCES)
    dirFd_ = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dirFd_ < 0) {
    log.Fail("Cannot create %s: %s", path, ErrorText(AVERROR(errno)).c_str());
    return -1;
  }

  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  int fd = openat(dirFd_, name_.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
  struct stat info {};
  if (fd >= 0) {
    madeReservation_ = true;
  } else if (errno != EEXIST) {
    log.Fail("Cannot create %s: %s", path, ErrorText(AVERROR(errno)).c_str());
    Close();
    return -1;
  } else {
    // A name the caller reserved: taken only while it is still the empty file
    // it made. Never truncated, so that nothing that held data is lost.
    fd = openat(dirFd_, name_.c_str(), kFlags | O_NONBLOCK);
    if (fd < 0) {
      if (errno == ELOOP)
        log.Fail("Cannot write %s: it is a link, and a conversion writes only a file of its own",
                 path);
      else
        log.Fail("Cannot create %s: %s", path, ErrorText(AVERROR(errno)).c_str());
      Close();
      return -1;
    }
  }
  const char* refused = nullptr;
  if (fstat(fd, &info) != 0) {
    log.Fail("Cannot create %s: %s", path, ErrorText(AVERROR(errno)).c_str());
    refused = "";
  } else if (!madeReservation_) {
    if (!S_ISREG(info.st_mode)) {
      log.Fail("Cannot write %s: it is %s, not a regular file", path, FileKind(info.st_mode));
      refused = "";
    } else if (info.st_size != 0) {
      log.Fail("Cannot write %s: it already holds data", path);
      refused = "";
    } else if (info.st_nlink != 1) {
      // A hard link to a file elsewhere would carry the output out there.
      log.Fail("Cannot write %s: it has another name (a hard link)", path);
      refused = "";
    }
  }
  reservedDev_ = info.st_dev;
  reservedIno_ = info.st_ino;
  close(fd);
  if (refused) {
    Discard();
    return -1;
  }

  // The part file: a name of this process's own beside the reservation,
  // locked for the job's life so that no cleanup takes it for a leftover.
  for (int attempt = 0; attempt < 100; ++attempt) {
    partName_ = quorvid::PartFileName(name_, getpid(), RandomTail());
    fd = openat(dirFd_, partName_.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) {
    log.Fail("Cannot create %s: %s", path, ErrorText(AVERROR(errno)).c_str());
    partName_.clear();
    Discard();
    return -1;
  }
  (void)flock(fd, LOCK_EX | LOCK_NB);
  partFd_ = fd;
  const int writer = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (writer < 0) {
    log.Fail("Cannot create %s: %s", path, ErrorText(AVERROR(errno)).c_str());
    Discard();
  }
  return writer;
}

bool Destination::Commit(JobLog& log) {
  if (partFd_ < 0 || committed_) return committed_;
  // The data reaches the disk before the name does, so that a crash right
  // after never shows a finished name over an empty file.
  if (fsync(partFd_) != 0) {
    log.Fail("Finishing %s failed: %s", path_.c_str(), ErrorText(AVERROR(errno)).c_str());
    Discard();
    return false;
  }
  const char* from = partName_.c_str();
  const char* to = name_.c_str();
  struct stat info {};
  auto taken = [&] {
    log.Fail("Cannot finish %s: another file took its name meanwhile", path_.c_str());
    Discard();
    return false;
  };
  auto failed = [&](int error) {
    log.Fail("Cannot finish %s: %s", path_.c_str(), ErrorText(AVERROR(error)).c_str());
    Discard();
    return false;
  };
  // Swapped with the reservation in one step, then the reservation (now
  // under the part name) goes, if it is still the empty file reserved.
  if (renameat2(dirFd_, from, dirFd_, to, RENAME_EXCHANGE) == 0) {
    if (fstatat(dirFd_, from, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(info, reservedDev_, reservedIno_) && S_ISREG(info.st_mode) && info.st_size == 0) {
      unlinkat(dirFd_, from, 0);
    } else {
      renameat2(dirFd_, from, dirFd_, to, RENAME_EXCHANGE);
      return taken();
    }
  } else if (errno == ENOENT) {
    // The reservation is gone, or the folder is: a free name is taken, but
    // never one that someone else has filled meanwhile.
    if (renameat2(dirFd_, from, dirFd_, to, RENAME_NOREPLACE) != 0)
      return errno == EEXIST ? taken() : failed(errno);
  } else if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) {
    // A file system without the swap: the same checks, one step apart.
    if (fstatat(dirFd_, to, &info, AT_SYMLINK_NOFOLLOW) == 0) {
      if (!SameFile(info, reservedDev_, reservedIno_) || info.st_size != 0) return taken();
      if (renameat(dirFd_, from, dirFd_, to) != 0) return failed(errno);
    } else {
      if (linkat(dirFd_, from, dirFd_, to, 0) != 0)
        return errno == EEXIST ? taken() : failed(errno);
      unlinkat(dirFd_, from, 0);
    }
  } else {
    return failed(errno);
  }
  fsync(dirFd_);  // fails harmlessly on a folder that could only be opened as a path
  committed_ = true;
  Close();
  return true;
}

void Destination::Discard() {
  if (!committed_ && dirFd_ >= 0) {
    struct stat part {};
    struct stat named {};
    if (partFd_ >= 0 && fstat(partFd_, &part) == 0 &&
        fstatat(dirFd_, partName_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(named, part.st_dev, part.st_ino))
      unlinkat(dirFd_, partName_.c_str(), 0);
    // A reservation this job made goes with it; the caller's is the caller's.
    if (madeReservation_ && fstatat(dirFd_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(named, reservedDev_, reservedIno_) && S_ISREG(named.st_mode) && named.st_size == 0)
      unlinkat(dirFd_, name_.c_str(), 0);
  }
  Close();
}

int64_t Destination::WrittenBytes() const {
  struct stat info {};
  if (partFd_ < 0 || fstat(partFd_, &info) != 0) return -1;
  return info.st_size;
}

void Destination::Close() {
  if (partFd_ >= 0) close(partFd_);
  if (dirFd_ >= 0) close(dirFd_);
  partFd_ = dirFd_ = -1;
  madeReservation_ = false;
}

AVIOContext* NewFileIo(int fd, bool write) {
  auto* file = new (std::nothrow) FileHandle{fd};
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
  AVIOContext* pb = file && buffer ? avio_alloc_context(buffer, kBufferSize, write ? 1 : 0, file,
                                                        write ? nullptr : Read,
                                                        write ? Write : nullptr, Seek)
                                   : nullptr;
  if (!pb) {
    av_free(buffer);
    delete file;
    close(fd);
  }
  return pb;
}

int CloseFileIo(AVIOContext** pb) {
  if (!*pb) return 0;
  if ((*pb)->write_flag) avio_flush(*pb);
  int error = (*pb)->write_flag && (*pb)->error < 0 ? (*pb)->error : 0;
  auto* file = static_cast<FileHandle*>((*pb)->opaque);
  if (close(file->fd) != 0 && error == 0) error = AVERROR(errno);
  delete file;
  av_freep(&(*pb)->buffer);
  avio_context_free(pb);
  return error;
}

void CheckBetweenFileReads(AVIOContext* pb, const AVIOInterruptCB* interrupt) {
  if (pb && pb->opaque) static_cast<FileHandle*>(pb->opaque)->interrupt = interrupt;
}

void ServeOnlyOwnFile(AVFormatContext* context) {
  context->io_open = OpenOwnFile;
  context->io_close2 = CloseOwnFile;
}

}  // namespace tolvix
