// SPDX-License-Identifier: GPL-3.0-or-later
// EngineTarget.cpp - one input as a source file: IsValidFormat, then a whole
// ConvertVideo into a tiny picture. Every call is bounded: the progress
// callback cancels after a fixed number of steps, and a watchdog raises the
// cancel flag after a few seconds. An engine that does not stop within a few
// seconds of that is a hang, reported as a crash; a set-up that never
// returns is left to the fuzzer's (or the replay's) time-out.
//
// The harness also stands between the media libraries and the system: while
// the engine runs, every file it opens must be the source or the
// destination, and it may not reach the network at all (connections and
// name look-ups fail here, whatever the input asks for).
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <mutex>
#include <thread>

#include "FuzzSupport.h"
#include "PartFiles.h"
#include "Tolvix.h"

namespace {

using fuzzsupport::RuleBroken;
using fuzzsupport::ScratchPath;

constexpr int kMaxProgressCalls = 20;  // the callback comes every 100 steps
constexpr auto kTimeCap = std::chrono::seconds(3);
// How long the engine may take to return once the flag is up.
constexpr auto kCancelGrace = std::chrono::seconds(5);

// What the engine may open while it is being watched.
std::atomic<bool> watching{false};
std::string sourcePath, destPath;  // of the input being run

bool AllowedPath(const char* path) {
  if (!path) return true;
  const std::string p(path);
  // The engine's log lies beside the program; the libraries read system
  // facts (CPU count, random seeds) from /proc, /sys and /dev.
  static const char* const kSystem[] = {"/proc/", "/sys/", "/dev/urandom", "/dev/random",
                                        "/dev/null"};
  for (const char* prefix : kSystem)
    if (p.compare(0, std::strlen(prefix), prefix) == 0) return true;
  if (p.size() >= 12 && p.compare(p.size() - 12, 12, "/convert.log") == 0) return true;
  if (p == sourcePath || p == destPath) return true;
  // The destination's folder (renaming into it and flushing it), and this
  // process's own part file in it.
  const size_t slash = destPath.rfind('/');
  if (slash == std::string::npos) return false;
  const std::string folder = destPath.substr(0, slash);
  if (p == folder) return true;
  pid_t pid = 0;
  return p.size() > folder.size() + 1 && p.compare(0, slash + 1, destPath, 0, slash + 1) == 0 &&
         p.find('/', slash + 1) == std::string::npos &&
         quorvid::ParsePartFileName(p.substr(slash + 1), &pid, nullptr) && pid == getpid();
}

void CheckOpen(const char* path) {
  if (!watching.load(std::memory_order_relaxed) || AllowedPath(path)) return;
  char what[512];
  std::snprintf(what, sizeof what, "the engine opened a file it was not given: %s", path);
  RuleBroken(what);
}

// open() reads a third argument only when it may create a file.
bool TakesMode(int flags) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE; }

template <typename Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

using OpenFn = int (*)(const char*, int, ...);

int WatchedOpen(OpenFn real, const char* path, int flags, mode_t mode) {
  CheckOpen(path);
  return real(path, flags, mode);
}

}  // namespace

// Interposed for the whole process; they forward to the C library.
extern "C" {

#define FUZZ_INTERPOSE_OPEN(name)                   \
  int name(const char* path, int flags, ...) {      \
    mode_t mode = 0;                                \
    if (TakesMode(flags)) {                         \
      va_list ap;                                   \
      va_start(ap, flags);                          \
      mode = static_cast<mode_t>(va_arg(ap, int));  \
      va_end(ap);                                   \
    }                                               \
    static const OpenFn real = Next<OpenFn>(#name); \
    return WatchedOpen(real, path, flags, mode);    \
  }
FUZZ_INTERPOSE_OPEN(open)
FUZZ_INTERPOSE_OPEN(open64)

int connect(int, const struct sockaddr*, socklen_t) {
  if (watching.load(std::memory_order_relaxed))
    RuleBroken("the engine tried to open a network connection");
  errno = ENETUNREACH;
  return -1;
}

int getaddrinfo(const char* node, const char*, const struct addrinfo*, struct addrinfo**) {
  if (watching.load(std::memory_order_relaxed)) {
    char what[512];
    std::snprintf(what, sizeof what, "the engine looked up a host name: %s", node ? node : "");
    RuleBroken(what);
  }
  return EAI_FAIL;
}

}  // extern "C"

namespace {

using Clock = std::chrono::steady_clock;

// Raises the task's cancel flag when the time is up, from its own thread, as
// the application would, and tells how long the engine took to stop after
// that.
class Watchdog {
 public:
  explicit Watchdog(TaskItem* task)
      : task_(task), thread_([this] {
          std::unique_lock lock(mutex_);
          if (!done_.wait_for(lock, kTimeCap, [this] { return finished_; })) {
            firedAt_ = Clock::now();
            fired_ = true;
            __atomic_store_n(&task_->cancelFlag, 1, __ATOMIC_RELAXED);
          }
        }) {}
  ~Watchdog() {
    const Clock::time_point returned = Clock::now();
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    done_.notify_one();
    thread_.join();
    // The window waits one second for a cancelled worker; an engine that
    // goes on much longer than that hangs, whatever it is busy with.
    if (fired_ && returned - firedAt_ > kCancelGrace) {
      std::fprintf(
          stderr, "HANG: the engine went on for %lld ms after its cancel flag was raised\n",
          static_cast<long long>(
              std::chrono::duration_cast<std::chrono::milliseconds>(returned - firedAt_).count()));
      std::abort();
    }
  }

 private:
  TaskItem* task_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  bool fired_ = false;  // written before the flag, read after the join
  Clock::time_point firedAt_;
  std::thread thread_;
};

int progressCalls = 0;
double lastProgress = 0.0;

// Progress is a fraction of the source's stated duration: it may pass 1.0
// when the streams run longer than the container says, but it is a number
// and it never goes back.
void OnProgress(void* context, double progress) {
  auto* task = static_cast<TaskItem*>(context);
  FUZZ_CHECK(std::isfinite(progress) && progress >= lastProgress);
  lastProgress = progress;
  if (++progressCalls > kMaxProgressCalls) __atomic_store_n(&task->cancelFlag, 1, __ATOMIC_RELAXED);
}

// The reason text must always be a readable line.
void CheckLastError() {
  const char* reason = TolvixLastError();
  FUZZ_CHECK(reason != nullptr);
  FUZZ_CHECK(std::strlen(reason) < 65536);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (sourcePath.empty()) sourcePath = ScratchPath("source");
  fuzzsupport::WriteInput(sourcePath, data, size);

  // The input's length picks the format, the size (a tiny one, or the
  // format's default) and the aspect option, so that the corpus spreads over
  // all of them without a byte of the media being spent on it.
  const int format = static_cast<int>(size % 3);
  const bool keepAspect = (size / 3) % 2 == 1;
  const bool defaultSize = (size / 6) % 2 == 1;
  static const int kDefaultSize[3][2] = {{128, 96}, {320, 240}, {640, 360}};
  destPath = ScratchPath(format == TOLVIX_FORMAT_3GP ? "dest.3gp" : "dest.mp4");

  watching = true;
  const int32_t valid = IsValidFormat(sourcePath.c_str());
  if (!valid) CheckLastError();
  if (valid) {
    TaskItem task{};
    std::snprintf(task.srcFile, sizeof task.srcFile, "%s", sourcePath.c_str());
    std::snprintf(task.destFile, sizeof task.destFile, "%s", destPath.c_str());
    task.formatType = format;
    const bool tiny = !defaultSize && format != TOLVIX_FORMAT_3GP;
    task.width = tiny ? 64 : kDefaultSize[format][0];
    task.height = tiny ? 48 : kDefaultSize[format][1];
    task.bitRate = 64 * 1024;
    task.options = keepAspect ? TOLVIX_KEEP_ASPECT : 0;
    progressCalls = 0;
    lastProgress = 0.0;
    int32_t result;
    {
      Watchdog watchdog(&task);
      result = ConvertVideo(&task, OnProgress, &task);
    }
    FUZZ_CHECK(result == 0 || result == 1);
    if (!result) CheckLastError();
  }
  watching = false;
  std::remove(destPath.c_str());
  std::remove(sourcePath.c_str());
  return 0;
}
