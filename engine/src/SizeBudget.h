// SPDX-License-Identifier: GPL-3.0-or-later
// SizeBudget.h - how large a file of a format comes out (the one rule the
// front ends' expected sizes and a size limit's budget share), and how a
// job under a size limit chooses its video rate, pass after pass.
#pragma once

#include <cstdint>
#include <string>

namespace tolvix {

// What a job is and how long its source runs.
struct SizeJob {
  int formatType = 0;
  int width = 0;
  int height = 0;
  int64_t videoBitRate = 0;  // the asked rate, bits per second
  double seconds = 0;        // the source's duration; 0 when unknown
  bool hasAudio = true;
};

// The container and the audio of the file, bytes.
int64_t FixedBytes(const SizeJob& job);
// The whole file at `videoBitRate` (bits per second).
int64_t ExpectedBytes(const SizeJob& job, int64_t videoBitRate);

// The rate a job under `maxBytes` is converted at, or why it is refused.
struct SizePlan {
  int64_t videoBitRate = 0;  // the rate of the first pass
  bool binds = false;        // the asked rate would overrun the limit
  int64_t targetBytes = 0;   // what the passes aim at
  std::string refusal;       // non-empty: refused before anything is written
  int64_t smallestBytes = 0;  // with a refusal: the smallest limit that works
};
SizePlan PlanSize(const SizeJob& job, int64_t maxBytes);

// What a finished pass wrote, and the verdict on it.
struct PassBytes {
  int64_t videoRate = 0;  // the rate the pass was converted at
  int64_t file = 0;
  int64_t video = 0;  // the video packets' bytes
};
// The rate of the next pass, aimed at the plan's target from what this pass
// wrote; 0 when no pass can do better (the encoder spends no less).
int64_t NextPassRate(const SizeJob& job, const SizePlan& plan, const PassBytes& pass);

// "3.2 MB", decimal, rounded up to the tenth shown (never below the bytes).
std::string MegabytesUp(int64_t bytes);

}  // namespace tolvix
