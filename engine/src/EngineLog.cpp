// EngineLog.cpp - "convert.log": where it lies, its line format, and the
// media library's log callback with prefixes, repeat suppression and
// control-character clean-up.
#include "EngineLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

extern "C" {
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

// All of this is guarded by the log lock.
FILE* logFile = nullptr;
int printPrefix = 1;
char previousLine[kLineSize];
int repeatCount = 0;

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

// $XDG_STATE_HOME/quorvid, by default ~/.local/state/quorvid, made when
// missing (private to the user); empty when there is no such folder.
std::string UserStateFolder() {
  std::string base;
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && state[0] == '/') {
    base = state;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return {};
    base = std::string(home) + "/.local/state";
  }
  const std::string folder = base + "/quorvid";
  for (size_t at = 1; at != std::string::npos; at = folder.find('/', at + 1))
    ::mkdir(folder.substr(0, at).c_str(), 0700);
  ::mkdir(folder.c_str(), 0700);
  return folder;
}

}  // namespace

std::mutex& CodecLock() {
  // Never destroyed for the same reason as the log lock.
  static auto* lock = new std::mutex;
  return *lock;
}

std::string ErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE];
  return av_make_error_string(text, sizeof text, code);
}

void OpenEngineLog() {
  // /proc/self/exe plays the module file name of the process: the program
  // that loaded the library decides where the log lies.
  char exe[kLineSize];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  exe[n > 0 ? n : 0] = '\0';
  if (char* slash = std::strrchr(exe, '/')) *slash = '\0';
  std::string folder = exe;
  // An installed program's folder belongs to the system; its log then goes to
  // the user's state folder.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    const std::string state = UserStateFolder();
    if (!state.empty()) folder = state;
  }
  std::string path = folder + "/convert.log";
  if (path.size() >= kLineSize) path.resize(kLineSize - 1);  // cut short, as any long path

  std::lock_guard lock(LogLock());
  if (!logFile) logFile = std::fopen(path.c_str(), "a");
  CodecLock();
}

void CloseEngineLog() {
  std::lock_guard lock(LogLock());
  if (logFile) std::fclose(logFile);
  logFile = nullptr;
}

void WriteLogLine(const char* text) {
  if (!logFile || text[0] == '\n') return;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%m/%d/%y %H:%M:%S", &local);
  std::fprintf(logFile, "%s: %s", stamp, text);
  std::fflush(logFile);
}

void LibraryLogCallback(void* object, int level, const char* format, va_list args) {
  // Colour hints travel in the bits above the level itself.
  if (level >= 0) level &= 0xff;
  if (level > AV_LOG_INFO) return;

  std::lock_guard lock(LogLock());
  char line[kLineSize];
  line[0] = '\0';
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
  WriteLogLine(line);
}

}  // namespace tolvix
