// SPDX-License-Identifier: GPL-3.0-or-later
// Subtitles burned into the picture: where the cues come from (files beside
// the source in several text encodings, a named ASS script, the source's own
// mov_text stream), when the text shows, how large it is, where it sits with
// black bars, and that Chinese text gets real glyphs.
#include <iconv.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "EngineTestUtil.h"

using namespace enginetest;

namespace {

constexpr int kWidth = 176;
constexpr int kHeight = 144;
constexpr double kFps = 20.0;  // the MP4 profile's frame grid

// Two cues: 1.0-2.0 s and 2.5-3.0 s.
const char kSrt[] =
    "1\n00:00:01,000 --> 00:00:02,000\n字幕 Hello 中文\n\n"
    "2\n00:00:02,500 --> 00:00:03,000\n第二行\n";

// 4 s of flat grey: whatever changes in a picture is the text.
std::string GreySource(const std::string& size, int rate = 25) {
  return testmedia::MakeFixture("subtitles-grey-" + size + "-" + std::to_string(rate) + ".mp4",
                                "-f lavfi -i color=c=gray:size=" + size +
                                    ":rate=" + std::to_string(rate) +
                                    ":duration=4 -c:v libx264 -preset ultrafast "
                                    "-pix_fmt yuv420p");
}

// The same grey with kSrt's cues as its own mov_text stream.
std::string MovTextSource() {
  TempDir dir;
  WriteFile(dir / "cues.srt", kSrt);
  return testmedia::MakeFixture(
      "subtitles-grey-mov_text.mp4",
      "-f lavfi -i color=c=gray:size=320x240:rate=25:duration=4 -i " +
          testmedia::Quote(dir / "cues.srt") +
          " -map 0:v -map 1:s -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:s mov_text");
}

std::string Recode(const std::string& utf8, const char* charset) {
  iconv_t cd = iconv_open(charset, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no iconv for test");
  std::string in = utf8, out(utf8.size() * 4 + 16, '\0');
  char* inPtr = in.data();
  char* outPtr = out.data();
  size_t inLeft = in.size(), outLeft = out.size();
  iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

using Picture = std::vector<uint8_t>;  // luma, kWidth x kHeight

std::vector<Picture> LumaPictures(const std::string& path) {
  const std::string raw = testmedia::Run("ffmpeg -nostdin -v error -i " + testmedia::Quote(path) +
                                         " -f rawvideo -pix_fmt gray - 2>/dev/null");
  std::vector<Picture> pictures;
  const size_t size = static_cast<size_t>(kWidth) * kHeight;
  for (size_t at = 0; at + size <= raw.size(); at += size)
    pictures.emplace_back(raw.begin() + static_cast<ptrdiff_t>(at),
                          raw.begin() + static_cast<ptrdiff_t>(at + size));
  return pictures;
}

// Pixels that stand out from `reference` (a picture without text) by more
// than the encoder's noise, in rows [top, bottom).
struct Ink {
  int pixels = 0;
  int firstRow = -1;
  int lastRow = -1;
};
Ink InkOf(const Picture& picture, const Picture& reference, int top = 0, int bottom = kHeight) {
  Ink ink;
  for (int row = top; row < bottom; ++row)
    for (int col = 0; col < kWidth; ++col) {
      const int at = row * kWidth + col;
      if (std::abs(picture[at] - reference[at]) > 48) {
        ++ink.pixels;
        if (ink.firstRow < 0) ink.firstRow = row;
        ink.lastRow = row;
      }
    }
  return ink;
}

bool HasText(const Picture& picture, const Picture& reference) {
  return InkOf(picture, reference).pixels > 15;
}

// The pictures that show text, as [first, last] runs of picture numbers.
std::vector<std::pair<int, int>> TextRuns(const std::vector<Picture>& pictures) {
  std::vector<std::pair<int, int>> runs;
  for (int i = 0; i < static_cast<int>(pictures.size()); ++i) {
    if (!HasText(pictures[i], pictures[0])) continue;
    if (!runs.empty() && runs.back().second == i - 1)
      runs.back().second = i;
    else
      runs.push_back({i, i});
  }
  return runs;
}

TolvixOptions SubtitleOptions(int mode, const std::string& file = "",
                              const std::string& charset = "") {
  TolvixOptions options = tolvix::DefaultOptions();
  options.subtitleMode = mode;
  std::strncpy(options.subtitleFile, file.c_str(), sizeof options.subtitleFile - 1);
  std::strncpy(options.subtitleCharset, charset.c_str(), sizeof options.subtitleCharset - 1);
  return options;
}

int32_t Convert(const std::string& src, const std::string& dest, const TolvixOptions& options,
                bool keepAspect = false) {
  TaskItem task = MakeTask(src, dest, TOLVIX_FORMAT_MP4, kWidth, kHeight);
  if (keepAspect) task.options |= TOLVIX_KEEP_ASPECT;
  return ConvertVideoWith(&task, &options, nullptr, &task);
}

}  // namespace

// Each source of cues shows them on the pictures of their times (within one
// picture at either end), in the bottom part of the picture, at the stated
// height; with bars, in the bottom bar.
TEST(Subtitles, CuesShowOnThePicturesOfTheirTimes) {
  const std::string ass =
      "[Script Info]\nScriptType: v4.00+\nPlayResX: 384\nPlayResY: 288\n\n"
      "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, "
      "OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, "
      "Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
      "Style: Big,sans-serif,40,&H0000FFFF,&H0000FFFF,&H00000000,&H00000000,0,0,0,0,100,100,0,"
      "0,1,2,0,2,10,10,10,1\n\n"
      "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, "
      "Text\n"
      "Dialogue: 0,0:00:01.00,0:00:02.00,Big,,0,0,0,,字幕 Hello\n"
      "Dialogue: 0,0:00:02.50,0:00:03.00,Big,,0,0,0,,第二行\n";
  const std::string withoutMark = Recode(kSrt, "UTF-16LE");
  struct Case {
    const char* name;
    const char* sidecar;  // written beside the source; empty: none
    std::string bytes;
    int mode;
    bool namedFile;       // the sidecar is named in the options
    std::string charset;  // asked for; empty: detected
    // grey: 4:3 at 25 fps; mov_text: the same with the cues as its own
    // stream; wide: 16:9 kept in shape, with bars above and below; still: one
    // picture a second, each held for 20 output pictures, so the cues start
    // and end during holds; ts: MPEG-TS whose clock starts at 1.4 s, which
    // the cue times of a file beside it do not count.
    std::string source;
    int size;             // thousandths of the height; 0: the default
    bool sameText;        // reads as the first case's text, picture for picture
  };
  const Case cases[] = {
      {"SRT in UTF-8 beside the source", "clip.srt", kSrt, TOLVIX_SUBTITLES_AUTO, false, "",
       "grey", 0, true},
      {"SRT in GBK, tagged zh", "clip.zh.srt", Recode(kSrt, "GBK"), TOLVIX_SUBTITLES_AUTO, false,
       "", "grey", 0, true},
      {"SRT in UTF-16 with its mark, tagged chs", "clip.chs.srt", "\xFF\xFE" + withoutMark,
       TOLVIX_SUBTITLES_AUTO, false, "", "grey", 0, true},
      {"SRT in UTF-16 without a mark", "clip.srt", withoutMark, TOLVIX_SUBTITLES_AUTO, false, "",
       "grey", 0, true},
      {"SRT in Big5, its encoding given", "clip.srt", Recode(kSrt, "BIG5"),
       TOLVIX_SUBTITLES_AUTO, false, "BIG5", "grey", 0, true},
      {"an ASS script named, in its own style", "lines.ass", ass, TOLVIX_SUBTITLES_FILE, true,
       "", "grey", 0, false},
      {"the source's mov_text stream", "", "", TOLVIX_SUBTITLES_AUTO, false, "", "mov_text", 0, true},
      {"keep-aspect bars", "clip.srt", kSrt, TOLVIX_SUBTITLES_AUTO, false, "", "wide", 0, false},
      {"a larger share", "clip.srt", kSrt, TOLVIX_SUBTITLES_AUTO, false, "", "grey", 150, false},
      {"a source of one picture a second", "clip.srt", kSrt, TOLVIX_SUBTITLES_AUTO, false, "",
       "still", 0, true},
      {"a clock that starts late", "clip.srt", kSrt, TOLVIX_SUBTITLES_AUTO, false, "", "ts", 0,
       true},
  };
  const std::string subtitleSource = MovTextSource();
  Picture firstText;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string src = dir / "clip.mp4";
    fs::copy_file(c.source == "mov_text" ? subtitleSource
                  : c.source == "wide"   ? GreySource("320x180")
                  : c.source == "still"  ? GreySource("320x240", 1)
                  : c.source == "ts"
                      ? testmedia::MakeFixture("subtitles-grey.ts",
                                               "-f lavfi -i color=c=gray:size=320x240:rate=25:"
                                               "duration=4 -c:v mpeg2video -q:v 2 -f mpegts")
                      : GreySource("320x240"),
                  src);
    if (*c.sidecar) WriteFile(dir / c.sidecar, c.bytes);
    TolvixOptions options =
        SubtitleOptions(c.mode, c.namedFile ? dir / c.sidecar : "", c.charset);
    options.subtitleSize = c.size;
    const std::string dest = dir / "out.mp4";
    const bool bars = c.source == "wide";
    ASSERT_EQ(Convert(src, dest, options, bars), 1) << TolvixLastError();
    const std::vector<Picture> pictures = LumaPictures(dest);
    ASSERT_GE(pictures.size(), 70u);

    // 1.0-2.0 s and 2.5-3.0 s at 20 pictures a second: 20..39 and 50..59.
    const auto runs = TextRuns(pictures);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_NEAR(runs[0].first, 1.0 * kFps, 1);
    EXPECT_NEAR(runs[0].second, 2.0 * kFps - 1, 1);
    EXPECT_NEAR(runs[1].first, 2.5 * kFps, 1);
    EXPECT_NEAR(runs[1].second, 3.0 * kFps - 1, 1);

    const Ink ink = InkOf(pictures[30], pictures[0]);
    // Text read in the wrong encoding would still be text, of other glyphs.
    if (firstText.empty()) firstText = pictures[30];
    if (c.sameText) {
      EXPECT_LT(InkOf(pictures[30], firstText).pixels, 10);
    }
    EXPECT_GE(ink.firstRow, kHeight / 2) << "the text is in the picture's lower half";
    const double lineHeight = ink.lastRow - ink.firstRow + 1;
    if (c.namedFile) {
      // The script's own size: 40 of its 288 lines.
      EXPECT_NEAR(lineHeight / kHeight, 40.0 / 288, 0.05);
    } else {
      // One line of text, its outline included, is the share of the height
      // to within a quarter.
      const double share = (c.size ? c.size : TOLVIX_SUBTITLE_SIZE_DEFAULT) / 1000.0;
      EXPECT_GE(lineHeight, 0.75 * share * kHeight);
      EXPECT_LE(lineHeight, 1.25 * share * kHeight);
    }
    if (bars) {
      // The bottom bar is the rows below the picture, black in a picture
      // without text: the text lies inside it.
      int barTop = kHeight;
      while (barTop > 0 && pictures[0][(barTop - 1) * kWidth + kWidth / 2] < 40) --barTop;
      ASSERT_LT(barTop, kHeight - 12);
      EXPECT_GE(ink.firstRow, barTop);
    }
  }
}

// Chinese text renders with glyphs of its own, not with the box a font
// draws for a character it lacks: the same line of code points that no font
// has looks different.
TEST(Subtitles, ChineseGlyphsRender) {
  TempDir dir;
  const std::string src = dir / "clip.mp4";
  fs::copy_file(GreySource("320x240"), src);
  WriteFile(dir / "clip.srt",
            "1\n00:00:01,000 --> 00:00:02,000\n中文字幕\n\n"
            "2\n00:00:02,500 --> 00:00:03,500\n\xEE\x80\x80\xEE\x80\x81\xEE\x80\x82\xEE\x80\x83\n");
  const std::string dest = dir / "out.mp4";
  ASSERT_EQ(Convert(src, dest, SubtitleOptions(TOLVIX_SUBTITLES_AUTO)), 1) << TolvixLastError();
  const std::vector<Picture> pictures = LumaPictures(dest);
  ASSERT_GE(pictures.size(), 70u);
  const Picture& chinese = pictures[30];
  const Picture& missing = pictures[60];
  const Ink chineseInk = InkOf(chinese, pictures[0]);
  ASSERT_GT(chineseInk.pixels, 40);
  // Four ideographs carry far more strokes than four empty boxes (or than
  // nothing at all), and in other places.
  const Ink difference = InkOf(chinese, missing);
  EXPECT_GT(difference.pixels, chineseInk.pixels / 3);
}

// Off by default: a file beside the source changes nothing; a source with
// no subtitles converts as it would without the option; what cannot be
// burned in is refused with its reason.
TEST(Subtitles, OffByDefaultAndRefusals) {
  TempDir dir;
  const std::string src = dir / "clip.mp4";
  fs::copy_file(GreySource("320x240"), src);
  {
    TempDir bare;
    const std::string alone = bare / "alone.mp4";
    fs::copy_file(GreySource("320x240"), alone);
    ASSERT_EQ(Convert(alone, bare / "out.mp4", SubtitleOptions(TOLVIX_SUBTITLES_AUTO)), 1)
        << TolvixLastError();
    EXPECT_TRUE(TextRuns(LumaPictures(bare / "out.mp4")).empty());
  }
  WriteFile(dir / "clip.srt", kSrt);
  ASSERT_EQ(Convert(src, dir / "off.mp4", tolvix::DefaultOptions()), 1) << TolvixLastError();
  EXPECT_TRUE(TextRuns(LumaPictures(dir / "off.mp4")).empty());

  WriteFile(dir / "menu.sup", "PG");
  WriteFile(dir / "notes.txt", "hello");
  WriteFile(dir / "empty.srt", "");
  struct Refusal {
    const char* name;
    TolvixOptions options;
    std::string reason;
  };
  TolvixOptions tooSmall = SubtitleOptions(TOLVIX_SUBTITLES_AUTO);
  tooSmall.subtitleSize = TOLVIX_SUBTITLE_SIZE_MIN - 1;
  TolvixOptions unknownMode = SubtitleOptions(7);
  const Refusal refusals[] = {
      {"a named file that is not there", SubtitleOptions(TOLVIX_SUBTITLES_FILE, dir / "gone.srt"),
       "Cannot burn in the subtitle file " + dir / "gone.srt" + ": No such file or directory"},
      {"picture subtitles", SubtitleOptions(TOLVIX_SUBTITLES_FILE, dir / "menu.sup"),
       "Cannot burn in the subtitle file " + dir / "menu.sup" +
           ": it holds subtitles as pictures, which are not burned in; only SRT, ASS/SSA and "
           "WebVTT text is"},
      {"not a subtitle file", SubtitleOptions(TOLVIX_SUBTITLES_FILE, dir / "notes.txt"),
       "Cannot burn in the subtitle file " + dir / "notes.txt" +
           ": it is not an SRT, ASS/SSA or WebVTT file (.srt, .ass, .ssa, .vtt)"},
      {"a file without cues", SubtitleOptions(TOLVIX_SUBTITLES_FILE, dir / "empty.srt"),
       "Cannot burn in the subtitle file " + dir / "empty.srt" + ": it holds no cues"},
      {"an encoding nobody knows",
       SubtitleOptions(TOLVIX_SUBTITLES_FILE, dir / "clip.srt", "NO-SUCH-CODE"),
       "Cannot burn in the subtitle file " + dir / "clip.srt" +
           ": the text encoding NO-SUCH-CODE is not known"},
      {"a size below the smallest", tooSmall,
       "The subtitle size 2.9 % is outside 3 % to 20 % of the picture height"},
      {"a mode this engine does not know", unknownMode, "Unknown subtitle mode 7"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    const std::string dest = dir / "refused.mp4";
    EXPECT_EQ(Convert(src, dest, r.options), 0);
    EXPECT_EQ(std::string(TolvixLastError()), r.reason);
    EXPECT_FALSE(fs::exists(dest));
  }
}

// Of several files beside the source, the one of the source's own name
// wins, then a Chinese tag (Simplified before Traditional), then other tags
// in name order; each file here has its cue at its own second.
TEST(Subtitles, TheFileBesideTheSourceIsChosenByName) {
  auto cueAt = [](int second) {
    return "1\n00:00:0" + std::to_string(second) + ",000 --> 00:00:0" +
           std::to_string(second) + ",500\nText\n";
  };
  struct Case {
    const char* name;
    std::vector<std::string> files;  // the cue of file k is at second k
    int chosen;
  };
  const Case cases[] = {
      {"the source's own name", {"clip.en.srt", "clip.srt", "clip.zh.srt"}, 1},
      {"Simplified Chinese before other tags", {"clip.en.srt", "clip.chs.srt", "clip.cht.srt"},
       1},
      {"Traditional Chinese before other tags", {"clip.en.srt", "clip.zh-TW.srt"}, 1},
      {"other tags in name order", {"clip.jp.srt", "clip.de.vtt"}, 1},
      {"ASS before SRT for one tag", {"clip.zh.srt", "clip.zh.ass"}, 1},
      {"another clip's file is not taken", {"clip2.srt", "clip.srt"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string src = dir / "clip.mp4";
    fs::copy_file(GreySource("320x240"), src);
    for (size_t k = 0; k < c.files.size(); ++k) {
      std::string text = cueAt(static_cast<int>(k));
      if (c.files[k].size() > 4 && c.files[k].substr(c.files[k].size() - 4) == ".vtt")
        text = "WEBVTT\n\n00:00:0" + std::to_string(k) + ".000 --> 00:00:0" +
               std::to_string(k) + ".500\nText\n";
      if (c.files[k].size() > 4 && c.files[k].substr(c.files[k].size() - 4) == ".ass")
        text = "[Script Info]\nScriptType: v4.00+\n\n[Events]\nFormat: Layer, Start, End, "
               "Style, Name, MarginL, MarginR, MarginV, Effect, Text\nDialogue: "
               "0,0:00:0" + std::to_string(k) + ".00,0:00:0" + std::to_string(k) +
               ".50,Default,,0,0,0,,Text\n";
      WriteFile(dir / c.files[k], text);
    }
    const std::string dest = dir / "out.mp4";
    ASSERT_EQ(Convert(src, dest, SubtitleOptions(TOLVIX_SUBTITLES_AUTO)), 1) << TolvixLastError();
    const auto runs = TextRuns(LumaPictures(dest));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_NEAR(runs[0].first, c.chosen * kFps, 1);
  }
}

// What the window's tooltips ask: the file beside the source by name, else
// the source's own text stream, else nothing; a source that is not there
// cannot be asked.
TEST(Subtitles, FindSubtitlesNamesWhatAutoWouldBurnIn) {
  TempDir dir;
  fs::copy_file(GreySource("320x240"), dir / "plain.mp4");
  fs::copy_file(GreySource("320x240"), dir / "beside.mp4");
  WriteFile(dir / "beside.zh.srt", kSrt);
  fs::copy_file(MovTextSource(), dir / "own.mp4");
  struct Case {
    std::string source;
    int32_t found;
    std::string description;
  };
  const Case cases[] = {{dir / "beside.mp4", 1, "beside.zh.srt"},
                        {dir / "own.mp4", 1, "stream #1 (mov_text)"},
                        {dir / "plain.mp4", 0, ""},
                        {dir / "gone.mp4", -1, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    char description[64] = "left over";
    EXPECT_EQ(TolvixFindSubtitles(c.source.c_str(), description, sizeof description), c.found);
    EXPECT_EQ(std::string(description), c.description);
  }
  char tiny[6];
  EXPECT_EQ(TolvixFindSubtitles((dir / "beside.mp4").c_str(), tiny, sizeof tiny), 1);
  EXPECT_EQ(std::string(tiny), "besid");
}
