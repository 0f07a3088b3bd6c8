// SPDX-License-Identifier: GPL-3.0-or-later
// EngineLog.cpp - "convert.log": where it lies, its line format, the media
// library's log callback with prefixes, repeat suppression and
// control-character clean-up, and the job tags in front of a job's lines.
#include "EngineLog.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>

#include "CodecLock.h"
#include "LogFile.h"
#include "ProgramFolder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace tolvix {
namespace {

constexpr size_t kLineSize = 1024;

// The log lock outlives every other object of the library on purpose: a
// worker the application detached may still log while the process exits.
std::mutex& LogLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

// All of this is guarded by the log lock. The log, like its lock, outlives
// the library's other objects.
quorvid::LogFile& Log() {
  static auto* log = new quorvid::LogFile;
  return *log;
}
int printPrefix = 1;
char previousLine[kLineSize];
int repeatCount = 0;
// Every job alive, so that an opaque field is taken for a job only when it
// is one: other code in the process may use the field for its own data.
std::unordered_set<const JobLog*>& LiveJobs() {
  static auto* jobs = new std::unordered_set<const JobLog*>;
  return *jobs;
}

thread_local const JobLog* threadJob = nullptr;

// Appends printf-style text to line, cut short at the end of the buffer.
void AppendFormat(char* line, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendFormat(char* line, const char* format, ...) {
  size_t used = std::strlen(line);
  va_list args;
  va_start(args, format);
  std::vsnprintf(line + used, kLineSize - used, format, args);
  va_end(args);
}

const char* ItemName(void* object, const AVClass* cls) {
  const char* name = cls->item_name ? cls->item_name(object) : nullptr;
  return name ? name : "NULL";
}

}  // namespace

std::string ErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE];
  return av_make_error_string(text, sizeof text, code);
}

void OpenEngineLog() {
  // The program that loaded the library decides where the log lies, not the
  // folder the library was found in.
  char exe[kLineSize];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  exe[n > 0 ? n : 0] = '\0';
  if (char* slash = std::strrchr(exe, '/')) *slash = '\0';
  const std::string folder = quorvid::LogFolderFor(exe);

  std::lock_guard lock(LogLock());
  // Never waits: a FIFO or anything else under the log's name only leaves
  // the engine without a log.
  if (!Log().IsOpen()) Log().Open(folder, "convert.log", kLogRotateSize);
  CodecLock();
}

void CloseEngineLog() {
  std::lock_guard lock(LogLock());
  Log().Close();
}

void WriteLogLine(const char* text) {
  if (!Log().IsOpen() || text[0] == '\n') return;
  Log().Write(text);
}

namespace {

// The job a context of the media library works for: its own opaque field, or
// its parent's, when that names a live job. Caller holds the log lock.
const JobLog* JobOfContext(void* object) {
  for (int depth = 0; object && depth < 2; ++depth) {
    const AVClass* cls = *static_cast<const AVClass**>(object);
    if (!cls) return nullptr;
    void* opaque = nullptr;
    if (cls == avcodec_get_class())
      opaque = static_cast<AVCodecContext*>(object)->opaque;
    else if (cls == avformat_get_class())
      opaque = static_cast<AVFormatContext*>(object)->opaque;
    auto found = LiveJobs().find(static_cast<const JobLog*>(opaque));
    if (opaque && found != LiveJobs().end()) return *found;
    if (!cls->parent_log_context_offset) return nullptr;
    object = *reinterpret_cast<void**>(static_cast<char*>(object) + cls->parent_log_context_offset);
  }
  return nullptr;
}

// One message into the log: the job's tag and the object's prefix at the
// start of a line, then repeat suppression and control-character clean-up.
// Caller holds the log lock.
void Emit(const JobLog* job, void* object, const char* format, va_list args) {
  char line[kLineSize];
  line[0] = '\0';
  if (printPrefix && job) AppendFormat(line, "[%s] ", job->Name().c_str());
  if (printPrefix && object) {
    const AVClass* cls = *static_cast<const AVClass**>(object);
    if (cls) {
      if (cls->parent_log_context_offset) {
        void* parent =
            *reinterpret_cast<void**>(static_cast<char*>(object) + cls->parent_log_context_offset);
        const AVClass* parentClass = parent ? *static_cast<const AVClass**>(parent) : nullptr;
        if (parentClass) AppendFormat(line, "[%s @ %p] ", ItemName(parent, parentClass), parent);
      }
      AppendFormat(line, "[%s @ %p] ", ItemName(object, cls), object);
    }
  }
  size_t used = std::strlen(line);
  std::vsnprintf(line + used, kLineSize - used, format, args);

  size_t length = std::strlen(line);
  printPrefix = length > 0 && line[length - 1] == '\n';
  if (printPrefix && std::strcmp(line, previousLine) == 0) {
    ++repeatCount;
    return;
  }
  if (repeatCount > 0) {
    char notice[64];
    std::snprintf(notice, sizeof notice, "    Last message repeated %d times\n", repeatCount);
    WriteLogLine(notice);
    repeatCount = 0;
  }
  std::memcpy(previousLine, line, length + 1);

  // Terminal control bytes would garble anyone reading the log with cat or
  // tail; tab, line ends and every printable byte (UTF-8 included) stay.
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c < 0x08 || (c >= 0x0E && c <= 0x1F)) line[i] = '?';
  }
  // A message of several lines gets the date, the tag and the prefix on each.
  const std::string prefix(line, used);
  const char* start = line;
  for (bool first = true;; first = false) {
    const char* end = std::strchr(start, '\n');
    const bool last = !end || end[1] == '\0';
    const std::string piece = (first ? std::string() : prefix) +
                              std::string(start, last ? std::strlen(start) : end + 1 - start);
    WriteLogLine(piece.c_str());
    if (last) break;
    start = end + 1;
  }
}

void EmitFormat(const JobLog* job, const char* format, ...) __attribute__((format(printf, 2, 3)));
void EmitFormat(const JobLog* job, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit(job, nullptr, format, args);
  va_end(args);
}

// A job's line: its text with a line end, in one piece, tagged even when a
// piece of another line came just before it. Returns the text.
std::string EmitJobLine(const JobLog* job, int level, const char* format, va_list args) {
  char text[kLineSize];
  std::vsnprintf(text, sizeof text, format, args);
  if (level > AV_LOG_INFO) return text;
  std::lock_guard lock(LogLock());
  if (job->Quiet() && level != AV_LOG_ERROR) return text;
  printPrefix = 1;
  EmitFormat(job, "%s\n", text);
  return text;
}

// The reason as the caller reads it: one line of valid UTF-8. Bytes that are
// no part of a valid sequence (a path in another codeset) and control bytes
// become '?'.
std::string OneLineOfUtf8(const std::string& text) {
  std::string out;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    unsigned char c = s[i];
    if (c < 0x80) {
      out += (c < 0x20 || c == 0x7f) ? (c == '\t' || c == '\n' || c == '\r' ? ' ' : '?')
                                     : static_cast<char>(c);
      ++i;
      continue;
    }
    size_t len = c >= 0xC2 && c <= 0xDF   ? 2
                 : c >= 0xE0 && c <= 0xEF ? 3
                 : c >= 0xF0 && c <= 0xF4 ? 4
                                          : 0;
    bool valid = len > 0 && i + len <= n;
    for (size_t k = 1; valid && k < len; ++k) valid = (s[i + k] & 0xC0) == 0x80;
    // No overlong forms, no surrogates, nothing above U+10FFFF.
    if (valid && len == 3)
      valid = !(c == 0xE0 && s[i + 1] < 0xA0) && !(c == 0xED && s[i + 1] >= 0xA0);
    if (valid && len == 4)
      valid = !(c == 0xF0 && s[i + 1] < 0x90) && !(c == 0xF4 && s[i + 1] >= 0x90);
    if (!valid) {
      out += '?';
      ++i;
      continue;
    }
    out.append(text, i, len);
    i += len;
  }
  return out;
}

}  // namespace

void LibraryLogCallback(void* object, int level, const char* format, va_list args) {
  // Colour hints travel in the bits above the level itself.
  if (level >= 0) level &= 0xff;
  if (level > AV_LOG_INFO) return;

  // The media library calls this from threads of its own, often to say that
  // memory ran out: nothing may leave it, and a line that cannot be made
  // for want of memory is lost rather than the process.
  try {
    std::lock_guard lock(LogLock());
    const JobLog* job = object ? JobOfContext(object) : nullptr;
    if (!job) job = threadJob;
    if (job && job->Quiet()) return;
    Emit(job, object, format, args);
  } catch (...) {
  }
}

JobLog::JobLog(std::string name) : name_(std::move(name)) {
  std::lock_guard lock(LogLock());
  LiveJobs().insert(this);
}

JobLog::~JobLog() {
  std::lock_guard lock(LogLock());
  LiveJobs().erase(this);
}

void JobLog::Log(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  EmitJobLine(this, level, format, args);
  va_end(args);
}

void JobLog::Fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string reason = OneLineOfUtf8(EmitJobLine(this, AV_LOG_ERROR, format, args));
  va_end(args);
  std::lock_guard lock(reasonMutex_);
  reason_ = std::move(reason);
}

void JobLog::SetQuiet(bool quiet) {
  std::lock_guard lock(LogLock());
  quiet_ = quiet;
}

bool JobLog::Quiet() const { return quiet_; }

JobLogScope::JobLogScope(const JobLog& log) : previous_(threadJob) { threadJob = &log; }

JobLogScope::~JobLogScope() { threadJob = previous_; }

}  // namespace tolvix
