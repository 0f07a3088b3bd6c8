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
// The share of the phone encoders' lead a first pass's rate allows for.
constexpr double kPlannedLeadShare = 0.5;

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
  // The phone encoders spend a lead over the clip's length (SizeFacts),
  // measured at the formats' own rates; at the higher rates of a binding
  // limit it is about half of it. Planned without it, a grainy 10 s clip's
  // first pass into mp4 came to 1.7 % over its aim, 0.16 % over the limit,
  // and took a second pass; with all of it, 1.1 % under (fill 0.974).
  const double spent =
      job.seconds + kPlannedLeadShare * kSizeFacts[job.formatType].videoLeadSeconds;
  const int64_t fits = room > 0 ? static_cast<int64_t>(room * 8 / spent) : 0;
  if (fits < least) {
    const double needed = (fixed + least * spent / 8) / kTargetShare;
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

namespace {

// How often the rate is looked at, and the last moment it is: the encoder
// holds about a second and a half of pictures, so a rate given later comes
// too late to tell.
constexpr double kSteerEverySeconds = 1.0;
constexpr double kSteerUntilSecondsLeft = 0.4;
// The last two seconds shrink the buffer to half the time left, to no less
// than this: a full buffer at the end is spent at once, a few per cent of a
// short clip more than its budget.
constexpr double kLeastEndBufferSeconds = 0.3;
// How far the encoder's own drift is believed: a few per cent is its way,
// more is a picture of a kind it has not yet seen.
constexpr double kLeastDrift = 0.8;
constexpr double kMostDrift = 1.25;

}  // namespace

void RateSteer::Start(int64_t videoBytes, int64_t pictures, int fps, int64_t rate,
                      int64_t lowest, int64_t highest, bool highestIsAsked) {
  *this = RateSteer{};
  if (videoBytes <= 0 || pictures <= 0 || fps <= 0 || rate <= 0) return;
  budget_ = videoBytes;
  pictures_ = pictures;
  fps_ = fps;
  lowest_ = std::min(lowest, rate);
  highest_ = std::max(highest, rate);
  highestIsAsked_ = highestIsAsked;
  buffer_ = static_cast<int64_t>(kSteerBufferSeconds * rate);
  nextAt_ = static_cast<int64_t>(kSteerEverySeconds * fps);
  given_.emplace_back(0, rate);
}

int64_t RateSteer::RateAt(int64_t pts) const {
  // Packets come back a few pictures out of order at most: the search
  // starts from the latest rate.
  for (auto it = given_.rbegin(); it != given_.rend(); ++it)
    if (pts >= it->first) return it->second;
  return given_.front().second;
}

void RateSteer::Returned(int64_t pts) {
  if (Active()) asked_ += static_cast<double>(RateAt(pts)) / fps_;
}

bool RateSteer::Before(int64_t pts, int64_t sent, int64_t videoBytes, int64_t returned) {
  if (!Active() || sent < nextAt_) return false;
  nextAt_ = sent + static_cast<int64_t>(kSteerEverySeconds * fps_);
  // The pictures still held by the encoder are counted as still to come:
  // most of them have their share of the rate yet to be decided.
  const double secondsLeft = static_cast<double>(pictures_ - returned) / fps_;
  if (secondsLeft <= kSteerUntilSecondsLeft) return false;
  double wanted = (budget_ - videoBytes) * 8.0 / secondsLeft;
  if (asked_ > 0 && videoBytes > 0)
    wanted /= std::clamp(videoBytes * 8.0 / asked_, kLeastDrift, kMostDrift);
  const int64_t rate = std::clamp<int64_t>(static_cast<int64_t>(wanted), lowest_, highest_);
  const double bufferSeconds =
      std::clamp(secondsLeft / 2, kLeastEndBufferSeconds, kSteerBufferSeconds);
  const auto buffer = static_cast<int64_t>(bufferSeconds * rate);
  if (rate == Rate() && buffer == buffer_) return false;
  if (rate != Rate()) given_.emplace_back(pts, rate);
  buffer_ = buffer;
  ++changes_;
  return true;
}

namespace {

// Where the encoder is restarted: two thirds of the way in. Later, the rest
// is too short for x264 to land on its rate; earlier, the first part tells
// less of how the pictures take it. With the ffmpeg tool and the engine's
// settings, 60 cuts of 10 to 28 s at 0.4 to 1.8 Mbit/s landed their video
// at 0.987 to 1.017 of the budget restarted there, at 0.970 to 1.031 in one
// go; restarted halfway or at four fifths, up to 1.019 and 1.030.
constexpr double kRestartShare = 2.0 / 3.0;

}  // namespace

void RateRestart::Start(int64_t videoBytes, int64_t pictures, int fps, int64_t rate, int64_t lowest,
                        int64_t highest, int64_t audioBytes) {
  *this = RateRestart{};
  if (videoBytes <= 0 || pictures <= 0 || fps <= 0 || rate <= 0) return;
  const auto at = static_cast<int64_t>(static_cast<double>(pictures) * kRestartShare);
  if (at <= 0 || at >= pictures) return;
  budget_ = videoBytes;
  pictures_ = pictures;
  fps_ = fps;
  rate_ = rate;
  lowest_ = std::min(lowest, rate);
  highest_ = std::max(highest, rate);
  at_ = at;
  audioBytes_ = std::max<int64_t>(audioBytes, 0);
}

int64_t RateRestart::RateForRest(int64_t sent, int64_t videoBytes, int64_t audioBytes,
                                 double audioSeconds) {
  done_ = true;
  firstBytes_ = videoBytes;
  const double firstSeconds = static_cast<double>(sent) / fps_;
  const double restSeconds = static_cast<double>(pictures_ - sent) / fps_;
  // The sound of the whole pass at the pace it has kept, believed within
  // half of what the budget counted either way.
  if (audioBytes_ > 0 && audioSeconds >= 1.0) {
    const double sound = audioBytes / audioSeconds * pictures_ / fps_;
    const double off =
        std::clamp(sound - static_cast<double>(audioBytes_), -0.5 * audioBytes_, 0.5 * audioBytes_);
    budget_ -= static_cast<int64_t>(off);
  }
  landing_ = firstSeconds > 0 ? videoBytes * 8.0 / (static_cast<double>(rate_) * firstSeconds) : 1;
  double wanted = restSeconds > 0 ? (budget_ - videoBytes) * 8.0 / restSeconds : 0;
  // The first part's landing is believed as far as a steered pass's drift.
  wanted /= std::clamp(landing_, kLeastDrift, kMostDrift);
  restRate_ = std::clamp<int64_t>(static_cast<int64_t>(wanted), lowest_, highest_);
  return restRate_;
}

double RateRestart::RestLanding(int64_t videoBytes) const {
  const double asked = static_cast<double>(restRate_) * (pictures_ - at_) / fps_ / 8;
  return Done() && asked > 0 ? (videoBytes - firstBytes_) / asked : 0;
}

int64_t RateRestart::AskedBytes() const {
  if (!Active() || fps_ <= 0) return 0;
  const double first = static_cast<double>(Done() ? at_ : pictures_) / fps_;
  const double rest = Done() ? static_cast<double>(pictures_ - at_) / fps_ : 0;
  return static_cast<int64_t>((rate_ * first + restRate_ * rest) / 8);
}

std::string MegabytesUp(int64_t bytes) {
  const int64_t tenths = (std::max<int64_t>(bytes, 1) + 99999) / 100000;
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%lld MB", static_cast<long long>(tenths / 10),
                static_cast<long long>(tenths % 10));
  return text;
}

}  // namespace tolvix
