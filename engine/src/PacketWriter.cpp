// SPDX-License-Identifier: GPL-3.0-or-later
// PacketWriter.cpp - the container's side of a conversion: its header, every
// packet the encoders return, and its trailer.
#include "EngineLog.h"
#include "FileIo.h"
#include "JobContext.h"

#include <algorithm>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

namespace tolvix {
namespace {

void WritePacket(OutputFile& output, AVCodecContext* encoder, AVStream* stream, AVPacket* packet) {
  packet->stream_index = stream->index;
  if (packet->duration <= 0)
    packet->duration = encoder->codec_type == AVMEDIA_TYPE_VIDEO ? 1 : encoder->frame_size;
  if (encoder->codec_type == AVMEDIA_TYPE_VIDEO) output.steer.Returned(packet->pts);
  av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
  if (encoder->codec_type == AVMEDIA_TYPE_VIDEO) {
    output.videoBytes += packet->size;
    ++output.videoPackets;
  } else {
    output.audioBytes += packet->size;
  }
  // Written at once, without an interleaving queue: the encoders deliver in
  // order per stream, which is all the MP4/3GP writer needs.
  int ret = av_write_frame(output.container.get(), packet);
  av_packet_unref(packet);
  if (ret < 0 && !output.writeFailed) {
    output.writeFailed = true;
    output.log->Fail("Writing to %s failed: %s", output.destName.c_str(), ErrorText(ret).c_str());
  }
  // The index still follows the media data: once the data alone is past
  // the limit, the rest of this pass is work for nothing.
  if (output.maxBytes > 0 && !output.writeFailed &&
      avio_tell(output.container->pb) > output.maxBytes) {
    output.overLimit = true;
    output.writeFailed = true;
  }
}

const char* KindOf(const AVCodecContext* encoder) {
  return encoder->codec_type == AVMEDIA_TYPE_VIDEO ? "video" : "audio";
}

// An encoder that failed once is not asked again: what it holds may be half
// made (an encoder whose allocation failed can crash on its next picture),
// and every picture or frame after it would be lost as well.
bool EncoderFailed(OutputFile& output, const AVCodecContext* encoder, int error) {
  if (!output.writeFailed) {
    const int picture =
        encoder->codec_type == AVMEDIA_TYPE_VIDEO
            ? av_image_get_buffer_size(encoder->pix_fmt, encoder->width, encoder->height, 1)
            : 0;
    if (MemoryRanOut(error, std::max(picture, 0)))
      output.log->Fail("Out of memory while encoding %s", KindOf(encoder));
    else
      output.log->Fail("The %s encoder failed: %s", encoder->codec->name, ErrorText(error).c_str());
  }
  output.writeFailed = true;
  return false;
}

// A steered pass's rate for the rest of it, given with the picture it
// starts at. x264 holds a constant rate at the rate itself whatever the
// ceiling says, so the ceiling is raised once to the highest rate the
// steering may give: no rate given then lies above it.
void SteerRate(OutputFile& output, AVCodecContext* encoder, const AVFrame* frame) {
  if (!output.steer.Before(frame->pts, output.picturesEncoded, output.videoBytes,
                           output.videoPackets))
    return;
  encoder->bit_rate = output.steer.Rate();
  encoder->rc_max_rate = output.steer.Highest();
  encoder->rc_buffer_size = static_cast<int>(std::min<int64_t>(output.steer.Buffer(), INT32_MAX));
}

// Two thirds into a held pass (RateRestart): the encoder writes every
// picture it holds, and a fresh one takes the rest at the rate the rest
// needs. It starts with a key picture, and the stream's dts go on rising:
// both encoders hold back the same number of pictures.
AVCodecContext* RestartEncoder(OutputFile& output, AVCodecContext* encoder, AVStream* stream) {
  if (!EncodeAndWrite(output, encoder, stream, nullptr)) return nullptr;
  const AVCodecContext* audio = output.audioEncoder.get();
  const double audioSeconds =
      audio && audio->sample_rate > 0
          ? static_cast<double>(output.audioSamplesWritten) / audio->sample_rate
          : 0;
  const int64_t rate = output.restart.RateForRest(output.picturesEncoded, output.videoBytes,
                                                  output.audioBytes, audioSeconds);
  if (!OpenSuccessorEncoder(output, rate)) {
    output.writeFailed = true;
    return nullptr;
  }
  if (output.rateVideoBytes > 0) output.rateVideoBytes = output.restart.AskedBytes();
  output.log->Log(AV_LOG_INFO,
                  "%s: the first %lld pictures came to %.3f of their rate; the rest at %lld b/s",
                  output.destName.c_str(), static_cast<long long>(output.picturesEncoded),
                  output.restart.FirstLanding(), static_cast<long long>(rate));
  return output.videoEncoder.get();
}

}  // namespace

bool EncodeAndWrite(OutputFile& output, AVCodecContext* encoder, AVStream* stream,
                    const AVFrame* frame) {
  if (output.writeFailed) return false;
  if (frame && encoder->codec_type == AVMEDIA_TYPE_VIDEO && output.steer.Active())
    SteerRate(output, encoder, frame);
  if (frame && encoder->codec_type == AVMEDIA_TYPE_VIDEO &&
      output.restart.Due(output.picturesEncoded)) {
    encoder = RestartEncoder(output, encoder, stream);
    if (!encoder) return false;
  }
  int ret = avcodec_send_frame(encoder, frame);
  // The one refusal that loses no more than the frame refused: audio the
  // encoder cannot take (samples that are not numbers, from a damaged
  // source). A picture is never refused for its content, so a refused
  // picture is an encoder out of order.
  if (ret == AVERROR(EINVAL) && frame && encoder->codec_type == AVMEDIA_TYPE_AUDIO) {
    output.log->Log(AV_LOG_WARNING, "The %s encoder refused a frame: %s", encoder->codec->name,
                    ErrorText(ret).c_str());
    return true;
  }
  if (ret < 0) return EncoderFailed(output, encoder, ret);
  if (frame && encoder->codec_type == AVMEDIA_TYPE_VIDEO) ++output.picturesEncoded;
  if (frame && encoder->codec_type == AVMEDIA_TYPE_AUDIO)
    output.samplesEncoded += frame->nb_samples;
  // The audio thread's packets are kept for the job's thread to write.
  std::vector<PacketPtr>* kept =
      encoder->codec_type == AVMEDIA_TYPE_AUDIO ? output.audioBatch : nullptr;
  PacketPtr fresh;
  AVPacket* packet = output.encoded.get();
  while (!output.writeFailed) {
    if (kept) {
      fresh.reset(av_packet_alloc());
      if (!fresh) return EncoderFailed(output, encoder, AVERROR(ENOMEM));
      packet = fresh.get();
    }
    ret = avcodec_receive_packet(encoder, packet);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;  // wants more, or fully drained
    if (ret < 0) return EncoderFailed(output, encoder, ret);
    if (kept)
      kept->push_back(std::move(fresh));
    else
      WritePacket(output, encoder, stream, packet);
  }
  return !output.writeFailed;
}

bool WriteAudioPackets(OutputFile& output, std::vector<PacketPtr>& packets) {
  for (PacketPtr& packet : packets) {
    if (output.writeFailed) break;
    WritePacket(output, output.audioEncoder.get(), output.audioOutStream, packet.get());
  }
  return !output.writeFailed;
}

bool WriteHeader(OutputFile& output) {
  AVFormatContext* container = output.container.get();
  AVDictionary* options = nullptr;
  // MP4 and 3GP files get their index before the media data when they are
  // finished, so that players can start before the whole file is there. A
  // file that is never finished (cancel, failure) stays as it was written.
  if (av_opt_find(container->priv_data, "movflags", nullptr, 0, 0))
    av_dict_set(&options, "movflags", "+faststart", 0);
  // No packet can follow a header the container refused.
  int ret = avformat_write_header(container, &options);
  av_dict_free(&options);
  if (ret < 0) {
    output.log->Fail("Cannot write the header of %s: %s", output.destName.c_str(),
                     ErrorText(ret).c_str());
    return false;
  }
  return true;
}

bool WriteTrailer(OutputFile& output) {
  AVFormatContext* container = output.container.get();
  int ret = av_write_trailer(container);
  if (ret >= 0) ret = CloseFileIo(&container->pb);
  if (ret < 0) {
    output.writeFailed = true;
    output.log->Fail("Finishing %s failed: %s", output.destName.c_str(), ErrorText(ret).c_str());
    return false;
  }
  output.finishedBytes = output.destination.WrittenBytes();
  // A file over its limit never takes the name; the driver decides whether
  // another pass can make it fit.
  if (output.maxBytes > 0 && output.finishedBytes > output.maxBytes) {
    output.overLimit = true;
    output.writeFailed = true;
    return false;
  }
  if (output.minBytes > 0 && output.finishedBytes < output.minBytes) {
    output.underLimit = true;
    output.writeFailed = true;
    return false;
  }
  // Only a whole file takes the destination's name.
  if (!output.destination.Commit(*output.log)) {
    output.writeFailed = true;
    return false;
  }
  return true;
}

}  // namespace tolvix
