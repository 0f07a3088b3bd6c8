// Batch.h - turns the command line into engine tasks and runs them on worker
// threads, --jobs at a time, while the main thread shows their progress and
// relays a Ctrl-C to the engine through each task's cancelFlag.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "CliOptions.h"
#include "Tolvix.h"

enum class JobOutcome : int {
  kWaiting,     // queued, no worker has taken it yet
  kRunning,     // inside ConvertVideo
  kDone,        // the engine finished the file
  kFailed,      // the engine refused or failed it
  kCancelled,   // cancelled while converting; the file is left incomplete
  kNotStarted,  // cancelled before a worker took it
};

struct Job {
  TaskItem item;      // zero-filled; the record handed to the engine
  std::string src;    // the source as given on the command line
  std::string dest;   // the destination in the locale's codeset, for messages
  int number = 0;     // 1-based position among the files that are converted
  std::atomic<JobOutcome> outcome{JobOutcome::kWaiting};

  Job();
  double Progress() const;  // the last value the engine reported
  void Cancel();            // raises cancelFlag
};

using JobList = std::vector<std::unique_ptr<Job>>;

// Checks every file and names its destination. A file that cannot be
// converted is reported on stderr (one line each) and left out; *skipped
// counts them.
JobList PlanJobs(const CliOptions& options, int* skipped);

// Something that shows the batch. Called on the main thread only.
class BatchView {
 public:
  virtual ~BatchView() = default;
  virtual void Started(const Job& job) = 0;
  virtual void Finished(const Job& job) = 0;
  // Called about ten times a second with the jobs still converting.
  virtual void Tick(const std::vector<const Job*>& running) = 0;
  virtual void Close() = 0;
};

// A bar per running file, redrawn in place (the output is a terminal).
std::unique_ptr<BatchView> MakeTerminalView(int total, const std::string& logPath);
// Plain lines: start, every tenth of the way, and the end of each file.
std::unique_ptr<BatchView> MakePlainView(int total, const std::string& logPath);

// Runs every job with `workers` conversions at once. Once *interrupts turns
// non-zero, every running conversion is cancelled and no new one starts.
// Returns when all workers have ended.
void RunJobs(JobList& jobs, int workers, BatchView& view, const std::atomic<int>& interrupts);

// Where the engine writes convert.log: the folder of this program.
std::string EngineLogPath();
