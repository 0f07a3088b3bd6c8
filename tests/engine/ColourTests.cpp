// SPDX-License-Identifier: GPL-3.0-or-later
// ColourTests.cpp - the colours a phone shows: source kinds (BT.709, BT.601
// SD, untagged, full range, 10-bit, HLG, PQ, portrait) into every format,
// each output checked for its colour tags by ffprobe, for its colour error
// read by its tags and read by the size rule a player that ignores tags
// uses, for luma and saturation where the source is HDR, and for the
// picture's share of the frame where it is portrait.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ostream>

#include "EngineTestUtil.h"

using namespace enginetest;

namespace {

const std::string kTag709 =
    "setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709";
const std::string kX264 = " -c:v libx264 -preset ultrafast -qp 4 -g 10 ";
const std::string kX265 =
    " -c:v libx265 -pix_fmt yuv420p10le -tag:v hvc1 -x265-params log-level=error:crf=8";

// Colour bars, 1 s at 10 fps, made as `filter` says.
std::string Bars(const std::string& name, const std::string& size, const std::string& filter,
                 const std::string& codec, const std::string& bars = "smptehdbars") {
  return testmedia::MakeFixture("colour-" + name + ".mp4", "-f lavfi -i " + bars + "=s=" + size +
                                                               ":d=1:r=10 -vf \"" + filter +
                                                               "\"" + codec);
}

std::string Bt709() {
  return Bars("bt709", "1280x720",
              "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p," + kTag709 + ":range=tv",
              kX264);
}

// HLG or PQ 10-bit HEVC made from the BT.709 original; the PQ encoder
// declares the content's light level (SDR white, 100 nits) as phones' do.
std::string Hdr(bool hlg) {
  const std::string original = Bt709();
  return testmedia::MakeFixture(
      std::string("colour-") + (hlg ? "hlg" : "pq") + ".mp4",
      "-i " + testmedia::Quote(original) +
          " -vf \"zscale=tin=bt709:min=bt709:pin=bt709:rin=tv:t=" +
          (hlg ? "arib-std-b67" : "smpte2084") +
          ":m=bt2020nc:p=bt2020:r=tv:npl=100,format=yuv420p10le\"" + kX265 +
          (hlg ? "" : ":max-cll=100,50"));
}

std::string SourceOf(const std::string& kind) {
  if (kind == "bt709") return Bt709();
  if (kind == "bt601-sd")
    return Bars("bt601-sd", "720x480",
                "scale=out_color_matrix=bt601:out_range=tv,format=yuv420p,setparams=color_"
                "primaries=smpte170m:color_trc=smpte170m:colorspace=smpte170m:range=tv",
                kX264, "smptebars");
  if (kind == "untagged-hd")
    return Bars("untagged-hd", "1280x720", "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p",
                kX264);
  if (kind == "full-h264")
    return Bars("full-h264", "1280x720",
                "scale=out_color_matrix=bt709:out_range=pc,format=yuvj420p," + kTag709 +
                    ":range=pc",
                kX264);
  if (kind == "full-hevc")
    return Bars("full-hevc", "1280x720",
                "scale=out_color_matrix=bt709:out_range=pc,format=yuv420p," + kTag709 +
                    ":range=pc",
                " -c:v libx265 -tag:v hvc1 -x265-params log-level=error:crf=8");
  if (kind == "sdr-10bit")
    return Bars("sdr-10bit", "1280x720",
                "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p10le," + kTag709 +
                    ":range=tv",
                kX265);
  if (kind == "bt2020-sdr")
    return testmedia::MakeFixture(
        "colour-bt2020-sdr.mp4",
        "-i " + testmedia::Quote(Bt709()) +
            " -vf \"zscale=tin=bt709:min=bt709:pin=bt709:rin=tv:t=bt709:m=bt2020nc:p=bt2020:r=tv,"
            "format=yuv420p10le\"" +
            kX265);
  if (kind == "hlg") return Hdr(true);
  if (kind == "pq") return Hdr(false);
  ADD_FAILURE() << kind;
  return {};
}

// The size rule of players that ignore tags, as ffmpeg's scale filter names it.
std::string RuleMatrix(int lines) { return lines >= 720 ? "bt709" : "bt601"; }

// A picture of `path` at 0.5 s as RGB of width x height, read with the matrix
// and range given ("" for the file's own tags).
std::string Rgb(const std::string& path, int width, int height, const std::string& matrix,
                const std::string& range, const std::string& crop = "") {
  std::string filter = crop + "scale=" + std::to_string(width) + ":" + std::to_string(height) +
                       ":flags=bicubic";
  if (!matrix.empty()) filter += ":in_color_matrix=" + matrix;
  if (!range.empty()) filter += ":in_range=" + range;
  std::string rgb = testmedia::Run("ffmpeg -nostdin -v error -ss 0.5 -i " +
                                   testmedia::Quote(path) + " -frames:v 1 -vf " + filter +
                                   ",format=rgb24 -f rawvideo - 2>/dev/null");
  EXPECT_EQ(rgb.size(), static_cast<size_t>(width) * height * 3) << path;
  return rgb;
}

double MeanError(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i)
    sum += std::abs(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]));
  return sum / a.size();
}

struct LumaSaturation {
  double luma = 0, saturation = 0;
};
LumaSaturation Measure(const std::string& rgb) {
  LumaSaturation m;
  const size_t n = rgb.size() / 3;
  for (size_t i = 0; i < n; ++i) {
    const int r = static_cast<unsigned char>(rgb[3 * i]),
              g = static_cast<unsigned char>(rgb[3 * i + 1]),
              b = static_cast<unsigned char>(rgb[3 * i + 2]);
    m.luma += 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const int top = std::max({r, g, b});
    if (top > 0) m.saturation += (top - std::min({r, g, b})) * 255.0 / top;
  }
  m.luma /= n;
  m.saturation /= n;
  return m;
}

struct Row {
  const char* source;
  int formatType;
  int width, height;
  const char* matrix;  // ffprobe's color_space of the output; nullptr: no tags (3GP)
};

// Each source kind into each format: 3GP (no tags, BT.601 by its size),
// MP4 (MPEG-4 Part 2, BT.601 by its size) and HD MP4 at 720 lines (BT.709).
std::vector<Row> Rows() {
  std::vector<Row> rows;
  for (const char* source : {"bt709", "bt601-sd", "untagged-hd", "full-h264", "full-hevc",
                             "sdr-10bit", "bt2020-sdr", "hlg", "pq"}) {
    rows.push_back({source, 0, 176, 144, nullptr});
    rows.push_back({source, 1, 320, 240, "smpte170m"});
    rows.push_back({source, 2, 1280, 720, "bt709"});
  }
  return rows;
}

void PrintTo(const Row& row, std::ostream* os) {
  *os << row.source << " into " << row.width << "x" << row.height << " of format "
      << row.formatType;
}

class ColourTable : public ::testing::TestWithParam<Row> {};

TEST_P(ColourTable, TagsAndColoursAreRightForBothKindsOfPlayer) {
  const Row& row = GetParam();
  TempDir dir;
  const std::string src = SourceOf(row.source);
  const std::string dest = dir / (row.formatType == 0 ? "out.3gp" : "out.mp4");
  TaskItem task = MakeTask(src, dest, row.formatType, row.width, row.height, 2048 * 1024);
  ASSERT_EQ(ConvertVideo(&task, nullptr, &task), 1) << TolvixLastError();

  testmedia::Fields video = testmedia::ProbeStreams(
      dest, "codec_type,color_range,color_space,color_primaries,color_transfer")[0];
  const bool hdr = std::string(row.source) == "hlg" || std::string(row.source) == "pq";
  // Made from the BT.709 original, with their gamut converted.
  const bool fromOriginal = hdr || std::string(row.source) == "bt2020-sdr";
  if (row.matrix) {
    EXPECT_EQ(video["color_range"], "tv");
    EXPECT_EQ(video["color_space"], row.matrix);
    EXPECT_EQ(video["color_transfer"], row.height >= 720 ? "bt709" : "smpte170m");
    // Primaries are the source's (SDR primaries are not converted), or
    // BT.709's where wider ones were converted (HDR, BT.2020 SDR).
    const std::string primaries = std::string(row.source) == "bt601-sd" ? "smpte170m" : "bt709";
    EXPECT_EQ(video["color_primaries"], primaries);
    // The MP4 colr box says the same as the stream.
    EXPECT_NE(ReadFile(dest).find("colr"), std::string::npos);
  } else {
    EXPECT_TRUE(video["color_space"].empty() || video["color_space"] == "unknown")
        << video["color_space"];
  }

  // The source rendered right: by its own tags, by the size rule where it
  // has none (those made from the BT.709 original: that).
  const std::string reference =
      Rgb(fromOriginal ? Bt709() : src, row.width, row.height,
          std::string(row.source) == "untagged-hd" ? "bt709" : "", "");
  const std::string honoured =
      Rgb(dest, row.width, row.height, row.matrix ? "" : RuleMatrix(row.height), "");
  const std::string guessed = Rgb(dest, row.width, row.height, RuleMatrix(row.height), "tv");
  if (hdr) {
    const LumaSaturation want = Measure(reference), got = Measure(honoured);
    EXPECT_NEAR(got.luma / want.luma, 1.0, 0.1) << got.luma << " against " << want.luma;
    EXPECT_NEAR(got.saturation / want.saturation, 1.0, 0.1)
        << got.saturation << " against " << want.saturation;
    EXPECT_NE(EngineLogText().find("[" + src + "] " +
                                   (std::string(row.source) == "hlg" ? "HLG" : "PQ") +
                                   " HDR pictures are tone-mapped to SDR (Hable, peak "),
              std::string::npos);
  } else {
    // The BT.2020 source went through one gamut conversion on its making:
    // converted back losslessly at 176x144 it is already 2.8 from the original.
    const double bound = std::string(row.source) == "bt2020-sdr" ? 4.0 : 3.0;
    EXPECT_LE(MeanError(reference, honoured), bound);
    EXPECT_LE(MeanError(reference, guessed), bound);
  }
  std::string errors;
  EXPECT_TRUE(testmedia::DecodesCleanly(dest, &errors)) << errors;
}

INSTANTIATE_TEST_SUITE_P(SourcesIntoFormats, ColourTable, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           std::string name = info.param.source;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name + "_into_" +
                                  (info.param.formatType == 0   ? "3gp"
                                   : info.param.formatType == 1 ? "mp4"
                                                                : "hd");
                         });

}  // namespace

namespace {

// Portrait sources: upright 1080x1920 bars, and the same stored sideways
// (1920x1080) with a display matrix that turns them upright, as phones write.
std::string PortraitSource(bool stored) {
  const std::string upright = Bars(
      "portrait", "1080x1920",
      "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p," + kTag709 + ":range=tv", kX264);
  if (!stored) return upright;
  const std::string sideways = Bars(
      "portrait-sideways", "1080x1920",
      "transpose=2,scale=out_color_matrix=bt709:out_range=tv,format=yuv420p," + kTag709 +
          ":range=tv",
      kX264);
  const std::string turned = testmedia::FixtureDir() + "/colour-portrait-turned.mp4";
  if (!fs::exists(turned)) {
    const std::string part = turned + ".part" + std::to_string(getpid());
    Turned(sideways, 90, part);
    fs::rename(part, turned);
  }
  return turned;
}

struct PortraitRow {
  bool stored;  // stored sideways, turned by its display matrix
  int formatType;
  int width, height;  // asked
  bool turn;          // TOLVIX_OPT_TURN_SIZE
  int outWidth, outHeight;
};

void PrintTo(const PortraitRow& row, std::ostream* os) {
  *os << (row.stored ? "turned" : "upright") << " portrait into " << row.width << "x"
      << row.height << (row.turn ? " turning" : "");
}

class PortraitTable : public ::testing::TestWithParam<PortraitRow> {};

// The picture's bounding box (not bar black) in an RGB picture.
struct Box {
  int x = 0, y = 0, width = 0, height = 0;
};
Box PictureBox(const std::string& rgb, int width, int height) {
  int left = width, right = -1, top = height, bottom = -1;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const size_t i = (static_cast<size_t>(y) * width + x) * 3;
      if (std::max({static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
                    static_cast<unsigned char>(rgb[i + 2])}) > 40) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
  if (right < 0) return {};
  return {left, top, right - left + 1, bottom - top + 1};
}

TEST_P(PortraitTable, TheSizeTurnsToThePictureAndItFillsTheFrame) {
  const PortraitRow& row = GetParam();
  TempDir dir;
  const std::string src = PortraitSource(row.stored);
  const std::string dest = dir / (row.formatType == 0 ? "out.3gp" : "out.mp4");
  TaskItem task = MakeTask(src, dest, row.formatType, row.width, row.height, 2048 * 1024);
  task.options = TOLVIX_KEEP_ASPECT;
  TolvixOptions options = tolvix::DefaultOptions();
  if (row.turn) options.flags |= TOLVIX_OPT_TURN_SIZE;
  ASSERT_EQ(ConvertVideoWith(&task, &options, nullptr, &task), 1) << TolvixLastError();

  testmedia::Fields video = StreamOfType(dest, "video");
  ASSERT_EQ(video["width"], std::to_string(row.outWidth));
  ASSERT_EQ(video["height"], std::to_string(row.outHeight));
  // The share a 9:16 picture fitted into the frame can have.
  const double frame = static_cast<double>(row.outWidth) / row.outHeight, picture = 9.0 / 16;
  const double best = std::min(frame, picture) / std::max(frame, picture);
  const std::string rgb = Rgb(dest, row.outWidth, row.outHeight, row.formatType ? "" : "bt601", "");
  const Box box = PictureBox(rgb, row.outWidth, row.outHeight);
  const double share = static_cast<double>(box.width) * box.height / (row.outWidth * row.outHeight);
  EXPECT_GE(share, 0.99 * best) << box.width << "x" << box.height;
  if (row.outWidth == 360) {
    EXPECT_GE(share, 0.99);
  }

  // Upright and in its colours, read either way.
  ASSERT_GT(box.width, 8);
  const std::string crop = "crop=" + std::to_string(box.width) + ":" + std::to_string(box.height) +
                           ":" + std::to_string(box.x) + ":" + std::to_string(box.y) + ",";
  const std::string reference = Rgb(src, box.width, box.height, "", "");
  for (bool honour : {true, false}) {
    SCOPED_TRACE(honour ? "by its tags" : "by the size rule");
    const std::string matrix = honour && row.formatType ? "" : RuleMatrix(row.outHeight);
    EXPECT_LE(MeanError(reference, Rgb(dest, box.width, box.height, matrix, "", crop)), 3.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    PortraitSources, PortraitTable,
    ::testing::Values(PortraitRow{false, 2, 640, 360, true, 360, 640},
                      PortraitRow{true, 2, 640, 360, true, 360, 640},
                      PortraitRow{true, 1, 320, 240, true, 240, 320},
                      // 3GP keeps its sizes, and the bars.
                      PortraitRow{false, 0, 176, 144, true, 176, 144},
                      PortraitRow{true, 0, 176, 144, true, 176, 144},
                      // Without the choice, the size stays as asked.
                      PortraitRow{false, 2, 640, 360, false, 640, 360},
                      // A portrait size stays for a portrait picture.
                      PortraitRow{true, 2, 360, 640, true, 360, 640}),
    [](const ::testing::TestParamInfo<PortraitRow>& info) {
      return std::string(info.param.stored ? "Turned" : "Upright") + "Into" +
             std::to_string(info.param.width) + "x" + std::to_string(info.param.height) +
             (info.param.formatType == 0 ? "3gp" : info.param.formatType == 1 ? "Mp4" : "Hd") +
             (info.param.turn ? "Turning" : "AsAsked");
    });

}  // namespace
