// SPDX-License-Identifier: GPL-3.0-or-later
// EngineTestUtil.h - helpers shared by the engine suites: private temp
// folders, task records, a progress recorder and the source clips.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "TestFiles.h"
#include "TestMedia.h"
#include "Tolvix.h"
#include "TolvixTask.h"

namespace enginetest {

namespace fs = std::filesystem;

inline TaskItem MakeTask(const std::string& src, const std::string& dest, int formatType, int width,
                         int height, int bitRate = 256000) {
  TaskItem task;
  std::memset(&task, 0, sizeof task);
  std::strncpy(task.srcFile, src.c_str(), TOLVIX_MAX_PATH);
  std::strncpy(task.destFile, dest.c_str(), TOLVIX_MAX_PATH);
  task.formatType = formatType;
  task.width = width;
  task.height = height;
  task.bitRate = bitRate;
  return task;
}

// Records every report; the record is both the context and the task, as the
// converter passes it. cancelAtReport > 0 raises the cancel flag from inside
// that report (1 = the first report after the 0.0 one).
struct ProgressRecorder {  // task must stay the first member
  TaskItem task;
  std::vector<double> reports;
  int cancelAtReport = 0;

  ProgressRecorder() { std::memset(&task, 0, sizeof task); }
  explicit ProgressRecorder(const TaskItem& t) : task(t) {}

  static void Callback(void* context, double progress) {
    auto* self = reinterpret_cast<ProgressRecorder*>(context);
    self->reports.push_back(progress);
    if (self->cancelAtReport > 0 &&
        static_cast<int>(self->reports.size()) == self->cancelAtReport + 1)
      tolvix::RequestCancel(self->task);
  }
  int32_t Run() { return ConvertVideo(&task, &Callback, this); }
};

inline int CountPackets(const std::string& path) {
  std::string out =
      testmedia::Run("ffprobe -v error -show_entries packet=stream_index -of csv=p=0 " +
                     testmedia::Quote(path) + " 2>/dev/null");
  int lines = 0;
  for (char c : out) lines += c == '\n';
  return lines;
}

inline double ToDouble(const std::string& s) { return s.empty() ? -1.0 : std::atof(s.c_str()); }

// An MPEG-4 source whose pictures grow from 640x480 to 1280x720 at 2 s: the
// decoder's picture pool stops growing, then needs new, larger buffers.
inline std::string GrowingSource() {
  const std::string mpeg4 = " -c:v mpeg4 -f mpegts";
  const std::string small =
      testmedia::MakeFixture("engine-grow-640x480-mpeg4.ts",
                             "-f lavfi -i testsrc=size=640x480:rate=25:duration=2" + mpeg4);
  const std::string large =
      testmedia::MakeFixture("engine-grow-1280x720-mpeg4.ts",
                             "-f lavfi -i testsrc=size=1280x720:rate=25:duration=1" + mpeg4);
  return testmedia::MakeFixture(
      "engine-grow-mpeg4.ts",
      "-i " + testmedia::Quote("concat:" + small + "|" + large) + " -c copy -f mpegts");
}

inline testmedia::Fields StreamOfType(const std::string& path, const std::string& type,
                                      bool countFrames = false) {
  for (auto& s : testmedia::ProbeStreams(
           path,
           "index,codec_type,codec_name,width,height,sample_rate,channels,avg_frame_rate,"
           "time_base,duration",
           countFrames))
    if (s["codec_type"] == type) return s;
  return {};
}

// 2 s of 320x240 at 30 fps (H.264) with 48 kHz stereo AAC: an ordinary phone
// or camera clip.
inline std::string AvClip() {
  return testmedia::MakeFixture(
      "engine-av-30fps.mp4",
      "-f lavfi -i testsrc=size=320x240:rate=30:duration=2 -f lavfi "
      "-i sine=frequency=440:sample_rate=48000:duration=2 -ac 2 -c:v libx264 -preset ultrafast "
      "-pix_fmt yuv420p -c:a aac -b:a 96k -shortest");
}

// Video only, exact timestamps at the given rate (frame k at k/rate s).
inline std::string VideoOnlyClip(int rate, double seconds) {
  std::ostringstream name, args;
  name << "engine-video-" << rate << "fps-" << seconds << "s.mp4";
  args << "-f lavfi -i testsrc=size=176x144:rate=" << rate << ":duration=" << seconds
       << " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -bf 0";
  return testmedia::MakeFixture(name.str(), args.str());
}

using testfiles::ReadFile;
using testfiles::WriteFile;

// The types of a file's top-level ISO boxes, in file order.
inline std::vector<std::string> TopLevelBoxes(const std::string& path) {
  const std::string bytes = ReadFile(path);
  std::vector<std::string> types;
  for (size_t at = 0; at + 8 <= bytes.size();) {
    uint64_t size = 0;
    for (int i = 0; i < 4; ++i) size = size << 8 | static_cast<unsigned char>(bytes[at + i]);
    if (size == 1 && at + 16 <= bytes.size()) {
      size = 0;
      for (int i = 8; i < 16; ++i) size = size << 8 | static_cast<unsigned char>(bytes[at + i]);
    } else if (size == 0) {
      size = bytes.size() - at;  // runs to the end of the file
    }
    types.push_back(bytes.substr(at + 4, 4));
    if (size < 8) break;
    at += size;
  }
  return types;
}

// Copies an MP4 and writes a display matrix that turns its pictures by
// `degrees` clockwise into the track header, as phones do (the ffmpeg tool of
// this system writes none).
inline std::string Turned(const std::string& mp4, int degrees, const std::string& dest) {
  std::string bytes = ReadFile(mp4);
  size_t tkhd = bytes.find("tkhd");
  EXPECT_NE(tkhd, std::string::npos);
  auto be32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
           static_cast<unsigned char>(bytes[at + 1]) << 16 |
           static_cast<unsigned char>(bytes[at + 2]) << 8 |
           static_cast<unsigned char>(bytes[at + 3]);
  };
  // The matrix is the 36 bytes before the box's last 8 (width, height).
  size_t matrix = tkhd - 4 + be32(tkhd - 4) - 8 - 36;
  const int32_t one = 1 << 16;
  int32_t a = one, b = 0, c = 0, d = one;
  if (degrees == 90) a = 0, b = one, c = -one, d = 0;
  if (degrees == 180) a = -one, d = -one;
  if (degrees == 270) a = 0, b = -one, c = one, d = 0;
  const int32_t values[9] = {a, b, 0, c, d, 0, 0, 0, 1 << 30};
  for (int i = 0; i < 9; ++i)
    for (int k = 0; k < 4; ++k)
      bytes[matrix + 4 * i + k] =
          static_cast<char>(static_cast<uint32_t>(values[i]) >> (24 - 8 * k));
  WriteFile(dest, bytes);
  return dest;
}

// The engine's log beside this test program; several suites append to it at
// once, so past its cap it may have been rotated between a test's line and
// the test's look. The live file is read first: a line that was in it then
// is in what was read, and one rotated away before is in the rotated part.
inline std::string EngineLogText() {
  const std::string log =
      (fs::read_symlink("/proc/self/exe").parent_path() / "convert.log").string();
  const std::string live = ReadFile(log);
  return ReadFile(log + ".1") + live;
}

}  // namespace enginetest
