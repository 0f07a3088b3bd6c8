// SPDX-License-Identifier: GPL-3.0-or-later
// CliProcess.h - runs tolvix-cli as a child process for the tests: its
// arguments, its exit status, what it wrote to stdout and stderr, and a way
// to signal it while it converts.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "TestFiles.h"

extern char** environ;

namespace clitest {

namespace fs = std::filesystem;

using testfiles::ReadFile;

struct Result {
  int status = -1;       // exit status, or 128 + signal
  std::string out, err;  // what it wrote
  double seconds = 0;    // from the signal (if one was sent) or start to its end
  long maxRssKb = 0;     // the most memory it held at once
};

// How a run differs from a plain one.
struct RunOptions {
  std::string stdinFile = "/dev/null";  // what the program reads as standard input
  bool standInEngine = false;           // convert through the stand-in engine
  std::string program = TOLVIX_CLI_PATH;  // which copy of tolvix-cli runs
  // Soft resource limits (setrlimit resource and value) it starts with; each
  // must lie within the test's hard limit.
  std::vector<std::pair<int, rlim_t>> limits;
};

// A run through the stand-in engine.
inline RunOptions StandIn() {
  RunOptions run;
  run.standInEngine = true;
  return run;
}

// The stand-in engine's behaviour text for a source file name: the name
// "<base> standin:<behaviour>.<ext>" converts as that text asks (see
// StandInEngine.cpp); tolvix-cli takes only files that exist.
inline std::string StandInFile(const fs::path& dir, const std::string& base,
                               const std::string& behaviour, const std::string& ext = ".mp4") {
  fs::path p = dir / (base + " standin:" + behaviour + ext);
  std::ofstream(p) << "stand-in source";
  return p.string();
}

class CliProcess {
 public:
  // Starts tolvix-cli with args; stdout and stderr go to files in `scratch`.
  CliProcess(const std::vector<std::string>& args, const fs::path& scratch,
             const RunOptions& run = {})
      : outPath_(scratch / ".cli-stdout"), errPath_(scratch / ".cli-stderr") {
    std::vector<std::string> all{run.program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The loader searches LD_LIBRARY_PATH before the program's own folder.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (!run.standInEngine || std::string(*e).rfind("LD_LIBRARY_PATH=", 0) != 0)
        env.push_back(*e);
    if (run.standInEngine) env.push_back("LD_LIBRARY_PATH=" STANDIN_ENGINE_DIR);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, run.stdinFile.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // The child must see SIGINT as a terminal would deliver it, whatever the
    // test runner left blocked or ignored.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // A child inherits the limits; the test's own are put back at once.
    // Only soft limits change: a hard limit once lowered may not come back.
    std::vector<std::pair<int, rlimit>> saved;
    for (const auto& [resource, value] : run.limits) {
      rlimit old{};
      getrlimit(resource, &old);
      saved.emplace_back(resource, old);
      rlimit wanted{value, old.rlim_max};
      if (setrlimit(resource, &wanted) != 0) throw std::runtime_error("cannot set a limit");
    }
    start_ = std::chrono::steady_clock::now();
    int rc = posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), envp.data());
    for (const auto& [resource, old] : saved) setrlimit(resource, &old);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw std::runtime_error("cannot start " + all[0]);
  }
  ~CliProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  std::string Stdout() const { return ReadFile(outPath_); }
  std::string Stderr() const { return ReadFile(errPath_); }

  // Waits until stdout (or stderr) holds `text` (true) or the child ended /
  // time ran out.
  bool WaitForOutput(const std::string& text, double timeoutSeconds, bool onStderr = false) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    auto shown = [&] { return (onStderr ? Stderr() : Stdout()).find(text) != std::string::npos; };
    while (std::chrono::steady_clock::now() < end) {
      if (shown()) return true;
      if (wait4(pid_, &rawStatus_, WNOHANG, &usage_) == pid_) {
        ended_ = true;
        return shown();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  void Signal(int sig) {
    start_ = std::chrono::steady_clock::now();
    kill(pid_, sig);
  }

  // Waits for the end; a child still running after the limit is killed, so a
  // hanging program fails its test instead of the whole run.
  Result Wait(double limitSeconds = 600) {
    Result r;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
    while (!ended_) {
      if (wait4(pid_, &rawStatus_, WNOHANG, &usage_) == pid_) {
        ended_ = true;
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        wait4(pid_, &rawStatus_, 0, &usage_);
        ended_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    pid_ = -1;
    r.status = WIFEXITED(rawStatus_) ? WEXITSTATUS(rawStatus_) : 128 + WTERMSIG(rawStatus_);
    r.maxRssKb = usage_.ru_maxrss;
    r.out = ReadFile(outPath_);
    r.err = ReadFile(errPath_);
    return r;
  }

 private:
  fs::path outPath_, errPath_;
  pid_t pid_ = -1;
  int rawStatus_ = 0;
  rusage usage_{};
  bool ended_ = false;
  std::chrono::steady_clock::time_point start_;
};

inline Result RunCli(const std::vector<std::string>& args, const fs::path& scratch,
                     const RunOptions& run = {}) {
  CliProcess p(args, scratch, run);
  return p.Wait();
}

// Files in `dir` (names only), hidden ones left out.
inline std::vector<std::string> ListFiles(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (n[0] != '.') names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace clitest
