// SPDX-License-Identifier: GPL-3.0-or-later
// Batch.h - runs a batch: a producer thread takes the sources one by one,
// checks each (the engine's probe among them) and names its destination, and
// feeds the worker threads, which convert --jobs files at once; the main
// thread shows their progress and relays a Ctrl-C to the engine through each
// task's cancelFlag. Conversions start as soon as the first file passes its
// checks, however long the list.
#pragma once

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "CliOptions.h"
#include "Inputs.h"
#include "TaskFill.h"
#include "Tolvix.h"
#include "TolvixTask.h"

enum class JobOutcome : int {
  kWaiting,     // queued, no worker has taken it yet
  kRunning,     // inside ConvertVideo
  kDone,        // the engine finished the file
  kFailed,      // the engine refused or failed it
  kCancelled,   // cancelled while converting; nothing of the file is kept
  kNotStarted,  // cancelled before a worker took it
};

// The destinations this batch has named (UTF-8, as the engine writes them),
// and per name prefix ("folder/base-hhmmss.ext") the first number not yet
// tried, so that naming a file costs the same however many share its base.
struct DestinationBook {
  std::mutex mutex;
  std::unordered_set<std::string> names;
  std::unordered_map<std::string, int> nextNumber;
};

struct Job {
  TaskItem item;       // zero-filled; the record handed to the engine
  TolvixOptions jobOptions = tolvix::DefaultOptions();  // the choices beyond the record's fields
  std::string src;     // the source as given on the command line
  std::string reason;  // why it failed (the engine's words), set before the outcome
  int number = 0;      // 1-based position among the files that are converted
  // What named the destination, to name it again when the name is taken by
  // the time the job starts.
  TaskRequest request;
  std::tm queued{};
  Reservation reservation;  // the empty file claimed under destFile
  std::atomic<JobOutcome> outcome{JobOutcome::kWaiting};
  // Set by the worker before the outcome: when the conversion started, the
  // source's length (0: unknown), and the finished file's size.
  std::chrono::steady_clock::time_point started{};
  double sourceSeconds = 0;
  int64_t finishedBytes = 0;

  Job();
  double Progress() const;  // the last value the engine reported
  void Cancel();            // raises cancelFlag
  // The destination as it is named on disk (the engine's UTF-8 name).
  std::string Destination() const { return item.destFile; }
};

// Something that shows the batch. Called on the main thread only.
class BatchView {
 public:
  virtual ~BatchView() = default;
  // The number of files the batch converts, once every source is checked.
  void SetTotal(int total) { total_ = total; }
  virtual void Started(const Job& job) = 0;
  virtual void Finished(const Job& job) = 0;
  // Called about ten times a second with the jobs still converting.
  virtual void Tick(const std::vector<const Job*>& running) = 0;
  virtual void Close() = 0;
  // The first interrupt: the running files are being cancelled.
  virtual void Cancelling();

 protected:
  // "[3/12]", or "[3/?]" while sources are still being checked.
  std::string Tag(const Job& job) const;
  int total_ = -1;
};

// A bar per running file, redrawn in place (the output is a terminal).
std::unique_ptr<BatchView> MakeTerminalView(const std::string& logPath);
// Plain lines: start, every tenth of the way, and the end of each file.
std::unique_ptr<BatchView> MakePlainView(const std::string& logPath);
// One JSON object a line: start, every whole percent, and the end of each file.
std::unique_ptr<BatchView> MakeJsonView();

// {"file": ..., "progress": ..., "state": ..., "reason": ..., "output": ...,
// "size": ...} and a line end; "file_hex" after "file" holds the path's bytes
// when "file" is not the path byte for byte. `output` is the destination in
// UTF-8 ("" until it is named), `size` the finished file's bytes (0 before).
std::string JsonLine(const std::string& file, double progress, const char* state,
                     const std::string& reason, const std::string& output = {},
                     int64_t size = 0);

// Told (on the main thread) about each source that is not converted, with
// the reason. `duplicate`: the file was listed before in this batch.
using RefuseFn =
    std::function<void(const std::string& src, const std::string& what, bool duplicate)>;

struct BatchCounts {
  int done = 0, failed = 0, skipped = 0, duplicates = 0, cancelled = 0;
  int64_t doneBytes = 0;  // the finished files together
};

// Runs the batch with `workers` conversions at once. Once *interrupts turns
// non-zero, every running conversion is cancelled and no new one starts; the
// user is told that a second interrupt does not wait.
BatchCounts RunBatch(const CliOptions& options, SourceStream& sources, int workers,
                     BatchView& view, const RefuseFn& refuse, const std::atomic<int>& interrupts,
                     std::atomic<bool>& stopping);

// Where the engine writes convert.log: the folder of this program, or the
// user's state folder for an installed copy; empty when it writes none.
std::string EngineLogPath();
