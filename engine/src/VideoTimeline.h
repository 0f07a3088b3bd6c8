// SPDX-License-Identifier: GPL-3.0-or-later
// VideoTimeline.h - the source's video clock and the output's fixed frame
// grid: where each picture lands (dropped, encoded once or repeated), how
// breaks in the source's timestamps are closed, how far the last picture
// carries the video, and the plan that tells before decoding which pictures
// the grid will drop.
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <set>
#include <utility>

#include "TolvixLimits.h"

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

namespace tolvix {

// Timestamps further apart than this are a break in the recording (files
// joined together, a damaged clock), never a still picture or a silence to
// hold.
constexpr int64_t kDiscontinuity = kLongestHold;

// Timestamp arithmetic saturates: a container may claim any 64-bit time
// (clusters at 2^62 ms), and a clock pinned at the end of the range is
// still a clock, where a wrapped one would run backwards. The lowest value
// stays free, as it means "no timestamp".
inline constexpr int64_t kLatest = std::numeric_limits<int64_t>::max();
inline constexpr int64_t kEarliest = std::numeric_limits<int64_t>::min() + 1;

inline int64_t SatAdd(int64_t a, int64_t b) {
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? kLatest : kEarliest;
  return sum < kEarliest ? kEarliest : sum;
}

inline int64_t SatSub(int64_t a, int64_t b) {
  int64_t difference;
  if (__builtin_sub_overflow(a, b, &difference)) return b < 0 ? kLatest : kEarliest;
  return difference < kEarliest ? kEarliest : difference;
}

// `stamp` in `timeBase` as microseconds, saturated; no timestamp stays none.
// (The library's rescaling answers an overflow with "no timestamp".)
inline int64_t ToMicrosecondsSaturated(int64_t stamp, AVRational timeBase) {
  if (stamp == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
  const int64_t micro = av_rescale_q(stamp, timeBase, AVRational{1, 1000000});
  if (micro != AV_NOPTS_VALUE) return micro;
  return (stamp > 0) == (timeBase.num > 0) ? kLatest : kEarliest;
}

struct Placement {
  int64_t stamp = 0;    // the picture's time on the output's clock, microseconds
  int64_t counter = 0;  // the grid's frame counter for the first copy
  int64_t copies = 0;   // 0: the picture is dropped
  int64_t closed = 0;   // the break closed before this picture, microseconds
};

class VideoTimeline {
 public:
  VideoTimeline() = default;
  VideoTimeline(AVRational grid, bool variableFrameRate)
      : grid_(grid), variableFrameRate_(variableFrameRate) {}

  // `raw`: microseconds from the stream's start, or AV_NOPTS_VALUE;
  // `duration`: microseconds, 0 when unknown. `counter` is the grid's next
  // free frame.
  Placement Place(int64_t raw, int64_t duration, int64_t counter);
  // Copies of the last picture that carry the video to where it ends.
  int64_t EndCopies(int64_t counter) const;
  // Converts only the part of the source from `start` (microseconds on the
  // stream's clock) for `length`: the output's clock starts at `start`,
  // with the picture on screen there; pictures at or past the length are
  // dropped and the last one holds no further than the length.
  void Trim(int64_t start, int64_t length) {
    trimming_ = true;
    trimStart_ = start;
    trimLength_ = length;
  }
  // Where the last picture lies on the output's clock, microseconds.
  int64_t LastStamp() const { return last_ == AV_NOPTS_VALUE ? 0 : last_; }

  // The same state: what the plan compares against the real timeline.
  bool SameClock(const VideoTimeline& other) const {
    return offset_ == other.offset_ && last_ == other.last_ && duration_ == other.duration_;
  }

 private:
  // The stamp on the output's clock of a picture before the first one
  // placed, or AV_NOPTS_VALUE when the trim leaves it out.
  int64_t TrimmedFirst(int64_t t, int64_t duration) const;

  AVRational grid_{1, 25};
  bool variableFrameRate_ = false;
  int64_t offset_ = 0;  // added to the source's stamps; grows with each break closed
  int64_t last_ = AV_NOPTS_VALUE;
  int64_t duration_ = 0;  // of the last picture, at most kDiscontinuity
  bool trimming_ = false;
  int64_t trimStart_ = 0;
  int64_t trimLength_ = kLatest;
};

// Runs a second timeline ahead of the decoder on the packets' timestamps, in
// presentation order, so that a picture the grid will drop need not be
// decoded. It relies on what a well-formed stream promises: decoding
// timestamps that never go back, and no picture shown before it is decoded;
// so every picture before the newest decoding timestamp is known. The real
// timeline checks each decoded picture against the plan; the first
// disagreement, or a stream that breaks those promises, ends the planning
// and every later picture is decoded.
class DropPlan {
 public:
  void Start(const VideoTimeline& timeline, int64_t counter);
  // A packet entering the look-ahead; all values in microseconds.
  void Observe(int64_t raw, int64_t dts, int64_t duration);
  void EndOfStream();
  // True when the packet's picture is sure to be dropped; it is then
  // expected to be missing from the decoder's output.
  bool WillDrop(int64_t raw);
  // Around a decoded picture reaching the real timeline: the pictures that
  // were not decoded before it are placed first, as a full decode would
  // have, then the picture's own placement is checked against the plan.
  void BeforePicture(int64_t raw, VideoTimeline& real, int64_t counter);
  void AfterPicture(int64_t raw, const VideoTimeline& real, int64_t counterAfter);
  // Places whatever was left undecoded at the end.
  void Finish(VideoTimeline& real, int64_t counter);
  bool Active() const { return active_; }
  int64_t Skipped() const { return skipped_; }

 private:
  struct Entry {
    int64_t raw;
    int64_t duration;
    bool drop;
    bool skipped = false;
    VideoTimeline after;  // the timeline once this picture is placed
    int64_t counterAfter;
  };
  void Stop();
  void Simulate(int64_t below);
  void Replay(const Entry& entry, VideoTimeline& real, int64_t counter);

  bool active_ = false;
  VideoTimeline shadow_;
  int64_t counter_ = 0;
  int64_t lastDts_ = AV_NOPTS_VALUE;
  int64_t simulatedUpTo_ = AV_NOPTS_VALUE;
  std::multiset<std::pair<int64_t, int64_t>> pending_;  // (raw, duration)
  std::deque<Entry> entries_;                           // planned, in presentation order
  int64_t skipped_ = 0;
};

}  // namespace tolvix
