// SPDX-License-Identifier: GPL-3.0-or-later
// AudioThread.h - the audio path on a thread of its own. The decode thread
// hands it each audio packet as it reads it, and puts a mark in the job's
// queue where the packet was; the audio thread decodes, resamples and
// encodes ahead, and the job's thread, at each mark, writes the packets that
// packet's sound became. So the sound costs the job's thread only the
// writing, and the file is written in the order a single thread writes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "FfmpegHandles.h"
#include "PictureQueue.h"

namespace tolvix {

struct JobContext;

// What one source packet's sound (or one of the steps at the end) became.
struct AudioBatch {
  std::vector<PacketPtr> packets;  // encoded, in the encoder's time base
  double progress = 0.0;           // how far the sound had come
  int64_t samples = 0;             // encoded samples once these are written
};

class AudioThread {
 public:
  explicit AudioThread(JobContext& job);
  ~AudioThread() { Stop(); }
  AudioThread(const AudioThread&) = delete;
  AudioThread& operator=(const AudioThread&) = delete;

  bool Start();
  // Decode thread: a packet to decode; false once the job no longer listens.
  bool Take(PacketPtr packet);
  // Decode thread: the source is read to its end. Two batches follow the
  // last packet's: the decoder's, the resampler's and the FIFO's last
  // samples, then what the encoder still holds (see FlushEncoders).
  void End();
  // Job's thread: the next batch, in order; false when the audio side
  // failed or stopped (the job's reason is logged) or the job is cancelled.
  bool Next(AudioBatch& batch);
  // Lets a decode thread waiting for room go on; Stop() then ends the thread.
  void CloseInput();
  void Stop();

 private:
  void Run();
  void Work();
  // Runs `step` with its encoded packets kept as one batch, and hands the
  // batch on; false once the job's thread no longer listens.
  template <class Step>
  bool Batch(Step step);

  JobContext& job_;
  PictureQueue<PacketPtr> in_;
  PictureQueue<AudioBatch> out_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace tolvix
