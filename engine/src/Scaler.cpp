// Scaler.cpp - the picture converter between the decoder and the encoder:
// size and pixel format.
#include "EngineLog.h"
#include "JobContext.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace tolvix {

bool CreateScaler(JobContext& job, int width, int height, AVPixelFormat format) {
  AVCodecContext* encoder = job.output.videoEncoder.get();
  job.scaler.reset();
  // A damaged stream can report no size or format at all; the scaler must
  // not be asked for one then.
  if (width > 0 && height > 0 && sws_isSupportedInput(format)) {
    // Bicubic, no filters; the scaler may cut each picture into slices for
    // its own helper threads, as the codecs do.
    ScalerPtr scaler(sws_alloc_context());
    if (scaler && av_opt_set_int(scaler.get(), "srcw", width, 0) >= 0 &&
        av_opt_set_int(scaler.get(), "srch", height, 0) >= 0 &&
        av_opt_set_int(scaler.get(), "src_format", format, 0) >= 0 &&
        av_opt_set_int(scaler.get(), "dstw", encoder->width, 0) >= 0 &&
        av_opt_set_int(scaler.get(), "dsth", encoder->height, 0) >= 0 &&
        av_opt_set_int(scaler.get(), "dst_format", encoder->pix_fmt, 0) >= 0 &&
        av_opt_set_int(scaler.get(), "sws_flags", SWS_BICUBIC, 0) >= 0 &&
        av_opt_set_int(scaler.get(), "threads", 0, 0) >= 0 &&
        sws_init_context(scaler.get(), nullptr, nullptr) >= 0)
      job.scaler = std::move(scaler);
  }
  job.scalerSrcWidth = width;
  job.scalerSrcHeight = height;
  job.scalerSrcFormat = format;
  if (!job.scaler)
    job.log.Fail("Cannot scale pictures of %dx%d (%s)", width, height,
                 av_get_pix_fmt_name(format) ? av_get_pix_fmt_name(format) : "unknown format");
  return job.scaler != nullptr;
}

}  // namespace tolvix
