// StandInEngine.cpp - a tiny engine library for the task-runner tests, with
// behaviour chosen per task through its source path, so that timings the real
// engine cannot be made to show (a worker that ignores a cancel, a failure at
// a chosen step) can be forced.
//
// srcFile: "standin:steps=N,stepms=M,fail=1,ignorecancel=MS"
//   steps         steps of the conversion (default 50)
//   stepms        sleep per step in milliseconds (default 2)
//   fail          1: run to the end and then answer 0
//   ignorecancel  once the cancel flag is seen, keep going this many ms
// Progress follows the real engine's protocol: 0.0 first, one report after
// every step, 1.0 only after a completed conversion. cancelFlag is read after
// every report.
#include <atomic>
#include <chrono>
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

}  // namespace

STANDIN_API int32_t ConvertVideo(TaskItem* job, ProgressCallback callback, void* context) {
  if (callback) callback(context, 0.0);
  std::string spec(job->srcFile);
  if (spec.rfind("standin:", 0) != 0) return 0;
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
  if (fail) return 0;
  if (callback) callback(context, 1.0);
  return 1;
}

#ifndef STANDIN_WITHOUT_PROBE
STANDIN_API int32_t IsValidFormat(const char* path) {
  return std::strncmp(path, "standin:", 8) == 0 ? 1 : 0;
}
#endif

// Counters the tests read through dlsym: steps made and cancels seen, over
// every conversion of the process.
STANDIN_API long StandInSteps() { return gSteps.load(); }
STANDIN_API long StandInCancelsSeen() { return gCancelsSeen.load(); }
