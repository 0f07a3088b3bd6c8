// Tolvix.cpp - placeholder entry points until the engine lands.
#include "Tolvix.h"

extern "C" int32_t ConvertVideo(TaskItem*, ProgressCallback callback, void* context) {
  if (callback) callback(context, 0.0);
  return 0;
}

extern "C" int32_t IsValidFormat(const char*) { return 0; }
