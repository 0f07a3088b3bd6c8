// Batch.cpp - planning the tasks and running them on worker threads.
#include "Batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "TaskFill.h"
#include "TextEncoding.h"

namespace {

// The engine reports on the converting thread; the main thread reads the
// value for the display.
void OnProgress(void* context, double progress) {
  auto* item = static_cast<TaskItem*>(context);
  std::atomic_ref<double>(item->progress).store(progress, std::memory_order_relaxed);
}

// The engine's reason for the calling thread's last failed call.
std::string EngineReason() {
  const char* reason = TolvixLastError();
  return reason ? reason : "";
}

// Another tolvix-cli, here or on a machine that shares the folder, may have
// given a file the same name in the same second. Creating the destination
// exclusively before the engine opens it makes the name this job's, or shows
// that it has to be named again. False, with the reason, when no name is
// left.
bool ClaimDestination(Job& job) {
  for (;;) {
    int fd = open(job.item.destFile, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    // Any other error is the engine's to meet and explain.
    if (errno != EEXIST) return true;
    std::lock_guard lock(job.book->mutex);
    auto planned = [&job](const std::string& destUtf8) {
      return job.book->names.count(destUtf8) > 0;
    };
    std::string dest;
    if (FillTask(job.item, job.request, job.queued, planned, &dest) != FillResult::kFilled) {
      job.reason = job.dest + " was taken meanwhile, and no other name is free";
      return false;
    }
    job.dest = dest;
    job.book->names.insert(job.item.destFile);
  }
}

}  // namespace

Job::Job() { std::memset(&item, 0, sizeof item); }

double Job::Progress() const {
  return std::atomic_ref<double>(const_cast<double&>(item.progress))
      .load(std::memory_order_relaxed);
}

void Job::Cancel() { std::atomic_ref<int32_t>(item.cancelFlag).store(1); }

std::string EngineLogPath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "convert.log";
  std::string exe(buf, static_cast<size_t>(n));
  return exe.substr(0, exe.rfind('/') + 1) + "convert.log";
}

JobList PlanJobs(const CliOptions& options, const std::vector<std::string>& sources,
                 const RefuseFn& refuse) {
  JobList jobs;
  TaskRequest request;
  request.folder = options.outputDir;
  request.formatType = options.formatType;
  request.width = options.width;
  request.height = options.height;
  request.bitRate = options.bitRateKbps * 1024;
  request.options = options.keepAspect ? TOLVIX_KEEP_ASPECT : 0;
  // Destinations of this batch are taken before any file exists on disk.
  auto book = std::make_shared<DestinationBook>();
  auto plannedByJob = [&book](const std::string& destUtf8) {
    return book->names.count(destUtf8) > 0;
  };

  for (const std::string& src : sources) {
    struct stat st;
    if (stat(src.c_str(), &st) != 0) {
      refuse(src, errno == ENOENT || errno == ENOTDIR ? "no such file" : std::strerror(errno));
      continue;
    }
    if (access(src.c_str(), R_OK) != 0) {
      refuse(src, "cannot be read: " + std::string(std::strerror(errno)));
      continue;
    }

    auto job = std::make_unique<Job>();
    std::time_t now = std::time(nullptr);
    localtime_r(&now, &job->queued);
    request.srcFile = src;
    switch (FillTask(job->item, request, job->queued, plannedByJob, &job->dest)) {
      case FillResult::kFilled:
        break;
      case FillResult::kSourceTooLong:
        refuse(src, "path is too long (" + std::to_string(src.size()) + " bytes, at most " +
                        std::to_string(TOLVIX_MAX_PATH) + ")");
        continue;
      case FillResult::kNoFreeName:
        refuse(src, "no free destination name in " + options.outputDir);
        continue;
      case FillResult::kNotUtf8:
        refuse(src, "destination name " + job->dest + " cannot be written in UTF-8");
        continue;
      case FillResult::kDestTooLong:
        refuse(src, "destination path is too long (" +
                        std::to_string(AnsiToUtf8(job->dest).size()) + " bytes in UTF-8, at most " +
                        std::to_string(TOLVIX_MAX_PATH) + "); choose a shorter --output folder");
        continue;
      case FillResult::kBadFormat:
        refuse(src, "unknown format");
        continue;
    }
    if (IsValidFormat(src.c_str()) != 1) {
      std::string why = EngineReason();
      refuse(src, "not a video file the engine can read" + (why.empty() ? "" : ": " + why));
      continue;
    }
    book->names.insert(job->item.destFile);
    job->request = request;
    job->book = book;
    job->src = src;
    job->number = static_cast<int>(jobs.size()) + 1;
    jobs.push_back(std::move(job));
  }
  return jobs;
}

void RunJobs(JobList& jobs, int workers, BatchView& view, const std::atomic<int>& interrupts) {
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<size_t> next{0};
  std::atomic<bool> stopping{false};

  auto worker = [&] {
    for (;;) {
      size_t i = next.fetch_add(1);
      if (i >= jobs.size()) return;
      Job& job = *jobs[i];
      if (stopping.load()) {
        job.outcome.store(JobOutcome::kNotStarted);
      } else if (!ClaimDestination(job)) {
        job.outcome.store(JobOutcome::kFailed);
      } else {
        job.outcome.store(JobOutcome::kRunning);
        changed.notify_one();
        int32_t rc = ConvertVideo(&job.item, OnProgress, &job.item);
        // The reason belongs to this thread's last call: it is read at once.
        if (rc != 1) job.reason = EngineReason();
        bool cancelled = std::atomic_ref<int32_t>(job.item.cancelFlag).load() != 0;
        job.outcome.store(rc == 1     ? JobOutcome::kDone
                          : cancelled ? JobOutcome::kCancelled
                                      : JobOutcome::kFailed);
      }
      // Taking the lock orders the change before the main thread's wait, so
      // the wake-up cannot fall between its check and its sleep.
      { std::lock_guard lock(mutex); }
      changed.notify_one();
    }
  };

  std::vector<std::thread> threads;
  int count = std::min<int>(workers, static_cast<int>(jobs.size()));
  for (int t = 0; t < count; ++t) threads.emplace_back(worker);

  std::vector<JobOutcome> seen(jobs.size(), JobOutcome::kWaiting);
  size_t finished = 0;
  while (finished < jobs.size()) {
    {
      std::unique_lock lock(mutex);
      changed.wait_for(lock, std::chrono::milliseconds(100));
    }
    if (interrupts.load() > 0 && !stopping.exchange(true)) {
      view.Cancelling();
      // Every record gets the flag, so that one a worker is just taking up
      // stops after its first step even if it slipped past `stopping`.
      for (auto& job : jobs) job->Cancel();
    }
    std::vector<const Job*> running;
    for (size_t i = 0; i < jobs.size(); ++i) {
      JobOutcome now = jobs[i]->outcome.load();
      if (now == seen[i]) {
        if (now == JobOutcome::kRunning) running.push_back(jobs[i].get());
        continue;
      }
      if (seen[i] == JobOutcome::kWaiting && now != JobOutcome::kNotStarted) view.Started(*jobs[i]);
      if (now == JobOutcome::kRunning) {
        running.push_back(jobs[i].get());
      } else {
        view.Finished(*jobs[i]);
        ++finished;
      }
      seen[i] = now;
    }
    view.Tick(running);
  }
  for (auto& t : threads) t.join();
  view.Close();
}
