// SPDX-License-Identifier: GPL-3.0-or-later
// Batch.cpp - checking and naming the sources as the batch goes, and running
// them on worker threads.
#include "Batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "DestName.h"
#include "PartFiles.h"
#include "ProgramFolder.h"
#include "TaskFill.h"
#include "TextEncoding.h"
#include "TolvixTask.h"

namespace {

// The engine reports on the converting thread; the main thread reads the
// value for the display.
void OnProgress(void* context, double progress) {
  auto* item = static_cast<TaskItem*>(context);
  tolvix::StoreProgress(*item, progress);
}

// The engine's reason for the calling thread's last failed call.
std::string EngineReason() {
  const char* reason = TolvixLastError();
  return reason ? reason : "";
}

// Names a job's destination into `item` from the book: the first number its
// prefix has not tried, and the name planned for this batch. Called with the
// book's lock.
FillResult NameJob(const Job& job, TaskItem& item, DestinationBook& book, std::string* destName) {
  const TaskRequest& request = job.request;
  const std::string key = BaseName(FileNamePart(request.srcFile)) + '\0' +
                          std::to_string(job.queued.tm_hour * 3600 + job.queued.tm_min * 60 +
                                         job.queued.tm_sec) +
                          '\0' + std::to_string(request.formatType);
  int& next = book.nextNumber.try_emplace(key, 1).first->second;
  int number = next;
  auto planned = [&book](const std::string& destUtf8) { return book.names.count(destUtf8) > 0; };
  FillResult result = FillTask(item, request, job.queued, planned, destName, &number);
  if (result == FillResult::kFilled) {
    next = number + 1;
    book.names.insert(item.destFile);
  }
  return result;
}

// Another tolvix-cli, here or on a machine that shares the folder, may have
// given a file the same name in the same second. Claiming the destination
// before the engine opens it makes the name this job's; a name taken
// meanwhile is named again from the book, as the batch names its files.
// False, with the reason, when no name is left or the file cannot be made.
// The engine itself accepts only an empty file of one link there, so a name
// swapped for a link or a full file after this claim fails the job with the
// engine's reason instead of writing through it.
bool ClaimJobDestination(Job& job, DestinationBook& book) {
  std::string lastTried = job.item.destFile;
  auto nameAgain = [&](const std::string&, int, std::string* reason) -> std::string {
    TaskItem named = job.item;
    std::lock_guard lock(book.mutex);
    if (NameJob(job, named, book, nullptr) != FillResult::kFilled) {
      *reason = lastTried + " was taken meanwhile, and no other name is free";
      return {};
    }
    lastTried = named.destFile;
    return lastTried;
  };
  const int fd = ClaimDestination(job.item, nameAgain, &job.reason, nullptr, &job.reservation);
  if (fd < 0) return false;
  close(fd);
  return true;
}

struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileId&) const = default;
};
struct FileIdHash {
  size_t operator()(const FileId& id) const {
    return std::hash<unsigned long long>()(static_cast<unsigned long long>(id.ino) * 31u +
                                           static_cast<unsigned long long>(id.dev));
  }
};

// What the producer, the workers and the main thread share.
struct Shared {
  std::mutex mutex;
  std::condition_variable toWorkers;   // a job is ready, or no more will come
  std::condition_variable toProducer;  // room in the queue, or stopping
  std::condition_variable toMain;      // anything the display shows
  std::deque<std::unique_ptr<Job>> ready;
  std::vector<std::unique_ptr<Job>> taken;  // jobs a worker took, until shown finished
  struct Note {
    std::string src, what;
    bool duplicate;
  };
  std::vector<Note> notes;
  int accepted = 0;
  bool producerDone = false;
  size_t lookahead = 1;
  std::atomic<bool>* stopping = nullptr;

  void Notify() {
    { std::lock_guard lock(mutex); }
    toMain.notify_one();
  }
};

// Takes the sources one by one: checks that each can be read and is not
// listed twice, lets the engine probe it, names its destination and queues
// it, a few ahead of the workers. Every step is O(1) in the length of the
// list, so the first conversion starts after the first file's checks.
class Producer {
 public:
  Producer(const CliOptions& options, SourceStream& sources, Shared& shared,
           DestinationBook& book)
      : sources_(sources), shared_(shared), book_(book) {
    request_.folder = options.outputDir;
    request_.formatType = options.formatType;
    request_.width = options.width;
    request_.height = options.height;
    request_.bitRate = options.bitRateKbps * 1024;
    request_.options = options.keepAspect ? TOLVIX_KEEP_ASPECT : 0;
    outputDir_ = options.outputDir;
    jobOptions_ = options.jobOptions;
  }

  void Run() {
    std::string src;
    std::vector<InputProblem> problems;
    while (!shared_.stopping->load() && sources_.Next(&src, &problems)) {
      for (const InputProblem& p : problems) Refuse(p.path, p.what);
      problems.clear();
      std::unique_ptr<Job> job = Check(src);
      if (job && !Queue(std::move(job))) break;
    }
    for (const InputProblem& p : problems) Refuse(p.path, p.what);
    {
      std::lock_guard lock(shared_.mutex);
      shared_.producerDone = true;
    }
    shared_.toWorkers.notify_all();
    shared_.toMain.notify_one();
  }

 private:
  void Refuse(const std::string& src, const std::string& what, bool duplicate = false) {
    {
      std::lock_guard lock(shared_.mutex);
      shared_.notes.push_back({src, what, duplicate});
    }
    shared_.toMain.notify_one();
  }

  std::unique_ptr<Job> Check(const std::string& src) {
    struct stat st;
    if (stat(src.c_str(), &st) != 0) {
      Refuse(src, errno == ENOENT || errno == ENOTDIR ? "no such file" : std::strerror(errno));
      return nullptr;
    }
    // The same file under any of its names is converted once: a list that
    // names it again (find over links, a list made twice over) would
    // otherwise make the same output under ever new names. Each such file is
    // told once; the summary counts every repeat.
    auto [count, first] = seen_.try_emplace(FileId{st.st_dev, st.st_ino}, 0);
    if (!first) {
      if (count->second++ == 0)
        Refuse(src, "listed more than once; each file is taken once", true);
      else
        Refuse(src, {}, true);
      return nullptr;
    }
    if (access(src.c_str(), R_OK) != 0) {
      Refuse(src, "cannot be read: " + std::string(std::strerror(errno)));
      return nullptr;
    }
    auto job = std::make_unique<Job>();
    std::time_t now = std::time(nullptr);
    localtime_r(&now, &job->queued);
    job->request = request_;
    job->jobOptions = jobOptions_;
    job->request.srcFile = src;
    job->src = src;
    const std::string tooLong = "path is too long (" + std::to_string(src.size()) +
                                " bytes, at most " + std::to_string(TOLVIX_MAX_PATH) + ")";
    // The engine would not be handed the path whole; its probe is no judge.
    if (src.size() > TOLVIX_MAX_PATH) {
      Refuse(src, tooLong);
      return nullptr;
    }
    if (IsValidFormat(src.c_str()) != 1) {
      std::string why = EngineReason();
      Refuse(src, "not a video file the engine can read" + (why.empty() ? "" : ": " + why));
      return nullptr;
    }
    std::string dest;
    FillResult named;
    {
      std::lock_guard lock(book_.mutex);
      named = NameJob(*job, job->item, book_, &dest);
    }
    switch (named) {
      case FillResult::kFilled:
        return job;
      case FillResult::kSourceTooLong:
        Refuse(src, tooLong);
        break;
      case FillResult::kNoFreeName:
        Refuse(src, "no free destination name in " + outputDir_);
        break;
      case FillResult::kNotUtf8:
        Refuse(src, "destination name " + dest + " cannot be written in UTF-8");
        break;
      case FillResult::kDestTooLong:
        Refuse(src, "destination path is too long (" + std::to_string(AnsiToUtf8(dest).size()) +
                        " bytes in UTF-8, at most " + std::to_string(TOLVIX_MAX_PATH) +
                        "); choose a shorter --output folder");
        break;
      case FillResult::kBadFormat:
        Refuse(src, "unknown format");
        break;
    }
    return nullptr;
  }

  // False when the batch is stopping and the job is dropped.
  bool Queue(std::unique_ptr<Job> job) {
    std::unique_lock lock(shared_.mutex);
    shared_.toProducer.wait(lock, [&] {
      return shared_.ready.size() < shared_.lookahead || shared_.stopping->load();
    });
    if (shared_.stopping->load()) return false;
    job->number = ++shared_.accepted;
    shared_.ready.push_back(std::move(job));
    lock.unlock();
    shared_.toWorkers.notify_one();
    shared_.toMain.notify_one();
    return true;
  }

  SourceStream& sources_;
  Shared& shared_;
  DestinationBook& book_;
  TaskRequest request_;
  TolvixOptions jobOptions_ = tolvix::DefaultOptions();
  std::string outputDir_;
  std::unordered_map<FileId, int, FileIdHash> seen_;  // file -> times listed again
};

void Work(Shared& shared, DestinationBook& book) {
  for (;;) {
    Job* job;
    {
      std::unique_lock lock(shared.mutex);
      shared.toWorkers.wait(lock, [&] {
        return !shared.ready.empty() || shared.producerDone || shared.stopping->load();
      });
      if (shared.ready.empty() || shared.stopping->load()) return;
      shared.taken.push_back(std::move(shared.ready.front()));
      shared.ready.pop_front();
      job = shared.taken.back().get();
    }
    shared.toProducer.notify_one();
    if (!ClaimJobDestination(*job, book)) {
      job->outcome.store(JobOutcome::kFailed);
    } else {
      // The length tells the bar the speed; asked before the clock starts.
      job->sourceSeconds = TolvixSourceDuration(job->item.srcFile);
      job->started = std::chrono::steady_clock::now();
      job->outcome.store(JobOutcome::kRunning);
      shared.Notify();
      int32_t rc = ConvertVideoWith(&job->item, &job->jobOptions, OnProgress, &job->item);
      // The reason belongs to this thread's last call: it is read at once.
      if (rc != 1) job->reason = EngineReason();
      struct stat finished {};
      if (rc == 1 && stat(job->item.destFile, &finished) == 0) job->finishedBytes = finished.st_size;
      bool cancelled = tolvix::CancelRequested(job->item);
      // The engine wrote a part file and renames it over the claim only when
      // the file is whole; a claim left empty goes with the failure.
      if (rc != 1) ReleaseReservation(job->item.destFile, job->reservation);
      job->outcome.store(rc == 1     ? JobOutcome::kDone
                         : cancelled ? JobOutcome::kCancelled
                                     : JobOutcome::kFailed);
    }
    // The job is the main thread's from here on: it may free it at once.
    shared.Notify();
  }
}

// When no conversion can run: each source fails with `why`, without being
// checked, and the sources that never made the list are told as usual.
void FailAll(SourceStream& sources, const std::string& why, BatchView& view,
             const RefuseFn& refuse, BatchCounts& counts) {
  std::string src;
  std::vector<InputProblem> problems;
  int number = 0;
  for (bool more = true; more;) {
    more = sources.Next(&src, &problems);
    for (const InputProblem& p : problems) {
      ++counts.skipped;
      refuse(p.path, p.what, false);
    }
    problems.clear();
    if (!more) break;
    Job job;
    job.src = src;
    job.number = ++number;
    job.reason = why;
    job.outcome.store(JobOutcome::kFailed);
    view.Finished(job);
    ++counts.failed;
  }
}

}  // namespace

Job::Job() { std::memset(&item, 0, sizeof item); }

double Job::Progress() const { return tolvix::LoadProgress(item); }

void Job::Cancel() { tolvix::RequestCancel(item); }

std::string EngineLogPath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "convert.log";
  std::string exe(buf, static_cast<size_t>(n));
  // The engine decides it the same way (an installed copy logs in the
  // user's state folder, or nowhere).
  const std::string folder = quorvid::LogFolderFor(exe.substr(0, exe.rfind('/')));
  return folder.empty() ? std::string() : folder + "/convert.log";
}

BatchCounts RunBatch(const CliOptions& options, SourceStream& sources, int workers,
                     BatchView& view, const RefuseFn& refuse, const std::atomic<int>& interrupts,
                     std::atomic<bool>& stopping) {
  Shared shared;
  shared.stopping = &stopping;
  // One checked file waits for each worker, so that a worker that finishes
  // never waits for a probe, and a long list costs no memory.
  shared.lookahead = static_cast<size_t>(std::max(workers, 1));
  DestinationBook book;
  BatchCounts counts;
  // What an earlier run that was killed left in the folder: its part files
  // and their empty claims. Never a live run's, nor a user's file.
  quorvid::RemoveLeftoverPartFiles(options.outputDir);

  // A thread may not start (no memory for its stack, the process limit).
  // The batch goes on with the workers that did start; with none, or no
  // producer, every file fails with the reason.
  std::vector<std::thread> threads;
  std::string cannotStart;
  for (int t = 0; t < std::max(workers, 1); ++t) {
    try {
      threads.emplace_back([&shared, &book] { Work(shared, book); });
    } catch (const std::system_error& e) {
      cannotStart = e.what();
      break;
    }
  }
  Producer producer(options, sources, shared, book);
  std::thread producerThread;
  if (!threads.empty()) {
    try {
      producerThread = std::thread([&producer] { producer.Run(); });
    } catch (const std::system_error& e) {
      cannotStart = e.what();
    }
  }
  if (!producerThread.joinable()) {
    {
      std::lock_guard lock(shared.mutex);
      shared.producerDone = true;
    }
    shared.toWorkers.notify_all();
    for (auto& t : threads) t.join();
    FailAll(sources, "cannot start a thread to convert it: " + cannotStart, view, refuse,
            counts);
    view.Close();
    return counts;
  }
  if (static_cast<int>(threads.size()) < workers)
    std::fprintf(stderr, "tolvix-cli: converting %zu files at once, not %d: %s\n",
                 threads.size(), workers, cannotStart.c_str());

  std::unordered_map<const Job*, JobOutcome> seen;
  bool totalShown = false;
  for (;;) {
    std::vector<Shared::Note> notes;
    std::vector<Job*> taken;
    std::vector<std::unique_ptr<Job>> dropped;
    bool producerDone;
    {
      std::unique_lock lock(shared.mutex);
      shared.toMain.wait_for(lock, std::chrono::milliseconds(100));
      if (interrupts.load() > 0 && !stopping.exchange(true)) {
        view.Cancelling();
        // Every record gets the flag, so that one a worker is just taking up
        // stops after its first step even if it slipped past `stopping`.
        for (auto& job : shared.taken) job->Cancel();
        for (auto& job : shared.ready) dropped.push_back(std::move(job));
        shared.ready.clear();
        shared.toWorkers.notify_all();
        shared.toProducer.notify_all();
      }
      notes.swap(shared.notes);
      for (auto& job : shared.taken) taken.push_back(job.get());
      producerDone = shared.producerDone;
      if (producerDone && !totalShown) {
        view.SetTotal(shared.accepted);
        totalShown = true;
      }
    }
    for (const Shared::Note& n : notes) {
      if (n.duplicate) ++counts.duplicates;
      else ++counts.skipped;
      if (!n.what.empty()) refuse(n.src, n.what, n.duplicate);
    }
    std::vector<const Job*> running;
    std::vector<const Job*> finished;
    for (Job* job : taken) {
      JobOutcome now = job->outcome.load();
      JobOutcome& before = seen.try_emplace(job, JobOutcome::kWaiting).first->second;
      if (now == before) {
        if (now == JobOutcome::kRunning) running.push_back(job);
        continue;
      }
      if (before == JobOutcome::kWaiting && now != JobOutcome::kWaiting) view.Started(*job);
      before = now;
      if (now == JobOutcome::kRunning) {
        running.push_back(job);
      } else if (now != JobOutcome::kWaiting) {
        view.Finished(*job);
        finished.push_back(job);
        (now == JobOutcome::kDone     ? counts.done
         : now == JobOutcome::kFailed ? counts.failed
                                      : counts.cancelled)++;
        if (now == JobOutcome::kDone) counts.doneBytes += job->finishedBytes;
      }
    }
    for (auto& job : dropped) {
      job->outcome.store(JobOutcome::kNotStarted);
      view.Finished(*job);
      ++counts.cancelled;
    }
    view.Tick(running);
    bool idle;
    {
      std::lock_guard lock(shared.mutex);
      std::erase_if(shared.taken, [&](const std::unique_ptr<Job>& job) {
        if (std::find(finished.begin(), finished.end(), job.get()) == finished.end())
          return false;
        seen.erase(job.get());
        return true;
      });
      idle = producerDone && shared.ready.empty() && shared.taken.empty() &&
             shared.notes.empty();
    }
    if (idle) break;
  }
  producerThread.join();
  for (auto& t : threads) t.join();
  view.Close();
  return counts;
}
