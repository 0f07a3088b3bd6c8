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
  // Standard output carries nothing but JSON lines for a script.
  std::fprintf(json ? stderr : stdout, "%s\n", summary.c_str());

  if (g_interrupts.load() > 0) return 130;
  // A file listed again was still converted once: that alone is no failure.
  return n.failed || n.skipped || n.cancelled ? 1 : 0;
}
