// FileIo.h - the files a job reads and writes, opened by the engine itself
// and handed to the media library as descriptors: a source is opened once and
// checked on that descriptor, a destination is a file this job created (or an
// empty one its caller reserved), and neither is ever named to the library's
// protocols, so no path is read as an address and no link is followed into a
// file outside the folder.
#pragma once

#include <memory>

extern "C" {
#include <libavformat/avformat.h>
}

namespace tolvix {

class JobLog;

// A source for reading: links are followed (a linked video is the user's
// own), but a FIFO, device or folder is refused without blocking. -1 when
// refused; the reason is the job's.
int OpenSourceFile(JobLog& log, const char* path);

// A destination for writing and reading back: created here, or an existing
// empty regular file with no other name, never through a link and never
// truncated. -1 when refused; the reason is the job's.
int OpenDestinationFile(JobLog& log, const char* path);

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
