// SPDX-License-Identifier: GPL-3.0-or-later
// VideoPath.cpp - one video packet through the conversion. On the decode
// thread: a short look-ahead that lets the frame grid decide before decoding
// which pictures it drops, decode, keep the source's clock in microseconds
// from its start, and fit each picture onto the profile's fixed frame grid
// (drop, keep or repeat). On the job's thread: scale and encode each placed
// picture; at the end, the last picture holds until its own end.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "DecodeThread.h"
#include "EncodeThread.h"
#include "JobContext.h"
#include "Subtitles.h"

namespace tolvix {
namespace {


// Packets held in front of the decoder. Their decoding timestamps tell which
// pictures can still come before the front one; deep B-pyramids and open
// GOPs show a picture up to a few packets after it is decoded.
constexpr size_t kLookahead = 16;

// A stamp beyond the microsecond clock's range (clusters at 2^62 ms) is no
// time at all: every such picture would pin at the clock's end, all at the
// same time, and the grid would keep only the first. Without a time, each
// follows the one before it by its duration.
int64_t ToMicroseconds(int64_t stamp, AVRational timeBase, int64_t start) {
  const int64_t micro = ToMicrosecondsSaturated(stamp, timeBase);
  if (micro == AV_NOPTS_VALUE || micro == kLatest || micro == kEarliest) return AV_NOPTS_VALUE;
  return SatSub(micro, start);
}

// One picture of the source's nominal rate (with `repeat` half-frames more;
// streams repeat a few at most, a damaged one may claim any number).
int64_t FrameInterval(const JobContext& job, int repeat) {
  AVRational rate = job.videoDecoder->framerate;
  const int64_t halves = 2 + std::clamp(repeat, 0, 64);
  if (rate.num > 0 && rate.den > 0) return 1000000LL * rate.den * halves / (2LL * rate.num);
  return 0;
}

// How long the picture stays on screen, in microseconds; 0 when nothing tells.
int64_t FrameDuration(const JobContext& job, const AVFrame* picture) {
#if LIBAVUTIL_VERSION_MAJOR >= 58
  int64_t duration = picture->duration;
#else
  int64_t duration = picture->pkt_duration;
#endif
  if (duration > 0) return ToMicrosecondsSaturated(duration, job.videoStream->time_base);
  return FrameInterval(job, picture->repeat_pict);
}

// The same as FrameDuration will find once the packet is decoded, as far as
// the packet tells; the plan checks that it does.
int64_t PacketDuration(const JobContext& job, const AVPacket* packet) {
  if (packet->duration > 0)
    return ToMicrosecondsSaturated(packet->duration, job.videoStream->time_base);
  return FrameInterval(job, 0);
}

// Decoders whose "skip non-reference pictures" setting leaves every other
// picture exactly as it decodes without it. The setting is taken per packet,
// also by frame-threaded decoding, which copies it when the packet goes in.
bool SkipsNonReferencePictures(AVCodecID codec) {
  switch (codec) {
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_HEVC:
    case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_MPEG2VIDEO:
    case AV_CODEC_ID_MPEG4:
      return true;
    default:
      return false;
  }
}

// Deblocking smooths block edges a few source pixels wide. Where every
// output pixel averages at least two source pixels each way, the scaler
// blurs most of that away, and a picture that no other picture predicts
// from is decoded without it: nothing else inherits the difference.
// Reference pictures keep theirs, as every later picture predicts from it.
// Measured after bicubic scaling of 10-s 720p30 H.264 clips, against the
// same pictures decoded in full (PSNR-Y, mean over the clip / worst
// picture), at 176x144, 320x240 and 640x360:
//   non-reference pictures only (this rule): testsrc2 71.7-72.0 / 65.1 dB,
//   grainy 60.0-63.2 / 55.1 dB, camera-like with one 10-s group of
//   pictures 59.3-64.9 / 49.1 dB, the same as HEVC 61.0-62.5 / 54.2 dB
//   (176x144, 640x360); a camera-like clip without B-pictures
//   has none to skip and comes out identical. It saves 1-3 % of a 3gp or
//   mp4 job's CPU time.
//   every picture (AVDISCARD_ALL), which saves more: the difference drifts
//   up to the next key picture, to 42.9-43.8 / 37.8 dB (grainy) and
//   36.4-37.6 / 33.7 dB (the long group): as much as the encoders lose.
// At 1280x720 (no scaling) the rule would still give 55.8-66.9 / 46.4 dB;
// the line sits at 2x, where the worst picture stays near 50 dB. HEVC skips
// its sample-adaptive offset with it.
// It is off unless TOLVIX_SKIP_ERASED_DEBLOCKING=1 asks for it: the phone
// encoders answer even so small a change of their input with a different
// rate-control path, and the encoded pictures then read -0.42 to +0.04 dB
// PSNR-Y against those from fully decoded pictures (testsrc2 into 3gp at
// 96-160 Kbps and mp4 at 160-224 Kbps: six of ten lower, -0.12 dB at the
// mp4 profile's 192 Kbps), where the outputs may lose at most 0.05 dB for
// a saving of 1-3 % of the CPU time.
constexpr int kErasingDownscale = 2;

bool SkipsErasedDeblocking(const JobContext& job) {
  const AVCodecID codec = job.videoDecoder->codec_id;
  const char* asked = std::getenv("TOLVIX_SKIP_ERASED_DEBLOCKING");
  if ((codec != AV_CODEC_ID_H264 && codec != AV_CODEC_ID_HEVC) || !asked ||
      std::strcmp(asked, "1") != 0)
    return false;
  // The source's stored pixels against the rectangle they fill, upright.
  const PictureStep& step = job.pictures;
  const bool sideways = step.rotation == 90 || step.rotation == 270;
  const int64_t across = sideways ? step.srcHeight : step.srcWidth;
  const int64_t down = sideways ? step.srcWidth : step.srcHeight;
  return step.width > 0 && step.height > 0 && across >= kErasingDownscale * step.width &&
         down >= kErasingDownscale * step.height;
}

}  // namespace

void StartVideoTimeline(JobContext& job) {
  job.timelineStarted = true;
  OutputFile& output = job.output;
  if (!output.videoEncoder) return;
  job.timeline = VideoTimeline(output.videoEncoder->time_base,
                               output.container->oformat->flags & AVFMT_VARIABLE_FPS);
  if (job.trim.active)
    job.timeline.Trim(job.trim.start, job.trim.end == kLatest ? kLatest : ConvertedDuration(job));
  // Decoding every picture is there to compare against; the output is the
  // same either way.
  job.planDrops = SkipsNonReferencePictures(job.videoDecoder->codec_id) &&
                  !std::getenv("TOLVIX_DECODE_EVERY_PICTURE");
  if (job.planDrops) job.dropPlan.Start(job.timeline, output.frameCounter);
  if (SkipsErasedDeblocking(job)) {
    job.videoDecoder->skip_loop_filter = AVDISCARD_NONREF;
    job.log.Log(AV_LOG_INFO,
                "%s: pictures of %dx%d shrink to %dx%d: non-reference pictures are decoded "
                "without deblocking",
                output.destName.c_str(), job.pictures.srcWidth, job.pictures.srcHeight,
                job.pictures.width, job.pictures.height);
  }
}

namespace {

// `fresh`: destPicture was just made from its source picture.
void EncodeVideoFrames(JobContext& job, int64_t copies, bool fresh) {
  OutputFile& output = job.output;
  AVFrame* picture = job.destPicture.get();
  for (int64_t i = 0; i < copies; ++i) {
    if (job.subtitles && !BurnSubtitles(job, output.frameCounter, fresh && i == 0)) return;
    picture->pts = output.frameCounter++;
    if (!SendPicture(job, picture)) return;
    // A long hold of one picture repeats it many times; a cancel should not
    // have to wait for all of them.
    if (CancelRequested(job)) return;
  }
}

// Decode thread: the picture's place on the grid; a picture the grid keeps
// goes on to the job's thread.
void PlacePicture(JobContext& job, AVFrame* picture) {
  DecodeThread& side = *job.decoding;
  if (!side.videoOut) return;
  const int64_t raw =
      ToMicroseconds(picture->best_effort_timestamp, job.videoStream->time_base, job.videoStart);
  job.dropPlan.BeforePicture(raw, job.timeline, side.gridCounter);
  const Placement placed = job.timeline.Place(raw, FrameDuration(job, picture), side.gridCounter);
  job.dropPlan.AfterPicture(
      raw, job.timeline, placed.copies > 0 ? placed.counter + placed.copies : side.gridCounter);
  if (placed.closed != 0)
    job.log.Log(AV_LOG_WARNING, "Video timestamps jump by %.3f s at %.3f s: the gap is closed",
                placed.closed / 1000000.0, placed.stamp / 1000000.0);

  const int64_t duration = ConvertedDuration(job);
  if (placed.stamp >= 0 && duration > 0)
    side.progress = std::max(side.progress, static_cast<double>(placed.stamp) /
                                                static_cast<double>(duration));
  if (placed.copies == 0) return;
  side.gridCounter = placed.counter + placed.copies;

  DecodedItem item;
  item.kind = DecodedItem::Kind::kPicture;
  item.placed = placed;
  item.picture.reset(av_frame_alloc());
  if (!item.picture) return side.Fail(AVERROR(ENOMEM));
  av_frame_move_ref(item.picture.get(), picture);
  side.Pass(std::move(item));
}

// The front packet of the look-ahead into the decoder, marked so that its
// picture is not decoded when the grid drops it and no other picture needs it.
void DecodeFront(JobContext& job) {
  PacketPtr packet = std::move(job.lookahead.front());
  job.lookahead.pop_front();
  const bool drop = job.planDrops && job.dropPlan.WillDrop(ToMicroseconds(
                                         packet->pts, job.videoStream->time_base, job.videoStart));
  job.videoDecoder->skip_frame = drop ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
  DecodeAndPass(job, job.videoDecoder.get(), packet.get(), job.decodedPicture.get(),
                PlacePicture);
}

// The last picture stays until its own end, on the grid as any hold.
void HoldTheLastPicture(JobContext& job) {
  DecodeThread& side = *job.decoding;
  if (!side.videoOut || side.gridCounter == 0 || side.Stopped()) return;
  DecodedItem item;
  item.kind = DecodedItem::Kind::kHoldLast;
  item.placed.copies = job.timeline.EndCopies(side.gridCounter);
  item.placed.stamp = job.timeline.LastStamp();
  if (item.placed.copies > 0) side.Pass(std::move(item));
}

}  // namespace

void DecodeVideo(JobContext& job, const AVPacket* packet) {
  if (!job.videoDecoder) return;
  DecodeThread& side = *job.decoding;
  if (packet) {
    if (packet->size <= 0) return;
    PacketPtr held(av_packet_alloc());
    if (!held || av_packet_ref(held.get(), packet) < 0) return side.Fail(AVERROR(ENOMEM));
    if (job.planDrops) {
      const AVRational timeBase = job.videoStream->time_base;
      job.dropPlan.Observe(ToMicroseconds(packet->pts, timeBase, job.videoStart),
                           ToMicroseconds(packet->dts, timeBase, job.videoStart),
                           PacketDuration(job, packet));
    }
    job.lookahead.push_back(std::move(held));
    while (job.lookahead.size() > kLookahead && !side.Stopped()) DecodeFront(job);
    return;
  }
  job.dropPlan.EndOfStream();
  while (!job.lookahead.empty() && !side.Stopped()) DecodeFront(job);
  job.videoDecoder->skip_frame = AVDISCARD_DEFAULT;
  DecodeAndPass(job, job.videoDecoder.get(), nullptr, job.decodedPicture.get(), PlacePicture);
  job.dropPlan.Finish(job.timeline, side.gridCounter);
  if (job.planDrops)
    job.log.Log(AV_LOG_INFO, "%s: %lld pictures the frame grid drops went to the decoder unread",
                job.output.destName.c_str(), static_cast<long long>(job.dropPlan.Skipped()));
  HoldTheLastPicture(job);
}

void EncodePicture(JobContext& job, const AVFrame* picture, const Placement& placed) {
  if (!HoldFits(job, placed) || !OutputLengthFits(job, placed.counter + placed.copies)) return;
  job.output.frameCounter = placed.counter;
  if (!TransformPicture(job, picture)) return;
  if (job.subtitles && !TakeSubtitlePicture(job, picture, placed)) return;
  EncodeVideoFrames(job, placed.copies, true);
}

void HoldLastPicture(JobContext& job, const Placement& end) {
  OutputFile& output = job.output;
  if (!output.videoEncoder || output.frameCounter == 0 || output.writeFailed) return;
  // The picture was placed once already: the copies that end the video are
  // all repeats.
  Placement hold = end;
  hold.copies = end.copies + 1;
  if (!HoldFits(job, hold) || !OutputLengthFits(job, output.frameCounter + end.copies)) return;
  EncodeVideoFrames(job, end.copies, false);
}

}  // namespace tolvix
