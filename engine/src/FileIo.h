// SPDX-License-Identifier: GPL-3.0-or-later
// FileIo.h - the files a job reads and writes, opened by the engine itself
// and handed to the media library as descriptors: a source is opened once and
// checked on that descriptor, a destination is a file this job created (or an
// empty one its caller reserved), and neither is ever named to the library's
// protocols, so no path is read as an address and no link is followed into a
// file outside the folder.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

namespace tolvix {

class JobLog;

// A source for reading: links are followed (a linked video is the user's
// own), but a FIFO, device or folder is refused without blocking. -1 when
// refused; the reason is the job's.
int OpenSourceFile(JobLog& log, const char* path);

// A job's destination. The name is reserved first: created here, or an
// existing empty regular file with no other name that its caller reserved,
// never through a link and never truncated. The job then writes a part file
// beside it (see PartFiles.h), and only a whole file is renamed over the
// reservation (Commit). Anything else (Discard, or destruction without
// Commit) removes the part file, and the reservation too when this job made
// it: a failed, cancelled or killed job leaves nothing under a name that
// looks finished.
class Destination {
 public:
  Destination() = default;
  ~Destination() { Discard(); }
  Destination(const Destination&) = delete;
  Destination& operator=(const Destination&) = delete;

  // Reserves `path` and creates the part file; the descriptor to write to
  // (the caller owns it), or -1 when refused, with the job's reason.
  int Open(JobLog& log, const char* path);
  // Makes the written part file the destination; false, with the job's
  // reason, when it cannot (the folder is gone, or another file took the
  // name), and the part file is removed.
  bool Commit(JobLog& log);
  void Discard();
  // The part file's size as written so far; -1 when there is none.
  int64_t WrittenBytes() const;

 private:
  void Close();
  std::string path_;      // as the caller named it, for the reasons
  std::string name_;      // the destination's name in its folder
  std::string partName_;  // the part file's name in the same folder
  int dirFd_ = -1;
  int partFd_ = -1;  // holds the part file's lock until the job ends
  dev_t reservedDev_ = 0;
  ino_t reservedIno_ = 0;
  bool madeReservation_ = false;
  bool committed_ = false;
};

// An I/O context over the descriptor, which it owns from here on (closed too
// when this fails and returns nullptr).
AVIOContext* NewFileIo(int fd, bool write);

// Every read of the context first asks `interrupt` (the container's, which
// outlives it) and stops when it says so, as reads through the library's own
// file protocol do.
void CheckBetweenFileReads(AVIOContext* pb, const AVIOInterruptCB* interrupt);

// Flushes what is still buffered, closes the descriptor and frees the
// context; the first error of writing or closing, else 0. Null is fine.
int CloseFileIo(AVIOContext** pb);

struct FileIoDeleter {
  void operator()(AVIOContext* pb) const { CloseFileIo(&pb); }
};
using FileIoPtr = std::unique_ptr<AVIOContext, FileIoDeleter>;

// A format context with one of these as its pb: a demuxer or muxer that opens
// its own file again (a picture demuxer, the MP4 writer's faststart pass)
// gets it for reading from the same descriptor; every other name is refused.
void ServeOnlyOwnFile(AVFormatContext* context);

}  // namespace tolvix
