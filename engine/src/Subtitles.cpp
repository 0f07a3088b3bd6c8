// SPDX-License-Identifier: GPL-3.0-or-later
// Subtitles.cpp - finding, reading and burning in text subtitles. Every cue
// is read before the conversion starts (a file beside the source, or the
// source's own text stream from a second reading of the source), so the
// renderer holds them all by the time the first picture is drawn and the
// order in which the container interleaves them does not matter. Cues are
// timed on the source's own clock, as the pictures' timestamps are: a
// picture shows the cues of its own time in the source.
#include "Subtitles.h"

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "CodecLock.h"
#include "EngineLog.h"

extern "C" {
#include <ass/ass.h>
#include <libavutil/pixdesc.h>
#include <uchardet/uchardet.h>
}

namespace tolvix {

namespace {

// A subtitle file larger than this is no subtitle file (a two-hour film's
// SRT is well under 1 MB).
constexpr size_t kMaxSubtitleFileBytes = 32u << 20;
// A cue whose end nothing tells stays up this long, or until the next one.
constexpr int64_t kOpenCueMs = 5000;
// libass talks a lot about fonts; the first lines are enough to tell which
// font was taken.
constexpr int kLoggedRendererLines = 20;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Extension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return Lower(path.substr(dot + 1));
}

// Rank of a subtitle extension; -1: not a text subtitle file.
int ExtensionRank(const std::string& extension) {
  static const char* const kExtensions[] = {"ass", "ssa", "srt", "vtt"};
  for (int i = 0; i < 4; ++i)
    if (extension == kExtensions[i]) return i;
  return -1;
}

// Rank of a language tag: Simplified Chinese first, then Traditional; any
// other tag after them.
int TagRank(const std::string& tag) {
  static const char* const kTags[] = {
      "zh",   "chs",  "sc",  "zh-cn", "zh_cn", "zh-hans", "zh-sg", "chi",     "zho",   "gb",
      "cht",  "tc",   "zh-tw", "zh_tw", "zh-hk", "zh-hant", "big5"};
  const std::string lower = Lower(tag);
  for (size_t i = 0; i < sizeof kTags / sizeof kTags[0]; ++i)
    if (lower == kTags[i]) return static_cast<int>(i);
  return static_cast<int>(sizeof kTags / sizeof kTags[0]);
}

// Reads a regular file whole; empty `error` on success.
std::string ReadWhole(const std::string& path, std::string& error) {
  error.clear();
  // Non-blocking, so that a FIFO under the name cannot hold the job.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = std::strerror(errno);
    return "";
  }
  struct stat info {};
  std::string bytes;
  if (fstat(fd, &info) != 0) {
    error = std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    error = "not a regular file";
  } else if (static_cast<uint64_t>(info.st_size) > kMaxSubtitleFileBytes) {
    error = "larger than " + std::to_string(kMaxSubtitleFileBytes >> 20) + " MB";
  } else {
    bytes.resize(static_cast<size_t>(info.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = read(fd, &bytes[got], bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = std::strerror(errno);
        break;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
  }
  close(fd);
  return bytes;
}

bool ValidUtf8(const std::string& text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    size_t extra;
    if (c < 0x80)
      extra = 0;
    else if (c >= 0xC2 && c <= 0xDF)
      extra = 1;
    else if (c >= 0xE0 && c <= 0xEF)
      extra = 2;
    else if (c >= 0xF0 && c <= 0xF4)
      extra = 3;
    else
      return false;
    if (i + extra >= n && extra) return false;
    for (size_t k = 1; k <= extra; ++k)
      if ((s[i + k] & 0xC0) != 0x80) return false;
    i += extra + 1;
  }
  return true;
}

// UTF-16 without a byte order mark: subtitle text is full of digits, colons,
// spaces and line ends, whose high bytes are zero.
const char* Utf16WithoutMark(const std::string& bytes) {
  const size_t n = std::min<size_t>(bytes.size(), 4096) & ~size_t{1};
  if (n < 16) return nullptr;
  size_t evenZero = 0, oddZero = 0;
  for (size_t i = 0; i < n; i += 2) {
    evenZero += bytes[i] == '\0';
    oddZero += bytes[i + 1] == '\0';
  }
  const size_t units = n / 2;
  if (oddZero * 4 > units && evenZero * 20 < units) return "UTF-16LE";
  if (evenZero * 4 > units && oddZero * 20 < units) return "UTF-16BE";
  return nullptr;
}

// The text's encoding as iconv names it, and how many bytes of mark lead it.
std::string DetectCharset(const std::string& bytes, size_t& markBytes) {
  markBytes = 0;
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    markBytes = 3;
    return "UTF-8";
  }
  if (bytes.compare(0, 2, "\xFF\xFE") == 0) {
    markBytes = 2;
    return "UTF-16LE";
  }
  if (bytes.compare(0, 2, "\xFE\xFF") == 0) {
    markBytes = 2;
    return "UTF-16BE";
  }
  if (const char* utf16 = Utf16WithoutMark(bytes)) return utf16;
  if (ValidUtf8(bytes)) return "UTF-8";
  std::string found;
  if (uchardet_t detector = uchardet_new()) {
    if (uchardet_handle_data(detector, bytes.data(), bytes.size()) == 0) {
      uchardet_data_end(detector);
      if (const char* name = uchardet_get_charset(detector)) found = name;
    }
    uchardet_delete(detector);
  }
  // GB2312 and GBK text is read as their superset.
  const std::string lower = Lower(found);
  if (lower == "gb2312" || lower == "gbk" || lower == "hz-gb-2312") return "GB18030";
  // Latin-1 as detected is read as its superset, which also has the quotes
  // and dashes of 0x80-0x9F.
  if (lower == "iso-8859-1") return "WINDOWS-1252";
  if (found.empty() || lower == "ascii") return "GB18030";  // most likely, for our users
  return found;
}

// `bytes` in `charset` as UTF-8; a byte that is not text there becomes
// U+FFFD. False when iconv does not know the charset.
bool ToUtf8(const std::string& bytes, const std::string& charset, std::string& out) {
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out.clear();
  out.reserve(bytes.size() * 2);
  std::string input = bytes;
  char* in = input.data();
  size_t inLeft = input.size();
  char buffer[8192];
  const size_t unit = Lower(charset).rfind("utf-16", 0) == 0 ? 2 : 1;
  while (inLeft > 0) {
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    const size_t ret = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer, sizeof buffer - outLeft);
    if (ret != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // Not text in this encoding, or cut off at the end.
    out += "\xEF\xBF\xBD";
    const size_t skip = std::min(unit, inLeft);
    in += skip;
    inLeft -= skip;
  }
  char* outPtr = buffer;
  size_t outLeft = sizeof buffer;
  iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
  out.append(buffer, sizeof buffer - outLeft);
  iconv_close(cd);
  return true;
}

struct Cue {
  int64_t start;     // ms on the source's clock
  int64_t duration;  // ms; < 0: until the next cue
  std::string line;  // "ReadOrder,Layer,Style,Name,MarginL,MarginR,MarginV,Effect,Text"
};

bool IsTextSubtitle(AVCodecID codec) {
  switch (codec) {
    case AV_CODEC_ID_SUBRIP:
    case AV_CODEC_ID_SRT:
    case AV_CODEC_ID_ASS:
    case AV_CODEC_ID_SSA:
    case AV_CODEC_ID_MOV_TEXT:
    case AV_CODEC_ID_WEBVTT:
    case AV_CODEC_ID_TEXT:
      return true;
    default:
      return false;
  }
}

// Reads every packet of `stream` through its subtitle decoder into cues,
// timed from `startUs` on; false (with `error`) when the decoder cannot be
// opened.
bool ReadCues(AVFormatContext* input, AVStream* stream, int64_t startUs, std::vector<Cue>& cues,
              std::string& header, std::string& error) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) {
    error = std::string("no decoder for ") + avcodec_get_name(stream->codecpar->codec_id);
    return false;
  }
  CodecContextPtr decoder(avcodec_alloc_context3(codec));
  if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0) {
    error = "out of memory";
    return false;
  }
  decoder->pkt_timebase = stream->time_base;
  {
    std::lock_guard lock(CodecLock());
    const int ret = avcodec_open2(decoder.get(), codec, nullptr);
    if (ret < 0) {
      error = "cannot open the " + std::string(codec->name) + " decoder: " + ErrorText(ret);
      return false;
    }
  }
  if (decoder->subtitle_header && decoder->subtitle_header_size > 0)
    header.assign(reinterpret_cast<const char*>(decoder->subtitle_header),
                  static_cast<size_t>(decoder->subtitle_header_size));
  for (unsigned i = 0; i < input->nb_streams; ++i)
    input->streams[i]->discard = input->streams[i] == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  PacketPtr packet(av_packet_alloc());
  if (!packet) {
    error = "out of memory";
    return false;
  }
  const AVRational ms{1, 1000};
  while (av_read_frame(input, packet.get()) >= 0) {
    if (packet->stream_index == stream->index && packet->pts != AV_NOPTS_VALUE) {
      AVSubtitle subtitle{};
      int got = 0;
      if (avcodec_decode_subtitle2(decoder.get(), &subtitle, &got, packet.get()) >= 0 && got) {
        const int64_t pts = ToMicrosecondsSaturated(packet->pts, stream->time_base);
        const int64_t start = SatSub(pts, startUs) / 1000 + subtitle.start_display_time;
        int64_t duration = packet->duration > 0
                               ? av_rescale_q(packet->duration, stream->time_base, ms)
                               : -1;
        if (duration < 0 && subtitle.end_display_time > subtitle.start_display_time &&
            subtitle.end_display_time != UINT32_MAX)
          duration = subtitle.end_display_time - subtitle.start_display_time;
        for (unsigned r = 0; r < subtitle.num_rects; ++r) {
          const AVSubtitleRect* rect = subtitle.rects[r];
          if (rect->type == SUBTITLE_ASS && rect->ass && *rect->ass)
            cues.push_back(Cue{start, duration, rect->ass});
        }
        avsubtitle_free(&subtitle);
      }
    }
    av_packet_unref(packet.get());
  }
  std::stable_sort(cues.begin(), cues.end(),
                   [](const Cue& a, const Cue& b) { return a.start < b.start; });
  for (size_t i = 0; i < cues.size(); ++i) {
    if (cues[i].duration >= 0) continue;
    int64_t next = cues[i].start + kOpenCueMs;
    for (size_t k = i + 1; k < cues.size(); ++k)
      if (cues[k].start > cues[i].start) {
        next = std::min(next, cues[k].start);
        break;
      }
    cues[i].duration = next - cues[i].start;
  }
  return true;
}

// An SRT or WebVTT file's UTF-8 text read by its demuxer from memory.
struct MemoryReader {
  const std::string* text;
  size_t at = 0;
  static int Read(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<MemoryReader*>(opaque);
    const size_t left = self->text->size() - self->at;
    if (left == 0) return AVERROR_EOF;
    const size_t n = std::min(left, static_cast<size_t>(size));
    std::memcpy(buffer, self->text->data() + self->at, n);
    self->at += n;
    return static_cast<int>(n);
  }
};

bool ReadTextFileCues(const std::string& text, const char* demuxer, std::vector<Cue>& cues,
                      std::string& error) {
  const AVInputFormat* format = av_find_input_format(demuxer);
  if (!format) {
    error = std::string("this build reads no ") + demuxer + " files";
    return false;
  }
  MemoryReader reader{&text};
  constexpr int kBufferSize = 4096;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
  AVIOContext* pb =
      buffer ? avio_alloc_context(buffer, kBufferSize, 0, &reader, MemoryReader::Read, nullptr,
                                  nullptr)
             : nullptr;
  if (!pb) {
    av_free(buffer);
    error = "out of memory";
    return false;
  }
  AVFormatContext* input = avformat_alloc_context();
  bool ok = false;
  if (!input) {
    error = "out of memory";
  } else {
    input->pb = pb;
    const int ret = avformat_open_input(&input, "", format, nullptr);  // frees input on failure
    if (ret < 0) {
      error = ErrorText(ret);
    } else if (input->nb_streams < 1) {
      error = "no cues";
    } else {
      std::string header;  // the file's own is the decoder's default: ours replaces it
      ok = ReadCues(input, input->streams[0], 0, cues, header, error);
    }
    avformat_close_input(&input);
  }
  av_freep(&pb->buffer);
  avio_context_free(&pb);
  return ok;
}

}  // namespace

class SubtitleBurner {
 public:
  ~SubtitleBurner() {
    if (track_) ass_free_track(track_);
    if (renderer_) ass_renderer_done(renderer_);
    if (library_) ass_library_done(library_);
  }

  JobContext* job = nullptr;
  ASS_Library* library_ = nullptr;
  ASS_Renderer* renderer_ = nullptr;
  ASS_Track* track_ = nullptr;
  bool ownStyle = false;  // the track carries our style, not a script's own
  int fontSize = 0;       // pixels of the output picture
  int outline = 0;
  int loggedLines = 0;
  // The picture destPicture was last made from, and its time.
  FramePtr source;
  int64_t sourceTime = 0;   // microseconds on the source's clock
  int64_t sourceStamp = 0;  // microseconds on the output's clock
  int64_t gridUs = 40000;   // one output picture, microseconds
  AVRational gridBase{1, 25};
  bool bt709 = false;
  bool fullRange = false;
};

void SubtitleBurnerDeleter::operator()(SubtitleBurner* burner) const { delete burner; }

std::vector<std::string> SubtitleFilesBeside(const std::string& sourcePath) {
  const size_t slash = sourcePath.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : sourcePath.substr(0, slash);
  const std::string name = slash == std::string::npos ? sourcePath : sourcePath.substr(slash + 1);
  const size_t dot = name.rfind('.');
  const std::string base = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  struct Found {
    int tagRank;
    std::string tag;
    int extensionRank;
    std::string path;
  };
  std::vector<Found> found;
  DIR* dir = opendir(folder.empty() ? "/" : folder.c_str());
  if (!dir) return {};
  while (const dirent* entry = readdir(dir)) {
    const std::string candidate = entry->d_name;
    if (candidate.size() <= base.size() + 1 || candidate.compare(0, base.size(), base) != 0 ||
        candidate[base.size()] != '.')
      continue;
    const std::string rest = candidate.substr(base.size() + 1);  // "srt", "zh.srt"
    const size_t lastDot = rest.rfind('.');
    const std::string extension = Lower(lastDot == std::string::npos ? rest : rest.substr(lastDot + 1));
    const int extensionRank = ExtensionRank(extension);
    if (extensionRank < 0) continue;
    const std::string tag = lastDot == std::string::npos ? "" : rest.substr(0, lastDot);
    const int tagRank = tag.empty() ? -1 : TagRank(tag);
    found.push_back(Found{tagRank, Lower(tag), extensionRank, folder + "/" + candidate});
  }
  closedir(dir);
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (a.tagRank != b.tagRank) return a.tagRank < b.tagRank;
    if (a.tag != b.tag) return a.tag < b.tag;
    if (a.extensionRank != b.extensionRank) return a.extensionRank < b.extensionRank;
    return a.path < b.path;
  });
  std::vector<std::string> paths;
  for (const Found& f : found) paths.push_back(f.path);
  return paths;
}

namespace {

void RendererMessage(int level, const char* format, va_list args, void* data) {
  auto* burner = static_cast<SubtitleBurner*>(data);
  if (level > 4 || burner->loggedLines >= kLoggedRendererLines) return;
  ++burner->loggedLines;
  char text[512];
  vsnprintf(text, sizeof text, format, args);
  burner->job->log.Log(level <= 2 ? AV_LOG_WARNING : AV_LOG_INFO, "Subtitle renderer: %s", text);
}

// Our one style: white text with a black outline, centred at the bottom.
std::string OwnHeader(int width, int height, int fontSize, int outline, int marginV) {
  const int marginH = std::max(2, width / 40);
  char text[1024];
  std::snprintf(text, sizeof text,
                "[Script Info]\nScriptType: v4.00+\nPlayResX: %d\nPlayResY: %d\n"
                "ScaledBorderAndShadow: yes\nWrapStyle: 0\n\n"
                "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, "
                "OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, "
                "Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, "
                "MarginV, Encoding\n"
                "Style: Default,sans-serif,%d,&H00FFFFFF,&H00FFFFFF,&H00000000,&H80000000,0,0,0,"
                "0,100,100,0,0,1,%d,0,2,%d,%d,%d,1\n\n"
                "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, "
                "Effect, Text\n",
                width, height, fontSize, outline, marginH, marginH, marginV);
  return text;
}

// A script's styles replaced by ours, scaled to its own coordinates.
void Restyle(ASS_Track* track, double fontSize, double outline) {
  for (int i = 0; i < track->n_styles; ++i) {
    ASS_Style& style = track->styles[i];
    char* name = strdup("sans-serif");
    if (name) {
      free(style.FontName);
      style.FontName = name;
    }
    style.FontSize = fontSize;
    style.Outline = outline;
    style.Shadow = 0;
    style.BorderStyle = 1;
    style.PrimaryColour = 0xFFFFFF00;
    style.SecondaryColour = 0xFFFFFF00;
    style.OutlineColour = 0x00000000;
    style.Bold = style.Italic = style.Underline = style.StrikeOut = 0;
    style.ScaleX = style.ScaleY = 1.0;
    style.Spacing = style.Angle = 0;
    style.Blur = 0;
  }
}

// One subtitle file into the burner's track; empty on success, else why not.
std::string ReadSubtitleFile(JobContext& job, SubtitleBurner& burner, const std::string& path,
                             const std::string& header) {
  const std::string extension = Extension(path);
  if (extension == "sub" || extension == "idx" || extension == "sup")
    return "it holds subtitles as pictures, which are not burned in; only SRT, ASS/SSA and "
           "WebVTT text is";
  if (ExtensionRank(extension) < 0) return "it is not an SRT, ASS/SSA or WebVTT file (.srt, "
                                           ".ass, .ssa, .vtt)";
  std::string error;
  const std::string bytes = ReadWhole(path, error);
  if (!error.empty()) return error;
  size_t mark = 0;
  const std::string asked(job.options.subtitleCharset,
                          strnlen(job.options.subtitleCharset, sizeof job.options.subtitleCharset));
  std::string charset = DetectCharset(bytes, mark);
  if (!asked.empty()) {
    // The caller's encoding; a byte order mark of that same encoding is
    // still no text.
    if (Lower(charset) != Lower(asked)) mark = 0;
    charset = asked;
  }
  std::string text;
  if (!ToUtf8(bytes.substr(mark), charset, text))
    return "the text encoding " + charset + " is not known";
  // Some editors leave a mark inside the text (a second one, after a join).
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  job.log.Log(AV_LOG_INFO, "Subtitle file %s: text encoding %s%s", path.c_str(), charset.c_str(),
              asked.empty() ? " (detected)" : " (as asked)");
  if (extension == "ass" || extension == "ssa") {
    burner.track_ = ass_read_memory(burner.library_, text.data(), text.size(), nullptr);
    if (!burner.track_) return "it is not a valid ASS/SSA script";
    if (burner.track_->n_events == 0) return "it holds no cues";
    burner.ownStyle = false;
    return "";
  }
  std::vector<Cue> cues;
  if (!ReadTextFileCues(text, extension == "vtt" ? "webvtt" : "srt", cues, error)) return error;
  if (cues.empty()) return "it holds no cues";
  burner.track_ = ass_new_track(burner.library_);
  if (!burner.track_) return "out of memory";
  ass_process_codec_private(burner.track_, const_cast<char*>(header.data()),
                            static_cast<int>(header.size()));
  for (const Cue& cue : cues)
    ass_process_chunk(burner.track_, const_cast<char*>(cue.line.data()),
                      static_cast<int>(cue.line.size()), cue.start, cue.duration);
  burner.ownStyle = true;
  return "";
}

// The source's own text stream into the burner's track: true when one was
// read; picture subtitles are only mentioned.
bool ReadSourceStream(JobContext& job, SubtitleBurner& burner, const char* srcPath,
                      const std::string& ownHeader) {
  const AVFormatContext* input = job.input.get();
  const AVStream* chosen = nullptr;
  std::string pictureCodecs;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* stream = input->streams[i];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
    if (!IsTextSubtitle(stream->codecpar->codec_id)) {
      if (!pictureCodecs.empty()) pictureCodecs += ", ";
      pictureCodecs += avcodec_get_name(stream->codecpar->codec_id);
      continue;
    }
    // The stream the file marks as the default one, else the first.
    if (!chosen || (!(chosen->disposition & AV_DISPOSITION_DEFAULT) &&
                    (stream->disposition & AV_DISPOSITION_DEFAULT)))
      chosen = stream;
  }
  if (!chosen) {
    if (!pictureCodecs.empty())
      job.log.Log(AV_LOG_WARNING,
                  "The source's subtitles are pictures (%s), which are not burned in; only "
                  "text subtitles are",
                  pictureCodecs.c_str());
    else
      job.log.Log(AV_LOG_INFO, "No subtitles found beside the source or in it");
    return false;
  }
  const int index = chosen->index;
  const AVCodecID codec = chosen->codecpar->codec_id;
  // A second reading of the source for the cues alone: the container's
  // header tells the stream, as it did the first time.
  InputContextPtr again = ReopenSource(job, srcPath);
  if (!again || again->nb_streams != input->nb_streams ||
      again->streams[index]->codecpar->codec_id != codec) {
    job.log.Log(AV_LOG_WARNING, "The source's subtitle stream #%d cannot be read", index);
    return false;
  }
  std::vector<Cue> cues;
  std::string header, error;
  if (!ReadCues(again.get(), again->streams[index], job.videoStart, cues, header, error)) {
    job.log.Log(AV_LOG_WARNING, "The source's subtitle stream #%d cannot be read: %s", index,
                error.c_str());
    return false;
  }
  burner.track_ = ass_new_track(burner.library_);
  if (!burner.track_) return false;
  const bool script = codec == AV_CODEC_ID_ASS || codec == AV_CODEC_ID_SSA;
  const std::string& useHeader = script && !header.empty() ? header : ownHeader;
  ass_process_codec_private(burner.track_, const_cast<char*>(useHeader.data()),
                            static_cast<int>(useHeader.size()));
  for (const Cue& cue : cues)
    ass_process_chunk(burner.track_, const_cast<char*>(cue.line.data()),
                      static_cast<int>(cue.line.size()), cue.start, cue.duration);
  burner.ownStyle = !script || header.empty();
  job.log.Log(AV_LOG_INFO, "Subtitles: the source's stream #%d (%s), %zu cues", index,
              avcodec_get_name(codec), cues.size());
  return true;
}

uint8_t Mix(uint8_t under, int over, int alpha) {  // alpha 0..255*255
  return static_cast<uint8_t>(under + ((over - under) * alpha + 32512) / 65025);
}

// One image of the renderer onto a planar 4:2:0 picture.
void Blend(AVFrame* picture, const ASS_Image* image, bool bt709, bool fullRange) {
  const int r = image->color >> 24, g = image->color >> 16 & 0xFF, b = image->color >> 8 & 0xFF;
  const int opacity = 255 - static_cast<int>(image->color & 0xFF);
  if (opacity == 0 || image->w <= 0 || image->h <= 0) return;
  const double kr = bt709 ? 0.2126 : 0.299, kb = bt709 ? 0.0722 : 0.114, kg = 1.0 - kr - kb;
  const double yf = (kr * r + kg * g + kb * b) / 255.0;
  const double uf = (b / 255.0 - yf) / (2 * (1 - kb));
  const double vf = (r / 255.0 - yf) / (2 * (1 - kr));
  const int y = static_cast<int>(std::lround(fullRange ? yf * 255 : 16 + yf * 219));
  const int u = static_cast<int>(std::lround(128 + uf * (fullRange ? 255 : 224)));
  const int v = static_cast<int>(std::lround(128 + vf * (fullRange ? 255 : 224)));
  const int x0 = std::max(0, image->dst_x), y0 = std::max(0, image->dst_y);
  const int x1 = std::min(picture->width, image->dst_x + image->w);
  const int y1 = std::min(picture->height, image->dst_y + image->h);
  if (x0 >= x1 || y0 >= y1) return;
  const auto mask = [image](int px, int py) -> const uint8_t& {
    return image->bitmap[static_cast<ptrdiff_t>(py - image->dst_y) * image->stride +
                         (px - image->dst_x)];
  };
  for (int py = y0; py < y1; ++py) {
    uint8_t* row = picture->data[0] + static_cast<ptrdiff_t>(py) * picture->linesize[0];
    const uint8_t* cover = &mask(x0, py);
    for (int px = x0; px < x1; ++px, ++cover)
      if (*cover) row[px] = Mix(row[px], y, *cover * opacity);
  }
  // Each chroma sample takes the mean cover of its two by two pixels (those
  // outside the image count as none).
  for (int cy = y0 / 2; cy <= (y1 - 1) / 2; ++cy) {
    uint8_t* rowU = picture->data[1] + static_cast<ptrdiff_t>(cy) * picture->linesize[1];
    uint8_t* rowV = picture->data[2] + static_cast<ptrdiff_t>(cy) * picture->linesize[2];
    for (int cx = x0 / 2; cx <= (x1 - 1) / 2; ++cx) {
      int sum = 0;
      for (int py = 2 * cy; py < 2 * cy + 2; ++py) {
        if (py < y0 || py >= y1) continue;
        if (2 * cx >= x0) sum += mask(2 * cx, py);
        if (2 * cx + 1 < x1) sum += mask(2 * cx + 1, py);
      }
      if (!sum) continue;
      const int alpha = (sum * opacity + 2) / 4;
      rowU[cx] = Mix(rowU[cx], u, alpha);
      rowV[cx] = Mix(rowV[cx], v, alpha);
    }
  }
}

}  // namespace

bool SetUpSubtitles(JobContext& job, const char* srcPath) {
  const TolvixOptions& options = job.options;
  if (options.subtitleMode == TOLVIX_SUBTITLES_OFF) return true;
  if (options.subtitleMode != TOLVIX_SUBTITLES_AUTO &&
      options.subtitleMode != TOLVIX_SUBTITLES_FILE) {
    job.log.Fail("Unknown subtitle mode %d", options.subtitleMode);
    return false;
  }
  const int share = options.subtitleSize ? options.subtitleSize : TOLVIX_SUBTITLE_SIZE_DEFAULT;
  if (share < TOLVIX_SUBTITLE_SIZE_MIN || share > TOLVIX_SUBTITLE_SIZE_MAX) {
    job.log.Fail("The subtitle size %.1f %% is outside %.0f %% to %.0f %% of the picture height",
                 share / 10.0, TOLVIX_SUBTITLE_SIZE_MIN / 10.0, TOLVIX_SUBTITLE_SIZE_MAX / 10.0);
    return false;
  }
  const std::string file(options.subtitleFile,
                         strnlen(options.subtitleFile, sizeof options.subtitleFile));
  if (options.subtitleMode == TOLVIX_SUBTITLES_FILE && file.empty()) {
    job.log.Fail("No subtitle file was named");
    return false;
  }
  const AVCodecContext* encoder = job.output.videoEncoder.get();
  if (!encoder || !job.destPicture) {
    job.log.Log(AV_LOG_INFO, "Subtitles: the output has no pictures to burn them into");
    return true;
  }

  auto burner = std::unique_ptr<SubtitleBurner, SubtitleBurnerDeleter>(new SubtitleBurner);
  burner->job = &job;
  const int width = encoder->width, height = encoder->height;
  const PictureStep& step = job.pictures;
  burner->fontSize = std::max(1, static_cast<int>(std::lround(height * share / 1000.0)));
  burner->outline = std::max(1, static_cast<int>(std::lround(burner->fontSize * 0.07)));
  burner->gridBase = encoder->time_base;
  burner->gridUs = std::max<int64_t>(1, av_rescale_q(1, encoder->time_base, AVRational{1, 1000000}));
  burner->bt709 = encoder->colorspace == AVCOL_SPC_BT709;
  burner->fullRange = encoder->color_range == AVCOL_RANGE_JPEG;
  const AVPixelFormat format = encoder->pix_fmt;
  if (format != AV_PIX_FMT_YUV420P && format != AV_PIX_FMT_YUVJ420P) {
    job.log.Fail("Subtitles cannot be drawn on pictures of %s", av_get_pix_fmt_name(format));
    return false;
  }

  // Text sits in the bottom bar when the picture keeps its shape and the
  // bar holds a line; else just above the bottom edge.
  const int lineHeight = burner->fontSize + 2 * burner->outline;
  const int bottomBar = step.ready ? height - (step.y + step.height) : 0;
  int marginV = std::max(2, height / 50);
  if (bottomBar >= lineHeight) marginV = (bottomBar - lineHeight) / 2;
  const std::string ownHeader =
      OwnHeader(width, height, burner->fontSize, burner->outline, marginV);

  burner->library_ = ass_library_init();
  if (!burner->library_) {
    job.log.Fail("Out of memory");
    return false;
  }
  ass_set_message_cb(burner->library_, RendererMessage, burner.get());
  ass_set_extract_fonts(burner->library_, 0);
  burner->renderer_ = ass_renderer_init(burner->library_);
  if (!burner->renderer_) {
    job.log.Fail("The subtitle renderer cannot start (no font library?)");
    return false;
  }

  bool found = false;
  if (options.subtitleMode == TOLVIX_SUBTITLES_FILE) {
    const std::string why = ReadSubtitleFile(job, *burner, file, ownHeader);
    if (!why.empty()) {
      job.log.Fail("Cannot burn in the subtitle file %s: %s", file.c_str(), why.c_str());
      return false;
    }
    found = true;
  } else {
    for (const std::string& candidate : SubtitleFilesBeside(srcPath)) {
      if (burner->track_) {
        ass_free_track(burner->track_);
        burner->track_ = nullptr;
      }
      const std::string why = ReadSubtitleFile(job, *burner, candidate, ownHeader);
      if (why.empty()) {
        found = true;
        break;
      }
      job.log.Log(AV_LOG_WARNING, "Subtitle file %s is passed over: %s", candidate.c_str(),
                  why.c_str());
    }
    if (!found) {
      if (burner->track_) {
        ass_free_track(burner->track_);
        burner->track_ = nullptr;
      }
      found = ReadSourceStream(job, *burner, srcPath, ownHeader);
    }
  }
  if (!found) return true;

  ass_set_frame_size(burner->renderer_, width, height);
  if (burner->ownStyle) {
    ass_set_storage_size(burner->renderer_, width, height);
  } else {
    // A script lays out on the picture itself; its bottom lines may go into
    // the bars.
    const int barRight = width - (step.x + step.width);
    ass_set_storage_size(burner->renderer_, step.width, step.height);
    ass_set_margins(burner->renderer_, step.y, bottomBar, step.x, barRight);
    ass_set_use_margins(burner->renderer_, 1);
    if (options.flags & TOLVIX_OPT_SUBTITLE_RESTYLE) {
      const double scale = burner->track_->PlayResY > 0 && step.height > 0
                               ? static_cast<double>(burner->track_->PlayResY) / step.height
                               : 1.0;
      Restyle(burner->track_, burner->fontSize * scale, burner->outline * scale);
    }
  }
  ass_set_fonts(burner->renderer_, nullptr, "sans-serif", ASS_FONTPROVIDER_FONTCONFIG, nullptr, 1);
  if (burner->ownStyle || (options.flags & TOLVIX_OPT_SUBTITLE_RESTYLE))
    job.log.Log(AV_LOG_INFO, "Subtitles burned in: %d cues, text %d px high (%.1f %% of %d)%s",
                burner->track_->n_events, burner->fontSize, share / 10.0, height,
                burner->ownStyle ? "" : ", the script restyled");
  else
    job.log.Log(AV_LOG_INFO, "Subtitles burned in: %d cues, in the script's own styles",
                burner->track_->n_events);
  job.subtitles = std::move(burner);
  return true;
}

bool TakeSubtitlePicture(JobContext& job, const AVFrame* picture, const Placement& placed) {
  SubtitleBurner& burner = *job.subtitles;
  if (!burner.source) burner.source.reset(av_frame_alloc());
  if (!burner.source) {
    FailOutOfMemory(job, "drawing subtitles");
    return false;
  }
  av_frame_unref(burner.source.get());
  if (av_frame_ref(burner.source.get(), picture) < 0) {
    FailOutOfMemory(job, "drawing subtitles");
    return false;
  }
  const int64_t own =
      ToMicrosecondsSaturated(picture->best_effort_timestamp, job.videoStream->time_base);
  burner.sourceTime = own == AV_NOPTS_VALUE || own == kLatest || own == kEarliest
                          ? placed.stamp
                          : SatSub(own, job.videoStart);
  burner.sourceStamp = placed.stamp;
  return true;
}

bool BurnSubtitles(JobContext& job, int64_t pts, bool fresh) {
  SubtitleBurner& burner = *job.subtitles;
  // The output picture's time on the source's clock: the frame grid repeats
  // a picture over the gap before it as well as after it, so a copy may lie
  // before the picture's own time or past it; each shows the cues of its
  // own time.
  const int64_t outputUs = av_rescale_q(pts, burner.gridBase, AVRational{1, 1000000});
  const int64_t now = SatAdd(burner.sourceTime, SatSub(outputUs, burner.sourceStamp));
  int changed = 0;
  ASS_Image* images = ass_render_frame(burner.renderer_, burner.track_, now / 1000, &changed);
  if (!fresh) {
    if (!changed) return true;  // the same text is there already
    if (!burner.source || !TransformPicture(job, burner.source.get())) return true;
  }
  if (!images) return true;
  AVFrame* dest = job.destPicture.get();
  // A decoded picture handed on as it is belongs to the decoder too.
  if (av_frame_make_writable(dest) < 0) {
    FailOutOfMemory(job, "drawing subtitles");
    return false;
  }
  for (const ASS_Image* image = images; image; image = image->next)
    Blend(dest, image, burner.bt709, burner.fullRange);
  // The bars are painted once and kept for later pictures; text drawn into
  // them must not stay there.
  job.pictures.barsPainted = false;
  return true;
}

namespace {

int32_t FindSubtitles(const char* path, std::string& description) {
  for (const std::string& candidate : SubtitleFilesBeside(path)) {
    description = candidate.substr(candidate.rfind('/') + 1);
    return 1;
  }
  JobContext job(path);
  job.log.SetQuiet(true);
  JobLogScope scope(job.log);
  // The container's header tells its streams; nothing is decoded.
  InputContextPtr input = ReopenSource(job, path);
  if (!input) return -1;
  std::string pictures;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVCodecParameters* par = input->streams[i]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
    if (IsTextSubtitle(par->codec_id)) {
      description = "stream #" + std::to_string(i) + " (" + avcodec_get_name(par->codec_id) + ")";
      return 1;
    }
    if (!pictures.empty()) pictures += ", ";
    pictures += avcodec_get_name(par->codec_id);
  }
  description = pictures;
  return pictures.empty() ? 0 : 2;
}

}  // namespace

}  // namespace tolvix

extern "C" TOLVIX_API int32_t TolvixFindSubtitles(const char* path, char* description,
                                                  int32_t size) {
  try {
    if (description && size > 0) *description = '\0';
    if (!path) return -1;
    std::string found;
    const int32_t result = tolvix::FindSubtitles(path, found);
    if (description && size > 0) {
      const size_t n = std::min(found.size(), static_cast<size_t>(size) - 1);
      std::memcpy(description, found.data(), n);
      description[n] = '\0';
    }
    return result;
  } catch (...) {
    return -1;
  }
}
