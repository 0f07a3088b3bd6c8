// SPDX-License-Identifier: GPL-3.0-or-later
// TaskFill.h - filling a task record for the engine, the same way for the
// window and tolvix-cli: the destination gets a name that no file and no
// other task has, and a path goes into the record whole or not at all.
#pragma once

#include <ctime>
#include <functional>
#include <string>

#include "Tolvix.h"

// Fills srcFile (locale codeset) and destFile (UTF-8) of a task that no worker
// uses yet. A path never goes into the engine cut short: false, and the
// record untouched, when a path is empty, longer than TOLVIX_MAX_PATH (375)
// bytes or holds a zero byte.
bool SetTaskPaths(TaskItem& task, const std::string& srcFile, const std::string& destFile);

// Whether a destination name (in the locale's codeset) is in the way: a file
// is there under that name or under its UTF-8 form (the one the engine
// creates), or another task will write it. `plannedElsewhere` answers for the
// other tasks, given the UTF-8 form; it may be empty.
bool IsDestinationTaken(const std::string& candidate,
                        const std::function<bool(const std::string& destUtf8)>& plannedElsewhere);

// What a front end asks of one task.
struct TaskRequest {
  std::string srcFile;  // locale codeset
  std::string folder;   // destination folder, locale codeset
  int formatType = TOLVIX_FORMAT_3GP;
  int width = 0;
  int height = 0;
  int bitRate = 0;  // bits per second
  int options = 0;  // TOLVIX_* option bits
};

enum class FillResult {
  kFilled,
  kBadFormat,      // formatType is none of the three formats
  kSourceTooLong,  // the source path does not fit the record
  kNoFreeName,     // every numbered destination name is taken
  kNotUtf8,        // the destination name has no UTF-8 form
  kDestTooLong,    // the destination path does not fit once written in UTF-8
};

// Names the destination "base-hhnnss.ext" in request.folder (numbered while
// IsDestinationTaken says so) and fills the record's paths and job fields.
// On anything but kFilled the record is left as it was. *destName, when
// given, gets the destination in the locale's codeset (also on kDestTooLong).
// *nameNumber, when given, is MakeDestPath's number (in and out).
FillResult FillTask(TaskItem& task, const TaskRequest& request, const std::tm& now,
                    const std::function<bool(const std::string& destUtf8)>& plannedElsewhere,
                    std::string* destName = nullptr, int* nameNumber = nullptr);

// The empty file a claim made: which file it is, so that it is known again
// (a restored task reuses it) and never mistaken for someone else's file.
struct Reservation {
  unsigned long long device = 0;
  unsigned long long inode = 0;  // 0: none
  bool operator==(const Reservation&) const = default;
};

// A front end's rule for naming a destination again when its name was taken
// after the task was named: the next name to try (in destFile's encoding)
// after `first`, on the attempt-th try (2, 3, ...); empty, with *reason set,
// when no name is left.
using NextDestName =
    std::function<std::string(const std::string& first, int attempt, std::string* reason)>;

// The window's rule: `first` with "-2", "-3", ... before its extension.
std::string NumberedNextName(const std::string& first, int attempt, std::string* reason);

// Claims the task's destination for its conversion, just before the engine
// gets it: the file is created empty with an exclusive create that follows no
// link and does not wait on a pipe, so that nothing that is already there (a
// file, a link planted meanwhile) is ever written. The engine writes a part
// file beside it and renames the whole file over it. A name that holds `own`
// (this task's earlier claim, still the same empty file of one link) is
// claimed again as it is. When the name is otherwise taken, `nextName` gives
// the name to try instead, and the one claimed is written into destFile. The
// open descriptor of the empty file is returned (the caller closes it), and
// *claimed, when given, says which file it is; -1 with *reason set, and the
// record untouched, when no name can be claimed or the file cannot be made.
int ClaimDestination(TaskItem& task, const NextDestName& nextName, std::string* reason,
                     const Reservation* own = nullptr, Reservation* claimed = nullptr);

// The reservation behind an open descriptor.
Reservation ReservationOf(int fd);

// Removes a claimed file that no conversion has used: only when the name still
// names the very file behind `fd` and it is still empty. Closes fd.
void ReleaseUnusedClaim(int fd, const std::string& path);

// Removes the reservation at `path` when the name still names that very file
// and it is still empty: after a failed or cancelled conversion, or for a task
// that will not run. A finished file, or anyone else's, stays.
void ReleaseReservation(const std::string& path, const Reservation& reservation);
