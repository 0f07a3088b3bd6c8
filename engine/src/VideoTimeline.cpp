// SPDX-License-Identifier: GPL-3.0-or-later
// VideoTimeline.cpp - the frame-rate rule that fits source pictures onto the
// profiles' fixed frame grids, the closing of breaks in the source's clock,
// and the plan that spares decoding pictures the rule drops.
#include "VideoTimeline.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "JobContext.h"

namespace tolvix {
namespace {

constexpr size_t kMostPlanned = 512;

// A picture that ends this close after a trim's start has left the screen
// there: stamps and durations are rounded to microseconds apart.
constexpr int64_t kTrimSlack = 500;

}  // namespace

int64_t VideoTimeline::TrimmedFirst(int64_t t, int64_t duration) const {
  if (t >= 0) return t;
  // The picture on screen at the start opens the output; the ones that
  // have left the screen by then are not part of it.
  if (duration <= 0 || SatAdd(t, duration) <= kTrimSlack) return AV_NOPTS_VALUE;
  return 0;
}

Placement VideoTimeline::Place(int64_t raw, int64_t duration, int64_t counter) {
  Placement p;
  int64_t t;
  if (raw == AV_NOPTS_VALUE) {
    // A picture without a time follows the one before it.
    t = last_ == AV_NOPTS_VALUE ? 0 : SatAdd(last_, duration_);
  } else {
    t = SatAdd(SatSub(raw, trimStart_), offset_);
    if (trimming_ && last_ == AV_NOPTS_VALUE) {
      const int64_t first = TrimmedFirst(t, duration);
      if (first == AV_NOPTS_VALUE) {
        p.stamp = t;  // dropped, and the clock is left as it was
        return p;
      }
      t = first;
    }
    // The first picture starts the video at once when it lies far from the
    // stream's start; later ones join on where the previous picture ends.
    const int64_t expected = last_ == AV_NOPTS_VALUE ? 0 : SatAdd(last_, duration_);
    const bool broken = last_ == AV_NOPTS_VALUE ? (t > kDiscontinuity || t < -kDiscontinuity)
                                                : (SatSub(t, expected) > kDiscontinuity ||
                                                   SatSub(last_, t) > kDiscontinuity);
    if (broken) {
      p.closed = SatSub(t, expected);
      offset_ = SatSub(offset_, p.closed);
      t = expected;
    }
  }
  if (trimming_ && t >= trimLength_) {
    p.stamp = t;  // past the trim's end: dropped, the clock left as it was
    return p;
  }
  last_ = t;
  duration_ = duration > 0 && duration <= kDiscontinuity ? duration : 0;
  p.stamp = t;

  // Position on the grid and distance from its next free frame; the
  // thresholds leave a little room either side of one frame.
  const double s = (t / 1000000.0) / av_q2d(grid_);
  const double d = s - static_cast<double>(counter);
  p.counter = counter;
  p.copies = 1;
  if (d < -1.1) {
    p.copies = 0;
  } else if (d > 1.1) {
    p.copies = static_cast<int64_t>(d + 0.5);
  } else if (variableFrameRate_) {
    if (d <= -0.6)
      p.copies = 0;
    else if (d > 0.6)
      p.counter = static_cast<int64_t>(s + 0.5);
  }
  // The grid may run a frame ahead of the pictures; a trimmed output still
  // ends on the frame of its length.
  if (trimming_ && trimLength_ != kLatest) {
    const int64_t last = std::llround((trimLength_ / 1000000.0) / av_q2d(grid_));
    p.copies = std::clamp<int64_t>(last - p.counter, 0, p.copies);
  }
  return p;
}

int64_t VideoTimeline::EndCopies(int64_t counter) const {
  if (last_ == AV_NOPTS_VALUE) return 0;
  const int64_t ends = trimming_ ? std::min(SatAdd(last_, duration_), trimLength_)
                                 : SatAdd(last_, duration_);
  const double end = (ends / 1000000.0) / av_q2d(grid_);
  const int64_t frames = static_cast<int64_t>(end + 0.5);
  return frames > counter ? frames - counter : 0;
}

void DropPlan::Start(const VideoTimeline& timeline, int64_t counter) {
  *this = DropPlan();
  active_ = true;
  shadow_ = timeline;
  counter_ = counter;
}

void DropPlan::Stop() {
  active_ = false;
  pending_.clear();
}

void DropPlan::Observe(int64_t raw, int64_t dts, int64_t duration) {
  if (!active_) return;
  // A picture without a time, one that would be shown before a picture
  // already planned, or a twin of another: the order is not known.
  auto twin = pending_.lower_bound({raw, std::numeric_limits<int64_t>::min()});
  if (raw == AV_NOPTS_VALUE || (simulatedUpTo_ != AV_NOPTS_VALUE && raw <= simulatedUpTo_) ||
      (twin != pending_.end() && twin->first == raw))
    return Stop();
  // A plan that runs far ahead of the decoder (no decoding stamps, or no
  // picture coming out) gains nothing and would only grow.
  if (pending_.size() + entries_.size() >= kMostPlanned) return Stop();
  pending_.insert({raw, duration});
  if (dts == AV_NOPTS_VALUE) return;
  if ((lastDts_ != AV_NOPTS_VALUE && dts < lastDts_) || raw < dts) return Stop();
  lastDts_ = dts;
  Simulate(dts);
}

void DropPlan::EndOfStream() {
  if (active_) Simulate(std::numeric_limits<int64_t>::max());
}

void DropPlan::Simulate(int64_t below) {
  while (!pending_.empty() && pending_.begin()->first < below) {
    auto [raw, duration] = *pending_.begin();
    pending_.erase(pending_.begin());
    Placement p = shadow_.Place(raw, duration, counter_);
    if (p.copies > 0) counter_ = p.counter + p.copies;
    entries_.push_back({raw, duration, p.copies == 0, false, shadow_, counter_});
    simulatedUpTo_ = raw;
  }
}

bool DropPlan::WillDrop(int64_t raw) {
  if (!active_ || raw == AV_NOPTS_VALUE) return false;
  for (Entry& e : entries_) {
    if (e.raw != raw) continue;
    if (e.drop) {
      e.skipped = true;
      ++skipped_;
    }
    return e.drop;
  }
  return false;  // not planned yet: decoded
}

void DropPlan::Replay(const Entry& entry, VideoTimeline& real, int64_t counter) {
  // The plan said drop: the real timeline takes the picture's time as a full
  // decode would, and nothing is encoded.
  if (real.Place(entry.raw, entry.duration, counter).copies != 0) Stop();
}

void DropPlan::BeforePicture(int64_t raw, VideoTimeline& real, int64_t counter) {
  if (raw == AV_NOPTS_VALUE) return Stop();
  while (!entries_.empty() && entries_.front().raw < raw) {
    Entry e = entries_.front();
    entries_.pop_front();
    if (e.skipped)
      Replay(e, real, counter);
    else
      Stop();  // a planned picture that never came out of the decoder
  }
}

void DropPlan::AfterPicture(int64_t raw, const VideoTimeline& real, int64_t counterAfter) {
  if (!entries_.empty() && entries_.front().raw == raw) {
    const Entry e = entries_.front();
    entries_.pop_front();
    if (!e.after.SameClock(real) || e.counterAfter != counterAfter) Stop();
  } else if (active_) {
    Stop();  // the decoder is ahead of the plan
  }
}

void DropPlan::Finish(VideoTimeline& real, int64_t counter) {
  for (const Entry& e : entries_)
    if (e.skipped) Replay(e, real, counter);
  entries_.clear();
  Stop();
}

}  // namespace tolvix

// ---- how far the output may outgrow its source ----

namespace tolvix {
namespace {

// Ends the job with a reason: the loops stop as after a failed write, and
// the file stays unfinished.
void StopForLimit(JobContext& job) { job.output.writeFailed = true; }

}  // namespace

bool HoldFits(JobContext& job, const Placement& placed) {
  const AVRational grid = job.output.videoEncoder->time_base;
  const int64_t frame = av_rescale_q(1, grid, AVRational{1, 1000000});
  // The copies beyond the first are the repeats; the grid may round a hold
  // of exactly the longest up by a frame.
  const int64_t repeated = av_rescale_q(placed.copies > 0 ? placed.copies - 1 : 0, grid,
                                        AVRational{1, 1000000});
  if (repeated <= kLongestHold + frame) return true;
  job.log.Fail("The picture at %.3f s would be repeated for %.1f s: more than %lld s in a row",
               placed.stamp / 1000000.0, repeated / 1000000.0,
               static_cast<long long>(kLongestHold / 1000000));
  StopForLimit(job);
  return false;
}

bool OutputLengthFits(JobContext& job, int64_t videoFrames) {
  const int64_t duration = ConvertedDuration(job);
  if (duration <= 0 || duration == AV_NOPTS_VALUE) return true;
  const OutputFile& output = job.output;
  int64_t length = 0;
  if (output.videoEncoder)
    length = av_rescale_q(videoFrames, output.videoEncoder->time_base, AVRational{1, 1000000});
  if (output.audioEncoder && output.audioEncoder->sample_rate > 0)
    length = std::max(length,
                      av_rescale(output.audioSamplesWritten, 1000000, output.audioEncoder->sample_rate));
  const int64_t limit = SatAdd(SatAdd(duration, duration), kOutputLengthSlack);
  static_assert(kOutputLengthFactor == 2, "the limit above adds the duration twice");
  if (length <= limit) return true;
  job.log.Fail("The output would run longer than %.1f s, twice the source's %.1f s and a "
               "minute: its timestamps do not hold together",
               limit / 1000000.0, duration / 1000000.0);
  StopForLimit(job);
  return false;
}

}  // namespace tolvix
