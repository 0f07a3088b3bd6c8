// SPDX-License-Identifier: GPL-3.0-or-later
// AudioPath.cpp - one audio packet through the conversion, on the audio
// thread: decode, count the samples for progress, resample to the encoder's
// rate, channels and sample format, gather whole encoder frames in the FIFO
// and encode them; the job's thread writes what they became.
#include <algorithm>

#include "JobContext.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace tolvix {
namespace {


int EncoderFrameSize(const AVCodecContext* encoder) {
  return encoder->frame_size > 0 ? encoder->frame_size : 1024;
}

// Encodes one frame of `samples` samples from the FIFO, padded with silence
// up to `frameSamples` where the encoder takes only whole frames.
bool EncodeFifoFrame(OutputFile& output, int samples, int frameSamples) {
  AVCodecContext* encoder = output.audioEncoder.get();
  AVFrame* frame = output.audioFrame.get();
  frame->nb_samples = EncoderFrameSize(encoder);
  if (av_frame_make_writable(frame) < 0) return false;
  int read =
      av_audio_fifo_read(output.audioFifo.get(), reinterpret_cast<void**>(frame->data), samples);
  if (read < 0) return false;
  if (read < frameSamples)
    av_samples_set_silence(frame->data, read, frameSamples - read, encoder->ch_layout.nb_channels,
                           encoder->sample_fmt);
  frame->nb_samples = frameSamples;
  frame->pts = output.audioSamples;
  output.audioSamples += frameSamples;
  return EncodeAndWrite(output, encoder, output.audioOutStream, frame);
}

// Appends resampled audio to the FIFO (which grows as needed) and encodes
// every whole encoder frame it then holds.
void PushAudio(OutputFile& output, uint8_t* const* planes, int samples) {
  if (av_audio_fifo_write(output.audioFifo.get(),
                          reinterpret_cast<void**>(const_cast<uint8_t**>(planes)),
                          samples) < samples)
    return;
  const int frameSize = EncoderFrameSize(output.audioEncoder.get());
  while (av_audio_fifo_size(output.audioFifo.get()) >= frameSize)
    if (!EncodeFifoFrame(output, frameSize, frameSize)) return;
}

// Makes room for `samples` resampled samples per channel.
bool ReserveResampled(JobContext& job, int samples) {
  AVFrame* out = job.resampledAudio.get();
  if (out && out->nb_samples >= samples) return true;
  AVCodecContext* encoder = job.output.audioEncoder.get();
  FramePtr grown(av_frame_alloc());
  if (!grown) return false;
  grown->format = encoder->sample_fmt;
  grown->nb_samples = std::max(samples, 96000);
  if (av_channel_layout_copy(&grown->ch_layout, &encoder->ch_layout) < 0 ||
      av_frame_get_buffer(grown.get(), 0) < 0)
    return false;
  job.resampledAudio = std::move(grown);
  return true;
}

// A source whose audio starts after its video gets that much silence first,
// so sound and picture stay together. A start further off than a break in
// the recording is not held: the streams start together.
void LeadingSilence(JobContext& job, const AVFrame* frame, AVRational timeBase) {
  if (frame->best_effort_timestamp == AV_NOPTS_VALUE) return;
  int64_t lead = SatSub(
      SatSub(ToMicrosecondsSaturated(frame->best_effort_timestamp, timeBase), job.audioStart),
      job.trim.start);
  if (lead > kDiscontinuity) {
    job.log.Log(AV_LOG_WARNING, "Audio starts %.3f s late: it starts with the video",
                lead / 1000000.0);
    return;
  }
  const int64_t duration = ConvertedDuration(job);
  if (duration > 0) lead = std::min(lead, duration);
  if (lead <= 0) return;
  AVCodecContext* encoder = job.output.audioEncoder.get();
  int64_t samples = av_rescale(lead, encoder->sample_rate, 1000000);
  const int chunk = 4096;
  if (!ReserveResampled(job, chunk)) return;
  AVFrame* out = job.resampledAudio.get();
  while (samples > 0 && !job.output.writeFailed) {
    int n = static_cast<int>(std::min<int64_t>(samples, chunk));
    av_samples_set_silence(out->data, 0, n, encoder->ch_layout.nb_channels, encoder->sample_fmt);
    PushAudio(job.output, out->data, n);
    samples -= n;
  }
}

// Audio is written sample after sample, so a break in its timestamps is
// closed by itself; it is only told.
void NoteAudioBreak(JobContext& job, const AVFrame* frame, AVRational timeBase, int rate) {
  if (frame->best_effort_timestamp == AV_NOPTS_VALUE || rate <= 0) return;
  const int64_t stamp =
      SatSub(ToMicrosecondsSaturated(frame->best_effort_timestamp, timeBase), job.audioStart);
  const int64_t jump = SatSub(stamp, job.audioNext);
  if (job.audioNext != AV_NOPTS_VALUE && (jump > kDiscontinuity || -jump > kDiscontinuity))
    job.log.Log(AV_LOG_WARNING, "Audio timestamps jump by %.3f s at %.3f s: the gap is closed",
                jump / 1000000.0, job.audioNext / 1000000.0);
  job.audioNext = SatAdd(stamp, av_rescale(frame->nb_samples, 1000000, rate));
}

bool SameLayout(const AVChannelLayout& frameLayout, const AVChannelLayout& made) {
  if (frameLayout.order == AV_CHANNEL_ORDER_UNSPEC) {
    AVChannelLayout usual{};
    av_channel_layout_default(&usual, frameLayout.nb_channels);
    return av_channel_layout_compare(&usual, &made) == 0;
  }
  return av_channel_layout_compare(&frameLayout, &made) == 0;
}

void HandleAudioFrame(JobContext& job, AVFrame* frame) {
  if (!CutAudioFrame(job, frame)) return;
  const int n = frame->nb_samples;
  if (n <= 0) return;
  const AVRational timeBase = job.audioStream->time_base;
  job.decodedSamples += n;
  const int rate =
      job.audioDecoder->sample_rate > 0 ? job.audioDecoder->sample_rate : frame->sample_rate;
  NoteAudioBreak(job, frame, timeBase, frame->sample_rate > 0 ? frame->sample_rate : rate);
  const int64_t duration = ConvertedDuration(job);
  if (rate > 0 && duration > 0)
    job.audioProgress = std::max(job.audioProgress, static_cast<double>(job.decodedSamples) *
                                                        1000000.0 / rate /
                                                        static_cast<double>(duration));
  if (!job.output.audioEncoder || !job.resampler) return;

  // Streams may change rate or channels midway (broadcast recordings do);
  // reading them with the old converter would misread the samples.
  if (frame->sample_rate != job.resamplerInRate || frame->format != job.resamplerInFormat ||
      !SameLayout(frame->ch_layout, job.resamplerInLayout)) {
    if (!CreateResampler(job, frame->sample_rate, static_cast<AVSampleFormat>(frame->format),
                         frame->ch_layout))
      return;
  }
  if (!job.audioStarted) {
    job.audioStarted = true;
    LeadingSilence(job, frame, timeBase);
  }
  const int capacity = swr_get_out_samples(job.resampler.get(), n);
  if (capacity <= 0 || !ReserveResampled(job, capacity)) return;
  AVFrame* out = job.resampledAudio.get();
  int m = swr_convert(job.resampler.get(), out->data, capacity,
                      const_cast<const uint8_t**>(frame->extended_data), n);
  if (m > 0) PushAudio(job.output, out->data, m);
}

// The samples still inside the resampler's filter at the end.
void DrainResampler(JobContext& job) {
  if (!job.resampler || !job.output.audioEncoder) return;
  while (!job.output.writeFailed) {
    int capacity = swr_get_out_samples(job.resampler.get(), 0);
    if (capacity <= 0 || !ReserveResampled(job, capacity)) return;
    AVFrame* out = job.resampledAudio.get();
    int m = swr_convert(job.resampler.get(), out->data, capacity, nullptr, 0);
    if (m <= 0) return;
    PushAudio(job.output, out->data, m);
  }
}

}  // namespace

void AudioPath(JobContext& job, const AVPacket* packet) {
  if (!job.audioDecoder) return;
  if (packet && packet->size <= 0) return;
  DecodeAndHandle(job, job.audioDecoder.get(), packet, job.decodedAudio.get(), HandleAudioFrame);
  if (!packet) DrainResampler(job);
}

void FlushAudioFifo(JobContext& job) {
  OutputFile& output = job.output;
  if (!output.audioEncoder || !output.audioFifo || output.writeFailed) return;
  int left = av_audio_fifo_size(output.audioFifo.get());
  if (left <= 0) return;
  const AVCodecContext* encoder = output.audioEncoder.get();
  // Encoders that take a short last frame get it as it is; the others get
  // it filled up with silence.
  bool shortFrameOk = encoder->codec->capabilities &
                      (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
  EncodeFifoFrame(output, left, shortFrameOk ? left : EncoderFrameSize(encoder));
}

}  // namespace tolvix
