// SPDX-License-Identifier: GPL-3.0-or-later
// Times within a clip as both front ends read and write them.
#include <gtest/gtest.h>

#include "ClipTime.h"

namespace {

// The leading field may pass 59, so "90:00" gives 5400, while later fields must stay below 60 and
// a point needs digits on both sides.
TEST(ClipTime, SecondsAndClockTimesAreRead) {
  struct {
    const char* text;
    double seconds;  // < 0: refused
  } cases[] = {
      {"0", 0},
      {"75", 75},
      {"75.5", 75.5},
      {"1:15", 75},
      {"0:01:15.5", 75.5},
      {"01:02:03.004", 3723.004},
      {"100:00:00", 360000},
      {"90:00", 5400},
      {"12.", -1},
      {".5", -1},
      {"", -1},
      {"1:60", -1},
      {"1:00:60", -1},
      {"1:2:3:4", -1},
      {"-1", -1},
      {"+1", -1},
      {" 1", -1},
      {"1 ", -1},
      {"1::2", -1},
      {"1e3", -1},
      {"nan", -1},
      {"1234567890", -1},
      {"1:5.", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // No row expects -7, so a parse that reports success without storing a value fails the
    // comparison below.
    double seconds = -7;
    const bool read = quorvid::ParseClipTime(c.text, &seconds);
    EXPECT_EQ(read, c.seconds >= 0);
    if (read) {
      EXPECT_NEAR(seconds, c.seconds, 1e-9);
    }
  }
}

TEST(ClipTime, TextReadsBackAsTheSameTime) {
  EXPECT_EQ(quorvid::ClipTimeText(0), "0:00:00.000");
  EXPECT_EQ(quorvid::ClipTimeText(75.5), "0:01:15.500");
  EXPECT_EQ(quorvid::ClipTimeText(3723.0046), "1:02:03.005");
  // Rounding has to happen before the split into fields: 59.9996 becomes 60.000 and carries into
  // the minute, never "0:00:60.000".
  EXPECT_EQ(quorvid::ClipTimeText(59.9996), "0:01:00.000");
  for (double t : {0.0, 1.25, 599.96, 36000.5}) {
    double back = -1;
    ASSERT_TRUE(quorvid::ParseClipTime(quorvid::ClipTimeText(t), &back));
    // Rounding to whole milliseconds moves a time by at most half of one.
    EXPECT_NEAR(back, t, 0.0005);
  }
}

}  // namespace
