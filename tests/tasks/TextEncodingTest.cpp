// SPDX-License-Identifier: GPL-3.0-or-later
// Conversions between the locale's codeset, GBK and UTF-8.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "TextEncoding.h"

namespace {

using namespace std::string_literals;

// "中文视频" in GBK and in UTF-8.
const std::string kGbk = "\xD6\xD0\xCE\xC4\xCA\xD3\xC6\xB5";
const std::string kUtf8 = "\xE4\xB8\xAD\xE6\x96\x87\xE8\xA7\x86\xE9\xA2\x91";

struct RoundCase {
  const char* what;
  std::string gbk;
  std::string utf8;
};

TEST(TextEncoding, GbkUtf8RoundTrip) {
  const RoundCase cases[] = {
      {"empty", "", ""},
      {"ascii path", "/home/u/My Videos/clip (1).avi", "/home/u/My Videos/clip (1).avi"},
      {"chinese path", "/v/" + kGbk + ".avi", "/v/" + kUtf8 + ".avi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string utf8 = WideToMulti(MultiToWide(c.gbk, 936u), 65001u);
    EXPECT_EQ(utf8, c.utf8);
    EXPECT_EQ(WideToMulti(MultiToWide(utf8, 65001u), 936u), c.gbk);
    // The charset-name overloads are the same conversions.
    EXPECT_EQ(WideToMulti(MultiToWide(c.gbk, "GBK"), "UTF-8"), c.utf8);
  }
  // Two bytes a character in GBK, three in UTF-8.
  EXPECT_EQ(kUtf8.size(), kGbk.size() / 2 * 3);
}

TEST(TextEncoding, LenientAndCutAtFirstZero) {
  struct Case {
    const char* what;
    std::string in;
    unsigned from;
    unsigned to;
    std::string out;
  } cases[] = {
      // Characters GBK cannot hold become its default character.
      {"thai letter into GBK", "a\u0E01!", 65001, 936, "a?!"},
      {"emoji into GBK", "x\xF0\x9F\x98\x80", 65001, 936, "x?"},
      {"mixed into GBK", kUtf8 + "\xE0\xB8\x81", 65001, 936, kGbk + "?"},
      // Bytes that are no valid input are replaced, the rest still converts.
      {"bad utf-8 byte", "a\xFF!", 65001, 65001, "a\xEF\xBF\xBD!"},
      {"gbk lead byte cut off", "ab\xD6", 936, 65001, "ab\xEF\xBF\xBD"},
      // Only what comes before the first zero counts.
      {"embedded zero", "ab\0cd"s, 65001, 936, "ab"},
      {"zero first", "\0abc"s, 936, 65001, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WideToMulti(MultiToWide(c.in, c.from), c.to), c.out);
  }
  EXPECT_EQ(WideToMulti(u"ab\0cd"s, 65001u), "ab");
  // A lone surrogate cannot be written as UTF-8 either: U+FFFD in its place.
  EXPECT_EQ(WideToMulti(u"a\xD800!"s, 65001u), "a\xEF\xBF\xBD!");
}

TEST(TextEncoding, ImpossibleConversionGivesEmpty) {
  EXPECT_EQ(MultiToWide("abc", "NO-SUCH-CHARSET"), u"");
  EXPECT_EQ(WideToMulti(u"abc", "NO-SUCH-CHARSET"), "");
  EXPECT_EQ(WideToMulti(u"abc", 4242424u), "");
}

// Code page 0 is the locale's codeset; a C/POSIX locale counts as UTF-8, so
// Chinese names pass through untouched on a machine with no locale set.
TEST(TextEncoding, LocaleCodesetPlaysTheAnsiCodePage) {
  for (const char* locale : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(locale);
    std::string saved = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr);
    EXPECT_EQ(AnsiToUtf8("/v/" + kUtf8 + ".avi"), "/v/" + kUtf8 + ".avi");
    EXPECT_EQ(Utf8ToAnsi("/v/" + kUtf8 + ".avi"), "/v/" + kUtf8 + ".avi");
    EXPECT_EQ(MultiToWide(kUtf8, 0u), u"中文视频");
    EXPECT_EQ(AnsiToUtf8(""), "");
    std::setlocale(LC_ALL, saved.c_str());
  }
}

}  // namespace
