// SPDX-License-Identifier: GPL-3.0-or-later
// main.cpp - tolvix-cli: batch conversion from a terminal through the engine's
// C interface, for people who convert many files or script it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Batch.h"
#include "CliOptions.h"
#include "Inputs.h"
#include "SizeLimits.h"
#include "TerminalText.h"

namespace {

std::atomic<int> g_interrupts{0};

// The first signal asks for a clean cancel (the main thread relays it to the
// engine); a second one means the user does not want to wait.
extern "C" void OnInterrupt(int) {
  if (g_interrupts.fetch_add(1) >= 1) {
    static const char msg[] = "\ntolvix-cli: interrupted\n";
    ssize_t ignored = write(STDERR_FILENO, msg, sizeof msg - 1);
    (void)ignored;
    _exit(130);
  }
}

void InstallSignalHandlers() {
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

int Fail(const std::string& message, int status) {
  std::fprintf(stderr, "tolvix-cli: %s\n", message.c_str());
  return status;
}

// --dry-run: each source's expected size from the engine's rule, and the
// total; nothing is reserved or converted. 0 when every size was told.
template <typename Refuse>
int DryRun(const CliOptions& options, SourceStream& sources, bool json, const Refuse& refuse) {
  std::string src;
  std::vector<InputProblem> problems;
  int64_t total = 0;
  int told = 0, untold = 0;
  for (bool more = true; more;) {
    more = sources.Next(&src, &problems);
    for (const InputProblem& p : problems) {
      refuse(p.path, p.what);
      ++untold;
    }
    problems.clear();
    if (!more) break;
    if (src.size() > TOLVIX_MAX_PATH || IsValidFormat(src.c_str()) != 1) {
      refuse(src, "not a video file the engine can read");
      ++untold;
      continue;
    }
    TaskItem item;
    std::memset(&item, 0, sizeof item);
    std::memcpy(item.srcFile, src.data(), src.size());
    item.formatType = options.formatType;
    item.width = options.width;
    item.height = options.height;
    item.bitRate = options.bitRateKbps * 1024;
    item.options = options.keepAspect ? TOLVIX_KEEP_ASPECT : 0;
    const int64_t bytes = TolvixExpectedSize(&item, &options.jobOptions);
    if (bytes < 0) {
      refuse(src, "the limit is too small for it: it needs at least " +
                      quorvid::ByteSizeText(-bytes) + " (" + std::to_string(-bytes) + " bytes)");
      ++untold;
      continue;
    }
    if (bytes == 0) {
      refuse(src, "no size can be told: its length is unknown");
      ++untold;
      continue;
    }
    total += bytes;
    ++told;
    if (json) {
      std::string line = JsonLine(src, 0.0, "expected", "", {}, bytes);
      std::fputs(line.c_str(), stdout);
    } else {
      std::printf("%10s  %s\n", quorvid::ByteSizeText(bytes).c_str(), Escaped(src).c_str());
    }
  }
  std::fprintf(json ? stderr : stdout, "%s expected for %d file%s (%lld bytes)%s\n",
               quorvid::ByteSizeText(total).c_str(), told, told == 1 ? "" : "s",
               static_cast<long long>(total),
               untold ? (", " + std::to_string(untold) + " not told").c_str() : "");
  return untold ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Paths on the command line are in the locale's codeset, as srcFile wants.
  std::setlocale(LC_ALL, "");

  CliOptions options;
  std::string error;
  if (!ParseCliOptions(argc, argv, &options, &error)) return Fail(error, 2);
  if (options.help) {
    std::fputs(HelpText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::fputs(VersionText().c_str(), stdout);
    return 0;
  }

  struct stat st;
  if (stat(options.outputDir.c_str(), &st) != 0)
    return Fail("--output " + options.outputDir + ": no such folder", 2);
  if (!S_ISDIR(st.st_mode)) return Fail("--output " + options.outputDir + ": not a folder", 2);
  if (access(options.outputDir.c_str(), W_OK | X_OK) != 0)
    return Fail("--output " + options.outputDir + ": " + std::strerror(errno), 2);

  int listFd = -1;
  if (!OpenSourceList(options, &listFd, &error)) return Fail(error, 2);

  const bool json = options.progress == ProgressMode::kJson;
  // Each refused source gets its line at once; scripts get it as JSON too.
  // Names are escaped as on every other line; JSON escapes in its own way.
  auto refuse = [&](const std::string& path, const std::string& what, bool) {
    std::fprintf(stderr, "tolvix-cli: %s: %s\n", Escaped(path).c_str(), Escaped(what).c_str());
    if (json) {
      std::fputs(JsonLine(path, 0.0, "skipped", what).c_str(), stdout);
      std::fflush(stdout);
    }
  };

  if (options.dryRun) {
    std::atomic<bool> stopping{false};
    SourceStream sources(options, listFd, stopping);
    return DryRun(options, sources, json,
                  [&](const std::string& path, const std::string& what) { refuse(path, what, false); });
  }

  InstallSignalHandlers();
  const char* term = std::getenv("TERM");
  bool terminal = options.progress == ProgressMode::kAuto && isatty(STDOUT_FILENO) &&
                  !(term && std::strcmp(term, "dumb") == 0);
  std::string logPath = EngineLogPath();
  auto view = json       ? MakeJsonView()
              : terminal ? MakeTerminalView(logPath)
                         : MakePlainView(logPath);
  std::atomic<bool> stopping{false};
  SourceStream sources(options, listFd, stopping);
  const int workers = options.jobs > 0 ? options.jobs : AutomaticJobs(options);
  BatchCounts n = RunBatch(options, sources, workers, *view, refuse, g_interrupts, stopping);

  std::string summary = std::to_string(n.done) + " converted";
  if (n.failed) summary += ", " + std::to_string(n.failed) + " failed";
  if (n.skipped) summary += ", " + std::to_string(n.skipped) + " skipped";
  if (n.duplicates) summary += ", " + std::to_string(n.duplicates) + " listed again";
  if (n.cancelled) summary += ", " + std::to_string(n.cancelled) + " cancelled";
  if (n.done) summary += "; " + quorvid::ByteSizeText(n.doneBytes) + " written";
  // Standard output carries nothing but JSON lines for a script.
  std::fprintf(json ? stderr : stdout, "%s\n", summary.c_str());

  if (g_interrupts.load() > 0) return 130;
  // A file listed again was still converted once: that alone is no failure.
  return n.failed || n.skipped || n.cancelled ? 1 : 0;
}
