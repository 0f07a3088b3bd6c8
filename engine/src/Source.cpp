// Source.cpp - opening a source: container detection, stream information,
// the choice of one audio and one video stream, and their decoders.
#include <algorithm>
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

// Output timestamps count from the streams' own start, so clocks that do not
// begin at zero (MPEG-TS/PS, camcorders) start at once. Starts that lie
// further apart than a break in the recording are not held as silence or a
// still picture: each stream then counts from its own start.
void SetStreamStarts(JobContext& job) {
  const int64_t container = job.input->start_time != AV_NOPTS_VALUE ? job.input->start_time : 0;
  auto startOf = [&](const AVStream* stream) {
    if (!stream || stream->start_time == AV_NOPTS_VALUE) return container;
    return av_rescale_q(stream->start_time, stream->time_base, AVRational{1, 1000000});
  };
  job.videoStart = startOf(job.videoStream);
  job.audioStart = startOf(job.audioStream);
  if (job.videoStart - job.audioStart > kDiscontinuity ||
      job.audioStart - job.videoStart > kDiscontinuity) {
    av_log(nullptr, AV_LOG_WARNING,
           "Video starts at %.3f s, audio at %.3f s: they start together\n",
           job.videoStart / 1000000.0, job.audioStart / 1000000.0);
  } else {
    job.videoStart = job.audioStart = std::min(job.videoStart, job.audioStart);
  }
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
  SetStreamStarts(job);
  return true;
}

void CloseSource(JobContext& job) {
  job.decodedAudio.reset();
  job.audioDecoder.reset();
  job.videoDecoder.reset();
  job.input.reset();
}

}  // namespace tolvix
