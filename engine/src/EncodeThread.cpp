// SPDX-License-Identifier: GPL-3.0-or-later
// EncodeThread.cpp - the encode thread and its queue from the job's thread.
#include "EncodeThread.h"

#include "JobThread.h"

namespace tolvix {
namespace {

// Pictures handed on and not yet encoded, the one being encoded included.
// Two keep the encoder busy while the job's thread scales the next one;
// each is a picture of the output's size, which the job's thread makes
// anew while the encoder holds the last one.
constexpr size_t kQueuedPictures = 3;
// Audio batches come between the pictures, a few per picture at most.
constexpr size_t kQueuedItems = 64;

}  // namespace

EncodeThread::EncodeThread(JobContext& job) : job_(job), queue_(kQueuedPictures, kQueuedItems) {}

bool EncodeThread::Start() {
  return StartThread(thread_, [this] { Run(); });
}

bool EncodeThread::Picture(const AVFrame* picture) {
  Item item;
  if (picture) {
    item.picture.reset(av_frame_clone(picture));
    if (!item.picture) {
      FailOutOfMemory(job_, "encoding video");
      job_.output.writeFailed = true;
      return false;
    }
  } else {
    item.drain = true;
  }
  const bool counted = picture != nullptr;
  return queue_.Push(std::move(item), counted) && !job_.output.writeFailed;
}

bool EncodeThread::Audio(std::vector<PacketPtr>& packets) {
  Item item;
  item.audio = std::move(packets);
  return queue_.Push(std::move(item), false) && !job_.output.writeFailed;
}

void EncodeThread::Finish() {
  queue_.Finish(0);
  if (thread_.joinable()) thread_.join();
}

void EncodeThread::Stop() {
  stopping_ = true;
  queue_.Close();
  if (thread_.joinable()) thread_.join();
}

void EncodeThread::Run() {
  RunForJob(job_, "encoding video", [this] { Work(); });
  // The job's thread finds the queue closed, and the file unfinishable.
  if (job_.failed) job_.output.writeFailed = true;
  queue_.Close();
}

void EncodeThread::Work() {
  OutputFile& output = job_.output;
  Item item;
  while (queue_.Pop(item, [this] { return stopping_.load(); }) ==
         PictureQueue<Item>::Popped::kItem) {
    bool written;
    if (item.picture || item.drain) {
      written = EncodeAndWrite(output, output.videoEncoder.get(), output.videoOutStream,
                               item.picture.get());
      item.picture.reset();
    } else {
      written = WriteAudioPackets(output, item.audio);
      item.audio.clear();
    }
    if (!written) return;
  }
}

bool SendPicture(JobContext& job, const AVFrame* picture) {
  OutputFile& output = job.output;
  if (job.encodeWork) return job.encodeWork->Picture(picture);
  return EncodeAndWrite(output, output.videoEncoder.get(), output.videoOutStream, picture);
}

bool SendAudio(JobContext& job, std::vector<PacketPtr>& packets) {
  if (job.encodeWork) return job.encodeWork->Audio(packets);
  return WriteAudioPackets(job.output, packets);
}

}  // namespace tolvix
