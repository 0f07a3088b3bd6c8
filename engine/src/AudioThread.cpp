// SPDX-License-Identifier: GPL-3.0-or-later
// AudioThread.cpp - the audio path's thread and its two queues: packets in
// from the decode thread, batches of encoded packets out to the job's thread.
#include "AudioThread.h"

#include <new>
#include <system_error>

#include "JobContext.h"

namespace tolvix {
namespace {

// About a second and a half of sound either way (AAC frames of 1024
// samples at 48 kHz); the job's thread takes a batch at each mark, so
// neither queue grows beyond what the job's own queue lets the decode thread
// run ahead.
constexpr size_t kQueuedPackets = 64;

}  // namespace

AudioThread::AudioThread(JobContext& job)
    : job_(job), in_(0, kQueuedPackets), out_(0, kQueuedPackets) {}

bool AudioThread::Start() {
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

bool AudioThread::Take(PacketPtr packet) { return in_.Push(std::move(packet), false); }

void AudioThread::End() {
  // An empty packet stands for the end.
  in_.Push(PacketPtr(), false);
  in_.Finish(0);
}

bool AudioThread::Next(AudioBatch& batch) {
  return out_.Pop(batch, [this] { return CancelRequested(job_); }) ==
         PictureQueue<AudioBatch>::Popped::kItem;
}

void AudioThread::CloseInput() {
  stopping_ = true;
  in_.Close();
}

void AudioThread::Stop() {
  CloseInput();
  out_.Close();
  if (thread_.joinable()) thread_.join();
}

void AudioThread::Run() {
  JobLogScope scope(job_.log);
  // Nothing may leave the thread: a failure, out of memory included, ends
  // the job with its reason, and the job's thread finds no further batch.
  try {
    Work();
  } catch (const std::bad_alloc&) {
    FailOutOfMemory(job_, "converting audio");
  } catch (...) {
    if (!job_.failed) job_.log.Fail("Stopped: out of memory or an internal error");
    job_.failed = true;
  }
  out_.Finish(0);
}

template <class Step>
bool AudioThread::Batch(Step step) {
  OutputFile& output = job_.output;
  AudioBatch batch;
  output.audioBatch = &batch.packets;
  step();
  output.audioBatch = nullptr;
  batch.progress = job_.audioProgress;
  batch.samples = output.audioSamples;
  return out_.Push(std::move(batch), false);
}

void AudioThread::Work() {
  OutputFile& output = job_.output;
  PacketPtr packet;
  for (;;) {
    if (in_.Pop(packet, [this] { return stopping_.load(); }) !=
        PictureQueue<PacketPtr>::Popped::kItem)
      return;
    const bool end = !packet;
    if (!Batch([&] {
          AudioPath(job_, packet.get());
          if (end) FlushAudioFifo(job_);
        }))
      return;
    if (!end) continue;
    // What the encoder still holds comes after the video encoder's own.
    Batch([&] {
      if (!output.writeFailed)
        EncodeAndWrite(output, output.audioEncoder.get(), output.audioOutStream, nullptr);
    });
    return;
  }
}

}  // namespace tolvix
