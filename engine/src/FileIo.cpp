// FileIo.cpp - descriptor-backed I/O contexts for sources and destinations,
// and the checks made on the descriptor itself, so that what was checked is
// what is read or written.
#include "FileIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "EngineLog.h"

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

int OpenDestinationFile(JobLog& log, const char* path) {
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  int fd = open(path, kFlags | O_CREAT | O_EXCL, 0666);
  if (fd >= 0) return fd;
  if (errno != EEXIST) {
    log.Fail("Cannot create %s: %s", path, ErrorText(AVERROR(errno)).c_str());
    return -1;
  }
  // A name the caller reserved: taken only while it is still the empty file
  // it made. Never truncated, so that nothing that held data is lost.
  fd = open(path, kFlags | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ELOOP)
      log.Fail("Cannot write %s: it is a link, and a conversion writes only a file of its own",
               path);
    else
      log.Fail("Cannot create %s: %s", path, ErrorText(AVERROR(errno)).c_str());
    return -1;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    log.Fail("Cannot create %s: %s", path, ErrorText(AVERROR(errno)).c_str());
  } else if (!S_ISREG(info.st_mode)) {
    log.Fail("Cannot write %s: it is %s, not a regular file", path, FileKind(info.st_mode));
  } else if (info.st_size != 0) {
    log.Fail("Cannot write %s: it already holds data", path);
  } else if (info.st_nlink != 1) {
    // A hard link to a file elsewhere would carry the output out there.
    log.Fail("Cannot write %s: it has another name (a hard link)", path);
  } else if (!MakeBlocking(fd)) {
    log.Fail("Cannot create %s: %s", path, ErrorText(AVERROR(errno)).c_str());
  } else {
    return fd;
  }
  close(fd);
  return -1;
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
