// SPDX-License-Identifier: GPL-3.0-or-later
// EngineLog.h - the engine's log "convert.log" beside the host program, the
// media library's log callback that feeds it, and each job's own messages,
// which name the job's file.
#pragma once

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <string>

namespace tolvix {

constexpr long kLogRotateSize = 10L * 1024 * 1024;

// Opens "convert.log" in the folder of the executable (not of this library)
// for appending, or in the user's state folder when that folder is the
// system's (quorvid::LogFolderFor), through quorvid::LogFile: a link, a FIFO
// or any other thing that is not a plain file of the user's under that name
// is not written. A log that cannot be opened stays closed, silently.
void OpenEngineLog();
void CloseEngineLog();

// Writes one message with "MM/DD/YY HH:MM:SS: " in front. A log that has
// reached kLogRotateSize first becomes "convert.log.1" (replacing the one
// before) and a new log is begun. Caller holds the log lock.
void WriteLogLine(const char* text);

// Installed with av_log_set_callback: prefixes, repeat suppression and
// control-character clean-up, all under the log lock.
void LibraryLogCallback(void* object, int level, const char* format, va_list args);

// The media library's text for an error code, for log lines.
std::string ErrorText(int code);

// The log side of one conversion or source check. Several jobs log at once,
// so every line about a job starts with "[its file] ": the engine's own lines
// through Log and Fail, and the media library's lines from the job's codec
// and format contexts, whose opaque field points here. The last failure's
// text is kept as the job's reason.
class JobLog {
 public:
  explicit JobLog(std::string name);
  ~JobLog();
  JobLog(const JobLog&) = delete;
  JobLog& operator=(const JobLog&) = delete;

  const std::string& Name() const { return name_; }
  // One line (no line end needed) about this job.
  void Log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // An error that can end the job: logged, and kept as the reason.
  void Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The reason as one line of UTF-8, in the words of its log line. The
  // job's threads may each fail it.
  std::string Reason() const {
    std::lock_guard lock(reasonMutex_);
    return reason_;
  }
  // What a codec or format context of this job carries in its opaque field.
  void* Opaque() { return this; }
  // While quiet, only failures are logged: no lines of the job's own and none
  // of the media library's about it.
  void SetQuiet(bool quiet);
  bool Quiet() const;  // caller holds the log lock

  // A decoder of this job could not get memory for a picture or a frame
  // (`type` an AVMediaType). Set from the decoders' own helper threads,
  // where a decoder may go on to report only damage, or nothing at all.
  void NoteDecoderOutOfMemory(int type) {
    decoderOutOfMemory_.fetch_or(1u << type, std::memory_order_relaxed);
  }
  bool DecoderOutOfMemory(int type) const {
    return decoderOutOfMemory_.load(std::memory_order_relaxed) & (1u << type);
  }

 private:
  std::string name_;
  mutable std::mutex reasonMutex_;
  std::string reason_;  // guarded by reasonMutex_
  bool quiet_ = false;  // guarded by the log lock
  std::atomic<unsigned> decoderOutOfMemory_{0};
};

// For its life, the media library's messages on this thread that come from
// no job's context (format descriptions, the scaler, the resampler) belong to
// the given job.
class JobLogScope {
 public:
  explicit JobLogScope(const JobLog& log);
  ~JobLogScope();
  JobLogScope(const JobLogScope&) = delete;
  JobLogScope& operator=(const JobLogScope&) = delete;

 private:
  const JobLog* previous_;
};

}  // namespace tolvix
