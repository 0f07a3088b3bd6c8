// SPDX-License-Identifier: GPL-3.0-or-later
// SourceDuration.cpp - a source's duration for the front ends, opened with the
// same rules as a conversion's source, so that it reads nothing a conversion
// would refuse. The thread's last reason is left alone: it belongs to the
// last ConvertVideo or IsValidFormat.
#include "EngineLog.h"
#include "JobContext.h"

extern "C" TOLVIX_API double TolvixSourceDuration(const char* path) {
  try {
    if (!path) return 0;
    tolvix::JobContext job(path);
    bool opened;
    {
      tolvix::JobLogScope scope(job.log);
      opened = tolvix::ProbeSource(job, path);
    }
    if (!opened || job.sourceDuration == AV_NOPTS_VALUE || job.sourceDuration <= 0) return 0;
    return static_cast<double>(job.sourceDuration) / AV_TIME_BASE;
  } catch (...) {
    return 0;
  }
}
