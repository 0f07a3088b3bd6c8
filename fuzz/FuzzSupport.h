// SPDX-License-Identifier: GPL-3.0-or-later
// FuzzSupport.h - what the fuzz targets share: a private scratch folder in
// memory, writing one input to a file (the programs under test take paths),
// and the strict mode that turns a broken rule into a crash.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

namespace fuzzsupport {

// One folder per process, removed at exit. Inputs run by the thousand, so it
// lies in memory when the machine has a tmpfs for it.
inline const std::string& ScratchDir() {
  // Never destroyed: the exit handler that removes the folder runs after the
  // static objects are gone.
  static const std::string* dir = [] {
    std::string base = "/dev/shm";
    if (access(base.c_str(), W_OK) != 0) base = std::filesystem::temp_directory_path().string();
    auto* pattern = new std::string(base + "/quorvid-fuzz-XXXXXX");
    if (!mkdtemp(pattern->data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(ScratchDir(), ec);
    });
    return pattern;
  }();
  return *dir;
}

inline std::string ScratchPath(const char* name) { return ScratchDir() + "/" + name; }

// Writes the input as the whole content of path; aborts when that fails,
// since every later result would be meaningless.
inline void WriteInput(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::abort();
  }
}

// QUORVID_FUZZ_STRICT=1 also checks the rules that hostile inputs must not
// break although a wrong result is no memory error: a source that opens other
// files, a manifest path that names the program folder itself. Without it
// such a break is only reported, so that a long fuzzing run is not stopped
// by a rule it already knows to be broken; the test run's replay is strict.
inline bool Strict() {
  static const bool strict = [] {
    const char* v = std::getenv("QUORVID_FUZZ_STRICT");
    return v && std::strcmp(v, "1") == 0;
  }();
  return strict;
}

// A broken rule: a crash in strict mode, otherwise a line on stderr the
// first time each rule breaks.
inline void RuleBroken(const char* what) {
  static std::set<std::string> reported;
  if (Strict() || reported.insert(what).second) std::fprintf(stderr, "RULE BROKEN: %s\n", what);
  if (Strict()) std::abort();
}

// A property that must hold whatever the input: always a crash.
#define FUZZ_CHECK(cond)                                                                   \
  do {                                                                                     \
    if (!(cond)) {                                                                         \
      std::fprintf(stderr, "FUZZ_CHECK failed at %s:%d: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                        \
    }                                                                                      \
  } while (0)

}  // namespace fuzzsupport
