// SPDX-License-Identifier: GPL-3.0-or-later
// CodecLock.h - the process-wide lock around opening and closing codecs.
#pragma once

#include <mutex>

namespace tolvix {

// Held around every opening and closing of a decoder or encoder. It may be
// held when the log lock is taken, never the other way round.
std::mutex& CodecLock();

}  // namespace tolvix
