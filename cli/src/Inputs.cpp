// Inputs.cpp - where the sources of a batch come from.
#include "Inputs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "VideoFiles.h"

namespace {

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

bool ReadAllOf(FILE* in, std::string* text) {
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) text->append(buf, n);
  return !std::ferror(in);
}

}  // namespace

std::vector<std::string> SplitPathList(const std::string& text) {
  const bool nul = text.find('\0') != std::string::npos;
  std::vector<std::string> paths;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(nul ? '\0' : '\n', start);
    if (end == std::string::npos) end = text.size();
    std::string path = text.substr(start, end - start);
    if (!nul && !path.empty() && path.back() == '\r') path.pop_back();
    if (!path.empty()) paths.push_back(std::move(path));
    start = end + 1;
  }
  return paths;
}

std::vector<std::string> VideoFilesIn(const std::string& folder, bool recursive,
                                      std::vector<InputProblem>* problems) {
  std::vector<std::string> found;
  Walk(folder, recursive, &found, problems);
  std::sort(found.begin(), found.end());
  return found;
}

bool CollectSources(const CliOptions& options, std::vector<std::string>* sources,
                    std::vector<InputProblem>* problems, std::string* error) {
  std::vector<std::string> given;
  if (!options.fromFile.empty()) {
    std::string text;
    bool ok;
    if (options.fromFile == "-") {
      ok = ReadAllOf(stdin, &text);
    } else {
      std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(options.fromFile.c_str(), "rb"),
                                               &std::fclose);
      ok = in && ReadAllOf(in.get(), &text);
    }
    if (!ok) {
      *error = "--from " + options.fromFile + ": " + std::strerror(errno);
      return false;
    }
    given = SplitPathList(text);
  }
  given.insert(given.end(), options.files.begin(), options.files.end());

  for (const std::string& path : given) {
    if (!IsFolder(path)) {
      sources->push_back(path);
      continue;
    }
    std::vector<std::string> videos = VideoFilesIn(path, options.recursive, problems);
    if (videos.empty())
      problems->push_back({path, options.recursive ? "no video files in this folder or below"
                                                   : "no video files in this folder"});
    sources->insert(sources->end(), videos.begin(), videos.end());
  }
  return true;
}
