// SPDX-License-Identifier: GPL-3.0-or-later
// StandInEngine.cpp - a tiny engine library for the tests of the task runner,
// the window and tolvix-cli, with behaviour chosen per task through its
// source path, so that timings the real engine cannot be made to show (a
// worker that ignores a cancel, a failure at a chosen step) can be forced.
//
// srcFile: "standin:steps=N,stepms=M,fail=1,ignorecancel=MS,duration=S", also
// as the name of a real file ("/tmp/x/standin:steps=5"), so that the window's
// own checks pass on it
//   steps         steps of the conversion (default 50)
//   stepms        sleep per step in milliseconds (default 2)
//   fail          1: run to the end and then answer 0
//   cut           with fail=1: the real engine's words for a source cut short
//                 ("The source ends at 3.7 s of its 8.0 s")
//   ignorecancel  once the cancel flag is seen, keep going this many ms
//   duration      what TolvixSourceDuration answers, in seconds (default 0);
//                 TolvixExpectedSize gives that many seconds at the bit rate
//   record        1: write the job fields into destFile as "key=value" lines
//                 (and a trim's start and end, in seconds, when it has one,
//                 and the options' subtitleMode when it is not 0)
//   picture       W*10000+H: TolvixSourcePicture gives a W x H picture (fitted
//                 inside the box asked for) whose red tells the time asked
//                 for, in tenths of a second; without it, no picture and no
//                 reason (an engine with nothing to show)
//   subtitles     what TolvixFindSubtitles answers (default 0), naming
//                 "standin.srt" for 1 and "dvd_subtitle" for 2
// Progress follows the real engine's protocol: 0.0 first, one report after
// every step, 1.0 only after a completed conversion. cancelFlag is read after
// every report. A failure leaves a reason for TolvixLastError that names the
// step.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "Tolvix.h"
#include "TolvixTask.h"

#define STANDIN_API extern "C" __attribute__((visibility("default")))

namespace {

std::atomic<long> gSteps{0};
std::atomic<long> gCancelsSeen{0};
thread_local std::string tLastError;

// The behaviour part of a path, from "standin:" on; "" when there is none.
std::string BehaviourOf(const char* path) {
  const char* at = path ? std::strstr(path, "standin:") : nullptr;
  return at ? at : "";
}

long Option(const std::string& behaviour, const char* key, long fallback) {
  std::string k = std::string(key) + "=";
  size_t pos = behaviour.find(k);
  if (pos == std::string::npos ||
      (pos > 0 && behaviour[pos - 1] != ',' && behaviour[pos - 1] != ':'))
    return fallback;
  return std::strtol(behaviour.c_str() + pos + k.size(), nullptr, 10);
}

void Record(const TaskItem& job, const TolvixOptions* options) {
  FILE* out = std::fopen(job.destFile, "w");
  if (!out) return;
  std::fprintf(out, "formatType=%d\nwidth=%d\nheight=%d\nbitRate=%d\noptions=%d\n", job.formatType,
               job.width, job.height, job.bitRate, job.options);
  if (options && (options->startSeconds != 0 || options->endSeconds != 0))
    std::fprintf(out, "start=%.3f\nend=%.3f\n", options->startSeconds, options->endSeconds);
  if (options && options->subtitleMode) std::fprintf(out, "subtitleMode=%d\n", options->subtitleMode);
  if (options && options->flags) std::fprintf(out, "flags=%u\n", options->flags);
  std::fclose(out);
}

int32_t Run(TaskItem* job, const TolvixOptions* options, ProgressCallback callback,
            void* context) {
  if (callback) callback(context, 0.0);
  const std::string behaviour = BehaviourOf(job->srcFile);
  tLastError = "stand-in: no behaviour in the source's name";
  if (behaviour.empty()) return 0;
  if (Option(behaviour, "record", 0) != 0) Record(*job, options);
  const long steps = Option(behaviour, "steps", 50);
  const long stepMs = Option(behaviour, "stepms", 2);
  const bool fail = Option(behaviour, "fail", 0) != 0;
  const long ignoreMs = Option(behaviour, "ignorecancel", 0);
  auto* record = static_cast<TaskItem*>(context);
  for (long i = 0; i < steps; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    gSteps.fetch_add(1);
    if (callback) callback(context, double(i + 1) / double(steps + 1));
    if (tolvix::CancelRequested(*record)) {
      gCancelsSeen.fetch_add(1);
      tLastError = "stand-in: cancelled";
      std::this_thread::sleep_for(std::chrono::milliseconds(ignoreMs));
      return 0;
    }
  }
  if (fail) {
    tLastError = Option(behaviour, "cut", 0) != 0
                     ? "The source ends at 3.7 s of its 8.0 s"
                     : "stand-in: failed after step " + std::to_string(steps);
    return 0;
  }
  if (callback) callback(context, 1.0);
  tLastError.clear();
  return 1;
}

}  // namespace

STANDIN_API int32_t ConvertVideo(TaskItem* job, ProgressCallback callback, void* context) {
  return Run(job, nullptr, callback, context);
}

// The stand-in does what the source's name says whatever the options ask,
// and records them when asked to.
STANDIN_API int32_t ConvertVideoWith(TaskItem* job, const TolvixOptions* options,
                                     ProgressCallback callback, void* context) {
  return Run(job, options, callback, context);
}

STANDIN_API int32_t TolvixSourcePicture(const char* path, double at, int32_t, int32_t maxWidth,
                                        int32_t maxHeight, uint8_t* rgb, int32_t bufferSize,
                                        int32_t* width, int32_t* height) {
  const long picture = Option(BehaviourOf(path), "picture", 0);
  tLastError.clear();
  if (picture <= 0) return 0;
  const int w = std::min<int>(picture / 10000, maxWidth);
  const int h = std::min<int>(picture % 10000, maxHeight);
  if (w < 1 || h < 1 || w * h * 3 > bufferSize) return 0;
  const int red = std::min(255, static_cast<int>(at * 10 + 0.5));
  for (int i = 0; i < w * h; ++i) {
    rgb[3 * i] = static_cast<uint8_t>(red);
    rgb[3 * i + 1] = 40;
    rgb[3 * i + 2] = 200;
  }
  *width = w;
  *height = h;
  return 1;
}

STANDIN_API int32_t TolvixFindSubtitles(const char* path, char* description, int32_t size) {
  const long found = Option(BehaviourOf(path), "subtitles", 0);
  const char* name = found == 1 ? "standin.srt" : found == 2 ? "dvd_subtitle" : "";
  if (description && size > 0) std::snprintf(description, static_cast<size_t>(size), "%s", name);
  return static_cast<int32_t>(found);
}

#ifndef STANDIN_WITHOUT_PROBE
STANDIN_API int32_t IsValidFormat(const char* path) { return BehaviourOf(path).empty() ? 0 : 1; }
#endif

STANDIN_API const char* TolvixLastError() { return tLastError.c_str(); }

STANDIN_API double TolvixSourceDuration(const char* path) {
  const std::string behaviour = BehaviourOf(path);
  return behaviour.empty() ? 0 : static_cast<double>(Option(behaviour, "duration", 0));
}

// The duration's worth of the task's video rate, the way the real rule
// starts; a size limit caps it.
STANDIN_API int64_t TolvixExpectedSize(const TaskItem* task, const TolvixOptions* options) {
  if (!task) return 0;
  const std::string behaviour = BehaviourOf(task->srcFile);
  const int64_t bytes =
      behaviour.empty() ? 0 : Option(behaviour, "duration", 0) * int64_t{task->bitRate} / 8;
  if (options && options->maxBytes > 0 && bytes > options->maxBytes) return options->maxBytes;
  return bytes;
}

// Counters the tests read through dlsym: steps made and cancels seen, over
// every conversion of the process.
STANDIN_API long StandInSteps() { return gSteps.load(); }
STANDIN_API long StandInCancelsSeen() { return gCancelsSeen.load(); }
