// SPDX-License-Identifier: GPL-3.0-or-later
// ConvMgr.h - the program's single binding to the engine library.
//
// The engine is loaded by its bare name, libTolvix.so; the executables carry
// RUNPATH $ORIGIN, so the copy in the program folder is the one found. A
// library that cannot be loaded, or lacks an entry point, makes IsValid and
// Convert answer false; nothing is ever called through a missing pointer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Tolvix.h"

class ConvMgr {
 public:
  void* module = nullptr;
  ConvertVideoFn convertVideo = nullptr;
  ConvertVideoWithFn convertVideoWith = nullptr;  // null in an engine without options
  IsValidFormatFn isValidFormat = nullptr;
  TolvixLastErrorFn lastError = nullptr;
  TolvixLastErrorCodeFn lastErrorCode = nullptr;  // null in an engine without reason codes
  TolvixSourceDurationFn sourceDuration = nullptr;
  TolvixSourcePictureFn sourcePicture = nullptr;  // null in an engine without pictures
  TolvixFindSubtitlesFn findSubtitles = nullptr;  // null in an engine without subtitles

  bool Convert(TaskItem* task, ProgressCallback callback, void* context);
  // With the task's options; an engine without ConvertVideoWith still
  // converts a task whose options are all at their defaults.
  bool Convert(TaskItem* task, const TolvixOptions& options, ProgressCallback callback,
               void* context);
  bool IsValid(const char* path);
  // The calling thread's reason for its last failed call; "" when the engine
  // gives none.
  std::string LastError();
  // The stable code of that reason (TolvixReasons.h); found from its words
  // when the engine gives no codes. 0: none, or a reason without a code.
  int32_t LastErrorCode();
  // The source's duration in seconds; 0 when it is unknown.
  double SourceSeconds(const char* path);
  // A picture of the source that fits inside maxWidth x maxHeight, as RGB
  // rows (see TolvixSourcePicture): `at` seconds in, or that fraction of the
  // clip with TOLVIX_PICTURE_AT_FRACTION. False with the engine's reason
  // (empty from an engine that has no pictures to give).
  bool SourcePicture(const char* path, double at, int32_t flags, int maxWidth, int maxHeight,
                     std::vector<uint8_t>* rgb, int* width, int* height, std::string* reason);
  // What TolvixFindSubtitles answers (1 text, 2 pictures only, 0 none, -1
  // unreadable), with *description its words; 0 from an engine without it.
  int32_t FindSubtitles(const char* path, std::string* description);

  ConvMgr();
  // Binds to another library file (a name or a path, as dlopen takes it);
  // the program itself only uses the default constructor.
  explicit ConvMgr(const char* library);
  ~ConvMgr();
  ConvMgr(const ConvMgr&) = delete;
  ConvMgr& operator=(const ConvMgr&) = delete;
};

// The single instance, created (and the library loaded) on the first call.
ConvMgr* GetConvMgr();
// Destroys the instance if it was created; the program calls it once at exit,
// after every worker has been joined.
void ReleaseConvMgr();
