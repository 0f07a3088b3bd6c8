// SPDX-License-Identifier: GPL-3.0-or-later
// EncodeThread.h - the video encoder and the container's writes on a thread
// of their own. Where the job's thread would scale a picture and then wait
// for the encoder, it hands the scaled picture on and scales the next one
// while the encoder works. Every picture and every audio batch goes through
// one queue, in the order the job's thread hands them on, and only this
// thread writes to the container: the file is the one the job's thread
// alone writes, byte for byte.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

#include "FfmpegHandles.h"
#include "PictureQueue.h"

namespace tolvix {

struct JobContext;

class EncodeThread {
 public:
  explicit EncodeThread(JobContext& job);
  ~EncodeThread() { Stop(); }
  EncodeThread(const EncodeThread&) = delete;
  EncodeThread& operator=(const EncodeThread&) = delete;

  bool Start();
  // Job's thread: false once the writing has failed (the reason is
  // logged and the output's writeFailed set) or stopped.
  bool Picture(const AVFrame* picture);  // nullptr drains the video encoder
  bool Audio(std::vector<PacketPtr>& packets);
  // Job's thread: waits until everything handed on is written, and ends
  // the thread; what the output counted may then be read.
  void Finish();
  // Drops what is still queued and ends the thread (a cancel, a failure).
  void Stop();

 private:
  struct Item {
    FramePtr picture;              // a picture, or with `drain` none
    std::vector<PacketPtr> audio;  // with neither: audio packets
    bool drain = false;
  };
  void Run();
  void Work();

  JobContext& job_;
  PictureQueue<Item> queue_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Whether a job's video encoder gets its own thread. TOLVIX_ENCODE_THREAD=1
// or 0 decides it for the tests and the bench.
bool EncodesOnItsOwnThread(const JobContext& job);

// The video encoder's next picture (nullptr drains it) and the audio
// thread's packets, to the encode thread where the job has one, else
// encoded and written at once; false once the file cannot be completed.
bool SendPicture(JobContext& job, const AVFrame* picture);
bool SendAudio(JobContext& job, std::vector<PacketPtr>& packets);

}  // namespace tolvix
