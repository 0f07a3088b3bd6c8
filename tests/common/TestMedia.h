// SPDX-License-Identifier: GPL-3.0-or-later
// TestMedia.h - media fixtures for the test suites: clips made by the ffmpeg
// tool (cached in the build tree, written atomically so that parallel tests
// can share them) and facts read back from files with ffprobe.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace testmedia {

// Runs a shell command, returns what it printed on stdout; *status gets the
// exit status (or -1 when it could not run).
inline std::string Run(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// Quotes a value for /bin/sh.
inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

// Folder where generated fixtures are kept: $QUORVID_FIXTURE_DIR, else the
// compile-time default, else the temp folder.
inline std::string FixtureDir() {
  if (const char* env = std::getenv("QUORVID_FIXTURE_DIR"); env && *env) return env;
#ifdef QUORVID_FIXTURE_DIR
  return QUORVID_FIXTURE_DIR;
#else
  return std::filesystem::temp_directory_path().string();
#endif
}

// Makes FixtureDir()/name with "ffmpeg -y -v error <args> <file>" unless it is
// already there, and returns its path. The ffmpeg tool writes a private temp
// name first, so a half-written clip is never seen by another test.
inline std::string MakeFixture(const std::string& name, const std::string& ffmpegArgs) {
  namespace fs = std::filesystem;
  fs::path dest = fs::path(FixtureDir()) / name;
  if (fs::exists(dest)) return dest.string();
  fs::create_directories(dest.parent_path());
  fs::path tmp = dest.parent_path() /
                 (".tmp-" + std::to_string(getpid()) + "-" + dest.filename().string());
  int status = 0;
  std::string cmd = "ffmpeg -nostdin -y -hide_banner -v error " + ffmpegArgs + " " +
                    Quote(tmp.string()) + " 2>&1";
  std::string out = Run(cmd, &status);
  if (status != 0) {
    fs::remove(tmp);
    throw std::runtime_error("ffmpeg failed for " + name + ": " + out);
  }
  fs::rename(tmp, dest);
  return dest.string();
}

using Fields = std::map<std::string, std::string>;

// Parses ffprobe's "compact=p=0" output: one record a line, key=value|key=value.
inline std::vector<Fields> ParseCompact(const std::string& text) {
  std::vector<Fields> rows;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) continue;
    Fields f;
    size_t p = 0;
    while (p <= line.size()) {
      size_t bar = line.find('|', p);
      if (bar == std::string::npos) bar = line.size();
      std::string kv = line.substr(p, bar - p);
      size_t eq = kv.find('=');
      if (eq != std::string::npos) f[kv.substr(0, eq)] = kv.substr(eq + 1);
      p = bar + 1;
    }
    rows.push_back(std::move(f));
  }
  return rows;
}

// One record per stream with the entries asked for, e.g.
// "codec_type,codec_name,width,height,sample_rate,channels,avg_frame_rate,duration".
// With countFrames the (slow) nb_read_frames entry is filled by decoding.
inline std::vector<Fields> ProbeStreams(const std::string& path,
                                        const std::string& entries =
                                            "index,codec_type,codec_name,width,height,sample_rate,"
                                            "channels,avg_frame_rate,r_frame_rate,time_base,"
                                            "duration,nb_frames",
                                        bool countFrames = false) {
  std::string cmd = "ffprobe -v error " + std::string(countFrames ? "-count_frames " : "") +
                    "-show_entries stream=" + entries + (countFrames ? ",nb_read_frames" : "") +
                    " -of compact=p=0 " + Quote(path) + " 2>/dev/null";
  return ParseCompact(Run(cmd));
}

// Container facts: format_name, duration, ...
inline Fields ProbeFormat(const std::string& path,
                          const std::string& entries = "format_name,duration,nb_streams") {
  auto rows = ParseCompact(Run("ffprobe -v error -show_entries format=" + entries +
                               " -of compact=p=0 " + Quote(path) + " 2>/dev/null"));
  return rows.empty() ? Fields{} : rows.front();
}

// Every packet of one stream (by index) with pts, dts, duration, flags.
inline std::vector<Fields> ProbePackets(const std::string& path, int streamIndex) {
  return ParseCompact(Run("ffprobe -v error -select_streams " + std::to_string(streamIndex) +
                          " -show_entries packet=pts,dts,duration,flags -of compact=p=0 " +
                          Quote(path) + " 2>/dev/null"));
}

// True when the ffmpeg tool decodes the whole file without an error message.
inline bool DecodesCleanly(const std::string& path, std::string* errors = nullptr) {
  int status = 0;
  std::string out =
      Run("ffmpeg -nostdin -v error -i " + Quote(path) + " -f null - 2>&1", &status);
  if (errors) *errors = out;
  return status == 0 && out.empty();
}

}  // namespace testmedia
