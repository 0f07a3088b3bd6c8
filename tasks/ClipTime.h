// SPDX-License-Identifier: GPL-3.0-or-later
// ClipTime.h - times within a clip as people write them, for the trim's
// start and end in tolvix-cli and the window: seconds ("75", "75.5") or
// clock times ("1:15", "0:01:15.5", hh:mm:ss.ms).
#pragma once

#include <string>

namespace quorvid {

// Reads `text` as seconds or [[h:]mm:]ss with an optional fraction; the
// minutes and seconds after a larger unit stay below 60. False for anything
// else: signs, blanks, empty parts, more than nine digits of a unit.
bool ParseClipTime(const std::string& text, double* seconds);

// "h:mm:ss.mmm" (hours without padding), the milliseconds rounded.
std::string ClipTimeText(double seconds);

}  // namespace quorvid
