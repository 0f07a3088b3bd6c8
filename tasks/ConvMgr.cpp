// SPDX-License-Identifier: GPL-3.0-or-later
// ConvMgr.cpp - loading the engine library and calling its entry points.
#include "ConvMgr.h"

#include <dlfcn.h>

#include <mutex>

#include "TolvixReasons.h"
#include "TolvixTask.h"

namespace {

// The shipped program always asks for the engine by bare name, so that the
// executable's RUNPATH ($ORIGIN) decides where it comes from.
constexpr const char* kEngineLibrary = "libTolvix.so";

std::mutex gInstanceMutex;
ConvMgr* gInstance = nullptr;

}  // namespace

ConvMgr::ConvMgr() : ConvMgr(kEngineLibrary) {}

ConvMgr::ConvMgr(const char* library) {
  // RTLD_NOW: a library with unresolved symbols fails here, on the window
  // thread, instead of in the middle of a worker's conversion.
  module = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (!module) return;
  convertVideo = reinterpret_cast<ConvertVideoFn>(dlsym(module, "ConvertVideo"));
  convertVideoWith = reinterpret_cast<ConvertVideoWithFn>(dlsym(module, "ConvertVideoWith"));
  isValidFormat = reinterpret_cast<IsValidFormatFn>(dlsym(module, "IsValidFormat"));
  lastError = reinterpret_cast<TolvixLastErrorFn>(dlsym(module, "TolvixLastError"));
  lastErrorCode = reinterpret_cast<TolvixLastErrorCodeFn>(dlsym(module, "TolvixLastErrorCode"));
  sourceDuration = reinterpret_cast<TolvixSourceDurationFn>(dlsym(module, "TolvixSourceDuration"));
}

ConvMgr::~ConvMgr() {
  if (module) dlclose(module);
}

bool ConvMgr::Convert(TaskItem* task, ProgressCallback callback, void* context) {
  if (!convertVideo || !task) return false;
  return convertVideo(task, callback, context) != 0;
}

bool ConvMgr::Convert(TaskItem* task, const TolvixOptions& options, ProgressCallback callback,
                      void* context) {
  if (!task) return false;
  if (convertVideoWith) return convertVideoWith(task, &options, callback, context) != 0;
  const TolvixOptions defaults = tolvix::DefaultOptions();
  if (options.flags != defaults.flags) return false;
  return Convert(task, callback, context);
}

bool ConvMgr::IsValid(const char* path) {
  if (!isValidFormat || !path) return false;
  return isValidFormat(path) != 0;
}

std::string ConvMgr::LastError() {
  if (!lastError) return {};
  const char* reason = lastError();
  return reason ? reason : "";
}

int32_t ConvMgr::LastErrorCode() {
  if (lastErrorCode) return lastErrorCode();
  return tolvix::ReasonCode(LastError());
}

double ConvMgr::SourceSeconds(const char* path) {
  if (!sourceDuration || !path) return 0;
  const double seconds = sourceDuration(path);
  return seconds > 0 && seconds < 1e9 ? seconds : 0;
}

ConvMgr* GetConvMgr() {
  // Workers may ask for the instance too (the window normally creates it
  // first, while screening sources), so creation is serialised.
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  if (!gInstance) gInstance = new ConvMgr();
  return gInstance;
}

void ReleaseConvMgr() {
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  delete gInstance;
  gInstance = nullptr;
}
