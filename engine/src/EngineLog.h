// EngineLog.h - the engine's log "convert.log" beside the host program, the
// media library's log callback that feeds it, and the two process-wide locks.
#pragma once

#include <cstdarg>
#include <mutex>
#include <string>

namespace tolvix {

// Opens "convert.log" in the folder of the executable (not of this library)
// for appending; a log that cannot be opened stays closed, silently.
void OpenEngineLog();
void CloseEngineLog();

// Writes one message with "MM/DD/YY HH:MM:SS: " in front. Caller holds the
// log lock.
void WriteLogLine(const char* text);

// Installed with av_log_set_callback: prefixes, repeat suppression and
// control-character clean-up, all under the log lock.
void LibraryLogCallback(void* object, int level, const char* format, va_list args);

// Held around every opening and closing of a decoder or encoder. It may be
// held when the log lock is taken, never the other way round.
std::mutex& CodecLock();

// The media library's text for an error code, for log lines.
std::string ErrorText(int code);

}  // namespace tolvix
