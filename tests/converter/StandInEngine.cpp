// StandInEngine.cpp - a tiny engine library for the task-runner tests, with
// behaviour chosen per task through its source path, so that timings the real
// engine cannot be made to show (a worker that ignores a cancel, a failure at
// a chosen step) can be forced.
//
// srcFile: "standin:steps=N,stepms=M,fail=1,ignorecancel=MS,record=1", or a
// path whose file name holds that text (tolvix-cli takes only real files).
//   steps         steps of the conversion (default 50)
//   stepms        sleep per step in milliseconds (default 2)
//   fail          1: run to the end and then answer 0, with a reason
//   ignorecancel  once the cancel flag is seen, keep going this many ms
//   record        1: write the job fields into destFile as "key=value" lines
// Progress follows the real engine's protocol: 0.0 first, one report after
// every step, 1.0 only after a completed conversion. cancelFlag is read after
// every report.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "Tolvix.h"

#define STANDIN_API extern "C" __attribute__((visibility("default")))

namespace {

std::atomic<long> gSteps{0};
std::atomic<long> gCancelsSeen{0};

long Option(const std::string& spec, const char* key, long fallback) {
  std::string k = std::string(key) + "=";
  size_t pos = spec.find(k);
  if (pos == std::string::npos || (pos > 0 && spec[pos - 1] != ',' && spec[pos - 1] != ':'))
    return fallback;
  return std::strtol(spec.c_str() + pos + k.size(), nullptr, 10);
}

// The behaviour text of a source, from "standin:" on; "" for another source.
std::string SpecOf(const char* path) {
  const char* spec = std::strstr(path, "standin:");
  return spec ? spec : "";
}

thread_local std::string tLastError;

void Record(const TaskItem& job) {
  FILE* out = std::fopen(job.destFile, "w");
  if (!out) return;
  std::fprintf(out, "formatType=%d\nwidth=%d\nheight=%d\nbitRate=%d\noptions=%d\n", job.formatType,
               job.width, job.height, job.bitRate, job.options);
  std::fclose(out);
}

}  // namespace

STANDIN_API int32_t ConvertVideo(TaskItem* job, ProgressCallback callback, void* context) {
  tLastError.clear();
  if (callback) callback(context, 0.0);
  std::string spec = SpecOf(job->srcFile);
  if (spec.empty()) {
    tLastError = "not a stand-in source";
    return 0;
  }
  if (Option(spec, "record", 0) != 0) Record(*job);
  const long steps = Option(spec, "steps", 50);
  const long stepMs = Option(spec, "stepms", 2);
  const bool fail = Option(spec, "fail", 0) != 0;
  const long ignoreMs = Option(spec, "ignorecancel", 0);
  auto* record = static_cast<TaskItem*>(context);
  for (long i = 0; i < steps; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    gSteps.fetch_add(1);
    if (callback) callback(context, double(i + 1) / double(steps + 1));
    if (std::atomic_ref<int32_t>(record->cancelFlag).load() != 0) {
      gCancelsSeen.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(ignoreMs));
      return 0;
    }
  }
  if (fail) {
    tLastError = "stand-in failure after " + std::to_string(steps) + " steps: \"as asked\"";
    return 0;
  }
  if (callback) callback(context, 1.0);
  return 1;
}

#ifndef STANDIN_WITHOUT_PROBE
STANDIN_API int32_t IsValidFormat(const char* path) {
  const bool valid = !SpecOf(path).empty();
  tLastError = valid ? "" : "not a stand-in source";
  return valid ? 1 : 0;
}
#endif

STANDIN_API const char* TolvixLastError(void) { return tLastError.c_str(); }

// Counters the tests read through dlsym: steps made and cancels seen, over
// every conversion of the process.
STANDIN_API long StandInSteps() { return gSteps.load(); }
STANDIN_API long StandInCancelsSeen() { return gCancelsSeen.load(); }
