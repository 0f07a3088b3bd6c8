// SPDX-License-Identifier: GPL-3.0-or-later
// Turn.cpp - the output size turned to the source's upright shape: a phone
// clip held upright, fitted into a landscape size, fills a third of it
// between bars; written at the size turned, it fills the frame, and a phone
// shows it full screen when held the same way.
#include "JobContext.h"

namespace tolvix {

void TurnSizeToPicture(JobContext& job, int formatType, int* width, int* height) {
  // 3GP takes five landscape sizes only: a turned one is none of them.
  if (formatType == TOLVIX_FORMAT_3GP || !job.videoDecoder || *width == *height) return;
  const AVCodecContext* decoder = job.videoDecoder.get();
  if (decoder->width <= 0 || decoder->height <= 0) return;
  AVRational aspect = av_guess_sample_aspect_ratio(job.input.get(), job.videoStream, nullptr);
  if (aspect.num <= 0 || aspect.den <= 0) aspect = AVRational{1, 1};
  const int rotation = DisplayRotation(job.videoStream);
  const bool sideways = rotation == 90 || rotation == 270;
  // The display shape as stored, then as shown.
  double shape = static_cast<double>(decoder->width) * aspect.num / aspect.den / decoder->height;
  if (sideways) shape = 1.0 / shape;
  if (shape == 1.0) return;
  const bool portraitPicture = shape < 1.0;
  const bool portraitSize = *height > *width;
  if (portraitPicture == portraitSize) return;
  job.log.Log(AV_LOG_INFO, "The output size %dx%d is turned to %dx%d for the %s picture", *width,
              *height, *height, *width, portraitPicture ? "portrait" : "landscape");
  std::swap(*width, *height);
}

}  // namespace tolvix
