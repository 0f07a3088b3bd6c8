// UpdateLog.cpp - the dated lines of "update.log".
#include "UpdateLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <mutex>

#include "FolderTree.h"
#include "ProgramFolder.h"
#include "UniqueFd.h"

void WriteUpdateLog(const std::string& programFolder, const std::string& text) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%m/%d/%y %H:%M:%S: ", &local);
  std::string line = stamp;
  for (char c : text) line += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
  line += '\n';

  // The converter's check thread and the updater may log at once.
  static std::mutex lock;
  std::lock_guard guard(lock);
  UniqueFd dir(
      open(quorvid::LogFolderFor(programFolder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return;
  struct stat st;
  if (fstatat(dir.get(), kUpdateLogName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
      st.st_size >= kUpdateLogMaxBytes)
    renameat(dir.get(), kUpdateLogName, dir.get(), (std::string(kUpdateLogName) + ".1").c_str());
  // Never through a link, never waiting on a FIFO: the program folder may
  // hold anything under this name.
  UniqueFd fd(openat(dir.get(), kUpdateLogName,
                     O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
  if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  (void)WriteAll(fd.get(), line.data(), line.size());
}
