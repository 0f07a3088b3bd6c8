// SPDX-License-Identifier: GPL-3.0-or-later
// DecodeThread.h - the source side of a conversion on a thread of its own:
// it reads the source, runs the video look-ahead, the drop plan, the decoder
// and the frame grid, and hands the job's thread, in the order a single
// thread would have met them, the placed pictures, the audio packets and a
// mark at the end of each packet of the source. Scaling, encoding and
// writing stay on the job's thread, and the sound, though converted on a
// thread of its own, is written where its packet was: the file is the same.
#pragma once

#include <cstdint>
#include <thread>

#include "FfmpegHandles.h"
#include "PictureQueue.h"
#include "VideoTimeline.h"

namespace tolvix {

struct JobContext;

struct DecodedItem {
  enum class Kind { kPicture, kAudioPacket, kStepEnd, kHoldLast };
  Kind kind = Kind::kStepEnd;
  FramePtr picture;   // kPicture
  Placement placed;   // kPicture; kHoldLast: copies of the last picture
  // kAudioPacket: where an audio packet was; its sound comes from the
  // audio thread (AudioThread.h).
  double progress = 0.0;  // how far the video had come when the item was made
  // kStepEnd of the packet that could not be read: why (AVERROR_EOF at the
  // end); the items after it are what the decoder held back.
  bool lastStep = false;
  int readStatus = 0;
};

class DecodeThread {
 public:
  explicit DecodeThread(JobContext& job);
  ~DecodeThread() { Stop(); }
  DecodeThread(const DecodeThread&) = delete;
  DecodeThread& operator=(const DecodeThread&) = delete;

  // False when the thread could not be started.
  bool Start();
  // Closes the queue, so that a decode thread waiting for room stops, and
  // joins it. The thread reaches this object through the job, so it must
  // have ended before the job lets go of it.
  void Stop();

  // Job's thread: the next item. kStopped when the job is cancelled while
  // waiting; kEnd after the last item, with Status() then telling whether
  // the decode side failed (an AVERROR code) or not (0).
  PictureQueue<DecodedItem>::Popped Next(DecodedItem& item);
  int Status() const { return queue_.Status(); }

  // Decode thread: hands on an item; false (and Stopped()) once the job's
  // thread no longer listens.
  bool Pass(DecodedItem&& item);
  // Decode thread: a failure that ends the conversion, carried to the job's
  // thread.
  void Fail(int status);
  bool Stopped() const { return stopped_; }

  // Decode side's state, touched by the decode thread only.
  bool videoOut = false;    // pictures have an encoder to go to
  int64_t gridCounter = 0;  // the grid's next free frame as pictures are placed
  double progress = 0.0;

 private:
  void Run();
  int ReadAndDecode();

  JobContext& job_;
  PictureQueue<DecodedItem> queue_;
  bool stopped_ = false;
  int failure_ = 0;
  std::thread thread_;
};

}  // namespace tolvix
