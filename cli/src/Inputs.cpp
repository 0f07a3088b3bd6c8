// SPDX-License-Identifier: GPL-3.0-or-later
// Inputs.cpp - where the sources of a batch come from.
#include "Inputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "VideoFiles.h"

namespace {

// The longest path the system takes, with its NUL: a NUL-separated list
// shows a NUL within this many bytes.
constexpr size_t kSplitDecidedAfter = 4096;
// No path is longer: a list entry past this many bytes is refused as soon as
// it gets there, and the rest of it is passed over without being kept.
constexpr size_t kLongestEntry = 4096;
// How much of a refused entry its message shows.
constexpr size_t kShownOfLongEntry = 64;

InputProblem LongEntry(const std::string& start) {
  return {start.substr(0, kShownOfLongEntry) + "...",
          "list entry longer than " + std::to_string(kLongestEntry) +
              " bytes, which no path is; skipped"};
}

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void Walk(const std::string& folder, bool recursive, std::vector<std::string>* found,
          std::vector<InputProblem>* problems) {
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  if (!dir) {
    problems->push_back({folder, "folder cannot be read: " + std::string(std::strerror(errno))});
    return;
  }
  const std::string prefix = folder.back() == '/' ? folder : folder + "/";
  while (dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;
    const std::string path = prefix + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;  // gone since the listing
    if (S_ISDIR(st.st_mode)) {
      if (recursive) Walk(path, recursive, found, problems);
    } else if (HasVideoExtension(name)) {
      // A link to a file counts as that file; what it points to is checked
      // with every other source.
      if (!S_ISLNK(st.st_mode) || !IsFolder(path)) found->push_back(path);
    }
  }
}

}  // namespace

std::vector<std::string> VideoFilesIn(const std::string& folder, bool recursive,
                                      std::vector<InputProblem>* problems) {
  std::vector<std::string> found;
  Walk(folder, recursive, &found, problems);
  std::sort(found.begin(), found.end());
  return found;
}

bool OpenSourceList(const CliOptions& options, int* fd, std::string* error) {
  *fd = -1;
  if (options.fromFile.empty()) return true;
  if (options.fromFile == "-") {
    *fd = dup(STDIN_FILENO);
  } else {
    *fd = open(options.fromFile.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (*fd >= 0 && fstat(*fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      close(*fd);
      *fd = -1;
      errno = EISDIR;
    }
  }
  if (*fd < 0) {
    *error = "--from " + options.fromFile + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

SourceStream::SourceStream(const CliOptions& options, int listFd, const std::atomic<bool>& stop)
    : options_(options), stop_(stop), fd_(listFd), listDone_(listFd < 0) {}

SourceStream::~SourceStream() {
  if (fd_ >= 0) close(fd_);
}

bool SourceStream::ReadMore(std::vector<InputProblem>* problems) {
  // A list that is still being written (a pipe) is waited for in short
  // steps, so that a cancel is not held up by a writer that never ends.
  for (;;) {
    if (stop_.load()) return false;
    pollfd p{fd_, POLLIN, 0};
    int ready = poll(&p, 1, 100);
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    char chunk[65536];
    ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      problems->push_back({options_.fromFile, "list cannot be read: " +
                                                  std::string(std::strerror(errno))});
      return false;
    }
    if (n == 0) return false;
    buf_.append(chunk, static_cast<size_t>(n));
    return true;
  }
}

bool SourceStream::NextListEntry(std::string* entry, std::vector<InputProblem>* problems) {
  bool more = true;  // whether the list may still grow
  for (;;) {
    if (split_ == Split::kUnknown) {
      if (buf_.find('\0') != std::string::npos)
        split_ = Split::kNul;
      else if (buf_.size() >= kSplitDecidedAfter || !more)
        split_ = Split::kLines;
    }
    if (split_ != Split::kUnknown) {
      const char sep = split_ == Split::kNul ? '\0' : '\n';
      // Each byte is looked at once: the search goes on where the last one
      // ended, not from the start of an entry that is still arriving.
      size_t end = buf_.find(sep, std::max(pos_, scanned_));
      scanned_ = end == std::string::npos ? buf_.size() : end;
      if (end == std::string::npos && !more) end = buf_.size();
      if (end != std::string::npos) {
        const size_t begin = pos_;
        pos_ = std::min(end + 1, buf_.size());
        if (longEntry_) {
          longEntry_ = false;  // its end: the next entry begins after it
        } else {
          *entry = buf_.substr(begin, end - begin);
          if (split_ == Split::kLines && !entry->empty() && entry->back() == '\r')
            entry->pop_back();
          if (entry->size() > kLongestEntry) {
            problems->push_back(LongEntry(*entry));
            entry->clear();
          }
          if (!entry->empty()) return true;
        }
        if (pos_ >= buf_.size() && !more) return false;
        continue;
      }
      // No end in sight: an entry already longer than any path (a CR may
      // still follow it) is refused now, and what is read of it is dropped.
      if (!longEntry_ && buf_.size() - pos_ > kLongestEntry + 1) {
        problems->push_back(LongEntry(buf_.substr(pos_, kShownOfLongEntry)));
        longEntry_ = true;
      }
      if (longEntry_) pos_ = buf_.size();
    }
    if (!more) return false;
    buf_.erase(0, pos_);
    scanned_ = scanned_ > pos_ ? scanned_ - pos_ : 0;
    pos_ = 0;
    more = ReadMore(problems);
  }
}

bool SourceStream::NextGiven(std::string* path, std::vector<InputProblem>* problems) {
  if (!listDone_) {
    if (NextListEntry(path, problems)) return true;
    listDone_ = true;
    close(fd_);
    fd_ = -1;
    buf_.clear();
    buf_.shrink_to_fit();
  }
  if (stop_.load() || nextFile_ >= options_.files.size()) return false;
  *path = options_.files[nextFile_++];
  return true;
}

bool SourceStream::Next(std::string* path, std::vector<InputProblem>* problems) {
  for (;;) {
    if (nextInFolder_ < inFolder_.size()) {
      *path = std::move(inFolder_[nextInFolder_++]);
      return true;
    }
    inFolder_.clear();
    nextInFolder_ = 0;
    std::string given;
    if (!NextGiven(&given, problems)) return false;
    if (!IsFolder(given)) {
      *path = std::move(given);
      return true;
    }
    inFolder_ = VideoFilesIn(given, options_.recursive, problems);
    if (inFolder_.empty())
      problems->push_back({given, options_.recursive ? "no video files in this folder or below"
                                                     : "no video files in this folder"});
  }
}
