// SPDX-License-Identifier: GPL-3.0-or-later
// DecodeThread.cpp - the decode thread's loop and the hand-over to the job's
// thread.
#include "DecodeThread.h"

#include <new>

#include "AudioThread.h"
#include "JobContext.h"
#include "JobThread.h"

namespace tolvix {
namespace {

// Audio packets and step marks are small; the limit only keeps a source
// without pictures from running far ahead.
constexpr size_t kQueuedItems = 64;

}  // namespace

DecodeThread::DecodeThread(JobContext& job)
    : job_(job), queue_(job.handedOnPictures, kQueuedItems) {}

void DecodeThread::Stop() {
  queue_.Close();
  if (thread_.joinable()) thread_.join();
}

bool DecodeThread::Start() {
  return StartThread(thread_, [this] { Run(); });
}

PictureQueue<DecodedItem>::Popped DecodeThread::Next(DecodedItem& item) {
  return queue_.Pop(item, [this] { return CancelRequested(job_); });
}

bool DecodeThread::Pass(DecodedItem&& item) {
  if (stopped_) return false;
  item.progress = progress;
  const bool picture = item.kind == DecodedItem::Kind::kPicture;
  if (!queue_.Push(std::move(item), picture)) stopped_ = true;
  return !stopped_;
}

void DecodeThread::Fail(int status) {
  if (!failure_) failure_ = status;
  stopped_ = true;
}

void DecodeThread::Run() {
  JobLogScope scope(job_.log);
  int status;
  // Nothing may leave the thread: a failure, out of memory included, ends
  // the queue with its status and the job's thread reports it.
  try {
    status = ReadAndDecode();
  } catch (const std::bad_alloc&) {
    status = AVERROR(ENOMEM);
  } catch (...) {
    status = AVERROR_BUG;
  }
  queue_.Finish(status);
}

int DecodeThread::ReadAndDecode() {
  AVPacket* packet = job_.packet.get();
  for (;;) {
    const int ret = av_read_frame(job_.input.get(), packet);
    if (ret < 0) {
      DecodedItem last;
      last.lastStep = true;
      last.readStatus = ret;
      if (!Pass(std::move(last))) return failure_;
      break;
    }
    NoteSourcePacket(job_, packet);
    const TrimRead trim = TrimPacket(job_, packet);
    if (trim == TrimRead::kEnd) {
      // Nothing further of the source is converted: read as its end.
      av_packet_unref(packet);
      DecodedItem last;
      last.lastStep = true;
      last.readStatus = AVERROR_EOF;
      if (!Pass(std::move(last))) return failure_;
      break;
    }
    if (trim == TrimRead::kSkip) {
      av_packet_unref(packet);
      if (!Pass(DecodedItem())) return failure_;
      continue;
    }
    // Only the chosen stream of each kind is decoded: a second track fed into
    // the same decoder would be mixed into the first one's samples or pictures.
    // The audio thread gets the packet now and works ahead; the mark tells
    // the job's thread where its sound is written.
    if (job_.audioStream && packet->stream_index == job_.audioStream->index) {
      if (job_.audioWork) {
        PacketPtr audio(av_packet_alloc());
        if (!audio) {
          Fail(AVERROR(ENOMEM));
        } else {
          av_packet_move_ref(audio.get(), packet);
          DecodedItem mark;
          mark.kind = DecodedItem::Kind::kAudioPacket;
          if (!job_.audioWork->Take(std::move(audio)))
            stopped_ = true;
          else
            Pass(std::move(mark));
        }
      }
    } else if (job_.videoStream && packet->stream_index == job_.videoStream->index) {
      DecodeVideo(job_, packet);
    }
    av_packet_unref(packet);
    if (!stopped_) Pass(DecodedItem());
    if (stopped_) return failure_;
  }
  DecodeVideo(job_, nullptr);
  if (job_.audioWork && !stopped_) job_.audioWork->End();
  return failure_;
}

}  // namespace tolvix
