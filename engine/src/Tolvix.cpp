// Tolvix.cpp - the engine's two entry points and the conversion driver: set-up,
// the step loop with its progress and cancel protocol, the finishing steps and
// the fixed release order; plus the library's process attach and detach.
#include <cstring>
#include <memory>
#include <string>

#include "EngineLog.h"
#include "JobContext.h"

extern "C" {
#include <libavutil/error.h>
}

namespace tolvix {
namespace {

// Library load and unload play the process attach and detach notices.
__attribute__((constructor)) void ProcessAttach() {
  OpenEngineLog();
  av_log_set_callback(LibraryLogCallback);
}

__attribute__((destructor)) void ProcessDetach() {
  // The media library may outlive this library; it must not call into a
  // callback that is gone.
  av_log_set_callback(av_log_default_callback);
  CloseEngineLog();
}

// A path field that lacks its terminator is cut at the end of the field
// rather than read past it.
std::string FieldText(const char (&field)[376]) {
  return std::string(field, strnlen(field, sizeof field));
}

bool SetUpConversion(JobContext& job, const char* srcFile, const char* destFile, int formatType,
                     int width, int height, int bitRate) {
  if (!OpenSource(job, srcFile)) return false;
  if (!OpenOutput(job, destFile)) return false;
  if (formatType == TOLVIX_FORMAT_3GP && !IsValid3gpSize(width, height)) {
    av_log(nullptr, AV_LOG_ERROR,
           "3GP takes 128x96, 176x144, 352x288, 704x576 or 1408x1152, not %dx%d\n", width, height);
    return false;
  }
  ApplyProfile(job.output, formatType, width, height, bitRate);
  if (!OpenEncoders(job.output, destFile)) return false;

  if (job.audioStream) {
    const AVCodecContext* decoder = job.audioDecoder.get();
    if (!CreateResampler(job, decoder->sample_rate, decoder->sample_fmt, decoder->ch_layout))
      return false;
  }
  if (job.videoStream) {
    const AVCodecContext* decoder = job.videoDecoder.get();
    if (!CreateScaler(job, decoder->width, decoder->height, decoder->pix_fmt)) return false;
    const AVCodecContext* encoder = job.output.videoEncoder.get();
    job.destPicture.reset(av_frame_alloc());
    if (!job.destPicture) return false;
    job.destPicture->format = encoder->pix_fmt;
    job.destPicture->width = encoder->width;
    job.destPicture->height = encoder->height;
    if (av_frame_get_buffer(job.destPicture.get(), 0) < 0) return false;
  }

  // No packet can follow a header the container refused.
  int ret = avformat_write_header(job.output.container.get(), nullptr);
  if (ret < 0) {
    av_log(nullptr, AV_LOG_ERROR, "Cannot write the header of %s: %s\n", destFile,
           ErrorText(ret).c_str());
    return false;
  }
  job.output.headerWritten = true;
  return true;
}

// One packet of the source; false when the loop must end.
bool ConversionStep(JobContext& job) {
  AVPacket* packet = job.packet.get();
  int ret = av_read_frame(job.input.get(), packet);
  if (ret < 0) {
    if (ret != AVERROR_EOF)
      av_log(nullptr, AV_LOG_WARNING, "Reading the source stopped: %s\n", ErrorText(ret).c_str());
    return false;
  }
  // Routed by media type alone: every audio stream feeds the one audio
  // decoder, every video stream the one video decoder.
  const AVStream* stream = job.input->streams[packet->stream_index];
  if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
    AudioPath(job, packet);
  else if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
    VideoPath(job, packet);
  av_packet_unref(packet);
  return !job.output.writeFailed;
}

// Everything still held back at the end of the source: pictures and samples
// inside the decoders and the resampler, the FIFO's last partial frame, and
// every packet the encoders delay (x264 holds about 48 pictures).
void FlushEncoders(JobContext& job) {
  OutputFile& output = job.output;
  VideoPath(job, nullptr);
  AudioPath(job, nullptr);
  FlushAudioFifo(job);
  if (!output.writeFailed)
    EncodeAndWrite(output, output.videoEncoder.get(), output.videoOutStream, nullptr);
  if (!output.writeFailed)
    EncodeAndWrite(output, output.audioEncoder.get(), output.audioOutStream, nullptr);
}

// Trailer and close; a file that could not be completed is a failure.
bool FinishOutput(JobContext& job) {
  OutputFile& output = job.output;
  FlushEncoders(job);
  if (output.writeFailed) return false;
  AVFormatContext* container = output.container.get();
  int ret = av_write_trailer(container);
  if (ret >= 0 && !(container->oformat->flags & AVFMT_NOFILE)) ret = avio_closep(&container->pb);
  if (ret < 0) {
    output.writeFailed = true;
    av_log(nullptr, AV_LOG_ERROR, "Finishing %s failed: %s\n", output.destName.c_str(),
           ErrorText(ret).c_str());
    return false;
  }
  return true;
}

int32_t RunConversion(const TaskItem* task, ProgressCallback callback, void* context) {
  auto job = std::make_unique<JobContext>();
  job->cancelRecord = static_cast<const TaskItem*>(context);
  if (callback) callback(context, 0.0);
  if (!task) return 0;
  av_log(nullptr, AV_LOG_WARNING, "ConvertVideo %d\n", task->bitRate);

  // The job's fields are read once, here.
  const std::string srcFile = FieldText(task->srcFile);
  const std::string destFile = FieldText(task->destFile);
  int32_t result = 0;
  if (SetUpConversion(*job, srcFile.c_str(), destFile.c_str(), task->formatType, task->width,
                      task->height, task->bitRate)) {
    for (int64_t counter = 0;; ++counter) {
      bool goOn = ConversionStep(*job);
      if (callback && counter % 100 == 0) callback(context, job->progress);
      if (!goOn || CancelRequested(*job)) break;
    }
    if (!CancelRequested(*job) && !job->output.writeFailed && FinishOutput(*job)) {
      if (callback) callback(context, 1.0);
      result = 1;
    }
  }
  job.reset();  // the fixed release order, see ~JobContext
  return result;
}

}  // namespace

JobContext::JobContext()
    : decodedPicture(av_frame_alloc()), decodedAudio(av_frame_alloc()), packet(av_packet_alloc()) {}

JobContext::~JobContext() {
  lookahead.clear();
  scaler.reset();
  resampler.reset();
  CloseOutput(output);
  CloseSource(*this);
  av_channel_layout_uninit(&resamplerInLayout);
}

bool CancelRequested(const JobContext& job) {
  // The application writes the flag from its own thread; only zero against
  // non-zero matters.
  return job.cancelRecord && __atomic_load_n(&job.cancelRecord->cancelFlag, __ATOMIC_RELAXED) != 0;
}

void RaiseProgress(JobContext& job, double candidate) {
  if (candidate > job.progress) job.progress = candidate;
}

}  // namespace tolvix

extern "C" TOLVIX_API int32_t ConvertVideo(TaskItem* job, ProgressCallback callback,
                                           void* context) {
  try {
    return tolvix::RunConversion(job, callback, context);
  } catch (...) {
    av_log(nullptr, AV_LOG_ERROR, "ConvertVideo stopped: out of memory or an internal error\n");
    return 0;
  }
}

extern "C" TOLVIX_API const char* TolvixLastError(void) {
  // Filled in by the failing call on this thread; see the reason bookkeeping.
  static thread_local const char empty[] = "";
  return empty;
}

extern "C" TOLVIX_API int32_t IsValidFormat(const char* path) {
  try {
    if (!path) return 0;
    tolvix::JobContext job;
    return tolvix::OpenSource(job, path) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}
