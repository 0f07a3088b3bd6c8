// OutputProfile.cpp - the destination of a conversion: container chosen by
// the file name, one video and one audio stream, the three output profiles,
// the encoders, the resampler and scaler between decoders and encoders, and
// writing what the encoders return.
#include <mutex>

#include "EngineLog.h"
#include "JobContext.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace tolvix {

void CodecContextDeleter::operator()(AVCodecContext* c) const {
  std::lock_guard lock(CodecLock());
  avcodec_free_context(&c);
}

namespace {

struct Profile {
  AVRational videoTimeBase;
  int sampleRate;
  int audioBitRate;
  bool forceMpeg4;  // general MP4 sets its codec; the others take the container's
  bool hdTuning;
};

constexpr Profile kProfiles[] = {
    {{1, 15}, 8000, 12200, false, false},  // 0 general 3GP
    {{1, 20}, 22050, 54000, true, false},  // 1 general MP4
    {{1, 25}, 44100, 49000, false, true},  // 2 HD MP4
};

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

bool OpenEncoder(AVCodecContext* encoder, AVStream* stream) {
  const AVCodec* codec = avcodec_find_encoder(encoder->codec_id);
  if (!codec) {
    av_log(nullptr, AV_LOG_ERROR, "No %s encoder in this media library\n",
           avcodec_get_name(encoder->codec_id));
    return false;
  }
  // The codec's own helper threads; the conversion stays on the caller's.
  encoder->thread_count = 0;
  int ret;
  {
    std::lock_guard lock(CodecLock());
    ret = avcodec_open2(encoder, codec, nullptr);
  }
  if (ret < 0) {
    av_log(nullptr, AV_LOG_ERROR, "Cannot open the %s encoder: %s\n", codec->name,
           ErrorText(ret).c_str());
    return false;
  }
  if (avcodec_parameters_from_context(stream->codecpar, encoder) < 0) return false;
  stream->time_base = encoder->time_base;
  if (encoder->codec_type == AVMEDIA_TYPE_VIDEO) stream->avg_frame_rate = encoder->framerate;
  return true;
}

void WritePacket(OutputFile& output, AVCodecContext* encoder, AVStream* stream, AVPacket* packet) {
  packet->stream_index = stream->index;
  if (packet->duration <= 0)
    packet->duration = encoder->codec_type == AVMEDIA_TYPE_VIDEO ? 1 : encoder->frame_size;
  av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
  // Written at once, without an interleaving queue: the encoders deliver in
  // order per stream, which is all the MP4/3GP writer needs.
  int ret = av_write_frame(output.container.get(), packet);
  av_packet_unref(packet);
  if (ret < 0 && !output.writeFailed) {
    output.writeFailed = true;
    av_log(nullptr, AV_LOG_ERROR, "Writing to %s failed: %s\n", output.destName.c_str(),
           ErrorText(ret).c_str());
  }
}

}  // namespace

bool OpenOutput(JobContext& job, const char* destFile) {
  OutputFile& output = job.output;
  output.destName = destFile;
  output.encoded.reset(av_packet_alloc());
  if (!output.encoded) return false;

  AVFormatContext* container = nullptr;
  // The extension decides the container, as the file name is all we have.
  if (avformat_alloc_output_context2(&container, nullptr, nullptr, destFile) < 0 || !container)
    return false;
  output.container.reset(container);

  if (!(container->oformat->flags & AVFMT_NOFILE)) {
    int ret = avio_open(&container->pb, destFile, AVIO_FLAG_WRITE);
    if (ret < 0) {
      av_log(nullptr, AV_LOG_ERROR, "Cannot create %s: %s\n", destFile, ErrorText(ret).c_str());
      return false;
    }
  }

  const AVOutputFormat* format = container->oformat;
  if (format->video_codec != AV_CODEC_ID_NONE) {
    output.videoOutStream =
        AddStream(container, 1, format->video_codec, AVMEDIA_TYPE_VIDEO, output.videoEncoder);
    if (!output.videoOutStream) return false;
  }
  if (format->audio_codec != AV_CODEC_ID_NONE) {
    output.audioOutStream =
        AddStream(container, 0, format->audio_codec, AVMEDIA_TYPE_AUDIO, output.audioEncoder);
    if (!output.audioOutStream) return false;
  }
  return true;
}

bool IsValid3gpSize(int width, int height) {
  static constexpr int kSizes[][2] = {{128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};
  for (const auto& size : kSizes)
    if (size[0] == width && size[1] == height) return true;
  return false;
}

void ApplyProfile(OutputFile& output, int formatType, int width, int height, int bitRate) {
  if (formatType < 0 || formatType > 2) return;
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

bool OpenEncoders(OutputFile& output, const char* destFile) {
  bool opened = output.audioEncoder && output.videoEncoder &&
                OpenEncoder(output.audioEncoder.get(), output.audioOutStream) &&
                OpenEncoder(output.videoEncoder.get(), output.videoOutStream);
  // Described in every case, so a failed set-up shows what was asked for.
  av_dump_format(output.container.get(), 0, destFile, 1);
  if (!opened) return false;

  AVCodecContext* audio = output.audioEncoder.get();
  int frameSize = audio->frame_size > 0 ? audio->frame_size : 1024;
  output.audioFifo.reset(
      av_audio_fifo_alloc(audio->sample_fmt, audio->ch_layout.nb_channels, frameSize * 4));
  output.audioFrame.reset(av_frame_alloc());
  if (!output.audioFifo || !output.audioFrame) return false;
  AVFrame* frame = output.audioFrame.get();
  frame->format = audio->sample_fmt;
  frame->sample_rate = audio->sample_rate;
  frame->nb_samples = frameSize;
  if (av_channel_layout_copy(&frame->ch_layout, &audio->ch_layout) < 0) return false;
  return av_frame_get_buffer(frame, 0) >= 0;
}

bool CreateResampler(JobContext& job, int inRate, AVSampleFormat inFormat,
                     const AVChannelLayout& inLayout) {
  // The resampler's filter grows with the ratio of the rates: a damaged
  // header that claims hundreds of MHz would take gigabytes and a minute to
  // build it. No real recording goes beyond 768 kHz.
  constexpr int kMaxSourceRate = 768000;
  if (inRate > kMaxSourceRate) {
    av_log(nullptr, AV_LOG_ERROR, "Cannot convert audio of %d Hz: more than %d Hz\n", inRate,
           kMaxSourceRate);
    job.resampler.reset();
    return false;
  }
  AVCodecContext* encoder = job.output.audioEncoder.get();
  AVChannelLayout layout{};
  // A stream that names only its channel count gets the usual layout for it,
  // so that down-mixing to mono knows what it mixes.
  if (inLayout.order == AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_default(&layout, inLayout.nb_channels);
  else if (av_channel_layout_copy(&layout, &inLayout) < 0)
    return false;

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
    av_log(nullptr, AV_LOG_ERROR, "Cannot convert audio of %d Hz, %d channels: %s\n", inRate,
           layout.nb_channels, ErrorText(ret).c_str());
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
    av_log(nullptr, AV_LOG_ERROR, "Cannot scale pictures of %dx%d (%s)\n", width, height,
           av_get_pix_fmt_name(format) ? av_get_pix_fmt_name(format) : "unknown format");
  return job.scaler != nullptr;
}

bool EncodeAndWrite(OutputFile& output, AVCodecContext* encoder, AVStream* stream,
                    const AVFrame* frame) {
  // An encoder that refuses one picture or frame loses only that one.
  if (avcodec_send_frame(encoder, frame) < 0) return !output.writeFailed;
  AVPacket* packet = output.encoded.get();
  while (!output.writeFailed && avcodec_receive_packet(encoder, packet) >= 0)
    WritePacket(output, encoder, stream, packet);
  return !output.writeFailed;
}

void CloseOutput(OutputFile& output) {
  output.audioFifo.reset();
  output.audioFrame.reset();
  output.encoded.reset();
  output.videoEncoder.reset();
  output.audioEncoder.reset();
  output.container.reset();
}

}  // namespace tolvix
