// Source.cpp - opening a source: container detection, stream information,
// the choice of one audio and one video stream, and their decoders.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "EngineLog.h"
#include "JobContext.h"
#include "TolvixLimits.h"

extern "C" {
#include <libavutil/avstring.h>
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
    decoder->max_pixels = kMaxDecodedPixels;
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

const char* FileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "something else";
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

// The container format, read from the file's first bytes before any demuxer
// runs, so that one that would open other files is refused before it can.
int ProbeFormat(const std::string& url, const AVInputFormat** format) {
  AVIOContext* pb = nullptr;
  AVDictionary* options = SourceOptions();
  int ret = avio_open2(&pb, url.c_str(), AVIO_FLAG_READ, nullptr, &options);
  av_dict_free(&options);
  if (ret < 0) return ret;
  ret = av_probe_input_buffer2(pb, format, url.c_str(), nullptr, 0, 0);
  avio_closep(&pb);
  return ret < 0 ? ret : 0;
}

using IoOpen = int (*)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**);
std::atomic<IoOpen> libraryIoOpen{nullptr};  // the same for every context

// Every file a demuxer opens goes through here: the source itself is opened
// as usual, anything else is refused.
int OpenOnlyTheSource(AVFormatContext* s, AVIOContext** pb, const char* url, int flags,
                      AVDictionary** options) {
  if (!s->url || std::strcmp(url, s->url) != 0) {
    av_log(s, AV_LOG_ERROR, "Refused to open %s: a source reads only its own file\n", url);
    return AVERROR(EPERM);
  }
  return libraryIoOpen.load()(s, pb, url, flags, options);
}

void GuardNestedOpens(AVFormatContext* input) {
  libraryIoOpen.store(input->io_open);
  input->io_open = OpenOnlyTheSource;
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

// Streams that are not converted are not handed out by the demuxers that
// can skip them (data, subtitles, further tracks, attachments).
void DiscardTheOthers(AVFormatContext* input, const JobContext& job) {
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    AVStream* stream = input->streams[i];
    if (stream != job.audioStream && stream != job.videoStream) stream->discard = AVDISCARD_ALL;
  }
}

}  // namespace

bool OpenSource(JobContext& job, const char* path) {
  if (!job.decodedAudio || !job.decodedPicture || !job.packet) {
    job.log.Fail("Out of memory");
    return false;
  }
  // A FIFO, a device or a folder could block the caller for ever or never
  // end; only a regular file is a source. Checked before anything opens it.
  struct stat info {};
  if (stat(path, &info) != 0) {
    job.log.Fail("Cannot open source %s: %s", path, ErrorText(AVERROR(errno)).c_str());
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    job.log.Fail("Source %s is not a regular file but %s", path, FileKind(info.st_mode));
    return false;
  }
  // The "file:" form makes every path a local file name, whatever it looks
  // like ("http://…" as folders, "pipe:0"), and nothing but local files may
  // be read.
  const std::string url = std::string("file:") + path;
  const AVInputFormat* format = nullptr;
  int ret = ProbeFormat(url, &format);
  if (ret < 0) {
    job.log.Fail("Cannot open source %s: %s", path, ErrorText(ret).c_str());
    return false;
  }
  if (ReadsOtherFiles(format)) {
    job.log.Fail("Source %s is a %s file, which reads other files or addresses: refused", path,
                 format->name);
    return false;
  }

  AVFormatContext* input = avformat_alloc_context();
  if (!input) {
    job.log.Fail("Out of memory");
    return false;
  }
  input->opaque = job.log.Opaque();
  GuardNestedOpens(input);
  WatchReads(job, input);
  AVDictionary* options = SourceOptions();
  ret = avformat_open_input(&input, url.c_str(), format, &options);  // frees input on failure
  av_dict_free(&options);
  if (ret != 0) {
    job.reading = nullptr;  // freed with the failed open
    if (!HeaderTooLarge(job, path))
      job.log.Fail("Cannot open source %s: %s", path, ErrorText(ret).c_str());
    return false;
  }
  job.input.reset(input);
  if (HeaderTooLarge(job, path) || !StreamCountFits(job, input, path)) return false;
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

  job.decodedSamples = 0;
  if (AVStream* audio = LastStreamOfType(input, AVMEDIA_TYPE_AUDIO)) {
    job.audioStream = audio;
    if (!OpenDecoder(job.log, audio, job.audioDecoder)) return false;
  }
  if (AVStream* video = LastStreamOfType(input, AVMEDIA_TYPE_VIDEO)) {
    job.videoStream = video;
    if (!PictureSizeFits(job, video, path)) return false;
    if (!OpenDecoder(job.log, video, job.videoDecoder)) return false;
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

void CloseSource(JobContext& job) {
  job.decodedAudio.reset();
  job.audioDecoder.reset();
  job.videoDecoder.reset();
  job.input.reset();
}

}  // namespace tolvix
