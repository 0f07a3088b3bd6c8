// SPDX-License-Identifier: GPL-3.0-or-later
// SourcePicture.cpp - one picture of a source for a front end to show (a
// task's tooltip, the cut points of a trim): the picture on screen at a
// time, found by seeking to the key picture before it and decoding forward,
// turned upright and scaled into RGB with its own display shape. The
// source is opened under the same rules as a conversion's.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "EngineLog.h"
#include "JobContext.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace tolvix {

namespace {

// Largest picture handed out, and the most packets read after the seek in
// search of the asked time: a source that cannot seek gives the latest
// picture decoded by then, rather than decoding a whole film.
constexpr int kMaxPictureSide = 4096;
constexpr int kMostPackets = 3000;

// The upright size that fits inside maxWidth x maxHeight with the display
// shape of a picture of width x height with `aspect` and `rotation`.
void FitSize(int width, int height, AVRational aspect, int rotation, int maxWidth, int maxHeight,
             int* outWidth, int* outHeight) {
  double shown = static_cast<double>(width) / height;
  if (aspect.num > 0 && aspect.den > 0) shown *= av_q2d(aspect);
  if (rotation == 90 || rotation == 270) shown = 1.0 / shown;
  if (shown > static_cast<double>(maxWidth) / maxHeight) {
    *outWidth = maxWidth;
    *outHeight = std::clamp(static_cast<int>(std::lround(maxWidth / shown)), 1, maxHeight);
  } else {
    *outHeight = maxHeight;
    *outWidth = std::clamp(static_cast<int>(std::lround(maxHeight * shown)), 1, maxWidth);
  }
}

// Copies an RGB picture of width x height turned clockwise by `rotation`.
void TurnRgb(const uint8_t* src, int width, int height, int rotation, uint8_t* dest) {
  const bool sideways = rotation != 180;
  const int destWidth = sideways ? height : width;
  const int destHeight = sideways ? width : height;
  for (int r = 0; r < destHeight; ++r)
    for (int c = 0; c < destWidth; ++c) {
      int x, y;
      TurnedFrom(rotation, width, height, c, r, &x, &y);
      std::memcpy(dest + (static_cast<ptrdiff_t>(r) * destWidth + c) * 3,
                  src + (static_cast<ptrdiff_t>(y) * width + x) * 3, 3);
    }
}

// The decoded picture scaled and turned into `rgb` (outWidth x outHeight,
// upright).
bool ToRgb(JobContext& job, const AVFrame* picture, int rotation, int outWidth, int outHeight,
           uint8_t* rgb) {
  const bool sideways = rotation == 90 || rotation == 270;
  const int scaledWidth = sideways ? outHeight : outWidth;
  const int scaledHeight = sideways ? outWidth : outHeight;
  const auto format = static_cast<AVPixelFormat>(picture->format);
  ScalerPtr scaler(sws_getContext(picture->width, picture->height, format, scaledWidth,
                                  scaledHeight, AV_PIX_FMT_RGB24, SWS_BICUBIC | SWS_ACCURATE_RND,
                                  nullptr, nullptr, nullptr));
  if (!scaler) {
    const char* name = av_get_pix_fmt_name(format);
    job.log.Fail("Cannot convert pictures of %dx%d (%s) to RGB", picture->width, picture->height,
                 name ? name : "unknown format");
    return false;
  }
  // The source's own colours: its matrix and its range.
  const int matrix =
      picture->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709
      : picture->colorspace == AVCOL_SPC_BT2020_NCL || picture->colorspace == AVCOL_SPC_BT2020_CL
          ? SWS_CS_BT2020
          : SWS_CS_DEFAULT;
  const int* coefficients = sws_getCoefficients(matrix);
  sws_setColorspaceDetails(scaler.get(), coefficients, picture->color_range == AVCOL_RANGE_JPEG,
                           sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
  std::vector<uint8_t> scaled;
  uint8_t* into = rgb;
  if (rotation != 0) {
    scaled.resize(static_cast<size_t>(scaledWidth) * scaledHeight * 3);
    into = scaled.data();
  }
  uint8_t* planes[4] = {into, nullptr, nullptr, nullptr};
  int strides[4] = {scaledWidth * 3, 0, 0, 0};
  const int rows = sws_scale(scaler.get(), picture->data, picture->linesize, 0, picture->height,
                             planes, strides);
  if (rows <= 0) {
    job.log.Fail("Cannot convert the picture to RGB: %s", ErrorText(rows).c_str());
    return false;
  }
  if (rotation != 0) TurnRgb(into, scaledWidth, scaledHeight, rotation, rgb);
  return true;
}

// Decodes forward from where the source stands to the picture on screen at
// `target` (microseconds from the video's start), into `kept`. False when
// no picture at all came out.
bool DecodeTo(JobContext& job, int64_t target, AVFrame* kept) {
  AVCodecContext* decoder = job.videoDecoder.get();
  AVStream* stream = job.videoStream;
  AVPacket* packet = job.packet.get();
  AVFrame* frame = job.decodedPicture.get();
  bool have = false;
  bool done = false;
  // Each picture that is on screen by the target replaces the one before;
  // the first one after it ends the search.
  auto take = [&] {
    while (!done) {
      const int ret = avcodec_receive_frame(decoder, frame);
      if (ret < 0) return;
      const int64_t at = SatSub(
          ToMicrosecondsSaturated(frame->best_effort_timestamp, stream->time_base), job.videoStart);
      if (frame->best_effort_timestamp == AV_NOPTS_VALUE || at <= target || !have) {
        av_frame_unref(kept);
        av_frame_move_ref(kept, frame);
        have = true;
      }
      if (frame->best_effort_timestamp != AV_NOPTS_VALUE && at > target) done = true;
      av_frame_unref(frame);
    }
  };
  for (int packets = 0; !done && packets < kMostPackets;) {
    const int ret = av_read_frame(job.input.get(), packet);
    if (ret < 0) break;
    if (packet->stream_index == stream->index) {
      ++packets;
      // A picture that has left the screen before the target is not needed
      // unless others are made from it.
      const int64_t pts = packet->pts;
      const int64_t ends =
          pts == AV_NOPTS_VALUE
              ? AV_NOPTS_VALUE
              : SatSub(ToMicrosecondsSaturated(SatAdd(pts, std::max<int64_t>(packet->duration, 0)),
                                               stream->time_base),
                       job.videoStart);
      decoder->skip_frame =
          ends != AV_NOPTS_VALUE && ends < target ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
      if (avcodec_send_packet(decoder, packet) == AVERROR(EAGAIN)) {
        take();
        avcodec_send_packet(decoder, packet);
      }
      take();
    }
    av_packet_unref(packet);
  }
  if (!done) {
    decoder->skip_frame = AVDISCARD_DEFAULT;
    avcodec_send_packet(decoder, nullptr);
    take();
  }
  return have;
}

}  // namespace

bool TakeSourcePicture(JobContext& job, const char* path, double at, int32_t flags,
                       int32_t maxWidth, int32_t maxHeight, uint8_t* rgb, int32_t bufferSize,
                       int32_t* width, int32_t* height) {
  if (maxWidth < 1 || maxHeight < 1 || maxWidth > kMaxPictureSide || maxHeight > kMaxPictureSide ||
      !rgb || !width || !height) {
    job.log.Fail("A source picture is asked for of %dx%d, or without room: sides from 1 to %d",
                 maxWidth, maxHeight, kMaxPictureSide);
    return false;
  }
  job.log.SetQuiet(true);
  job.checkOnly = true;  // one decoder thread: one picture is decoded at a time
  const bool opened = OpenSource(job, path);
  job.log.SetQuiet(false);
  if (!opened) return false;
  if (!job.videoStream) {
    job.log.Fail("Source %s has no pictures", path);
    return false;
  }
  const double duration = job.sourceDuration > 0 && job.sourceDuration != AV_NOPTS_VALUE
                              ? job.sourceDuration / 1000000.0
                              : 0.0;
  double seconds = (flags & TOLVIX_PICTURE_AT_FRACTION) ? at * duration : at;
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  seconds = std::min(seconds, 1e9);
  const int64_t target = std::llround(seconds * 1000000.0);
  // A source that cannot seek is read from where it stands.
  SeekToKeyPictureBefore(job, target);
  FramePtr kept(av_frame_alloc());
  if (!kept) {
    job.log.Fail("Out of memory");
    return false;
  }
  if (!DecodeTo(job, target, kept.get())) {
    job.log.Fail("No picture could be read from source %s", path);
    return false;
  }
  const int rotation = DisplayRotation(job.videoStream);
  int outWidth = 0;
  int outHeight = 0;
  FitSize(kept->width, kept->height, kept->sample_aspect_ratio, rotation, maxWidth, maxHeight,
          &outWidth, &outHeight);
  if (static_cast<int64_t>(outWidth) * outHeight * 3 > bufferSize) {
    job.log.Fail("A picture of %dx%d takes %d bytes: the room given holds %d", outWidth, outHeight,
                 outWidth * outHeight * 3, bufferSize);
    return false;
  }
  if (!ToRgb(job, kept.get(), rotation, outWidth, outHeight, rgb)) return false;
  *width = outWidth;
  *height = outHeight;
  job.log.Log(AV_LOG_INFO, "Picture at %.3f s of the source, %dx%d", seconds, outWidth, outHeight);
  return true;
}

}  // namespace tolvix
