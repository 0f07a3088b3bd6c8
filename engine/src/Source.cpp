// Source.cpp - opening a source: container detection, stream information,
// the choice of one audio and one video stream, and their decoders.
#include <mutex>

#include "EngineLog.h"
#include "JobContext.h"

extern "C" {
#include <libavutil/error.h>
}

namespace tolvix {
namespace {

// The last stream of the media type wins, as the container lists them.
AVStream* LastStreamOfType(AVFormatContext* input, AVMediaType type) {
  AVStream* chosen = nullptr;
  for (unsigned i = 0; i < input->nb_streams; ++i)
    if (input->streams[i]->codecpar->codec_type == type) chosen = input->streams[i];
  return chosen;
}

bool OpenDecoder(AVStream* stream, CodecContextPtr& decoder) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) {
    av_log(nullptr, AV_LOG_ERROR, "No decoder for stream #%d (%s)\n", stream->index,
           avcodec_get_name(stream->codecpar->codec_id));
    return false;
  }
  decoder.reset(avcodec_alloc_context3(codec));
  if (!decoder) return false;
  if (avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0) return false;
  decoder->pkt_timebase = stream->time_base;
  // The codec's own helper threads; the conversion stays on the caller's.
  decoder->thread_count = 0;
  std::lock_guard lock(CodecLock());
  return avcodec_open2(decoder.get(), codec, nullptr) >= 0;
}

}  // namespace

bool OpenSource(JobContext& job, const char* path) {
  if (!job.decodedAudio) return false;
  AVFormatContext* input = nullptr;
  int ret = avformat_open_input(&input, path, nullptr, nullptr);
  if (ret != 0) {
    av_log(nullptr, AV_LOG_ERROR, "Cannot open source %s: %s\n", path, ErrorText(ret).c_str());
    return false;
  }
  job.input.reset(input);
  if (avformat_find_stream_info(input, nullptr) < 0) return false;
  if (input->nb_streams == 0) {
    av_log(nullptr, AV_LOG_ERROR, "Source %s has no streams\n", path);
    return false;
  }
  av_dump_format(input, 0, path, 0);

  // Output timestamps count from the source's own start, so streams whose
  // clock does not begin at zero (MPEG-TS/PS, camcorders) start at once.
  job.sourceStart = input->start_time != AV_NOPTS_VALUE ? input->start_time : 0;
  job.sourceDuration = input->duration;

  job.decodedSamples = 0;
  if (AVStream* audio = LastStreamOfType(input, AVMEDIA_TYPE_AUDIO)) {
    job.audioStream = audio;
    if (!OpenDecoder(audio, job.audioDecoder)) return false;
  }
  if (AVStream* video = LastStreamOfType(input, AVMEDIA_TYPE_VIDEO)) {
    job.videoStream = video;
    if (!OpenDecoder(video, job.videoDecoder)) return false;
  }
  return true;
}

void CloseSource(JobContext& job) {
  job.decodedAudio.reset();
  job.audioDecoder.reset();
  job.videoDecoder.reset();
  job.input.reset();
}

}  // namespace tolvix
