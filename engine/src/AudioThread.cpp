// SPDX-License-Identifier: GPL-3.0-or-later
// AudioThread.cpp - the audio path's thread and its two queues: packets in
// from the decode thread, batches of encoded packets out to the job's thread.
#include "AudioThread.h"

#include "JobThread.h"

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
  return StartThread(thread_, [this] { Run(); });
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
  RunForJob(job_, "converting audio", [this] { Work(); });
  // The job's thread finds no further batch.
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
