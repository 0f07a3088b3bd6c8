// SPDX-License-Identifier: GPL-3.0-or-later
// PipelineTests.cpp - the hand-over between the decode thread and the job's
// thread: the queue's bounds, order and end status, a cancel that must wake
// a wait on either side, and a conversion that leaves no thread behind on
// any path.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "EngineTestUtil.h"
#include "PictureQueue.h"

extern "C" {
#include <libavutil/error.h>
}

using namespace enginetest;
using tolvix::PictureQueue;
using Popped = PictureQueue<int>::Popped;

namespace {

constexpr auto kTick = std::chrono::milliseconds(1);

// Negative items are pictures; the queue holds at most 2 of them and 5 items.
TEST(Queue, KeepsOrderAndBoundsAndEndsWithTheProducersStatus) {
  PictureQueue<int> queue(2, 5);
  std::atomic<int> pushed{0};
  std::thread producer([&] {
    for (int i = 1; i <= 40; ++i) {
      const int item = i % 3 == 0 ? -i : i;
      ASSERT_TRUE(queue.Push(int(item), item < 0));
      ++pushed;
    }
    queue.Finish(AVERROR(ENOMEM));
  });
  std::vector<int> got;
  int item = 0;
  for (;;) {
    // A slow consumer: the producer runs into the bounds.
    std::this_thread::sleep_for(kTick);
    const int inFlight = pushed.load() - static_cast<int>(got.size());
    EXPECT_LE(inFlight, 5);
    const Popped popped = queue.Pop(item, [] { return false; });
    if (popped == Popped::kEnd) break;
    ASSERT_EQ(popped, Popped::kItem);
    got.push_back(item);
  }
  producer.join();
  ASSERT_EQ(got.size(), 40u);
  for (int i = 1; i <= 40; ++i) EXPECT_EQ(got[i - 1], i % 3 == 0 ? -i : i);
  EXPECT_EQ(queue.Status(), AVERROR(ENOMEM));
  // The end stays the end.
  EXPECT_EQ(queue.Pop(item, [] { return false; }), Popped::kEnd);
}

// A full queue (the job's thread is busy encoding, then cancelled): closing
// it wakes the producer waiting for room, and it stops.
TEST(Queue, CloseWakesAProducerWaitingOnAFullQueue) {
  PictureQueue<int> queue(1, 4);
  std::atomic<int> pushed{0};
  std::atomic<bool> refused{false};
  std::thread producer([&] {
    for (int i = 0; i < 100; ++i) {
      if (!queue.Push(int(i), true)) {
        refused = true;
        return;
      }
      ++pushed;
    }
  });
  while (pushed.load() < 1) std::this_thread::sleep_for(kTick);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(pushed.load(), 1);  // the second picture waits for room
  queue.Close();
  producer.join();
  EXPECT_TRUE(refused.load());
  EXPECT_EQ(pushed.load(), 1);
}

// An empty queue (the decoder is busy with a large picture): a cancel wakes
// the consumer although nobody signals it, and items queued later are not
// lost to a waiting producer.
TEST(Queue, CancelWakesAConsumerWaitingOnAnEmptyQueue) {
  PictureQueue<int> queue(2, 4);
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    cancel = true;
  });
  int item = 0;
  EXPECT_EQ(queue.Pop(item, [&] { return cancel.load(); }), Popped::kStopped);
  canceller.join();
  // Items already there are still handed out before a cancel is looked at.
  ASSERT_TRUE(queue.Push(7, true));
  EXPECT_EQ(queue.Pop(item, [] { return true; }), Popped::kItem);
  EXPECT_EQ(item, 7);
}

// The threads of this process. The sanitizers' runtime starts a thread of
// its own with the first thread the program starts, so one is started and
// joined before counting.
int ThreadCount() {
  static const bool warmedUp = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)warmedUp;
  int count = 0;
  for ([[maybe_unused]] auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// 1280x720 pictures from a small source: the job's thread (x264) is the slow
// side and the queue stays full.
std::string SmallSource() { return AvClip(); }
// 1920x1080 pictures into 176x144: the decoder is the slow side and the queue
// runs empty.
std::string LargeSource() {
  return testmedia::MakeFixture(
      "engine-1080p-2s.mp4",
      "-f lavfi -i testsrc2=size=1920x1080:rate=30:duration=2 -f lavfi "
      "-i sine=frequency=440:sample_rate=48000:duration=2 -c:v libx264 -preset ultrafast "
      "-pix_fmt yuv420p -c:a aac -shortest");
}

// 20 s of 48 kHz stereo and no pictures: the sound is all the work, and
// the audio thread is the slow side.
std::string AudioOnlySource() {
  return testmedia::MakeFixture(
      "engine-audio-only-20s.m4a",
      "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=20 -ac 2 -c:a aac");
}

struct PathCase {
  const char* name;
  std::string (*source)();
  int formatType, width, height;
  // 0: runs to the end; 1: cancelled before the call; 2: cancelled from
  // another thread once the first step is reported; 3: cannot be set up.
  int path;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

// The context record, as the window passes it: the task first, so that the
// engine finds the cancel flag in it.
struct CountingRecord {
  TaskItem task;
  std::atomic<int> reports{0};
  static void Callback(void* context, double) { ++static_cast<CountingRecord*>(context)->reports; }
};

class PipelinePath : public ::testing::TestWithParam<PathCase> {};

// Every way a conversion can end leaves the process with the threads it had
// before: the decode thread is joined, whether it was waiting for room,
// decoding or done.
TEST_P(PipelinePath, EndsWithTheDecodeThreadJoined) {
  const PathCase& c = GetParam();
  const std::string src = c.source();
  TempDir dir;
  const std::string dest = dir / (c.formatType == 0 ? "out.3gp" : "out.mp4");
  CountingRecord record;
  record.task = MakeTask(src, dest, c.path == 3 ? 99 : c.formatType, c.width, c.height);
  if (c.path == 1) record.task.cancelFlag = 1;
  const int before = ThreadCount();

  // Raised from a thread of its own while the conversion runs, as the
  // window's Pause button does.
  std::thread canceller;
  if (c.path == 2)
    canceller = std::thread([&] {
      while (record.reports.load() < 2) std::this_thread::sleep_for(kTick);
      tolvix::RequestCancel(record.task);
    });
  const int32_t result = ConvertVideo(&record.task, &CountingRecord::Callback, &record);
  if (canceller.joinable()) canceller.join();

  EXPECT_EQ(ThreadCount(), before);
  if (c.path == 0) {
    EXPECT_EQ(result, 1);
    if (c.source == AudioOnlySource) {
      EXPECT_EQ(StreamOfType(dest, "audio")["codec_type"], "audio");
    } else {
      EXPECT_EQ(StreamOfType(dest, "video")["width"], std::to_string(c.width));
    }
  } else {
    EXPECT_EQ(result, 0);
    if (c.path != 3) {
      EXPECT_STREQ(TolvixLastError(), "Cancelled");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PipelinePath,
    ::testing::Values(PathCase{"Finished", SmallSource, 1, 176, 144, 0},
                      PathCase{"CancelledBeforeTheCall", SmallSource, 1, 176, 144, 1},
                      PathCase{"CancelledWhileTheQueueIsFull", SmallSource, 2, 1280, 720, 2},
                      PathCase{"CancelledWhileTheQueueIsEmpty", LargeSource, 0, 176, 144, 2},
                      // MPEG-4 at 1280x720: the encode thread is the slow side.
                      PathCase{"CancelledWhileTheEncoderIsBusy", SmallSource, 1, 1280, 720, 2},
                      PathCase{"NeverSetUp", SmallSource, 1, 176, 144, 3},
                      PathCase{"SoundOnlyFinished", AudioOnlySource, 1, 320, 240, 0},
                      PathCase{"SoundOnlyCancelled", AudioOnlySource, 0, 176, 144, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The sound is converted on a thread of its own, ahead of the pictures, and
// the phone encoders encode and write on another, yet everything is written
// where its packets lie in the source: the same job gives the same file,
// byte for byte, however the threads ran, and the same as the job's thread
// writes with the encoder on it.
TEST(Pipeline, TheSameJobWritesTheSameFile) {
  TempDir dir;
  const std::string src = LargeSource();
  for (int formatType : {0, 1}) {
    SCOPED_TRACE(formatType);
    std::string files[3];
    for (int run = 0; run < 3; ++run) {
      const std::string dest =
          dir / (std::to_string(run) + (formatType == 0 ? ".3gp" : ".mp4"));
      TaskItem task = MakeTask(src, dest, formatType, 176, 144);
      if (run == 2) setenv("TOLVIX_ENCODE_THREAD", "0", 1);
      ASSERT_EQ(ConvertVideo(&task, nullptr, &task), 1);
      unsetenv("TOLVIX_ENCODE_THREAD");
      files[run] = ReadFile(dest);
    }
    ASSERT_GT(files[0].size(), 1000u);
    EXPECT_TRUE(files[0] == files[1]);
    EXPECT_TRUE(files[0] == files[2]);
  }
}

}  // namespace
