// SPDX-License-Identifier: GPL-3.0-or-later
// Source.cpp - opening a source: container detection, stream information,
// the choice of one audio and one video stream, and their decoders.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "EngineLog.h"
#include "FileIo.h"
#include "JobContext.h"
#include "TolvixLimits.h"

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/cpu.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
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

// Every picture and frame buffer of a decoder comes from here, on whichever
// thread the decoder works. A buffer that cannot be had loses its picture
// for certain, while the decoder may report only damage (an H.264 slice it
// could not decode) or nothing; the job learns it from the note.
int GetDecoderBuffer(AVCodecContext* decoder, AVFrame* frame, int flags) {
  const int ret = avcodec_default_get_buffer2(decoder, frame, flags);
  if (ret == AVERROR(ENOMEM) && decoder->codec_type >= 0)
    static_cast<JobLog*>(decoder->opaque)->NoteDecoderOutOfMemory(decoder->codec_type);
  return ret;
}

bool OpenDecoder(JobLog& log, AVStream* stream, CodecContextPtr& decoder, int threads = 0) {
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
    // The codec's own helper threads (0: as many as it likes); the
    // conversion stays on the caller's.
    decoder->thread_count = threads;
    decoder->max_pixels = kMaxDecodedPixels;
    decoder->get_buffer2 = GetDecoderBuffer;
#if LIBAVCODEC_VERSION_MAJOR < 60
    // It is: without saying so, every helper thread would wait for the
    // decoder's own thread to hand it each buffer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    decoder->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
    std::lock_guard lock(CodecLock());
    ret = avcodec_open2(decoder.get(), codec, nullptr);
  }
  if (ret < 0) log.Fail("Cannot open the %s decoder: %s", name, ErrorText(ret).c_str());
  return ret >= 0;
}

// Demuxers that open further files or network addresses named inside the
// source (playlists, manifests, file lists, compositions, session
// descriptions, a subtitle index's companion file) or run scripts. A source
// is only ever the one file named.
bool ReadsOtherFiles(const AVInputFormat* format) {
  static const char* const kNames[] = {"hls",  "dash", "concat", "imf",      "sdp",
                                       "rtsp", "rtp",  "vobsub", "avisynth", "vapoursynth"};
  for (const char* name : kNames)
    if (av_match_name(name, format->name)) return true;
  return false;
}

// Only local files, and a picture file is read alone rather than as the
// first of a numbered sequence of other files; a QuickTime file's
// references to other files are not followed.
AVDictionary* SourceOptions() {
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  av_dict_set(&options, "pattern_type", "none", 0);
  av_dict_set(&options, "enable_drefs", "0", 0);
  return options;
}

// Output timestamps count from the streams' own start, so clocks that do not
// begin at zero (MPEG-TS/PS, camcorders) start at once. Starts that lie
// further apart than a break in the recording are not held as silence or a
// still picture: each stream then counts from its own start.
void SetStreamStarts(JobContext& job) {
  const int64_t container = job.input->start_time != AV_NOPTS_VALUE ? job.input->start_time : 0;
  auto startOf = [&](const AVStream* stream) {
    if (!stream || stream->start_time == AV_NOPTS_VALUE) return container;
    return ToMicrosecondsSaturated(stream->start_time, stream->time_base);
  };
  job.videoStart = startOf(job.videoStream);
  job.audioStart = startOf(job.audioStream);
  if (SatSub(job.videoStart, job.audioStart) > kDiscontinuity ||
      SatSub(job.audioStart, job.videoStart) > kDiscontinuity) {
    job.log.Log(AV_LOG_WARNING, "Video starts at %.3f s, audio at %.3f s: they start together",
                job.videoStart / 1000000.0, job.audioStart / 1000000.0);
  } else {
    job.videoStart = job.audioStart = std::min(job.videoStart, job.audioStart);
  }
}

// Called by every read of the source, between reads: the header may not read
// more than its budget.
int CheckBetweenReads(void* opaque) {
  JobContext& job = *static_cast<JobContext*>(opaque);
  const AVIOContext* pb = job.reading ? job.reading->pb : nullptr;
  if (job.readingHeader && pb && pb->bytes_read > kMaxHeaderBytes) job.headerTooLarge = true;
  return job.headerTooLarge;
}

void WatchReads(JobContext& job, AVFormatContext* input) {
  job.reading = input;
  job.readingHeader = true;
  input->interrupt_callback = {CheckBetweenReads, &job};
  // The source is read through the engine's own descriptor, whose reads
  // ask the same question.
  CheckBetweenFileReads(input->pb, &input->interrupt_callback);
}

// The reason, when reading more than the header's budget is what stopped
// the container.
bool HeaderTooLarge(JobContext& job, const char* path) {
  if (!job.headerTooLarge) return false;
  job.log.Fail("Source %s holds more than %lld MB before its first picture or sound "
               "(attachments?): refused",
               path, static_cast<long long>(kMaxHeaderBytes >> 20));
  return true;
}

// Checked right after the header, before the stream information opens a
// decoder for every stream.
bool StreamCountFits(JobContext& job, const AVFormatContext* input, const char* path) {
  if (input->nb_streams <= kMaxSourceStreams) return true;
  job.log.Fail("Source %s has %u streams: more than %u", path, input->nb_streams,
               kMaxSourceStreams);
  return false;
}

// The stream information decodes a picture or two of every stream; those
// decoders keep to the same largest picture as the conversion's, and to one
// thread each, as the library's default does.
struct StreamInfoOptions {
  std::vector<AVDictionary*> perStream;
  explicit StreamInfoOptions(unsigned streams) : perStream(streams, nullptr) {
    for (AVDictionary*& options : perStream) {
      av_dict_set(&options, "threads", "1", 0);
      av_dict_set_int(&options, "max_pixels", kMaxDecodedPixels, 0);
    }
  }
  ~StreamInfoOptions() {
    for (AVDictionary*& options : perStream) av_dict_free(&options);
  }
  StreamInfoOptions(const StreamInfoOptions&) = delete;
  StreamInfoOptions& operator=(const StreamInfoOptions&) = delete;
};

// A picture larger than the decoders take: refused now, with its size,
// rather than failing picture after picture. A decoder that met such a
// picture while the stream information was read leaves no size at all, and
// a picture without a size cannot be scaled either.
bool PictureSizeFits(JobContext& job, const AVStream* video, const char* path) {
  const AVCodecParameters* par = video->codecpar;
  if (par->width <= 0 || par->height <= 0) {
    job.log.Fail("Source %s has pictures of no size the decoders take (larger than %dx%d, "
                 "or damaged)",
                 path, kMaxDecodedSide, kMaxDecodedSide);
    return false;
  }
  if (static_cast<int64_t>(par->width) * par->height <= kMaxDecodedPixels) return true;
  job.log.Fail("Source %s has pictures of %dx%d: larger than %dx%d", path, par->width,
               par->height, kMaxDecodedSide, kMaxDecodedSide);
  return false;
}

// Bytes of one decoded picture; a format not known yet counts as the widest
// of the usual ones, 16-bit RGBA.
int64_t PictureBytes(const AVCodecParameters* par) {
  const int bytes = av_image_get_buffer_size(static_cast<AVPixelFormat>(par->format), par->width,
                                             par->height, 1);
  return bytes > 0 ? bytes : int64_t{par->width} * par->height * 8;
}

// How many decoder threads (0: the codec's choice) and pictures handed on
// keep the decoded pictures within kDecodedPicturesBudget; -1, with the
// reason, when even one of each would not.
int PlanPictureMemory(JobContext& job, const AVStream* video, const char* path) {
  const AVCodecParameters* par = video->codecpar;
  const int64_t bytes = PictureBytes(par);
  const char* format = av_get_pix_fmt_name(static_cast<AVPixelFormat>(par->format));
  if (bytes > kMaxDecodedPictureBytes) {
    job.log.Fail("Source %s has pictures of %dx%d (%s) of %lld MB each: more than %lld MB",
                 path, par->width, par->height, format ? format : "unknown format",
                 static_cast<long long>(bytes >> 20),
                 static_cast<long long>(kMaxDecodedPictureBytes >> 20));
    return -1;
  }
  // Each decoder thread holds two pictures, and at least one is handed on.
  const int64_t slots = kDecodedPicturesBudget / bytes;
  const int64_t usual = std::min(av_cpu_count() + 1, 16);
  const int64_t threads = std::clamp<int64_t>((slots - 1) / 2, 1, usual);
  job.handedOnPictures =
      static_cast<size_t>(std::clamp<int64_t>(slots - 2 * threads, 1, kHandedOnPictures));
  if (threads == usual && job.handedOnPictures == kHandedOnPictures) return 0;
  job.log.Log(AV_LOG_INFO,
              "Pictures of %dx%d take %lld MB each: %d decoder threads, %zu pictures handed on",
              par->width, par->height, static_cast<long long>(bytes >> 20),
              static_cast<int>(threads), job.handedOnPictures);
  return static_cast<int>(threads);
}

// Streams that are not converted are not handed out by the demuxers that
// can skip them (data, subtitles, further tracks, attachments).
void DiscardTheOthers(AVFormatContext* input, const JobContext& job) {
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    AVStream* stream = input->streams[i];
    if (stream != job.audioStream && stream != job.videoStream) stream->discard = AVDISCARD_ALL;
  }
}

}  // namespace

namespace {

// Opens `path` by the rules every reading of a source keeps: only the one
// regular file (a FIFO, a device or a folder could block the caller for
// ever or never end), read through the descriptor that was checked, by a
// demuxer that opens no other file or address. `watch` sets the reads'
// checks before the header is read. Null when it cannot be opened: the
// reason is logged when `tell` (the descriptor's always), and the header's
// open error is left in *openError for the caller's own words.
AVFormatContext* OpenGuardedInput(JobContext& job, const char* path, bool tell,
                                  void (*watch)(JobContext&, AVFormatContext*), int* openError) {
  FileIoPtr io(nullptr);
  {
    const int fd = OpenSourceFile(job.log, path);
    if (fd < 0) return nullptr;
    io.reset(NewFileIo(fd, false));
  }
  if (!io) {
    if (tell) job.log.Fail("Out of memory");
    return nullptr;
  }
  // The name the demuxers see; the "file:" form keeps any of them from
  // taking a path for an address ("http://…" as folders, "pipe:0").
  const std::string url = std::string("file:") + path;
  // The container format, read from the file's first bytes before any
  // demuxer runs, so that one that would open other files is refused before
  // it can.
  const AVInputFormat* format = nullptr;
  int ret = av_probe_input_buffer2(io.get(), &format, url.c_str(), nullptr, 0, 0);
  if (ret < 0) {
    if (tell) job.log.Fail("Cannot open source %s: %s", path, ErrorText(ret).c_str());
    return nullptr;
  }
  if (ReadsOtherFiles(format)) {
    if (tell)
      job.log.Fail("Source %s is a %s file, which reads other files or addresses: refused", path,
                   format->name);
    return nullptr;
  }
  AVFormatContext* input = avformat_alloc_context();
  if (!input) {
    if (tell) job.log.Fail("Out of memory");
    return nullptr;
  }
  input->opaque = job.log.Opaque();
  input->pb = io.get();
  ServeOnlyOwnFile(input);
  watch(job, input);
  AVDictionary* options = SourceOptions();
  ret = avformat_open_input(&input, url.c_str(), format, &options);  // frees input on failure
  av_dict_free(&options);
  if (ret != 0) {
    *openError = ret;
    return nullptr;
  }
  io.release();  // closed with the input
  return input;
}

}  // namespace

bool OpenSource(JobContext& job, const char* path) {
  if (!job.decodedAudio || !job.decodedPicture || !job.packet) {
    job.log.Fail("Out of memory");
    return false;
  }
  int openError = 0;
  AVFormatContext* input = OpenGuardedInput(job, path, true, WatchReads, &openError);
  if (!input) {
    if (openError != 0) {
      job.reading = nullptr;  // freed with the failed open
      if (!HeaderTooLarge(job, path))
        job.log.Fail("Cannot open source %s: %s", path, ErrorText(openError).c_str());
    }
    return false;
  }
  job.input.reset(input);
  if (HeaderTooLarge(job, path) || !StreamCountFits(job, input, path)) return false;
  int ret;
  {
    StreamInfoOptions infoOptions(input->nb_streams);
    ret = avformat_find_stream_info(input, infoOptions.perStream.data());
  }
  job.readingHeader = false;
  if (HeaderTooLarge(job, path)) return false;
  if (ret < 0) {
    job.log.Fail("Cannot read the streams of source %s: %s", path, ErrorText(ret).c_str());
    return false;
  }
  if (input->nb_streams == 0) {
    job.log.Fail("Source %s has no streams", path);
    return false;
  }
  av_dump_format(input, 0, path, 0);

  job.sourceDuration = input->duration;
  // A Matroska segment's duration runs from zero on the segment's clock, not
  // from its first timestamp: a file whose timestamps start late (a broadcast
  // recording that kept them) declares where it ends, not how long it is.
  if (std::strcmp(input->iformat->name, "matroska,webm") == 0 &&
      input->duration_estimation_method == AVFMT_DURATION_FROM_STREAM && input->start_time > 0 &&
      input->duration > input->start_time)
    job.sourceDuration = input->duration - input->start_time;

  job.decodedSamples = 0;
  if (AVStream* audio = LastStreamOfType(input, AVMEDIA_TYPE_AUDIO)) {
    job.audioStream = audio;
    if (!OpenDecoder(job.log, audio, job.audioDecoder)) return false;
  }
  if (AVStream* video = LastStreamOfType(input, AVMEDIA_TYPE_VIDEO)) {
    job.videoStream = video;
    if (!PictureSizeFits(job, video, path)) return false;
    const int threads = PlanPictureMemory(job, video, path);
    if (threads < 0 ||
        !OpenDecoder(job.log, video, job.videoDecoder, job.checkOnly ? 1 : threads))
      return false;
  }
  if (!job.audioStream && !job.videoStream) {
    // Nothing in it could ever be converted.
    job.log.Fail("Source %s has no video and no audio", path);
    return false;
  }
  DiscardTheOthers(input, job);
  SetStreamStarts(job);
  return true;
}

InputContextPtr ReopenSource(JobContext& job, const char* path) {
  int openError = 0;
  // A cancel stops this reading too, at the next read.
  AVFormatContext* input = OpenGuardedInput(
      job, path, false,
      [](JobContext& owner, AVFormatContext* opened) {
        opened->interrupt_callback = {
            [](void* opaque) { return CancelRequested(*static_cast<JobContext*>(opaque)) ? 1 : 0; },
            &owner};
        CheckBetweenFileReads(opened->pb, &opened->interrupt_callback);
      },
      &openError);
  return InputContextPtr(input);
}

bool ProbeSource(JobContext& job, const char* path) {
  // A front end checks every file it is given, often hundreds at once; the
  // stream listing a conversion logs would swamp the log.
  job.log.SetQuiet(true);
  job.checkOnly = true;
  const bool opened = OpenSource(job, path);
  job.log.SetQuiet(false);
  if (!opened) return false;  // its one line is the reason
  std::string streams;
  if (const AVCodecContext* video = job.videoDecoder.get())
    streams += std::string(", video ") + avcodec_get_name(video->codec_id) + " " +
               std::to_string(video->width) + "x" + std::to_string(video->height);
  if (const AVCodecContext* audio = job.audioDecoder.get())
    streams += std::string(", audio ") + avcodec_get_name(audio->codec_id) + " " +
               std::to_string(audio->sample_rate) + " Hz";
  const double seconds =
      job.sourceDuration > 0 ? static_cast<double>(job.sourceDuration) / AV_TIME_BASE : 0.0;
  job.log.Log(AV_LOG_INFO, "Readable source: %s, %.1f s%s", job.input->iformat->name, seconds,
              streams.c_str());
  return true;
}

void NoteSourcePacket(JobContext& job, const AVPacket* packet) {
  const AVFormatContext* input = job.input.get();
  const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
  if (stamp == AV_NOPTS_VALUE || packet->stream_index < 0 ||
      static_cast<unsigned>(packet->stream_index) >= input->nb_streams)
    return;
  // In seconds, as a hostile file's stamps can lie anywhere in the range.
  const double start = input->start_time != AV_NOPTS_VALUE
                           ? static_cast<double>(input->start_time) / AV_TIME_BASE
                           : 0.0;
  const double end =
      (static_cast<double>(stamp) + static_cast<double>(std::max<int64_t>(packet->duration, 0))) *
          av_q2d(input->streams[packet->stream_index]->time_base) -
      start;
  if (end > job.sourceReadTo) job.sourceReadTo = end;
}

bool SourceReadToItsEnd(JobContext& job) {
  // Nothing read at all is told apart later, when nothing was converted.
  if (job.sourceReadTo < 0) return true;
  const AVFormatContext* input = job.input.get();
  int error = job.readResult < 0 && job.readResult != AVERROR_EOF ? job.readResult : 0;
  // Demuxers often report a failed read as the end of the file.
  if (!error && input->pb && input->pb->error < 0 && input->pb->error != AVERROR_EOF)
    error = input->pb->error;
  // A duration the library only guessed from the bit rate says nothing about
  // where the file should end; one from the header, the index or the last
  // timestamps does.
  const bool declared = job.sourceDuration > 0 && input->duration_estimation_method !=
                                                      AVFMT_DURATION_FROM_BITRATE;
  double total = declared ? static_cast<double>(job.sourceDuration) / AV_TIME_BASE : 0.0;
  // A trimmed clip is judged on the part converted.
  const bool trimmed = declared && job.trim.active;
  const double from = trimmed ? job.trim.start / 1000000.0 : 0.0;
  if (trimmed) total = std::min(total, job.trim.end / 1000000.0);
  const double reached = std::max(job.sourceReadTo, 0.0);
  // Most of it is as good as all of it; so is half a second short, for a
  // clip whose last picture has no duration of its own.
  const bool mostOfIt =
      declared && (reached >= from + 0.95 * (total - from) || total - reached <= 0.5);
  if (error && !mostOfIt) {
    if (declared)
      job.log.Fail("Reading the source failed at %.1f s of its %.1f s: %s", reached, total,
                   ErrorText(error).c_str());
    else
      job.log.Fail("Reading the source failed at %.1f s: %s", reached, ErrorText(error).c_str());
    return false;
  }
  if (error) {
    job.log.Log(AV_LOG_WARNING, "Reading the source stopped at %.1f s of its %.1f s: %s", reached,
                total, ErrorText(error).c_str());
  } else if (declared && !mostOfIt) {
    if (trimmed)
      job.log.Fail("The source ends at %.1f s, before the end of the part to convert at %.1f s",
                   reached, total);
    else
      job.log.Fail("The source ends at %.1f s of its %.1f s", reached, total);
    return false;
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
