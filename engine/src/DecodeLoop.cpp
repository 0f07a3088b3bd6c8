// DecodeLoop.cpp - the send/receive loop both decoders share: every frame a
// packet yields goes on, "wants more input" and "drained" end the loop
// quietly, and real decoding errors are logged, a few per stream.
#include "EngineLog.h"
#include "JobContext.h"

namespace tolvix {
namespace {

// A damaged file can fail on every packet; the first few failures say
// enough.
constexpr int kLoggedErrors = 3;

void LogDecodeError(JobContext& job, AVMediaType type, int error) {
  // Not damage in the file: going on would leave pictures or sound out of a
  // conversion that says it is done.
  if (error == AVERROR(ENOMEM)) {
    FailOutOfMemory(job, type == AVMEDIA_TYPE_VIDEO ? "decoding video" : "decoding audio");
    return;
  }
  int& count = type == AVMEDIA_TYPE_VIDEO ? job.videoDecodeErrors : job.audioDecodeErrors;
  if (++count > kLoggedErrors) return;
  job.log.Log(AV_LOG_WARNING, "Decoding %s failed: %s%s", av_get_media_type_string(type),
              ErrorText(error).c_str(),
              count == kLoggedErrors ? " (further errors of this stream are not logged)" : "");
}

// Takes every frame the decoder has ready.
void ReceiveAll(JobContext& job, AVCodecContext* decoder, AVFrame* frame,
                void (*handle)(JobContext&, AVFrame*)) {
  while (!job.output.writeFailed && !job.failed) {
    int ret = avcodec_receive_frame(decoder, frame);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
    if (ret < 0) {
      LogDecodeError(job, decoder->codec_type, ret);
      return;
    }
    handle(job, frame);
    av_frame_unref(frame);
  }
}

}  // namespace

void DecodeAndHandle(JobContext& job, AVCodecContext* decoder, const AVPacket* packet,
                     AVFrame* frame, void (*handle)(JobContext&, AVFrame*)) {
  int ret = avcodec_send_packet(decoder, packet);
  if (ret == AVERROR(EAGAIN)) {
    // Frames left behind by an earlier error make room first.
    ReceiveAll(job, decoder, frame, handle);
    ret = avcodec_send_packet(decoder, packet);
  }
  if (ret < 0 && ret != AVERROR_EOF) LogDecodeError(job, decoder->codec_type, ret);
  // Frames finished before a failed packet are still there to be taken.
  ReceiveAll(job, decoder, frame, handle);
}

}  // namespace tolvix
