// SPDX-License-Identifier: GPL-3.0-or-later
// SizeBudget.cpp - the size rule of the format table and a size limit's
// plan: the first pass's rate from the budget, and each further pass's from
// what the pass before it actually wrote.
#include "SizeBudget.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "TolvixProfiles.h"

namespace tolvix {
namespace {

// The share of the limit a limited job aims at. The encoders' rate control
// lands within about a per cent of its rate once the rate is held tight
// (ApplyProfile), so aiming 1.5 % low keeps a first pass under the limit
// nearly always and still well above the 97 % a binding limit promises.
constexpr double kTargetShare = 0.985;

// The least video rate worth writing at the job's picture, bits per second.
int64_t LeastVideoRate(const SizeJob& job) {
  const FormatInfo& format = kFormats[job.formatType];
  return static_cast<int64_t>(std::ceil(kSizeFacts[job.formatType].leastBitsPerPixel *
                                        job.width * job.height * format.frameRate));
}

}  // namespace

int64_t FixedBytes(const SizeJob& job) {
  if (!IsFormatType(job.formatType)) return 0;
  const SizeFacts& facts = kSizeFacts[job.formatType];
  const double perSecond =
      job.hasAudio ? facts.audioBytesPerSecond + facts.overheadPerSecond
                   : facts.overheadPerSecondVideoOnly;
  return facts.fixedOverhead + static_cast<int64_t>(std::ceil(perSecond * job.seconds));
}

int64_t ExpectedBytes(const SizeJob& job, int64_t videoBitRate) {
  const double lead = IsFormatType(job.formatType) ? kSizeFacts[job.formatType].videoLeadSeconds : 0;
  return FixedBytes(job) +
         static_cast<int64_t>(std::llround(videoBitRate * (job.seconds + lead) / 8));
}

SizePlan PlanSize(const SizeJob& job, int64_t maxBytes) {
  SizePlan plan;
  plan.videoBitRate = job.videoBitRate;
  plan.targetBytes = static_cast<int64_t>(maxBytes * kTargetShare);
  // Without a duration there is nothing to plan from: the first pass runs
  // at the asked rate, and what it writes sets the next one's.
  if (maxBytes <= 0 || job.seconds <= 0 || !IsFormatType(job.formatType)) return plan;

  const int64_t fixed = FixedBytes(job);
  const int64_t least = LeastVideoRate(job);
  const int64_t room = plan.targetBytes - fixed;
  const int64_t fits = room > 0 ? static_cast<int64_t>(room * 8 / job.seconds) : 0;
  if (fits < least) {
    const double needed = (fixed + least * job.seconds / 8) / kTargetShare;
    // Named in tenths of a MB, rounded up: the limit named is one that works.
    plan.smallestBytes = (static_cast<int64_t>(std::ceil(needed)) + 99999) / 100000 * 100000;
    const std::string smallest = MegabytesUp(plan.smallestBytes);
    const std::string size = std::to_string(job.width) + "x" + std::to_string(job.height);
    if (room <= 0 && job.hasAudio)
      plan.refusal = "The limit of " + MegabytesUp(maxBytes) + " is too small: the sound alone takes " +
                     MegabytesUp(fixed) + "; needs at least " + smallest + " at " + size +
                     "; choose a shorter clip";
    else
      plan.refusal = "The limit of " + MegabytesUp(maxBytes) + " is too small for " +
                     std::to_string(static_cast<int>(std::lround(job.seconds))) +
                     " s of video; needs at least " + smallest + " at " + size +
                     "; choose a smaller picture or a shorter clip";
    return plan;
  }
  if (fits < job.videoBitRate) {
    plan.videoBitRate = fits;
    plan.binds = true;
  }
  return plan;
}

int64_t NextPassRate(const SizeJob& job, const SizePlan& plan, const PassBytes& pass) {
  if (pass.video <= 0 || pass.videoRate <= 0) return 0;
  // The container and audio come out the same at any video rate, so the
  // video alone is scaled, as close to linearly as the encoders' rate
  // control follows its rate.
  const int64_t room = plan.targetBytes - (pass.file - pass.video);
  if (room <= 0) return 0;
  const int64_t rate = static_cast<int64_t>(static_cast<double>(pass.videoRate) * room / pass.video);
  return std::clamp<int64_t>(rate, 1024, std::max<int64_t>(job.videoBitRate, 1024));
}

std::string MegabytesUp(int64_t bytes) {
  const int64_t tenths = (std::max<int64_t>(bytes, 1) + 99999) / 100000;
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%lld MB", static_cast<long long>(tenths / 10),
                static_cast<long long>(tenths % 10));
  return text;
}

}  // namespace tolvix
