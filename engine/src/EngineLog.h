// EngineLog.h - the engine's log "convert.log" beside the host program and the
// media library's log callback that feeds it.
#pragma once

#include <cstdarg>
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

// The media library's text for an error code, for log lines.
std::string ErrorText(int code);

}  // namespace tolvix
