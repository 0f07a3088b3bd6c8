// SPDX-License-Identifier: GPL-3.0-or-later
// DecodeLoop.cpp - the send/receive loop both decoders share, on the job's
// thread and on the decode thread: every frame a packet yields goes on, "wants more input" and "drained" end the loop
// quietly, and real decoding errors are logged, a few per stream.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "DecodeThread.h"
#include "EngineLog.h"
#include "JobContext.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

namespace tolvix {
namespace {

// A damaged file can fail on every packet; the first few failures say
// enough.
constexpr int kLoggedErrors = 3;

// Bytes of one picture the decoder makes (or a frame of sound).
int64_t DecodedBytes(const AVCodecContext* decoder) {
  const int bytes = decoder->codec_type == AVMEDIA_TYPE_VIDEO
                        ? av_image_get_buffer_size(decoder->pix_fmt, decoder->width,
                                                   decoder->height, 1)
                        : 0;
  return bytes > 0 ? bytes : 0;
}

void LogDecodeError(JobContext& job, const AVCodecContext* decoder, int error) {
  const AVMediaType type = decoder->codec_type;
  // Not damage in the file: going on would leave pictures or sound out of a
  // conversion that says it is done.
  if (MemoryRanOut(error, DecodedBytes(decoder))) {
    // Video is decoded on the decode thread, whose failures reach the job
    // through the queue's end status.
    if (type == AVMEDIA_TYPE_VIDEO && job.decoding)
      job.decoding->Fail(AVERROR(ENOMEM));
    else
      FailOutOfMemory(job, type == AVMEDIA_TYPE_VIDEO ? "decoding video" : "decoding audio");
    return;
  }
  int& count = type == AVMEDIA_TYPE_VIDEO ? job.videoDecodeErrors : job.audioDecodeErrors;
  if (++count > kLoggedErrors) return;
  job.log.Log(AV_LOG_WARNING, "Decoding %s failed: %s%s", av_get_media_type_string(type),
              ErrorText(error).c_str(),
              count == kLoggedErrors ? " (further errors of this stream are not logged)" : "");
}

// Takes every frame the decoder has ready, until `stopped` says the frames
// have nowhere to go.
template <class Stopped>
void ReceiveAll(JobContext& job, AVCodecContext* decoder, AVFrame* frame,
                void (*handle)(JobContext&, AVFrame*), Stopped stopped) {
  while (!stopped()) {
    int ret = avcodec_receive_frame(decoder, frame);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
    if (ret < 0) {
      LogDecodeError(job, decoder, ret);
      return;
    }
    handle(job, frame);
    av_frame_unref(frame);
  }
}

template <class Stopped>
void Decode(JobContext& job, AVCodecContext* decoder, const AVPacket* packet, AVFrame* frame,
            void (*handle)(JobContext&, AVFrame*), Stopped stopped) {
  int ret = avcodec_send_packet(decoder, packet);
  if (ret == AVERROR(EAGAIN)) {
    // Frames left behind by an earlier error make room first.
    ReceiveAll(job, decoder, frame, handle, stopped);
    ret = avcodec_send_packet(decoder, packet);
  }
  if (ret < 0 && ret != AVERROR_EOF) LogDecodeError(job, decoder, ret);
  // Frames finished before a failed packet are still there to be taken.
  ReceiveAll(job, decoder, frame, handle, stopped);
  // A buffer the decoder could not get, on any of its threads, lost a
  // picture or a frame, whatever the decoder itself reported.
  if (job.log.DecoderOutOfMemory(decoder->codec_type))
    LogDecodeError(job, decoder, AVERROR(ENOMEM));
}

}  // namespace

namespace {

// The process's address space in use, bytes; -1 when it cannot be read.
// Read without allocating: memory may be what is missing.
int64_t AddressSpaceInUse() {
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[128];
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return -1;
  text[got] = '\0';
  const long long pages = std::strtoll(text, nullptr, 10);
  return pages > 0 ? pages * sysconf(_SC_PAGESIZE) : -1;
}

}  // namespace

bool MemoryRanOut(int error, int64_t bytes) {
  if (error == AVERROR(ENOMEM)) return true;
  const int64_t margin = std::max(2 * bytes, kMemoryMargin);
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const int64_t used = AddressSpaceInUse();
    if (used >= 0) return static_cast<int64_t>(limit.rlim_cur) - used < margin;
  }
  void* room = av_malloc(static_cast<size_t>(margin));
  av_free(room);
  return !room;
}

void DecodeAndHandle(JobContext& job, AVCodecContext* decoder, const AVPacket* packet,
                     AVFrame* frame, void (*handle)(JobContext&, AVFrame*)) {
  Decode(job, decoder, packet, frame, handle,
         [&job] { return job.output.writeFailed || job.failed; });
}

void DecodeAndPass(JobContext& job, AVCodecContext* decoder, const AVPacket* packet,
                   AVFrame* frame, void (*handle)(JobContext&, AVFrame*)) {
  Decode(job, decoder, packet, frame, handle, [&job] { return job.decoding->Stopped(); });
}

}  // namespace tolvix
