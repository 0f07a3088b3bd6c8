// DecodeLoop.cpp - the send/receive loop both decoders share, on the job's
// thread and on the decode thread: every frame a packet yields goes on, "wants more input" and "drained" end the loop
// quietly, and real decoding errors are logged, a few per stream.
#include "DecodeThread.h"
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
    // Video is decoded on the decode thread, whose failures reach the job
    // through the queue's end status.
    if (type == AVMEDIA_TYPE_VIDEO && job.decoding)
      job.decoding->Fail(error);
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
      LogDecodeError(job, decoder->codec_type, ret);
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
  if (ret < 0 && ret != AVERROR_EOF) LogDecodeError(job, decoder->codec_type, ret);
  // Frames finished before a failed packet are still there to be taken.
  ReceiveAll(job, decoder, frame, handle, stopped);
}

}  // namespace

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
