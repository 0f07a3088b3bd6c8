// SPDX-License-Identifier: GPL-3.0-or-later
// TaskFill.cpp - one way to fill a task, whichever front end asks.
#include "TaskFill.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "DestName.h"
#include "TextEncoding.h"
#include "TolvixProfiles.h"

namespace {

// lstat looks at the name itself, so even a link pointing nowhere counts as present. An lstat that
// fails for whatever reason counts as absent.
bool PathExists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

bool FitsRecord(const std::string& path) {
  return !path.empty() && path.size() <= TOLVIX_MAX_PATH && path.find('\0') == std::string::npos;
}

}  // namespace

bool SetTaskPaths(TaskItem& task, const std::string& srcFile, const std::string& destFile) {
  // A path cut short would make the engine read or, worse, write some other
  // file, so a path that does not fit is refused whole.
  if (!FitsRecord(srcFile) || !FitsRecord(destFile)) return false;
  // Clearing both fields first keeps the tail of a longer earlier path from showing behind a
  // shorter new one.
  std::memset(task.srcFile, 0, sizeof task.srcFile);
  std::memset(task.destFile, 0, sizeof task.destFile);
  std::memcpy(task.srcFile, srcFile.data(), srcFile.size());
  std::memcpy(task.destFile, destFile.data(), destFile.size());
  return true;
}

bool IsDestinationTaken(const std::string& candidate,
                        const std::function<bool(const std::string& destUtf8)>& plannedElsewhere) {
  const std::string utf8 = AnsiToUtf8(candidate);
  if (PathExists(candidate) || PathExists(utf8)) return true;
  return plannedElsewhere && plannedElsewhere(utf8);
}

FillResult FillTask(TaskItem& task, const TaskRequest& request, const std::tm& now,
                    const std::function<bool(const std::string& destUtf8)>& plannedElsewhere,
                    std::string* destName, int* nameNumber) {
  // Has to come first: formatType indexes kFormats below.
  if (!tolvix::IsFormatType(request.formatType)) return FillResult::kBadFormat;
  if (!FitsRecord(request.srcFile)) return FillResult::kSourceTooLong;
  // The search only looks at names and creates nothing. A name free here can be gone by the time
  // the task starts, which is why ClaimDestination tests it again by creating the file.
  const std::string dest =
      MakeDestPath(request.folder, request.srcFile, tolvix::kFormats[request.formatType].extension,
                   now, [&](const std::string& candidate) {
                     return IsDestinationTaken(candidate, plannedElsewhere);
                   },
                   nameNumber);
  if (dest.empty()) return FillResult::kNoFreeName;
  if (destName) *destName = dest;
  const std::string destUtf8 = AnsiToUtf8(dest);
  if (destUtf8.empty()) return FillResult::kNotUtf8;
  // The source passed the same test above, so a refusal here can only concern the destination. It
  // is also the last step that can fail; the job fields are written after it so that a refused
  // task keeps its old ones.
  if (!SetTaskPaths(task, request.srcFile, destUtf8)) return FillResult::kDestTooLong;
  task.formatType = request.formatType;
  task.width = request.width;
  task.height = request.height;
  task.bitRate = request.bitRate;
  task.options = request.options;
  return FillResult::kFilled;
}

namespace {

// Inode numbers are unique only within one device, so both must match. Data in the file or a
// second link means that it is no longer just the claim.
bool IsReservation(const struct stat& st, const Reservation& r) {
  return r.inode != 0 && S_ISREG(st.st_mode) && st.st_size == 0 && st.st_nlink == 1 &&
         st.st_dev == static_cast<dev_t>(r.device) && st.st_ino == static_cast<ino_t>(r.inode);
}

// The task's own earlier claim under `path`, opened again; -1 when the name
// holds anything else.
int ReopenReservation(const std::string& path, const Reservation* own) {
  struct stat st;
  if (!own || ::lstat(path.c_str(), &st) != 0 || !IsReservation(st, *own)) return -1;
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  // The name may have changed hands between lstat and open, so the file actually opened is checked
  // again.
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !IsReservation(st, *own))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

Reservation ReservationOf(int fd) {
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return {};
  return {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

// With `first` "clip-140509-3.3gp", attempt 2 gives "clip-140509-2.3gp"; attempt 10000 gives ""
// and so ends the claim loop.
std::string NumberedNextName(const std::string& first, int attempt, std::string* reason) {
  if (attempt <= kMaxDestNameNumber) return NumberedDestPath(first, attempt);
  if (reason) *reason = "no free destination name";
  return {};
}

// Each round tries an exclusive create. Success returns the descriptor, EEXIST moves on to the
// next name, and other errors end the search, as a new number would not cure a missing folder.
int ClaimDestination(TaskItem& task, const NextDestName& nextName, std::string* reason,
                     const Reservation* own, Reservation* claimed) {
  const std::string first(task.destFile, strnlen(task.destFile, sizeof task.destFile));
  std::string candidate = first;
  for (int attempt = 2;; ++attempt) {
    int fd = ::open(candidate.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0 && errno == EEXIST && candidate == first) {
      fd = ReopenReservation(candidate, own);
      // The failed reopening may have left another errno, such as ENOENT; without this the loop
      // would stop instead of trying the next name.
      if (fd < 0) errno = EEXIST;
    }
    if (fd >= 0) {
      if (claimed) *claimed = ReservationOf(fd);
      // task.srcFile becomes a temporary string for the call, so it survives the clearing of the
      // record.
      if (candidate != first && !SetTaskPaths(task, task.srcFile, candidate)) {
        // Cannot happen for a name that fitted the checks below; never leave
        // a claim behind that no task names.
        ReleaseUnusedClaim(fd, candidate);
        if (reason) *reason = "no free destination name";
        return -1;
      }
      return fd;
    }
    if (errno != EEXIST) {
      if (reason)
        *reason = "cannot create the destination file " + candidate + ": " +
                  std::string(std::strerror(errno));
      return -1;
    }
    // The rule gets `first`, not the last candidate, so numbers do not pile up as "-2-3".
    candidate = nextName(first, attempt, reason);
    if (candidate.empty()) return -1;
    if (!FitsRecord(candidate)) {
      if (reason) *reason = "the destination name is taken and a numbered one is too long";
      return -1;
    }
  }
}

// unlink works by name, so the name is first matched with the open file. Keeping fd open until
// then stops its inode number from passing to a new file.
void ReleaseUnusedClaim(int fd, const std::string& path) {
  if (fd < 0) return;
  struct stat mine, named;
  if (::fstat(fd, &mine) == 0 && ::lstat(path.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
      mine.st_dev == named.st_dev && mine.st_ino == named.st_ino && named.st_size == 0)
    ::unlink(path.c_str());
  ::close(fd);
}

// With no descriptor left, the recorded device and inode must identify the file. After a
// successful rename the name holds another inode, so the result stays.
void ReleaseReservation(const std::string& path, const Reservation& reservation) {
  struct stat st;
  if (!path.empty() && ::lstat(path.c_str(), &st) == 0 && IsReservation(st, reservation))
    ::unlink(path.c_str());
}
