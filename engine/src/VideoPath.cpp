// VideoPath.cpp - one video packet through the conversion: decode, keep the
// source's clock in microseconds from its start, fit each picture onto the
// profile's fixed frame grid (drop, keep or repeat), scale and encode.
#include "JobContext.h"

namespace tolvix {
namespace {

constexpr AVRational kMicroseconds{1, 1000000};

// How long the picture stays on screen, in microseconds; 0 when nothing tells.
int64_t FrameDuration(const JobContext& job, const AVFrame* picture, AVRational timeBase) {
#if LIBAVUTIL_VERSION_MAJOR >= 58
  int64_t duration = picture->duration;
#else
  int64_t duration = picture->pkt_duration;
#endif
  if (duration > 0) return av_rescale_q(duration, timeBase, kMicroseconds);
  AVRational rate = job.videoDecoder->framerate;
  if (rate.num > 0 && rate.den > 0)
    return 1000000LL * rate.den * (2 + picture->repeat_pict) / (2LL * rate.num);
  return 0;
}

void EncodeVideoFrames(JobContext& job, int64_t copies) {
  OutputFile& output = job.output;
  AVFrame* picture = job.destPicture.get();
  for (int64_t i = 0; i < copies; ++i) {
    picture->pts = output.frameCounter++;
    if (!EncodeAndWrite(output, output.videoEncoder.get(), output.videoOutStream, picture)) return;
    // A long jump in the source's clock repeats a picture many times; a
    // cancel should not have to wait for all of them.
    if (CancelRequested(job)) return;
  }
}

// A timestamp outside the source's own span is damage, not a jump: taking
// it would repeat one picture for hours or drop everything after it.
bool OutsideTheSource(const JobContext& job, int64_t t) {
  constexpr int64_t kMargin = 1000000;
  return job.sourceDuration > 0 && (t < -kMargin || t > job.sourceDuration + kMargin);
}

void HandlePicture(JobContext& job, const AVFrame* picture, AVRational timeBase) {
  int64_t stamp = AV_NOPTS_VALUE;
  if (picture->best_effort_timestamp != AV_NOPTS_VALUE)
    stamp = av_rescale_q(picture->best_effort_timestamp, timeBase, kMicroseconds) - job.sourceStart;
  if (stamp != AV_NOPTS_VALUE && !OutsideTheSource(job, stamp))
    job.videoPts = stamp;
  else if (job.nextVideoPts != AV_NOPTS_VALUE && !OutsideTheSource(job, job.nextVideoPts))
    job.videoPts = job.nextVideoPts;
  else if (job.videoPts == AV_NOPTS_VALUE || OutsideTheSource(job, job.videoPts))
    job.videoPts = 0;  // a stream without any usable timestamp starts at zero
  job.nextVideoPts = job.videoPts + FrameDuration(job, picture, timeBase);

  const int64_t t = job.videoPts;
  if (t >= 0 && job.sourceDuration > 0)
    RaiseProgress(job, static_cast<double>(t) / static_cast<double>(job.sourceDuration));

  OutputFile& output = job.output;
  AVCodecContext* encoder = output.videoEncoder.get();
  const double s = (t / 1000000.0) / av_q2d(encoder->time_base);
  const double d = s - static_cast<double>(output.frameCounter);
  int64_t copies = 1;
  if (d < -1.1) return;
  if (d > 1.1) {
    copies = static_cast<int64_t>(d + 0.5);
  } else if (output.container->oformat->flags & AVFMT_VARIABLE_FPS) {
    if (d <= -0.6) return;
    if (d > 0.6) output.frameCounter = static_cast<int64_t>(s + 0.5);
  }

  if (!TransformPicture(job, picture)) return;
  EncodeVideoFrames(job, copies);
}

}  // namespace

void VideoPath(JobContext& job, const AVPacket* packet) {
  if (!job.videoDecoder) return;
  AVRational timeBase = job.videoStream->time_base;
  if (packet) {
    if (packet->size <= 0) return;
    if (job.nextVideoPts == AV_NOPTS_VALUE) job.nextVideoPts = job.videoPts;
    if (packet->dts != AV_NOPTS_VALUE)
      job.nextVideoPts = job.videoPts =
          av_rescale_q(packet->dts, timeBase, kMicroseconds) - job.sourceStart;
    job.videoPts = job.nextVideoPts;
  }
  if (avcodec_send_packet(job.videoDecoder.get(), packet) < 0) return;
  // Every picture the packet decodes to goes on, not only the first.
  AVFrame* picture = job.decodedPicture.get();
  while (avcodec_receive_frame(job.videoDecoder.get(), picture) >= 0) {
    if (job.output.videoEncoder && job.destPicture) HandlePicture(job, picture, timeBase);
    av_frame_unref(picture);
    if (job.output.writeFailed) return;
  }
}

}  // namespace tolvix
