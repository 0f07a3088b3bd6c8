// SPDX-License-Identifier: GPL-3.0-or-later
// Resampler.cpp - the audio converter between the decoder and the encoder:
// rate, channels and sample format.
#include "EngineLog.h"
#include "JobContext.h"
#include "TolvixLimits.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace tolvix {

bool CreateResampler(JobContext& job, int inRate, AVSampleFormat inFormat,
                     const AVChannelLayout& inLayout) {
  // See TolvixLimits.h: too high a rate costs the filter gigabytes, too low
  // a one turns a few kilobytes into hours of output.
  if (inRate > kMaxSourceRate) {
    job.log.Fail("Cannot convert audio of %d Hz: more than %d Hz", inRate, kMaxSourceRate);
    job.resampler.reset();
    return false;
  }
  if (inRate < kMinSourceRate) {
    job.log.Fail("Cannot convert audio of %d Hz: less than %d Hz", inRate, kMinSourceRate);
    job.resampler.reset();
    return false;
  }
  AVCodecContext* encoder = job.output.audioEncoder.get();
  AVChannelLayout layout{};
  // A stream that names only its channel count gets the usual layout for it,
  // so that down-mixing to mono knows what it mixes.
  if (inLayout.order == AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_default(&layout, inLayout.nb_channels);
  else if (av_channel_layout_copy(&layout, &inLayout) < 0) {
    job.log.Fail("Out of memory");
    return false;
  }

  job.resampler.reset();
  SwrContext* swr = nullptr;
  int ret = swr_alloc_set_opts2(&swr, &encoder->ch_layout, encoder->sample_fmt,
                                encoder->sample_rate, &layout, inFormat, inRate, 0, nullptr);
  job.resampler.reset(swr);
  if (ret >= 0) {
    // Polyphase filter of length 16 with 2^10 phases, no linear
    // interpolation, cut off at 0.8 of Nyquist.
    av_opt_set_int(swr, "filter_size", 16, 0);
    av_opt_set_int(swr, "phase_shift", 10, 0);
    av_opt_set_int(swr, "linear_interp", 0, 0);
    av_opt_set_double(swr, "cutoff", 0.8, 0);
    ret = swr_init(swr);
  }
  if (ret < 0) {
    job.log.Fail("Cannot convert audio of %d Hz, %d channels: %s", inRate, layout.nb_channels,
                 ErrorText(ret).c_str());
    job.resampler.reset();
    av_channel_layout_uninit(&layout);
    return false;
  }
  job.resamplerInRate = inRate;
  job.resamplerInFormat = inFormat;
  av_channel_layout_uninit(&job.resamplerInLayout);
  job.resamplerInLayout = layout;  // takes over what layout holds
  return true;
}

}  // namespace tolvix
