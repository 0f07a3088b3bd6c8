// SPDX-License-Identifier: GPL-3.0-or-later
// SizeBudget.h - how large a file of a format comes out (the one rule the
// front ends' expected sizes and a size limit's budget share), and how a
// job under a size limit chooses its video rate, pass after pass.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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

// A pass under a binding limit, steered while it runs (hd). x264 ends off
// its rate by a few per cent the same way all through a clip, and which way
// shows only as it goes; held at a constant rate, it takes a new rate
// within about a second. So every second of pictures the rate for the rest
// of the pass is set from what the video packets took so far, against what
// the rates they were sent at asked for; near the end the buffer shrinks,
// so that the last pictures cannot spend what it still holds.
class RateSteer {
 public:
  // `videoBytes`: what the pass's video packets may take in all; `pictures`:
  // how many the pass is to send; the rate is held within `lowest` and
  // `highest`, bits per second; `highestIsAsked`: no higher rate may be
  // given in any pass.
  void Start(int64_t videoBytes, int64_t pictures, int fps, int64_t rate, int64_t lowest,
             int64_t highest, bool highestIsAsked);
  bool Active() const { return budget_ > 0; }
  // Before picture `pts` (the `sent`-th) goes to the encoder: true when the
  // rate and the buffer are to change to Rate() and Buffer().
  bool Before(int64_t pts, int64_t sent, int64_t videoBytes, int64_t returned);
  // A video packet of picture `pts` came back from the encoder.
  void Returned(int64_t pts);
  int64_t Rate() const { return given_.empty() ? 0 : given_.back().second; }
  int64_t Buffer() const { return buffer_; }  // bits
  int64_t Highest() const { return highest_; }
  int64_t Budget() const { return budget_; }
  int Changes() const { return changes_; }
  // The pass ended at the asked rate: the encoder spends less than the
  // budget at any rate it may be given, so no further pass fills more.
  bool SpentAllItMay() const { return highestIsAsked_ && Rate() >= highest_; }

 private:
  int64_t RateAt(int64_t pts) const;
  int64_t budget_ = 0;
  int64_t pictures_ = 0;
  int fps_ = 0;
  int64_t lowest_ = 0;
  int64_t highest_ = 0;
  int64_t buffer_ = 0;
  int64_t nextAt_ = 0;
  int changes_ = 0;
  bool highestIsAsked_ = false;
  double asked_ = 0;  // bits the pictures returned were asked to take
  std::vector<std::pair<int64_t, int64_t>> given_;  // (first picture, rate), in order
};

// A binding limit's hd pass on a clip too short to steer. Held to its
// average without a buffer, x264 lands such a clip within a few per cent of
// its rate, over or under as the pictures take it, and a rate given to it
// midway is not taken. So two thirds of the way in, the pass closes its
// encoder (which writes every picture it holds) and opens a fresh one for
// the rest, at the rate the rest needs to fill the budget, as the first
// part landed against its own rate.
class RateRestart {
 public:
  // `videoBytes`: what the pass's video packets may take in all; `pictures`:
  // how many the pass is to send at `rate`; the rest's rate is held within
  // `lowest` and `highest`, bits per second. `audioBytes`: what the budget
  // counted for the sound (0: nothing to correct), which the restart puts
  // right from what the sound has taken so far: the AAC encoder spends
  // less than its rate on simple sound, a few per cent of a file at low
  // video rates.
  void Start(int64_t videoBytes, int64_t pictures, int fps, int64_t rate, int64_t lowest,
             int64_t highest, int64_t audioBytes);
  bool Active() const { return budget_ > 0; }
  // Before the `sent`-th picture goes to the encoder: the encoder is to be
  // restarted now.
  bool Due(int64_t sent) const { return Active() && !done_ && sent == at_; }
  // The rest's rate, from what the video of the first `sent` pictures took
  // once the encoder wrote them all, and the sound's first `audioSeconds`.
  int64_t RateForRest(int64_t sent, int64_t videoBytes, int64_t audioBytes, double audioSeconds);
  // What the video was to take in all, the sound's correction included.
  int64_t Budget() const { return budget_; }
  bool Done() const { return done_; }
  // The first part's video against what its rate asked.
  double FirstLanding() const { return landing_; }
  // The video bytes that the rates given ask for over the whole pass.
  int64_t AskedBytes() const;
  // The rest's video, of a pass's `videoBytes` in all, against what its rate asked.
  double RestLanding(int64_t videoBytes) const;

 private:
  int64_t budget_ = 0;
  int64_t pictures_ = 0;
  int fps_ = 0;
  int64_t rate_ = 0;
  int64_t lowest_ = 0;
  int64_t highest_ = 0;
  int64_t at_ = 0;
  bool done_ = false;
  int64_t restRate_ = 0;
  double landing_ = 0;
  int64_t firstBytes_ = 0;
  int64_t audioBytes_ = 0;
};

// The buffer of a steered pass, seconds at its rate; it starts half full.
inline constexpr double kSteerBufferSeconds = 2.0;

// "3.2 MB", decimal, rounded up to the tenth shown (never below the bytes).
std::string MegabytesUp(int64_t bytes);

}  // namespace tolvix
