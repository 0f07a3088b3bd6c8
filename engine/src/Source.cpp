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

bool OpenDecoder(JobLog& log, AVStream* stream, CodecContextPtr& decoder) {
  const char* name = avcodec_get_name(stream->codecpar->codec_id);
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) {
    log.Fail("No decoder for stream #%d (%s)", stream->index, name);
    return false;
  }
  decoder.reset(avcodec_alloc_context3(codec));
  int ret =
      decoder ? avcodec_parameters_to_context(decoder.get(), stream->codecpar) : AVERROR(ENOMEM);
  if (ret >= 0) {
    decoder->opaque = log.Opaque();
    decoder->pkt_timebase = stream->time_base;
    // The codec's own helper threads; the conversion stays on the caller's.
    decoder->thread_count = 0;
    std::lock_guard lock(CodecLock());
    ret = avcodec_open2(decoder.get(), codec, nullptr);
  }
  if (ret < 0) log.Fail("Cannot open the %s decoder: %s", name, ErrorText(ret).c_str());
  return ret >= 0;
}

}  // namespace

bool OpenSource(JobContext& job, const char* path) {
  if (!job.decodedAudio || !job.decodedPicture || !job.packet) {
    job.log.Fail("Out of memory");
    return false;
  }
  AVFormatContext* input = avformat_alloc_context();
  if (!input) {
    job.log.Fail("Out of memory");
    return false;
  }
  input->opaque = job.log.Opaque();
  int ret = avformat_open_input(&input, path, nullptr, nullptr);  // frees input on failure
  if (ret != 0) {
    job.log.Fail("Cannot open source %s: %s", path, ErrorText(ret).c_str());
    return false;
  }
  job.input.reset(input);
  ret = avformat_find_stream_info(input, nullptr);
  if (ret < 0) {
    job.log.Fail("Cannot read the streams of source %s: %s", path, ErrorText(ret).c_str());
    return false;
  }
  if (input->nb_streams == 0) {
    job.log.Fail("Source %s has no streams", path);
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
    if (!OpenDecoder(job.log, audio, job.audioDecoder)) return false;
  }
  if (AVStream* video = LastStreamOfType(input, AVMEDIA_TYPE_VIDEO)) {
    job.videoStream = video;
    if (!OpenDecoder(job.log, video, job.videoDecoder)) return false;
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
