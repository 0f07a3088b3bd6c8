// SPDX-License-Identifier: GPL-3.0-or-later
// Install.cpp - backup, replacement and rollback of the files of a release,
// with the journal that lets the next start finish an interrupted apply.
#include "Install.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <unordered_set>

#include "Manifest.h"
#include "UpdateLimits.h"
#include "Utils.h"

namespace {

const char kJournalHeader[] = "quorvid-journal 1";

const char* RootFolder(Root root) {
  switch (root) {
    case Root::kStaged:
      return "update/";
    case Root::kBackup:
      return "bakup/";
    case Root::kInstalled:
      break;
  }
  return "";
}

void Remove(const std::optional<PlaceAt>& place) {
  if (place) unlinkat(place->dir.get(), place->name.c_str(), 0);
}

std::optional<std::string> DigestOf(const FolderTree& tree, Root root, const std::string& rel) {
  auto place = Locate(tree, root, rel, false);
  if (!place) return std::nullopt;
  return Md5At(place->dir.get(), place->name);
}

// Holds the program folder's lock for one apply or recovery. The lock goes
// with the process, so a killed apply never leaves the folder locked.
class FolderLock {
 public:
  explicit FolderLock(const FolderTree& tree)
      : fd_(tree.RootFd()), held_(flock(fd_, LOCK_EX | LOCK_NB) == 0) {}
  ~FolderLock() {
    if (held_) flock(fd_, LOCK_UN);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool Held() const { return held_; }

 private:
  int fd_;
  bool held_;
};

std::string JournalText(const std::vector<InstallEntry>& entries, int64_t version) {
  std::string text = std::string(kJournalHeader) + "\nversion " + std::to_string(version) + "\n";
  for (const InstallEntry& e : entries) text += e.digest + "\t" + e.rel + "\n";
  return text;
}

bool WriteJournal(const FolderTree& tree, const std::vector<InstallEntry>& entries,
                  int64_t version) {
  UniqueFd dir = tree.OpenFolder("update", true, LinkRule::kReplace);
  return dir && WriteFileAt(dir.get(), kJournalName, JournalText(entries, version), 0644);
}

void RemoveJournal(const FolderTree& tree) {
  UniqueFd dir = tree.OpenFolder("update", false, LinkRule::kRefuse);
  if (!dir) return;
  unlinkat(dir.get(), kJournalName, 0);
  fsync(dir.get());
}

// Reads the journal; false when there is none or it cannot be read whole.
bool ReadJournal(const FolderTree& tree, std::vector<InstallEntry>& entries, int64_t& version) {
  UniqueFd dir = tree.OpenFolder("update", false, LinkRule::kRefuse);
  UniqueFd fd = dir ? OpenReadAt(dir.get(), kJournalName, true) : UniqueFd();
  struct stat st;
  if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<size_t>(st.st_size) > kJournalMaxBytes)
    return false;
  std::string text(static_cast<size_t>(st.st_size), '\0');
  if (pread(fd.get(), text.data(), text.size(), 0) != st.st_size) return false;
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != kJournalHeader) return false;
  if (!std::getline(lines, line) || line.rfind("version ", 0) != 0) return false;
  version = std::strtoll(line.c_str() + 8, nullptr, 10);
  while (std::getline(lines, line)) {
    auto tab = line.find('\t');
    if (tab == std::string::npos) return false;
    InstallEntry e{line.substr(tab + 1), line.substr(0, tab)};
    // Written by this client from checked paths: anything else is not ours.
    if (!IsSafeRelativePath(e.rel)) return false;
    entries.push_back(std::move(e));
  }
  return true;
}

void RecordVersion(const FolderTree& tree, int64_t version) {
  if (version < 0 || version <= AppliedManifestVersion(tree)) return;
  WriteFileAt(tree.RootFd(), kVersionName, std::to_string(version) + "\n", 0644);
}

// Removes the temporary copies below dir (not following links), as deep as
// depth folders.
void RemoveTempFiles(int dir, int depth) {
  int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* listing = fdopendir(fd);
  if (!listing) {
    close(fd);
    return;
  }
  std::vector<std::string> folders;
  while (dirent* e = readdir(listing)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (fstatat(dirfd(listing), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode))
      folders.push_back(name);
    else if (name.rfind(kTempPrefix, 0) == 0)
      unlinkat(dirfd(listing), name.c_str(), 0);
  }
  if (depth > 0) {
    for (const std::string& name : folders) {
      UniqueFd sub(
          openat(dirfd(listing), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub) RemoveTempFiles(sub.get(), depth - 1);
    }
  }
  closedir(listing);
}

// Temporary copies are made beside their targets: in the staging and backup
// trees, and in the folders of the installed files an apply named.
void RemoveTempFiles(const FolderTree& tree, const std::vector<InstallEntry>& entries) {
  RemoveTempFiles(tree.RootFd(), 0);
  for (const char* own : {"update", "bakup"}) {
    UniqueFd dir = tree.OpenFolder(own, false, LinkRule::kRefuse);
    if (dir) RemoveTempFiles(dir.get(), kTempSearchDepth);
  }
  for (const InstallEntry& e : entries) {
    auto place = Locate(tree, Root::kInstalled, e.rel, false);
    if (place) RemoveTempFiles(place->dir.get(), 0);
  }
}

bool Fail(std::string* reason, const std::string& why) {
  if (reason) *reason = why;
  return false;
}

std::string ErrnoText(int error) { return error ? std::strerror(error) : "unknown error"; }

// Copies the installed file of rel into the backup tree, synced to the disk.
// An entry without an installed file (new in this release) must have no
// backup either: a rollback would otherwise put an older file in its place.
bool BackUp(const FolderTree& tree, const std::string& rel, std::string* reason) {
  auto installed = Locate(tree, Root::kInstalled, rel, true);
  if (!installed)
    return Fail(reason, "Cannot reach the folder of \"" + rel + "\": " + ErrnoText(errno));
  auto backup = Locate(tree, Root::kBackup, rel, true);
  if (!backup)
    return Fail(reason, "Cannot make the backup folder of \"" + rel + "\": " + ErrnoText(errno));
  struct stat st;
  if (fstatat(installed->dir.get(), installed->name.c_str(), &st, 0) != 0 && errno == ENOENT) {
    if (unlinkat(backup->dir.get(), backup->name.c_str(), 0) != 0 && errno != ENOENT)
      return Fail(reason, "Cannot remove the old backup of \"" + rel + "\": " + ErrnoText(errno));
    return true;
  }
  if (!CopyFileAt(installed->dir.get(), installed->name, true, backup->dir.get(), backup->name,
                  ModeRule::kFromSource))
    return Fail(reason, "Cannot back up \"" + rel + "\": " + ErrnoText(errno));
  return true;
}

// Puts the backup of rel back in place and removes it. A rename needs no
// free space, so a full disk cannot stop the rollback; a copy is the
// fallback across file systems. No backup (a file new in this release)
// leaves the installed file as it is.
bool Restore(const FolderTree& tree, const std::string& rel) {
  auto backup = Locate(tree, Root::kBackup, rel, false);
  struct stat st;
  if (!backup || fstatat(backup->dir.get(), backup->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return true;
  auto installed = Locate(tree, Root::kInstalled, rel, false);
  if (!installed) return false;
  struct stat ist;
  // The replaced file's owner comes back with it when root runs the update.
  if (geteuid() == 0 &&
      fstatat(installed->dir.get(), installed->name.c_str(), &ist, AT_SYMLINK_NOFOLLOW) == 0)
    (void)!fchownat(backup->dir.get(), backup->name.c_str(), ist.st_uid, ist.st_gid,
                    AT_SYMLINK_NOFOLLOW);
  if (renameat(backup->dir.get(), backup->name.c_str(), installed->dir.get(),
               installed->name.c_str()) == 0)
    return fsync(installed->dir.get()) == 0;
  if (errno != EXDEV || !CopyFileAt(backup->dir.get(), backup->name, false, installed->dir.get(),
                                    installed->name, ModeRule::kFromSource))
    return false;
  Remove(backup);
  return true;
}

// Restores the entries marked; true when every one of them was restored.
bool RollBack(const FolderTree& tree, const std::vector<InstallEntry>& entries,
              const std::vector<bool>& replaced) {
  bool all = true;
  for (size_t i = 0; i < entries.size(); i++)
    if (replaced[i] && !Restore(tree, entries[i].rel)) all = false;
  return all;
}

// The apply proper, under the lock and the journal. Every installed file is
// backed up before the first one is replaced, so that a backup that cannot
// be written (a full disk) stops the apply with nothing changed. With
// resume, entries whose installed file already holds the new content were
// replaced by the interrupted run: their backups (taken then) are kept, and
// they count as replaced for a rollback.
bool ApplyUnderJournal(const FolderTree& tree, const std::vector<InstallEntry>& entries,
                       const std::atomic<bool>& cancelled, int64_t version, bool resume,
                       std::string* reason) {
  std::vector<bool> replaced(entries.size(), false);
  std::vector<bool> backedUp(entries.size(), false);
  // Backups of files that stay as they are only take room: a failed apply
  // drops them.
  auto dropSpareBackups = [&] {
    for (size_t i = 0; i < entries.size(); i++)
      if (backedUp[i] && !replaced[i]) Remove(Locate(tree, Root::kBackup, entries[i].rel, false));
  };
  for (size_t i = 0; i < entries.size(); i++) {
    std::string why;
    if (cancelled) {
      why = "The update was cancelled";
    } else if (resume && DigestOf(tree, Root::kInstalled, entries[i].rel) == entries[i].digest) {
      replaced[i] = true;
      continue;
    } else if (BackUp(tree, entries[i].rel, &why)) {
      backedUp[i] = true;
      continue;
    }
    dropSpareBackups();
    // An interrupted apply being finished may already have replaced files.
    if (!RollBack(tree, entries, replaced))
      return Fail(reason, why + "; some files could not be put back yet");
    RemoveJournal(tree);
    return Fail(reason, why + "; no file was replaced");
  }
  bool failed = false;
  for (size_t i = 0; i < entries.size() && !failed; i++) {
    if (replaced[i]) continue;
    if (cancelled) {
      Fail(reason, "The update was cancelled");
      failed = true;
      break;
    }
    // A failed copy may have left the file half replaced: it counts as
    // replaced, and its backup goes back.
    replaced[i] = true;
    auto installed = Locate(tree, Root::kInstalled, entries[i].rel, true);
    auto staged = Locate(tree, Root::kStaged, entries[i].rel, false);
    if (!installed || !staged ||
        !CopyFileAt(staged->dir.get(), staged->name, false, installed->dir.get(), installed->name,
                    ModeRule::kKeepInstalled)) {
      Fail(reason, "Cannot replace \"" + entries[i].rel + "\": " + ErrnoText(errno));
      failed = true;
    }
  }
  if (failed) {
    dropSpareBackups();
    // A rollback that could not put every file back keeps the journal: the
    // next start finishes the apply or rolls it back.
    if (!RollBack(tree, entries, replaced)) {
      if (reason) *reason += "; some files could not be put back yet";
      return false;
    }
    if (reason) *reason += "; the files replaced were put back";
  } else {
    for (const InstallEntry& entry : entries) Remove(Locate(tree, Root::kStaged, entry.rel, false));
    RecordVersion(tree, version);
  }
  RemoveJournal(tree);
  return !failed;
}

}  // namespace

std::optional<PlaceAt> Locate(const FolderTree& tree, Root root, const std::string& rel,
                              bool create) {
  return tree.Locate(RootFolder(root) + rel, create,
                     root == Root::kInstalled ? LinkRule::kRefuse : LinkRule::kReplace);
}

bool InstallEntries(const FolderTree& tree, const std::vector<InstallEntry>& entries,
                    const std::atomic<bool>& cancelled, int64_t manifestVersion,
                    std::string* reason) {
  std::unordered_set<std::string> seen;
  for (const InstallEntry& e : entries)
    if (!seen.insert(e.rel).second) return Fail(reason, "\"" + e.rel + "\" is listed twice");
  FolderLock lock(tree);
  if (!lock.Held()) return Fail(reason, "Another update is being applied in this folder");
  if (!WriteJournal(tree, entries, manifestVersion))
    return Fail(reason, "Cannot write the update journal: " + ErrnoText(errno));
  return ApplyUnderJournal(tree, entries, cancelled, manifestVersion, false, reason);
}

Recovery FinishInterruptedUpdate(const std::string& programFolder) {
  FolderTree tree(programFolder);
  if (!tree.Ok()) return Recovery::kNothing;
  FolderLock lock(tree);
  if (!lock.Held()) return Recovery::kBusy;
  std::vector<InstallEntry> entries;
  int64_t version = -1;
  const bool interrupted = ReadJournal(tree, entries, version);
  RemoveTempFiles(tree, entries);
  if (!interrupted) {
    // A journal that cannot be read names nothing to finish.
    RemoveJournal(tree);
    return Recovery::kNothing;
  }
  // Every new file must be at hand, staged or already in place, before any
  // further file is touched.
  bool complete = true;
  for (const InstallEntry& e : entries) {
    if (DigestOf(tree, Root::kStaged, e.rel) != e.digest &&
        DigestOf(tree, Root::kInstalled, e.rel) != e.digest)
      complete = false;
  }
  if (complete) {
    const std::atomic<bool> never{false};
    return ApplyUnderJournal(tree, entries, never, version, true, nullptr) ? Recovery::kCompleted
                                                                           : Recovery::kRolledBack;
  }
  std::vector<bool> replaced;
  for (const InstallEntry& e : entries)
    replaced.push_back(DigestOf(tree, Root::kInstalled, e.rel) == e.digest);
  if (RollBack(tree, entries, replaced)) RemoveJournal(tree);
  return Recovery::kRolledBack;
}

int64_t AppliedManifestVersion(const FolderTree& tree) {
  UniqueFd fd = OpenReadAt(tree.RootFd(), kVersionName, true);
  if (!fd) return 0;
  char buf[32] = {0};
  ssize_t n = read(fd.get(), buf, sizeof buf - 1);
  if (n <= 0) return 0;
  long long v = std::strtoll(buf, nullptr, 10);
  return v > 0 ? v : 0;
}
