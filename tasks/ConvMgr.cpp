// SPDX-License-Identifier: GPL-3.0-or-later
// ConvMgr.cpp - loading the engine library and calling its entry points.
#include "ConvMgr.h"

#include <dlfcn.h>

#include <cstring>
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
  sourcePicture = reinterpret_cast<TolvixSourcePictureFn>(dlsym(module, "TolvixSourcePicture"));
  findSubtitles = reinterpret_cast<TolvixFindSubtitlesFn>(dlsym(module, "TolvixFindSubtitles"));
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
  // An engine without options can do only what asks for none: a trim or
  // subtitles asked of it must not be silently left out (it would convert
  // the whole clip, without them, and call it done).
  const TolvixOptions defaults = tolvix::DefaultOptions();
  if (std::memcmp(&options, &defaults, sizeof options) != 0) return false;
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

bool ConvMgr::SourcePicture(const char* path, double at, int32_t flags, int maxWidth,
                            int maxHeight, std::vector<uint8_t>* rgb, int* width, int* height,
                            std::string* reason) {
  reason->clear();
  if (!sourcePicture || !path || maxWidth < 1 || maxHeight < 1) return false;
  rgb->assign(static_cast<size_t>(maxWidth) * maxHeight * 3, 0);
  int32_t w = 0, h = 0;
  if (sourcePicture(path, at, flags, maxWidth, maxHeight, rgb->data(),
                    static_cast<int32_t>(rgb->size()), &w, &h) == 0 ||
      w < 1 || h < 1 || w > maxWidth || h > maxHeight) {
    *reason = LastError();
    rgb->clear();
    return false;
  }
  rgb->resize(static_cast<size_t>(w) * h * 3);
  *width = w;
  *height = h;
  return true;
}

int32_t ConvMgr::FindSubtitles(const char* path, std::string* description) {
  if (description) description->clear();
  if (!findSubtitles || !path) return 0;
  char text[512];
  const int32_t found = findSubtitles(path, text, sizeof text);
  text[sizeof text - 1] = '\0';
  if (description) *description = text;
  return found;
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
