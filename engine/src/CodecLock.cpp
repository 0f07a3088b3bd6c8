// SPDX-License-Identifier: GPL-3.0-or-later
// CodecLock.cpp - the process-wide codec lock.
#include "CodecLock.h"

namespace tolvix {

std::mutex& CodecLock() {
  // Never destroyed: a worker the application detached may still close a
  // codec while the process exits.
  static auto* lock = new std::mutex;
  return *lock;
}

}  // namespace tolvix
