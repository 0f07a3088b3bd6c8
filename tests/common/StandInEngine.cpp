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
//   ignorecancel  once the cancel flag is seen, keep going this many ms
//   duration      what TolvixSourceDuration answers, in seconds (default 0)
//   record        1: write the job fields into destFile as "key=value" lines
// Progress follows the real engine's protocol: 0.0 first, one report after
// every step, 1.0 only after a completed conversion. cancelFlag is read after
// every report. A failure leaves a reason for TolvixLastError that names the
// step.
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

// The options record's flags follow when there are any.
void Record(const TaskItem& job, uint32_t flags) {
  FILE* out = std::fopen(job.destFile, "w");
  if (!out) return;
  std::fprintf(out, "formatType=%d\nwidth=%d\nheight=%d\nbitRate=%d\noptions=%d\n", job.formatType,
               job.width, job.height, job.bitRate, job.options);
  if (flags != 0) std::fprintf(out, "flags=%u\n", flags);
  std::fclose(out);
}

int32_t Run(TaskItem* job, uint32_t flags, ProgressCallback callback, void* context);

}  // namespace

STANDIN_API int32_t ConvertVideo(TaskItem* job, ProgressCallback callback, void* context) {
  return Run(job, 0, callback, context);
}

namespace {

int32_t Run(TaskItem* job, uint32_t flags, ProgressCallback callback, void* context) {
  if (callback) callback(context, 0.0);
  const std::string behaviour = BehaviourOf(job->srcFile);
  tLastError = "stand-in: no behaviour in the source's name";
  if (behaviour.empty()) return 0;
  if (Option(behaviour, "record", 0) != 0) Record(*job, flags);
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
    tLastError = "stand-in: failed after step " + std::to_string(steps);
    return 0;
  }
  if (callback) callback(context, 1.0);
  tLastError.clear();
  return 1;
}

}  // namespace

// The stand-in does what the source's name says whatever the options ask;
// it records their flags.
STANDIN_API int32_t ConvertVideoWith(TaskItem* job, const TolvixOptions* options,
                                     ProgressCallback callback, void* context) {
  return Run(job, options ? options->flags : 0, callback, context);
}

#ifndef STANDIN_WITHOUT_PROBE
STANDIN_API int32_t IsValidFormat(const char* path) { return BehaviourOf(path).empty() ? 0 : 1; }
#endif

STANDIN_API const char* TolvixLastError() { return tLastError.c_str(); }

STANDIN_API double TolvixSourceDuration(const char* path) {
  const std::string behaviour = BehaviourOf(path);
  return behaviour.empty() ? 0 : static_cast<double>(Option(behaviour, "duration", 0));
}

// Counters the tests read through dlsym: steps made and cancels seen, over
// every conversion of the process.
STANDIN_API long StandInSteps() { return gSteps.load(); }
STANDIN_API long StandInCancelsSeen() { return gCancelsSeen.load(); }
