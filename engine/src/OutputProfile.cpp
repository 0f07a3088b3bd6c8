// SPDX-License-Identifier: GPL-3.0-or-later
// OutputProfile.cpp - the destination of a conversion: container chosen by
// the file name, one video and one audio stream, the three output profiles
// and their encoders.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <mutex>

#include "EngineLog.h"
#include "FileIo.h"
#include "JobContext.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

namespace tolvix {
namespace {

struct Profile {
  AVRational videoTimeBase;
  int sampleRate;
  int audioBitRate;
  bool forceMpeg4;  // general MP4 sets its codec; the others take the container's
  bool hdTuning;
};

constexpr Profile kProfiles[] = {
    {{1, kFormats[0].frameRate}, kFormats[0].sampleRate, kSizeFacts[0].audioBitRate, false,
     false},  // general 3GP
    {{1, kFormats[1].frameRate}, kFormats[1].sampleRate, kSizeFacts[1].audioBitRate, true,
     false},  // general MP4
    {{1, kFormats[2].frameRate}, kFormats[2].sampleRate, kSizeFacts[2].audioBitRate, false,
     true},  // HD MP4
};
// One profile per public format, in the same order: a format added to the
// table without its profile would read past the end of this one.
static_assert(std::size(kProfiles) == std::size(kFormats),
              "every format in kFormats needs its profile here");

// How the phone encoders (H.263 baseline, MPEG-4 Simple Profile) spend their
// bits. Out of the box they let the rate drift by up to 4 Mbit, so a short
// clip came out up to 75 % larger than asked; a tolerance of one second's
// worth of bits keeps it within a few per cent. A key picture every five
// seconds instead of every twelve pictures leaves bits for the others and
// still lets a player seek.
// H.263 quantises with trellis search: without it the camera clip read
// 0.54 dB lower at equal size, 0.39 dB with RD macroblock decisions instead.
// MPEG-4 decides its macroblocks by rate and distortion, with four motion
// vectors, two predictors from the last picture and a diamond of size 2,
// and no trellis (bench/quality.py at equal size against trellis with four
// vectors, PSNR-Y / SSIM-Y): camera +0.05 / +0.0028, easy +1.12 / +0.0048,
// grainy +0.12 / +0.0014, in 0.66 to 0.86 of the encoder's CPU time, since
// the library's trellis search has no vector code and was half of it.
// With the trellis as well, RD decisions cost 1.6 x.
void TunePhoneEncoder(AVCodecContext* video, int frameRate, int bitRate) {
  video->bit_rate_tolerance = bitRate;
  video->gop_size = 5 * frameRate;
  video->qcompress = 0.7f;
  if (video->codec_id == AV_CODEC_ID_MPEG4) {
    video->flags |= AV_CODEC_FLAG_4MV;
    video->mb_decision = FF_MB_DECISION_RD;
    video->last_predictor_count = 2;
    video->dia_size = 2;
  } else {
    video->trellis = 1;
  }
}

// How much x264 searches, besides the HD profile's own five values. Its
// "faster" preset with the sub-pixel refinement of level 5 gave the same or
// better pictures at equal size in 0.80 to 0.85 x the CPU time of the
// library's default ("medium"), measured at 1280x720 25 fps, 2048 Kbps, on
// the same pre-scaled pictures (PSNR-Y at equal size against medium's
// ladder): a camera recording 0.00 dB, testsrc2 +0.37, a grainy clip +0.13,
// a camera-like phone clip +0.42 (bench/README.md). Below level 6 x264 does
// no psycho-visual rate-distortion, whose gain to the eye these figures
// cannot show; at "fast" (level 6, with it) the grainy and the phone clip
// read 0.3 to 0.5 dB lower. Threads stay x264's own choice, as the peers'.
void TuneHdSearch(AVCodecContext* video, bool exactAverage) {
  if (video->codec_id != AV_CODEC_ID_H264) return;
  av_opt_set(video->priv_data, "preset", "faster", 0);
  // Held to its average (a binding limit's pass on a clip too short to
  // steer), x264 gets a tenth of its own tolerance of the average and no
  // buffer. At its own tolerance under the tight buffer below, a first
  // pass on 10 to 25 s clips landed anywhere from 0.92 to 1.03 of its rate;
  // at a tenth without a buffer, 0.97 to 1.03, and the encoder restarted
  // two thirds of the way in (RateRestart) puts the rest right. The bits
  // go less where the pictures ask for them: on 15 s of the looped camera
  // minute, PSNR-Y at equal size read 0.29 to 0.39 dB under a conversion
  // without a limit, against 0.18 to 0.30 under the buffer without the
  // restart; on generated pictures within 0.05 dB (bench/README.md).
  av_opt_set(video->priv_data, "x264-params", exactAverage ? "subme=5:ratetol=0.1" : "subme=5", 0);
}

// An encoder context carries the encoder's own defaults only when it is
// allocated for that encoder, so it is made once the codec is known.
CodecContextPtr NewEncoderContext(AVCodecID id, AVMediaType type, bool globalHeader) {
  CodecContextPtr encoder(avcodec_alloc_context3(avcodec_find_encoder(id)));
  if (encoder) {
    encoder->codec_type = type;
    encoder->codec_id = id;
    if (globalHeader) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  return encoder;
}

AVStream* AddStream(AVFormatContext* container, int id, AVCodecID codec, AVMediaType type,
                    CodecContextPtr& encoder) {
  AVStream* stream = avformat_new_stream(container, nullptr);
  if (!stream) return nullptr;
  stream->id = id;
  stream->codecpar->codec_type = type;
  stream->codecpar->codec_id = codec;
  encoder = NewEncoderContext(codec, type, container->oformat->flags & AVFMT_GLOBALHEADER);
  return encoder ? stream : nullptr;
}

// Interleaved signed 16-bit where the encoder takes it, else its own first
// format (the AAC encoder takes planar float).
AVSampleFormat ChooseSampleFormat(const AVCodec* codec) {
  const AVSampleFormat* formats = nullptr;
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(61, 13, 100)
  avcodec_get_supported_config(nullptr, codec, AV_CODEC_CONFIG_SAMPLE_FORMAT, 0,
                               reinterpret_cast<const void**>(&formats), nullptr);
#else
  formats = codec ? codec->sample_fmts : nullptr;
#endif
  if (!formats) return AV_SAMPLE_FMT_S16;
  for (const AVSampleFormat* f = formats; *f != AV_SAMPLE_FMT_NONE; ++f)
    if (*f == AV_SAMPLE_FMT_S16) return AV_SAMPLE_FMT_S16;
  return formats[0];
}

bool OpenCodec(OutputFile& output, AVCodecContext* encoder, const AVCodec* codec) {
  int ret;
  {
    std::lock_guard lock(CodecLock());
    ret = avcodec_open2(encoder, codec, nullptr);
  }
  if (ret >= 0) return true;
  // x264 gives a generic error when one of its allocations fails, and it
  // takes more the more cores it starts threads for; a cap it ran into is
  // said as what it is.
  const int64_t pictureBytes = int64_t{encoder->width} * encoder->height * 3 / 2;
  if (MemoryRanOut(ret, pictureBytes))
    output.log->Fail("Out of memory while opening the %s encoder", codec->name);
  else
    output.log->Fail("Cannot open the %s encoder: %s", codec->name, ErrorText(ret).c_str());
  return false;
}

bool OpenEncoder(OutputFile& output, AVCodecContext* encoder, AVStream* stream) {
  const AVCodec* codec = avcodec_find_encoder(encoder->codec_id);
  if (!codec) {
    output.log->Fail("No %s encoder in this media library", avcodec_get_name(encoder->codec_id));
    return false;
  }
  encoder->opaque = output.log->Opaque();
  // The codec's own helper threads; the conversion stays on the caller's.
  // x264 always gets them: it is most of the work wherever it runs. The
  // MPEG-4 encoder's helpers each take a slice of the picture, and a slice
  // predicts nothing across its edge: at 320x240 two slices read 0.04 to
  // 0.12 dB PSNR-Y lower at equal size, four 0.11 to 0.16 dB
  // (bench/README.md), so pictures up to CIF keep one slice even where the
  // scaler gets helpers. The H.263 baseline encoder takes no helpers.
  encoder->thread_count = encoder->codec_type == AVMEDIA_TYPE_VIDEO &&
                                   encoder->codec_id != AV_CODEC_ID_H264 &&
                                   IsSmallPicture(encoder->width, encoder->height)
                               ? 1
                               : 0;
  if (!OpenCodec(output, encoder, codec)) return false;
  const int ret = avcodec_parameters_from_context(stream->codecpar, encoder);
  if (ret < 0) {
    output.log->Fail("Cannot describe the %s stream: %s", codec->name, ErrorText(ret).c_str());
    return false;
  }
  stream->time_base = encoder->time_base;
  if (encoder->codec_type == AVMEDIA_TYPE_VIDEO) stream->avg_frame_rate = encoder->framerate;
  return true;
}

}  // namespace

bool OpenOutput(JobContext& job, const char* destFile) {
  OutputFile& output = job.output;
  output.destName = destFile;
  output.encoded.reset(av_packet_alloc());
  if (!output.encoded) {
    job.log.Fail("Out of memory");
    return false;
  }

  AVFormatContext* container = nullptr;
  // The extension decides the container, as the file name is all we have.
  if (avformat_alloc_output_context2(&container, nullptr, nullptr, destFile) < 0 || !container) {
    job.log.Fail("No container format for the name %s", destFile);
    return false;
  }
  container->opaque = job.log.Opaque();
  output.container.reset(container);
  const AVOutputFormat* format = container->oformat;
  if (format->video_codec == AV_CODEC_ID_NONE || format->audio_codec == AV_CODEC_ID_NONE) {
    job.log.Fail("The %s format of %s does not take both video and audio", format->name, destFile);
    return false;
  }

  // A format that writes files of its own (playlists and their segments)
  // would write where this job never looked.
  if (format->flags & AVFMT_NOFILE) {
    job.log.Fail("The %s format of %s writes other files besides it: refused", format->name,
                 destFile);
    return false;
  }
  // The name is opened here, as the local file it names, and never again by
  // name: a link put in its place later cannot redirect the writing. What is
  // written goes to a part file until the file is whole.
  const int fd = output.destination.Open(job.log, destFile);
  if (fd < 0) return false;
  container->pb = NewFileIo(fd, true);
  if (!container->pb) {
    job.log.Fail("Out of memory");
    return false;
  }
  ServeOnlyOwnFile(container);

  output.videoOutStream =
      AddStream(container, 1, format->video_codec, AVMEDIA_TYPE_VIDEO, output.videoEncoder);
  output.audioOutStream =
      AddStream(container, 0, format->audio_codec, AVMEDIA_TYPE_AUDIO, output.audioEncoder);
  if (!output.videoOutStream || !output.audioOutStream) {
    job.log.Fail("Out of memory");
    return false;
  }
  return true;
}

void ApplyProfile(OutputFile& output, int formatType, int width, int height, int bitRate,
                  bool tightRate, bool steered, bool exactAverage) {
  if (!IsFormatType(formatType)) return;
  const Profile& profile = kProfiles[formatType];

  if (output.videoEncoder) {
    if (profile.forceMpeg4 && output.videoEncoder->codec_id != AV_CODEC_ID_MPEG4) {
      bool globalHeader = output.videoEncoder->flags & AV_CODEC_FLAG_GLOBAL_HEADER;
      output.videoEncoder = NewEncoderContext(AV_CODEC_ID_MPEG4, AVMEDIA_TYPE_VIDEO, globalHeader);
      output.videoOutStream->codecpar->codec_id = AV_CODEC_ID_MPEG4;
    }
    AVCodecContext* video = output.videoEncoder.get();
    if (video) {
      video->time_base = profile.videoTimeBase;
      video->framerate = av_inv_q(profile.videoTimeBase);
      video->width = width;
      video->height = height;
      video->pix_fmt = AV_PIX_FMT_YUV420P;
      video->bit_rate = bitRate;
      if (profile.hdTuning) {
        video->me_range = 16;
        video->max_qdiff = 4;
        video->qmin = 10;
        video->qmax = 51;
        video->qcompress = 0.6f;
        TuneHdSearch(video, tightRate && exactAverage && !steered);
        // Held to its average, x264 has no buffer: under the one below a
        // short clip landed at 0.93 to 0.99 of its rate, without it at 0.97
        // to 1.03, and the pass corrects the rest from where the first part
        // landed (RateRestart).
        if (tightRate && !exactAverage) {
          // x264's average runs off its rate by up to a tenth, the same
          // way all through a clip (7 % over on a minute of grainy
          // pictures, whatever its tolerance). A buffer of two seconds at
          // the rate, filled at most a tenth faster, holds the average
          // within about a per cent either way (bench/README.md).
          // The wrapper hands x264 a changed rate, ceiling or buffer before
          // the next picture, but x264 then keeps aiming at the average it
          // was opened with unless it was opened at a constant rate
          // (ceiling = rate): a rate lowered to 0.7 midway left the second
          // half at 1.10 of the old rate, a ceiling lowered with it bound
          // (0.74), and at a constant rate the new rate is taken (1.03 of
          // it). A pass steered towards its budget is therefore held at a
          // constant rate (RateSteer).
          video->rc_max_rate = bitRate + bitRate / 10;
          video->rc_buffer_size = static_cast<int>(std::min<int64_t>(2LL * bitRate, INT32_MAX));
          if (steered && video->codec_id == AV_CODEC_ID_H264) {
            // Started half full, the buffer has as much to give as to take;
            // started nearly full (x264's own start), 10 s clips ended 7 to
            // 10 % under their rate.
            video->rc_max_rate = bitRate;
            video->rc_buffer_size = static_cast<int>(
                std::min<int64_t>(std::llround(kSteerBufferSeconds * bitRate), INT32_MAX));
            video->rc_initial_buffer_occupancy = video->rc_buffer_size / 2;
          }
        }
      } else {
        TunePhoneEncoder(video, av_inv_q(profile.videoTimeBase).num, bitRate);
        // A quarter of a second's worth of drift instead of a second's: the
        // total of a short clip then lands within about a per cent.
        if (tightRate) video->bit_rate_tolerance = std::max(bitRate / 4, 1);
      }
      video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
  }

  if (AVCodecContext* audio = output.audioEncoder.get()) {
    audio->sample_rate = profile.sampleRate;
    audio->sample_fmt = ChooseSampleFormat(avcodec_find_encoder(audio->codec_id));
    av_channel_layout_uninit(&audio->ch_layout);
    av_channel_layout_default(&audio->ch_layout, 1);
    audio->bit_rate = profile.audioBitRate;
    audio->time_base = AVRational{1, profile.sampleRate};
    audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
}

bool OpenSuccessorEncoder(OutputFile& output, int64_t bitRate) {
  const AVCodecContext* old = output.videoEncoder.get();
  CodecContextPtr fresh = NewEncoderContext(old->codec_id, AVMEDIA_TYPE_VIDEO, false);
  AVCodecContext* video = fresh.get();
  if (!video || (old->priv_data && av_opt_copy(video->priv_data, old->priv_data) < 0)) {
    output.log->Fail("Out of memory while opening the %s encoder", old->codec->name);
    return false;
  }
  // Everything ApplyProfile and TagEncoder set for x264, the one encoder a
  // pass restarts (the phone encoders' own fields are not copied).
  video->flags = old->flags;
  video->time_base = old->time_base;
  video->framerate = old->framerate;
  video->width = old->width;
  video->height = old->height;
  video->pix_fmt = old->pix_fmt;
  video->sample_aspect_ratio = old->sample_aspect_ratio;
  video->color_primaries = old->color_primaries;
  video->color_trc = old->color_trc;
  video->colorspace = old->colorspace;
  video->color_range = old->color_range;
  video->chroma_sample_location = old->chroma_sample_location;
  video->me_range = old->me_range;
  video->max_qdiff = old->max_qdiff;
  video->qmin = old->qmin;
  video->qmax = old->qmax;
  video->qcompress = old->qcompress;
  video->gop_size = old->gop_size;
  video->bit_rate_tolerance = old->bit_rate_tolerance;
  video->rc_max_rate = old->rc_max_rate;
  video->rc_buffer_size = old->rc_buffer_size;
  video->rc_initial_buffer_occupancy = old->rc_initial_buffer_occupancy;
  video->bit_rate = bitRate;
  video->opaque = old->opaque;
  video->thread_count = old->thread_count;
  if (!OpenCodec(output, video, old->codec)) return false;
  // The header written names the stream's parameter sets once, for both.
  const AVCodecParameters* stream = output.videoOutStream->codecpar;
  if (video->extradata_size != stream->extradata_size ||
      (stream->extradata_size > 0 &&
       std::memcmp(video->extradata, stream->extradata, stream->extradata_size) != 0)) {
    // Never seen: the same settings make the same headers. The job ends
    // as an internal error, this line telling which.
    output.log->Log(AV_LOG_ERROR, "%s: the %s encoder reopened with other stream headers",
                    output.destName.c_str(), old->codec->name);
    return false;
  }
  output.videoEncoder = std::move(fresh);
  return true;
}

bool OpenEncoders(OutputFile& output, const char* destFile) {
  if (!output.audioEncoder || !output.videoEncoder) {
    output.log->Fail("Out of memory");
    return false;
  }
  bool opened = OpenEncoder(output, output.audioEncoder.get(), output.audioOutStream) &&
                OpenEncoder(output, output.videoEncoder.get(), output.videoOutStream);
  // Described in every case, so a failed set-up shows what was asked for.
  av_dump_format(output.container.get(), 0, destFile, 1);
  if (!opened) return false;

  AVCodecContext* audio = output.audioEncoder.get();
  int frameSize = audio->frame_size > 0 ? audio->frame_size : 1024;
  output.audioFifo.reset(
      av_audio_fifo_alloc(audio->sample_fmt, audio->ch_layout.nb_channels, frameSize * 4));
  output.audioFrame.reset(av_frame_alloc());
  AVFrame* frame = output.audioFrame.get();
  if (output.audioFifo && frame) {
    frame->format = audio->sample_fmt;
    frame->sample_rate = audio->sample_rate;
    frame->nb_samples = frameSize;
    if (av_channel_layout_copy(&frame->ch_layout, &audio->ch_layout) >= 0 &&
        av_frame_get_buffer(frame, 0) >= 0)
      return true;
  }
  output.log->Fail("Out of memory");
  return false;
}

void CloseOutput(OutputFile& output) {
  output.audioFifo.reset();
  output.audioFrame.reset();
  output.encoded.reset();
  output.videoEncoder.reset();
  output.audioEncoder.reset();
  output.container.reset();
  // Closed and not committed: the part file of a job that did not finish goes.
  output.destination.Discard();
}

}  // namespace tolvix
