// PacketWriter.cpp - the container's side of a conversion: its header, every
// packet the encoders return, and its trailer.
#include "EngineLog.h"
#include "FileIo.h"
#include "JobContext.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace tolvix {
namespace {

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
    output.log->Fail("Writing to %s failed: %s", output.destName.c_str(), ErrorText(ret).c_str());
  }
}

// Unlike a refused picture, this would go on losing pictures or sound.
bool EncoderOutOfMemory(OutputFile& output, const AVCodecContext* encoder) {
  if (!output.writeFailed)
    output.log->Fail("Out of memory while encoding %s",
                     encoder->codec_type == AVMEDIA_TYPE_VIDEO ? "video" : "audio");
  output.writeFailed = true;
  return false;
}

}  // namespace

bool EncodeAndWrite(OutputFile& output, AVCodecContext* encoder, AVStream* stream,
                    const AVFrame* frame) {
  // An encoder that refuses one picture or frame loses only that one.
  int ret = avcodec_send_frame(encoder, frame);
  if (ret == AVERROR(ENOMEM)) return EncoderOutOfMemory(output, encoder);
  if (ret < 0) {
    output.log->Log(AV_LOG_WARNING, "The %s encoder refused a %s: %s", encoder->codec->name,
                    encoder->codec_type == AVMEDIA_TYPE_VIDEO ? "picture" : "frame",
                    ErrorText(ret).c_str());
    return !output.writeFailed;
  }
  if (frame && encoder->codec_type == AVMEDIA_TYPE_VIDEO) ++output.picturesEncoded;
  if (frame && encoder->codec_type == AVMEDIA_TYPE_AUDIO)
    output.samplesEncoded += frame->nb_samples;
  AVPacket* packet = output.encoded.get();
  while (!output.writeFailed) {
    ret = avcodec_receive_packet(encoder, packet);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;  // wants more, or fully drained
    if (ret == AVERROR(ENOMEM)) return EncoderOutOfMemory(output, encoder);
    if (ret < 0) {
      output.log->Log(AV_LOG_ERROR, "The %s encoder failed: %s", encoder->codec->name,
                      ErrorText(ret).c_str());
      break;
    }
    WritePacket(output, encoder, stream, packet);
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
  // Only a whole file takes the destination's name.
  if (!output.destination.Commit(*output.log)) {
    output.writeFailed = true;
    return false;
  }
  return true;
}

}  // namespace tolvix
