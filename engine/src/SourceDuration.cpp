// SPDX-License-Identifier: GPL-3.0-or-later
// SourceDuration.cpp - a source's duration, and a task's expected size, for
// the front ends, opened with the same rules as a conversion's source, so
// that it reads nothing a conversion would refuse. The thread's last reason is left alone: it belongs to the
// last ConvertVideo or IsValidFormat.
#include <cstddef>
#include <cstring>
#include <string>

#include "EngineLog.h"
#include "JobContext.h"
#include "SizeBudget.h"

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

extern "C" TOLVIX_API int64_t TolvixExpectedSize(const TaskItem* task, const TolvixOptions* options) {
  try {
    if (!task || !tolvix::IsFormatType(task->formatType)) return 0;
    const std::string path(task->srcFile, strnlen(task->srcFile, sizeof task->srcFile));
    tolvix::JobContext job(path);
    bool opened;
    {
      tolvix::JobLogScope scope(job.log);
      opened = tolvix::ProbeSource(job, path.c_str());
    }
    if (!opened || job.sourceDuration == AV_NOPTS_VALUE || job.sourceDuration <= 0) return 0;
    tolvix::SizeJob sized;
    sized.formatType = task->formatType;
    // The engine rounds an odd MP4 side down before it encodes.
    sized.width = task->width & ~1;
    sized.height = task->height & ~1;
    sized.videoBitRate = task->bitRate;
    sized.seconds = static_cast<double>(job.sourceDuration) / AV_TIME_BASE;
    sized.hasAudio = job.audioStream != nullptr;
    // Only the limit is read from the record; one of another version asks
    // for nothing this rule knows.
    int64_t maxBytes = 0;
    if (options && options->version == TOLVIX_OPTIONS_VERSION &&
        options->structSize >= offsetof(TolvixOptions, maxBytes) + sizeof(int64_t))
      maxBytes = options->maxBytes;
    // A trim converts only its part of the clip.
    if (options && options->version == TOLVIX_OPTIONS_VERSION &&
        options->structSize >= offsetof(TolvixOptions, endSeconds) + sizeof(double) &&
        (options->startSeconds > 0 || options->endSeconds > 0)) {
      const double end = options->endSeconds > 0 && options->endSeconds < sized.seconds
                             ? options->endSeconds
                             : sized.seconds;
      sized.seconds = end - options->startSeconds;
      if (!(sized.seconds > 0)) return 0;
    }
    if (maxBytes > 0) {
      const tolvix::SizePlan plan = tolvix::PlanSize(sized, maxBytes);
      if (!plan.refusal.empty()) return -plan.smallestBytes;
      if (plan.binds) return plan.targetBytes;
    }
    return tolvix::ExpectedBytes(sized, sized.videoBitRate);
  } catch (...) {
    return 0;
  }
}
