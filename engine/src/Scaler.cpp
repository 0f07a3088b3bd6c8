// SPDX-License-Identifier: GPL-3.0-or-later
// Scaler.cpp - from a decoded picture to the encoder's picture: turned upright
// as the source's display matrix asks, scaled to the output size (filling it,
// or fitted inside it with black bars) and converted to the encoder's pixel
// format; or handed on as it is when it already is what the encoder takes.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "EngineLog.h"
#include "JobContext.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace tolvix {
namespace {

// The nearest even number, at least 2 and at most `limit` (itself even).
int EvenWithin(double value, int limit) {
  int even = 2 * static_cast<int>(std::lround(value / 2));
  return std::clamp(even, 2, limit);
}

// Where the upright picture lies in the encoder's picture: all of it, or
// with the option the largest rectangle of the picture's display aspect,
// centred. Even sizes and offsets keep 4:2:0 chroma aligned.
void Place(PictureStep& step, int uprightWidth, int uprightHeight, AVRational aspect, int width,
           int height) {
  step.x = step.y = 0;
  step.width = width;
  step.height = height;
  if (!step.keepAspect) return;
  const double display =
      static_cast<double>(uprightWidth) * aspect.num / aspect.den / uprightHeight;
  if (display > static_cast<double>(width) / height)
    step.height = EvenWithin(width / display, height);
  else
    step.width = EvenWithin(height * display, width);
  step.x = (width - step.width) / 2 & ~1;
  step.y = (height - step.height) / 2 & ~1;
}

// The ranges are given before the scaler is set up, as they decide whether a
// picture of the output's size and format may be copied as it is; the
// matrices after (SetScalerColour), as the scaler takes them.
ScalerPtr TryScaler(int srcWidth, int srcHeight, AVPixelFormat srcFormat, int width, int height,
                    AVPixelFormat format, int threads, const ColourSpace& from,
                    const ColourSpace& to) {
  ScalerPtr scaler(sws_alloc_context());
  if (scaler && av_opt_set_int(scaler.get(), "srcw", srcWidth, 0) >= 0 &&
      av_opt_set_int(scaler.get(), "srch", srcHeight, 0) >= 0 &&
      av_opt_set_int(scaler.get(), "src_format", srcFormat, 0) >= 0 &&
      av_opt_set_int(scaler.get(), "dstw", width, 0) >= 0 &&
      av_opt_set_int(scaler.get(), "dsth", height, 0) >= 0 &&
      av_opt_set_int(scaler.get(), "dst_format", format, 0) >= 0 &&
      av_opt_set_int(scaler.get(), "sws_flags", SWS_BICUBIC, 0) >= 0 &&
      av_opt_set_int(scaler.get(), "threads", threads, 0) >= 0 &&
      av_opt_set_int(scaler.get(), "src_range", from.range == AVCOL_RANGE_JPEG, 0) >= 0 &&
      av_opt_set_int(scaler.get(), "dst_range", to.range == AVCOL_RANGE_JPEG, 0) >= 0 &&
      sws_init_context(scaler.get(), nullptr, nullptr) >= 0 &&
      SetScalerColour(scaler.get(), from, to))
    return scaler;
  return nullptr;
}

ScalerPtr NewScaler(int srcWidth, int srcHeight, AVPixelFormat srcFormat, int width, int height,
                    AVPixelFormat format, const ColourSpace& from, const ColourSpace& to) {
  // Bicubic, no filters; the scaler may cut each larger picture into slices
  // for its own helper threads, as the codecs do. A threaded set-up that fails
  // (a ratio too steep for the filter, such as 16385 lines into 240) loses
  // the slice contexts it made, so a single-threaded trial answers first
  // whether the shape can be scaled at all; for a small picture it is the
  // scaler.
  ScalerPtr single = TryScaler(srcWidth, srcHeight, srcFormat, width, height, format, 1, from, to);
  const int helpers = PictureHelperThreads(width, height);
  if (!single || helpers == 1) return single;
  return TryScaler(srcWidth, srcHeight, srcFormat, width, height, format, helpers, from, to);
}

bool IsYuvSource(AVPixelFormat format) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  return desc && !(desc->flags & AV_PIX_FMT_FLAG_RGB) && desc->nb_components >= 3;
}

FramePtr NewPicture(AVPixelFormat format, int width, int height) {
  FramePtr picture(av_frame_alloc());
  if (!picture) return nullptr;
  picture->format = format;
  picture->width = width;
  picture->height = height;
  if (av_frame_get_buffer(picture.get(), 0) < 0) return nullptr;
  return picture;
}

// The scaler from the source's pictures to the placed size in the encoder's
// format, range and bit depth (10-bit pictures dithered down to 8). Where the
// matrix changes too, it keeps the source's, and the colorspace filter
// converts it at the placed size, YUV to YUV. Asked of the scaler, the
// conversion went through RGB twice (scaling into RGB is its slow path),
// and with its slice threads each slice converted the whole picture: three
// times the job's instructions; a second scaler pass at the placed size
// still cost 5 % of a job into 320x240 (bench/README.md).
bool PrepareScalers(JobContext& job, int srcWidth, int srcHeight, AVPixelFormat srcFormat,
                    int width, int height, const ColourSpace& colour) {
  PictureStep& step = job.pictures;
  const AVPixelFormat format = job.output.videoEncoder->pix_fmt;
  ColourSpace placed = step.outColour;
  const bool matrixPass = IsYuvSource(srcFormat) && !NeedsNoConversion(
                                                        ColourSpace{colour.matrix, placed.range,
                                                                    colour.primaries,
                                                                    colour.transfer},
                                                        placed);
  if (matrixPass) placed.matrix = colour.matrix;
  step.scaler = NewScaler(srcWidth, srcHeight, srcFormat, width, height, format, colour, placed);
  if (!step.scaler) return false;
  if (!matrixPass) return true;
  step.scaled = NewPicture(format, width, height);
  step.mapped.reset(av_frame_alloc());
  if (!step.scaled || !step.mapped) {
    FailOutOfMemory(job, "scaling pictures");
    return false;
  }
  step.graph = NewMatrixConverter(job, placed, step.outColour, width, height);
  return step.graph != nullptr;
}

// Remakes the step for pictures of this shape; false when they cannot be
// converted (the step then stays unready until the shape changes again).
bool Prepare(JobContext& job, int srcWidth, int srcHeight, AVPixelFormat srcFormat,
             AVRational aspect, const ColourSpace& colour) {
  PictureStep& step = job.pictures;
  const AVCodecContext* encoder = job.output.videoEncoder.get();
  step.srcWidth = srcWidth;
  step.srcHeight = srcHeight;
  step.srcFormat = srcFormat;
  step.srcAspect = aspect;
  step.srcColour = colour;
  step.ready = false;
  step.scaler.reset();
  step.turned.reset();
  step.scaled.reset();
  step.graph.reset();
  step.toneMap = false;
  step.barsPainted = false;

  const char* formatName = av_get_pix_fmt_name(srcFormat);
  // A damaged stream can report no size or format at all; the scaler must
  // not be asked for one then.
  if (srcWidth <= 0 || srcHeight <= 0 || !sws_isSupportedInput(srcFormat)) {
    job.log.Fail("Cannot scale pictures of %dx%d (%s)", srcWidth, srcHeight,
                 formatName ? formatName : "unknown format");
    return false;
  }
  const bool sideways = step.rotation == 90 || step.rotation == 270;
  if (aspect.num <= 0 || aspect.den <= 0) aspect = AVRational{1, 1};
  if (sideways) aspect = av_inv_q(aspect);
  Place(step, sideways ? srcHeight : srcWidth, sideways ? srcWidth : srcHeight, aspect,
        encoder->width, encoder->height);

  step.passThrough = step.rotation == 0 && srcFormat == encoder->pix_fmt &&
                     srcWidth == encoder->width && srcHeight == encoder->height &&
                     step.width == encoder->width && step.height == encoder->height &&
                     NeedsNoConversion(colour, step.outColour);
  if (!step.passThrough) {
    // The scaler writes the picture as it is stored; turning comes after.
    const int scaledWidth = sideways ? step.height : step.width;
    const int scaledHeight = sideways ? step.width : step.height;
    // HDR and wide-gamut pictures go through zscale, scaled on the way; its
    // graph is made from the first picture, which tells the content's peak.
    step.toneMap = NeedsZscale(colour);
    if (!step.toneMap && !PrepareScalers(job, srcWidth, srcHeight, srcFormat, scaledWidth,
                                         scaledHeight, colour)) {
      // A colour conversion that could not be set up has said why. The
      // scaler's set-up says no more than that it failed; one that ran out
      // of memory is said as what it is.
      if (!step.scaler && MemoryRanOut(0, int64_t{srcWidth} * srcHeight * 4))
        FailOutOfMemory(job, "setting up the scaler");
      else if (!step.scaler)
        job.log.Fail("Cannot scale pictures of %dx%d (%s)", srcWidth, srcHeight, formatName);
      return false;
    }
    if (step.rotation != 0) {
      step.turned = NewPicture(encoder->pix_fmt, scaledWidth, scaledHeight);
      if (!step.turned) {
        job.log.Fail("Out of memory");
        return false;
      }
    }
  }
  job.log.Log(AV_LOG_INFO, "Pictures of %dx%d (%s, %s %s)%s%s go to %dx%d at %d,%d of %dx%d (%s)",
              srcWidth, srcHeight, formatName, av_color_space_name(colour.matrix),
              av_color_range_name(colour.range),
              step.rotation == 90    ? ", turned 90 degrees clockwise,"
              : step.rotation == 180 ? ", turned 180 degrees,"
              : step.rotation == 270 ? ", turned 90 degrees anticlockwise,"
                                     : "",
              step.passThrough ? " unscaled," : "", step.width, step.height, step.x, step.y,
              encoder->width, encoder->height,
              step.toneMap ? (IsHdr(colour) ? "tone-mapped" : "gamut converted")
              : step.graph ? "colour matrix converted"
              : NeedsNoConversion(colour, step.outColour) ? "same colour space"
                                                          : "range converted");
  step.ready = true;
  return true;
}

// The encoder's picture as a buffer of our own that nobody else holds,
// without copying what it held: the scaler overwrites it anyway.
bool OwnPicture(JobContext& job) {
  AVFrame* dest = job.destPicture.get();
  PictureStep& step = job.pictures;
  if (!step.destBorrowed && av_frame_is_writable(dest)) return true;
  const AVCodecContext* encoder = job.output.videoEncoder.get();
  av_frame_unref(dest);
  dest->format = encoder->pix_fmt;
  dest->width = encoder->width;
  dest->height = encoder->height;
  step.destBorrowed = false;
  step.barsPainted = false;
  return av_frame_get_buffer(dest, 0) >= 0;
}

// Black in limited-range YUV 4:2:0, the encoder's format.
void PaintBlack(AVFrame* picture) {
  for (int plane = 0; plane < 3; ++plane) {
    const int rows = plane ? (picture->height + 1) / 2 : picture->height;
    const int bytes = plane ? (picture->width + 1) / 2 : picture->width;
    for (int row = 0; row < rows; ++row)
      std::memset(picture->data[plane] + row * picture->linesize[plane], plane ? 128 : 16, bytes);
  }
}

// Copies an 8-bit plane of width x height turned clockwise by `rotation`
// degrees into `dest`, in tiles so that both sides stay in the cache.
void TurnPlane(const uint8_t* src, int srcStride, int width, int height, uint8_t* dest,
               int destStride, int rotation) {
  const bool sideways = rotation != 180;
  const int destWidth = sideways ? height : width;
  const int destHeight = sideways ? width : height;
  constexpr int kTile = 32;
  for (int tileRow = 0; tileRow < destHeight; tileRow += kTile)
    for (int tileCol = 0; tileCol < destWidth; tileCol += kTile)
      for (int r = tileRow; r < std::min(tileRow + kTile, destHeight); ++r) {
        uint8_t* out = dest + static_cast<ptrdiff_t>(r) * destStride;
        for (int c = tileCol; c < std::min(tileCol + kTile, destWidth); ++c) {
          int x, y;
          TurnedFrom(rotation, width, height, c, r, &x, &y);
          out[c] = src[static_cast<ptrdiff_t>(y) * srcStride + x];
        }
      }
}

// Where the placed rectangle starts in one plane of a 4:2:0 picture.
ptrdiff_t PlacedOffset(const AVFrame* picture, const PictureStep& step, int plane) {
  const int shift = plane ? 1 : 0;
  return static_cast<ptrdiff_t>(step.y >> shift) * picture->linesize[plane] + (step.x >> shift);
}

// A frame that shows the placed rectangle of the encoder's picture.
FramePtr PlacedView(const AVFrame* dest, const PictureStep& step, int width, int height) {
  FramePtr view(av_frame_alloc());
  if (!view || av_frame_ref(view.get(), dest) < 0) return nullptr;
  view->width = width;
  view->height = height;
  for (int plane = 0; plane < 3; ++plane) view->data[plane] += PlacedOffset(dest, step, plane);
  return view;
}

// A decoded picture handed to the encoder as it is carries nothing that
// would steer the encoder: no picture type (a forced key picture), no field
// order, aspect, side data or metadata of the source.
void CleanForEncoder(AVFrame* picture) {
  picture->pict_type = AV_PICTURE_TYPE_NONE;
  picture->key_frame = 0;
  picture->interlaced_frame = 0;
  picture->top_field_first = 0;
  picture->sample_aspect_ratio = AVRational{0, 1};
  while (picture->nb_side_data > 0) av_frame_remove_side_data(picture, picture->side_data[0]->type);
  av_dict_free(&picture->metadata);
}

// A picture the scaler could not convert is left out, unless memory ran
// out: that would go on losing pictures.
bool Scaled(JobContext& job, int result) {
  if (result == AVERROR(ENOMEM)) FailOutOfMemory(job, "scaling pictures");
  return result >= 0;
}

// A picture left out for want of a few bytes would be followed by others:
// the job fails instead.
bool OutOfMemory(JobContext& job) {
  FailOutOfMemory(job, "scaling pictures");
  return false;
}

// Black again in the bar right of the placed rectangle, on every row of it.
void PaintRightBar(AVFrame* picture, const PictureStep& step) {
  for (int plane = 0; plane < 3; ++plane) {
    const int shift = plane ? 1 : 0;
    const int from = (step.x + step.width) >> shift;
    const int to = plane ? (picture->width + 1) / 2 : picture->width;
    if (from >= to) continue;
    const int top = step.y >> shift;
    const int rows = plane ? (step.height + 1) / 2 : step.height;
    for (int row = top; row < top + rows; ++row)
      std::memset(picture->data[plane] + static_cast<ptrdiff_t>(row) * picture->linesize[plane] +
                      from,
                  plane ? 128 : 16, to - from);
  }
}

// Copies a yuv420p picture into `dest` of the same size.
void CopyPicture(AVFrame* dest, const AVFrame* src) {
  for (int plane = 0; plane < 3; ++plane) {
    const int shift = plane ? 1 : 0;
    av_image_copy_plane(dest->data[plane], dest->linesize[plane], src->data[plane],
                        src->linesize[plane], (dest->width + shift) >> shift,
                        (dest->height + shift) >> shift);
  }
}

// One decoded picture into `dest` (the placed size, the encoder's format and
// colour space): through the scaler, and the colour graph where the matrix
// changes, or through the tone mapper.
bool Convert(JobContext& job, const AVFrame* picture, AVFrame* dest) {
  PictureStep& step = job.pictures;
  if (step.toneMap) {
    if (!step.graph) {
      step.graph =
          NewToneMapper(job, picture, step.srcColour, step.outColour, dest->width, dest->height);
      step.mapped.reset(av_frame_alloc());
      if (!step.graph || !step.mapped) {
        // The reason is logged; every later picture would fail the same way.
        step.ready = false;
        if (!step.mapped) return OutOfMemory(job);
        job.failed = true;
        return false;
      }
    }
    const int ret = RunColourGraph(step.graph.get(), picture, step.mapped.get());
    if (ret == AVERROR(ENOMEM)) return OutOfMemory(job);
    if (ret < 0) return false;
    CopyPicture(dest, step.mapped.get());
    return true;
  }
  if (!step.graph) return Scaled(job, sws_scale_frame(step.scaler.get(), dest, picture));
  if (!Scaled(job, sws_scale_frame(step.scaler.get(), step.scaled.get(), picture))) return false;
  const int ret = RunColourGraph(step.graph.get(), step.scaled.get(), step.mapped.get());
  if (ret == AVERROR(ENOMEM)) return OutOfMemory(job);
  if (ret < 0) return false;
  CopyPicture(dest, step.mapped.get());
  return true;
}

}  // namespace

int DisplayRotation(const AVStream* stream) {
  const uint8_t* matrix = nullptr;
  size_t size = 0;
#if LIBAVFORMAT_VERSION_MAJOR >= 61
  if (const AVPacketSideData* data = av_packet_side_data_get(stream->codecpar->coded_side_data,
                                                             stream->codecpar->nb_coded_side_data,
                                                             AV_PKT_DATA_DISPLAYMATRIX)) {
    matrix = data->data;
    size = data->size;
  }
#else
  matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
#endif
  if (!matrix || size < 9 * sizeof(int32_t)) return 0;
  // The matrix gives the anticlockwise angle; players turn the other way.
  const double angle = -av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
  if (std::isnan(angle)) return 0;
  const int quarter = static_cast<int>(std::lround(angle / 90.0));
  if (std::fabs(angle - quarter * 90.0) > 1.0) return 0;  // only quarter turns are taken
  return ((quarter % 4) + 4) % 4 * 90;
}

bool SetUpPictures(JobContext& job, bool keepAspect) {
  const AVCodecContext* encoder = job.output.videoEncoder.get();
  const AVCodecContext* decoder = job.videoDecoder.get();
  PictureStep& step = job.pictures;
  step.keepAspect = keepAspect;
  step.rotation = DisplayRotation(job.videoStream);
  step.outColour = JobOutputColour(job);
  job.destPicture = NewPicture(encoder->pix_fmt, encoder->width, encoder->height);
  if (!job.destPicture) {
    job.log.Fail("Out of memory");
    return false;
  }
  return Prepare(job, decoder->width, decoder->height, decoder->pix_fmt,
                 av_guess_sample_aspect_ratio(job.input.get(), job.videoStream, nullptr),
                 SourceColour(decoder));
}

bool TransformPicture(JobContext& job, const AVFrame* picture) {
  PictureStep& step = job.pictures;
  const AVPixelFormat format = static_cast<AVPixelFormat>(picture->format);
  const AVRational aspect =
      av_guess_sample_aspect_ratio(job.input.get(), job.videoStream, const_cast<AVFrame*>(picture));
  const ColourSpace colour = SourceColour(picture);
  if (picture->width != step.srcWidth || picture->height != step.srcHeight ||
      format != step.srcFormat || av_cmp_q(aspect, step.srcAspect) != 0 ||
      !(colour == step.srcColour)) {
    // A picture whose new shape cannot be converted is left out.
    if (!Prepare(job, picture->width, picture->height, format, aspect, colour)) return false;
  }
  if (!step.ready) return false;

  AVFrame* dest = job.destPicture.get();
  if (step.passThrough) {
    av_frame_unref(dest);
    step.destBorrowed = true;
    if (av_frame_ref(dest, picture) < 0) return OutOfMemory(job);
    CleanForEncoder(dest);
    return true;
  }
  if (!OwnPicture(job)) return OutOfMemory(job);
  const bool bars = step.width != dest->width || step.height != dest->height;
  if (bars && !step.barsPainted) {
    PaintBlack(dest);
    step.barsPainted = true;
  }
  if (step.rotation == 0) {
    FramePtr view = bars ? PlacedView(dest, step, step.width, step.height) : nullptr;
    if (bars && !view) return OutOfMemory(job);
    if (!Convert(job, picture, bars ? view.get() : dest)) return false;
    // The scaler writes whole blocks of pixels, past the end of a row that
    // is not a multiple of them: into the bar on the right.
    if (bars) PaintRightBar(dest, step);
    return true;
  }
  AVFrame* turned = step.turned.get();
  if (!Convert(job, picture, turned)) return false;
  for (int plane = 0; plane < 3; ++plane) {
    const int shift = plane ? 1 : 0;
    TurnPlane(turned->data[plane], turned->linesize[plane], turned->width >> shift,
              turned->height >> shift, dest->data[plane] + PlacedOffset(dest, step, plane),
              dest->linesize[plane], step.rotation);
  }
  return true;
}

}  // namespace tolvix
