// SPDX-License-Identifier: GPL-3.0-or-later
// Trim.cpp - converting only part of a clip: the caller's start and end
// checked against the source before anything is written, the seek to the
// key picture before the start, the reading stopped once every stream has
// passed the end, and each audio frame cut to the span to the sample. The
// pictures are cut on the frame grid's clock (VideoTimeline::Trim), so the
// picture on screen at the start opens the output and sound and picture
// start together.
#include <cmath>

#include "EngineLog.h"
#include "JobContext.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace tolvix {
namespace {

// Times further out than this (about 31 years) are no time in any clip;
// they would only overflow the microsecond clock.
constexpr double kLatestSeconds = 1e9;

int64_t Microseconds(double seconds) { return std::llround(seconds * 1000000.0); }

// Moves the frame's first `skip` samples out of view: the buffers stay
// the decoder's and are released as they were.
void DropLeadingSamples(AVFrame* frame, int skip) {
  const auto format = static_cast<AVSampleFormat>(frame->format);
  const int channels = frame->ch_layout.nb_channels;
  const int bytes = av_get_bytes_per_sample(format);
  const bool planar = av_sample_fmt_is_planar(format);
  const int planes = planar ? channels : 1;
  const ptrdiff_t step = static_cast<ptrdiff_t>(skip) * bytes * (planar ? 1 : channels);
  for (int plane = 0; plane < planes; ++plane) {
    frame->extended_data[plane] += step;
    if (frame->extended_data != frame->data && plane < AV_NUM_DATA_POINTERS)
      frame->data[plane] += step;
  }
}

// Video packets read after a seek in search of a key picture, and the
// furthest a seek backs off, doubling, before the source is read from its
// start.
constexpr int kKeySearchPackets = 1500;
constexpr int64_t kLongestBackOff = 256 * 1000000LL;

// Seeks to `at` (microseconds on the stream's clock, from `origin`), to the
// key picture at or before it where the container knows them.
int SeekNear(JobContext& job, const AVStream* stream, int64_t origin, int64_t at) {
  const int64_t stamp = av_rescale_q(SatAdd(origin, at), AVRational{1, 1000000}, stream->time_base);
  return avformat_seek_file(job.input.get(), stream->index, INT64_MIN, stamp, stamp, 0);
}

// Whether decoding from where the source stands reaches a key picture at
// or before `target`: a container without an index (MPEG-TS, MPEG-PS) seeks
// by timestamps and can land on any picture, whose decode goes wrong until
// the next key picture, which may lie past the target.
bool KeyPictureBefore(JobContext& job, const AVStream* stream, int64_t origin, int64_t target) {
  AVPacket* packet = job.packet.get();
  for (int videoPackets = 0; videoPackets < kKeySearchPackets;) {
    if (av_read_frame(job.input.get(), packet) < 0) return false;
    const bool video = packet->stream_index == stream->index;
    const bool key = packet->flags & AV_PKT_FLAG_KEY;
    const int64_t pts = packet->pts;
    av_packet_unref(packet);
    if (!video) continue;
    ++videoPackets;
    if (!key) continue;
    return pts != AV_NOPTS_VALUE &&
           SatSub(ToMicrosecondsSaturated(pts, stream->time_base), origin) <= target;
  }
  return false;
}

}  // namespace

bool SeekToKeyPictureBefore(JobContext& job, int64_t target) {
  const AVStream* stream = job.videoStream ? job.videoStream : job.audioStream;
  const int64_t origin = job.videoStream ? job.videoStart : job.audioStart;
  if (!stream || target <= 0) return true;
  // Sound needs no key picture: one seek does.
  if (!job.videoStream) return SeekNear(job, stream, origin, target) >= 0;
  for (int64_t back = 0; back <= kLongestBackOff; back = back ? 2 * back : 1000000) {
    const int64_t at = target - back;
    if (at <= 0) break;
    if (SeekNear(job, stream, origin, at) < 0) return false;
    // The same seek again lands where the look did.
    if (KeyPictureBefore(job, stream, origin, target))
      return SeekNear(job, stream, origin, at) >= 0;
  }
  // From the start: the first picture is a key picture.
  return avformat_seek_file(job.input.get(), -1, INT64_MIN, INT64_MIN, INT64_MIN, 0) >= 0 ||
         SeekNear(job, stream, origin, 0) >= 0;
}

bool SetUpTrim(JobContext& job) {
  const double startSeconds = job.options.startSeconds;
  const double endSeconds = job.options.endSeconds;
  if (startSeconds == 0 && endSeconds == 0) return true;
  if (!std::isfinite(startSeconds) || !std::isfinite(endSeconds) || startSeconds < 0 ||
      endSeconds < 0 || startSeconds > kLatestSeconds || endSeconds > kLatestSeconds) {
    job.log.Fail("The start and the end of the part to convert must be times from 0 s on");
    return false;
  }
  TrimState& trim = job.trim;
  trim.start = Microseconds(startSeconds);
  trim.end = endSeconds > 0 ? Microseconds(endSeconds) : kLatest;
  if (trim.end <= trim.start) {
    job.log.Fail("The end at %.3f s is not after the start at %.3f s", endSeconds, startSeconds);
    return false;
  }
  const bool known = job.sourceDuration > 0 && job.sourceDuration != AV_NOPTS_VALUE;
  const double clip = known ? job.sourceDuration / 1000000.0 : 0.0;
  if (known && trim.start >= job.sourceDuration) {
    job.log.Fail("The start at %.3f s lies past the end of the clip at %.3f s", startSeconds, clip);
    return false;
  }
  if (known && trim.end > job.sourceDuration) {
    if (trim.end != kLatest)
      job.log.Log(AV_LOG_INFO,
                  "The end at %.3f s lies past the end of the clip at %.3f s: "
                  "converted to the end",
                  endSeconds, clip);
    trim.end = job.sourceDuration;
  }
  trim.active = true;
  job.log.Log(
      AV_LOG_INFO, "Converting the clip from %.3f s to %s", trim.start / 1000000.0,
      trim.end == kLatest ? "its end" : (std::to_string(trim.end / 1000000.0) + " s").c_str());
  if (trim.start == 0) return true;

  // The key picture at or before the start, so that the first picture
  // decodes whole; the pictures up to the start are decoded and dropped.
  // Seeking the video's stream takes the audio to the same place.
  if (!SeekToKeyPictureBefore(job, trim.start))
    job.log.Log(AV_LOG_WARNING, "Cannot seek to %.3f s: the source is read from where it stands",
                trim.start / 1000000.0);
  return true;
}

int64_t ConvertedDuration(const JobContext& job) {
  if (!job.trim.active) return job.sourceDuration;
  if (job.trim.end != kLatest) return job.trim.end - job.trim.start;
  return AV_NOPTS_VALUE;
}

TrimRead TrimPacket(JobContext& job, const AVPacket* packet) {
  TrimState& trim = job.trim;
  if (!trim.active || trim.end == kLatest) return TrimRead::kKeep;
  const bool video = job.videoStream && packet->stream_index == job.videoStream->index;
  const bool audio = job.audioStream && packet->stream_index == job.audioStream->index;
  if (!video && !audio) return TrimRead::kKeep;
  bool& passed = video ? trim.videoPassed : trim.audioPassed;
  if (!passed) {
    // No picture shown before the end comes out of a packet decoded at or
    // after it: decoding stamps never go back, and no picture is shown
    // before it is decoded.
    const int64_t stamp = video && packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
    const AVStream* stream = video ? job.videoStream : job.audioStream;
    if (stamp != AV_NOPTS_VALUE && SatSub(ToMicrosecondsSaturated(stamp, stream->time_base),
                                          video ? job.videoStart : job.audioStart) >= trim.end)
      passed = true;
  }
  if ((!job.videoStream || trim.videoPassed) && (!job.audioStream || trim.audioPassed))
    return TrimRead::kEnd;
  return passed ? TrimRead::kSkip : TrimRead::kKeep;
}

bool CutAudioFrame(JobContext& job, AVFrame* frame) {
  TrimState& trim = job.trim;
  const int rate = frame->sample_rate > 0 ? frame->sample_rate : job.audioDecoder->sample_rate;
  if (!trim.active || rate <= 0 || frame->nb_samples <= 0) return true;
  const AVRational timeBase = job.audioStream->time_base;
  // Where the frame's first sample lies; a frame without a time follows
  // the one before it.
  int64_t at;
  if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
    at = SatSub(ToMicrosecondsSaturated(frame->best_effort_timestamp, timeBase), job.audioStart);
  else
    at = trim.audioNext != AV_NOPTS_VALUE ? trim.audioNext : trim.start;
  const int64_t samples = frame->nb_samples;
  trim.audioNext = SatAdd(at, av_rescale(samples, 1000000, rate));
  const int64_t skip =
      at < trim.start ? std::min(samples, av_rescale(trim.start - at, rate, 1000000)) : 0;
  int64_t keepTo = samples;
  if (trim.end != kLatest)
    keepTo = at >= trim.end ? 0 : std::min(samples, av_rescale(trim.end - at, rate, 1000000));
  if (keepTo <= skip) return false;
  if (skip > 0) {
    DropLeadingSamples(frame, static_cast<int>(skip));
    if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
      frame->best_effort_timestamp += av_rescale_q(skip, AVRational{1, rate}, timeBase);
  }
  frame->nb_samples = static_cast<int>(keepTo - skip);
  return true;
}

}  // namespace tolvix
