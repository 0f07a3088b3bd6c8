// SPDX-License-Identifier: GPL-3.0-or-later
// Subtitles.h - text subtitles burned into the encoder's picture: a file
// found beside the source or named by the caller (SRT, ASS/SSA, WebVTT, in
// whatever text encoding), or the source's own text stream, drawn after
// scaling so the text is sized for the output picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "JobContext.h"

namespace tolvix {

// Subtitle files beside `sourcePath`, best first: the source's own name
// with a subtitle extension (clip.srt), then language-tagged names
// (clip.zh.srt, clip.chs.ass), Simplified Chinese tags before Traditional
// ones, then any other tag in alphabetical order; for one tag, .ass before
// .ssa before .srt before .vtt.
std::vector<std::string> SubtitleFilesBeside(const std::string& sourcePath);

// After SetUpPictures: reads the subtitles the options ask for into
// job.subtitles. False, with the reason, when a named file cannot be used or
// the options are out of range; finding none beside the source is no error.
bool SetUpSubtitles(JobContext& job, const char* srcPath);

// The source picture that destPicture was just made from, and where it was
// placed; kept so that later copies of it can be drawn afresh when the text
// changes during a hold.
bool TakeSubtitlePicture(JobContext& job, const AVFrame* picture, const Placement& placed);

// Draws the text shown at output picture `pts` (the encoder's time base)
// onto destPicture. `fresh`: destPicture was just made and carries no text
// yet; otherwise it carries the text of the picture before it and is only
// redrawn when that text changes. False when the job must stop.
bool BurnSubtitles(JobContext& job, int64_t pts, bool fresh);

}  // namespace tolvix
