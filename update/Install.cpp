// Install.cpp - backup, replacement and rollback of the files of a release.
#include "Install.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

// Installs a release entry by entry: the installed file is copied to the backup folder, then the
// staged file is copied over it. RootFolder and Locate turn one relative path into its place in
// each of the three trees. A failed replacement or a cancel ends this pass, and a second loop
// copies the backups back.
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

}  // namespace

std::optional<PlaceAt> Locate(const FolderTree& tree, Root root, const std::string& rel,
                              bool create) {
  return tree.Locate(RootFolder(root) + rel, create,
                     root == Root::kInstalled ? LinkRule::kRefuse : LinkRule::kReplace);
}

bool InstallEntries(const FolderTree& tree, const std::vector<InstallEntry>& entries,
                    const std::atomic<bool>& cancelled) {
  size_t backedUp = 0;  // entries whose backup step ran in this apply
  bool failed = false;
  for (const InstallEntry& entry : entries) {
    // Read only between entries, so a cancel that arrives during the last entry no longer undoes
    // anything.
    if (cancelled) {
      failed = true;
      break;
    }
    auto backup = Locate(tree, Root::kBackup, entry.rel, true);
    auto installed = Locate(tree, Root::kInstalled, entry.rel, true);
    // No installed file yet (a new file of the release): no older backup
    // may stay behind for it.
    if (!installed || !backup ||
        !CopyFileAt(installed->dir.get(), installed->name, true, backup->dir.get(), backup->name,
                    ModeRule::kFromSource))
      Remove(backup);
    // Counted before the replacement is tried, so the rollback covers the failing entry too: if
    // the third copy fails, backedUp is 3 and entries 0 to 2 are restored.
    backedUp++;
    auto staged = Locate(tree, Root::kStaged, entry.rel, false);
    if (!installed || !staged ||
        !CopyFileAt(staged->dir.get(), staged->name, false, installed->dir.get(), installed->name,
                    ModeRule::kKeepInstalled)) {
      failed = true;
      break;
    }
  }
  if (!failed) {
    for (const InstallEntry& entry : entries) Remove(Locate(tree, Root::kStaged, entry.rel, false));
    return true;
  }
  for (size_t i = 0; i < backedUp; i++) {
    auto installed = Locate(tree, Root::kInstalled, entries[i].rel, false);
    auto backup = Locate(tree, Root::kBackup, entries[i].rel, false);
    // The backup is removed only once its copy back has succeeded.
    if (installed && backup &&
        CopyFileAt(backup->dir.get(), backup->name, false, installed->dir.get(), installed->name,
                   ModeRule::kFromSource))
      Remove(backup);
  }
  return false;
}
