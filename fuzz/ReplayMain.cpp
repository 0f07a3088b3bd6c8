// SPDX-License-Identifier: GPL-3.0-or-later
// ReplayMain.cpp - runs a fuzz target over stored inputs without libFuzzer,
// for the regular test run: each file given, and every file below each
// folder given, goes once through LLVMFuzzerTestOneInput, each in a child
// process of its own. A crash, a sanitizer report (leaks included, checked
// when the child exits) or an input still running after the time cap fails
// the run; the other inputs are still replayed, so one run names every
// failing input.
//
// Usage: fuzz-replay-TARGET [--cap SECONDS] PATH...
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

// Empty when the input passed, else what went wrong.
std::string ReplayOne(const fs::path& input, int capSeconds) {
  std::ifstream in(input, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::fflush(nullptr);
  pid_t child = fork();
  if (child < 0) return "cannot fork";
  if (child == 0) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    std::exit(0);  // exit handlers run: the leak check and the scratch clean-up
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(capSeconds);
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return "HANG: still running after " + std::to_string(capSeconds) + " s";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (WIFSIGNALED(status)) return std::string("killed by signal ") + strsignal(WTERMSIG(status));
  if (WEXITSTATUS(status) != 0) return "exit status " + std::to_string(WEXITSTATUS(status));
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  int cap = 60;
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--cap") == 0 && i + 1 < argc) {
      cap = std::max(1, std::atoi(argv[++i]));
      continue;
    }
    fs::path p = argv[i];
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      for (const auto& entry : fs::recursive_directory_iterator(p))
        if (entry.is_regular_file()) inputs.push_back(entry.path());
    } else if (fs::is_regular_file(p, ec)) {
      inputs.push_back(p);
    } else {
      std::fprintf(stderr, "no such input: %s\n", argv[i]);
      return 2;
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "no inputs to replay\n");
    return 2;
  }
  std::sort(inputs.begin(), inputs.end());

  std::vector<std::string> failures;
  for (const fs::path& input : inputs) {
    std::fprintf(stderr, "replaying %s\n", input.c_str());
    std::string failure = ReplayOne(input, cap);
    if (!failure.empty()) {
      std::fprintf(stderr, "FAILED %s: %s\n", input.c_str(), failure.c_str());
      failures.push_back(input.string() + ": " + failure);
    }
  }
  std::fprintf(stderr, "replayed %zu inputs, %zu failed\n", inputs.size(), failures.size());
  for (const std::string& f : failures) std::fprintf(stderr, "  %s\n", f.c_str());
  return failures.empty() ? 0 : 1;
}
