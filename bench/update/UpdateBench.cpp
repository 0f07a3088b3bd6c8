// SPDX-License-Identifier: GPL-3.0-or-later
// UpdateBench.cpp - what the update benchmark measures from the outside:
//   update-bench download MANIFEST_URL APP_DIR   one whole update (check, download, verify, apply)
//   update-bench md5 FILE                        Md5File of one file
// Each prints its result and the process's peak resident memory.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "UpdateProcess.h"
#include "Utils.h"

namespace {

long PeakRssKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

class CountingBar : public ProgressBarSink {
 public:
  void SetMax(int m) override { max = m; }
  void SetPosition(int p) override {
    position = p;
    moves++;
  }
  int max = 0, position = 0;
  long moves = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "download") == 0) {
    CountingBar bar;
    UpdateOptions options;
    options.appDir = argv[3];
    UpdateProcess up(argv[2], &bar, nullptr, options);
    int found = -1;
    bool ok = false;
    try {
      found = up.CheckUpdate();
      ok = found > 0 && up.DoUpdate();
    } catch (const UpdateError& e) {
      std::fprintf(stderr, "%s\n", e.what());
    }
    std::printf("found=%d applied=%d bar=%d/%d moves=%ld peak_rss_kib=%ld\n", found, ok ? 1 : 0,
                bar.position, bar.max, bar.moves, PeakRssKiB());
    return ok ? 0 : 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "md5") == 0) {
    auto digest = Md5File(argv[2]);
    std::printf("%s peak_rss_kib=%ld\n", digest ? digest->c_str() : "(none)", PeakRssKiB());
    return digest ? 0 : 1;
  }
  std::fprintf(stderr, "usage: update-bench download MANIFEST_URL APP_DIR | md5 FILE\n");
  return 2;
}
