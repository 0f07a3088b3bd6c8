// SPDX-License-Identifier: GPL-3.0-or-later
// ProgramFolderPaths.cpp - where the running program's folder is.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ProgramFolder.h"

std::string GetAppDir() {
  // The kernel's link to the running program; the buffer grows until the
  // whole path fits, so a long path is never cut.
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < buf.size()) {
      std::string path(buf.data(), static_cast<size_t>(n));
      auto slash = path.rfind('/');
      return slash == std::string::npos ? path : path.substr(0, slash);
    }
    buf.resize(buf.size() * 2);
  }
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode);
}

