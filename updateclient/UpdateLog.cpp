// SPDX-License-Identifier: GPL-3.0-or-later
// UpdateLog.cpp - the dated lines of "update.log".
#include "UpdateLog.h"

#include <mutex>

#include "LogFile.h"
#include "ProgramFolder.h"

void WriteUpdateLog(const std::string& programFolder, const std::string& text) {
  std::string line;
  for (char c : text) line += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
  line += '\n';

  // The converter's check thread and the updater may log at once.
  static std::mutex lock;
  std::lock_guard guard(lock);
  // The program folder may hold anything under this name: LogFile neither
  // follows a link nor waits on a FIFO.
  quorvid::LogFile log;
  if (log.Open(quorvid::LogFolderFor(programFolder), kUpdateLogName, kUpdateLogMaxBytes))
    log.Write(line);
}
