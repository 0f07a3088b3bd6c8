// Batch.h - turns the command line into engine tasks and runs them on worker
// threads, --jobs at a time, while the main thread shows their progress and
// relays a Ctrl-C to the engine through each task's cancelFlag.
#pragma once

#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "CliOptions.h"
#include "TaskFill.h"
#include "Tolvix.h"

enum class JobOutcome : int {
  kWaiting,     // queued, no worker has taken it yet
  kRunning,     // inside ConvertVideo
  kDone,        // the engine finished the file
  kFailed,      // the engine refused or failed it
  kCancelled,   // cancelled while converting; the file is left incomplete
  kNotStarted,  // cancelled before a worker took it
};

// The destinations this batch has named (UTF-8, as the engine writes them).
struct DestinationBook {
  std::mutex mutex;
  std::set<std::string> names;
};

struct Job {
  TaskItem item;       // zero-filled; the record handed to the engine
  std::string src;     // the source as given on the command line
  std::string dest;    // the destination in the locale's codeset, for messages
  std::string reason;  // why it failed (the engine's words), set before the outcome
  int number = 0;      // 1-based position among the files that are converted
  // What named the destination, to name it again when the name is taken by
  // the time the job starts.
  TaskRequest request;
  std::tm queued{};
  std::shared_ptr<DestinationBook> book;
  std::atomic<JobOutcome> outcome{JobOutcome::kWaiting};

  Job();
  double Progress() const;  // the last value the engine reported
  void Cancel();            // raises cancelFlag
};

using JobList = std::vector<std::unique_ptr<Job>>;

// Told about each source that cannot be converted, with the reason.
using RefuseFn = std::function<void(const std::string& src, const std::string& what)>;

// Checks every source and names its destination. A source that cannot be
// converted goes to `refuse` (as soon as it is found) and is left out.
JobList PlanJobs(const CliOptions& options, const std::vector<std::string>& sources,
                 const RefuseFn& refuse);

// Something that shows the batch. Called on the main thread only.
class BatchView {
 public:
  virtual ~BatchView() = default;
  virtual void Started(const Job& job) = 0;
  virtual void Finished(const Job& job) = 0;
  // Called about ten times a second with the jobs still converting.
  virtual void Tick(const std::vector<const Job*>& running) = 0;
  virtual void Close() = 0;
  // The first interrupt: the running files are being cancelled.
  virtual void Cancelling();
};

// A bar per running file, redrawn in place (the output is a terminal).
std::unique_ptr<BatchView> MakeTerminalView(int total, const std::string& logPath);
// Plain lines: start, every tenth of the way, and the end of each file.
std::unique_ptr<BatchView> MakePlainView(int total, const std::string& logPath);
// One JSON object a line: start, every whole percent, and the end of each file.
std::unique_ptr<BatchView> MakeJsonView();

// {"file": ..., "progress": ..., "state": ..., "reason": ...} and a line end.
std::string JsonLine(const std::string& file, double progress, const char* state,
                     const std::string& reason);

// Runs every job with `workers` conversions at once. Once *interrupts turns
// non-zero, every running conversion is cancelled and no new one starts; the
// user is told that a second interrupt does not wait.
// Returns when all workers have ended.
void RunJobs(JobList& jobs, int workers, BatchView& view, const std::atomic<int>& interrupts);

// Where the engine writes convert.log: the folder of this program.
std::string EngineLogPath();
