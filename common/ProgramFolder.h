// SPDX-License-Identifier: GPL-3.0-or-later
// ProgramFolder.h - where the program folder is, whose it is, and where a
// user's own files (settings, logs) go when it is not the user's. Shared by
// the engine, the update client and the windows, so that they never disagree
// about it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

// Folder of the running program (from /proc/self/exe), without a trailing '/'.
// A program at the root gives "".
std::string GetAppDir();

// True when the path names an existing folder.
bool IsDirectory(const std::string& path);

namespace quorvid {

// Written into the program folder by every install (the package and
// `cmake --install`), never by a build.
inline constexpr const char* kInstalledMarker = "installed";

// An installed program's folder belongs to the system: updates come from the
// package manager, and settings and logs go to the user's folders. The marker
// decides it even for root, who can write /usr/lib/quorvid but must not leave
// a log there that removing the package would leave behind; a folder this
// process cannot write is the system's too.
inline bool ProgramFolderIsSystems(const std::string& folder) {
  if (folder.empty()) return true;
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return true;
  return ::access((folder + "/" + kInstalledMarker).c_str(), F_OK) == 0;
}

// $XDG_STATE_HOME/quorvid, by default ~/.local/state/quorvid, made when
// missing (private to the user); empty when there is no such folder. It is
// this user's own or none: nothing is made inside a tree another user owns,
// so that root running with a user's HOME (sudo -E, su without "-") leaves
// that home as it was, and a folder that turns out to be someone else's
// (or a link to one) is not used.
inline std::string UserStateFolder() {
  std::string base;
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && state[0] == '/') {
    base = state;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return {};
    base = std::string(home) + "/.local/state";
  }
  const std::string folder = base + "/quorvid";
  const uid_t me = ::geteuid();
  // The nearest folder that already exists decides whose tree this is.
  struct stat st;
  size_t existing = folder.size();
  while (::stat(folder.substr(0, existing).c_str(), &st) != 0) {
    existing = folder.rfind('/', existing - 1);
    if (existing == 0 || existing == std::string::npos) {
      if (::stat("/", &st) != 0) return {};
      existing = 0;
      break;
    }
  }
  if (st.st_uid != me) return {};
  for (size_t at = folder.find('/', existing + 1); at != std::string::npos;
       at = folder.find('/', at + 1))
    ::mkdir(folder.substr(0, at).c_str(), 0700);
  ::mkdir(folder.c_str(), 0700);
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != me) return {};
  return folder;
}

// Where the program's logs go: its own folder, or the user's state folder
// when the program folder is the system's. Empty (no log) when there is no
// state folder: an installed copy never writes into its program folder,
// which removing the package must be able to remove.
inline std::string LogFolderFor(const std::string& programFolder) {
  if (!ProgramFolderIsSystems(programFolder)) return programFolder;
  return UserStateFolder();
}

}  // namespace quorvid
