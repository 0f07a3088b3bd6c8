// SPDX-License-Identifier: GPL-3.0-or-later
// PictureQueue.h - the bounded hand-over between the decode thread and the
// job's thread. Pictures are what cost memory, so they are counted on their
// own, from the push until the consumer's next pop, which is when the
// consumer has let go of it; the small items around them (audio packets,
// step marks) have a looser limit of their own. The producer ends the queue with a status, the
// consumer closes it when it stops listening, and every wait on either side
// wakes for both.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

namespace tolvix {

template <class T>
class PictureQueue {
 public:
  enum class Popped { kItem, kEnd, kStopped };

  PictureQueue(size_t pictures, size_t items) : maxPictures_(pictures), maxItems_(items) {}
  PictureQueue(const PictureQueue&) = delete;
  PictureQueue& operator=(const PictureQueue&) = delete;

  // Waits while the queue is full (`pictures` counts the one the consumer
  // last took); false once the consumer has closed it (the item is then
  // dropped).
  bool Push(T&& item, bool picture) {
    std::unique_lock lock(mutex_);
    notFull_.wait(lock, [&] {
      return closed_ || (items_.size() < maxItems_ && (!picture || pictures_ < maxPictures_));
    });
    if (closed_) return false;
    items_.emplace_back(std::move(item), picture);
    pictures_ += picture;
    lock.unlock();
    notEmpty_.notify_one();
    return true;
  }

  // No more items: the consumer gets `status` once the queue is empty.
  void Finish(int status) {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
      status_ = status;
    }
    notEmpty_.notify_one();
  }

  // The consumer stops listening: a waiting or later Push returns false.
  void Close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    notFull_.notify_all();
  }

  // The next item; kEnd once the producer has finished and every item is
  // taken; kStopped when `stop()` turns true while waiting. Nothing signals
  // `stop` (it may be a flag another program writes), so an empty queue is
  // looked at again every `poll`.
  template <class Stop>
  Popped Pop(T& out, Stop stop, std::chrono::milliseconds poll = std::chrono::milliseconds(10)) {
    std::unique_lock lock(mutex_);
    if (consumerHolds_) {
      // The picture the consumer took last is done with: room for another.
      consumerHolds_ = false;
      --pictures_;
      notFull_.notify_one();
    }
    while (items_.empty()) {
      if (finished_) return Popped::kEnd;
      if (stop()) return Popped::kStopped;
      notEmpty_.wait_for(lock, poll);
    }
    out = std::move(items_.front().first);
    consumerHolds_ = items_.front().second;
    items_.pop_front();
    lock.unlock();
    notFull_.notify_one();
    return Popped::kItem;
  }

  // The producer's status; only meaningful after Pop returned kEnd.
  int Status() const {
    std::lock_guard lock(mutex_);
    return status_;
  }

 private:
  const size_t maxPictures_;
  const size_t maxItems_;
  mutable std::mutex mutex_;
  std::condition_variable notFull_;
  std::condition_variable notEmpty_;
  std::deque<std::pair<T, bool>> items_;
  size_t pictures_ = 0;  // queued, and the one the consumer holds
  bool consumerHolds_ = false;
  bool finished_ = false;
  bool closed_ = false;
  int status_ = 0;
};

}  // namespace tolvix
