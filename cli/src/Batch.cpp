// Batch.cpp - planning the tasks and running them on worker threads.
#include "Batch.h"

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
#include <set>
#include <thread>

#include "DestName.h"
#include "TextEncoding.h"

namespace {

void Report(const std::string& file, const std::string& what) {
  std::fprintf(stderr, "tolvix-cli: %s: %s\n", file.c_str(), what.c_str());
}

bool Exists(const std::string& path) {
  struct stat st;
  return !path.empty() && lstat(path.c_str(), &st) == 0;
}

// The engine reports on the converting thread; the main thread reads the
// value for the display.
void OnProgress(void* context, double progress) {
  auto* item = static_cast<TaskItem*>(context);
  std::atomic_ref<double>(item->progress).store(progress, std::memory_order_relaxed);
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

JobList PlanJobs(const CliOptions& options, int* skipped) {
  JobList jobs;
  *skipped = 0;
  const FormatDefaults& d = DefaultsOf(options.formatType);
  // Destinations of this batch are taken before any file exists on disk.
  std::set<std::string> planned;
  auto isTaken = [&planned](const std::string& candidate) {
    // The engine creates the UTF-8 form of the name; a name in the locale's
    // codeset that already exists is just as much in the way.
    std::string utf8 = AnsiToUtf8(candidate);
    return planned.count(candidate) > 0 || Exists(candidate) || Exists(utf8);
  };

  for (const std::string& src : options.files) {
    struct stat st;
    if (stat(src.c_str(), &st) != 0) {
      Report(src, errno == ENOENT || errno == ENOTDIR ? "no such file" : std::strerror(errno));
      ++*skipped;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      Report(src, "is a folder, not a video file");
      ++*skipped;
      continue;
    }
    if (access(src.c_str(), R_OK) != 0) {
      Report(src, "cannot be read: " + std::string(std::strerror(errno)));
      ++*skipped;
      continue;
    }
    if (src.size() > TOLVIX_MAX_PATH) {
      Report(src, "path is too long (" + std::to_string(src.size()) + " bytes, at most " +
                      std::to_string(TOLVIX_MAX_PATH) + ")");
      ++*skipped;
      continue;
    }
    if (IsValidFormat(src.c_str()) != 1) {
      Report(src, "not a video file the engine can read");
      ++*skipped;
      continue;
    }

    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::string dest = MakeDestPath(options.outputDir, src, d.extension, local, isTaken);
    if (dest.empty()) {
      Report(src, "no free destination name in " + options.outputDir);
      ++*skipped;
      continue;
    }
    std::string destUtf8 = AnsiToUtf8(dest);
    if (destUtf8.empty()) {
      Report(src, "destination name " + dest + " cannot be written in UTF-8");
      ++*skipped;
      continue;
    }
    // A cut path would name another file; it is refused instead.
    if (destUtf8.size() > TOLVIX_MAX_PATH) {
      Report(src, "destination path is too long (" + std::to_string(destUtf8.size()) +
                      " bytes in UTF-8, at most " + std::to_string(TOLVIX_MAX_PATH) +
                      "); choose a shorter --output folder");
      ++*skipped;
      continue;
    }
    planned.insert(dest);

    auto job = std::make_unique<Job>();
    std::memcpy(job->item.srcFile, src.data(), src.size());
    std::memcpy(job->item.destFile, destUtf8.data(), destUtf8.size());
    job->item.formatType = options.formatType;
    job->item.width = options.width;
    job->item.height = options.height;
    job->item.bitRate = options.bitRateKbps * 1024;
    job->src = src;
    job->dest = dest;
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
      } else {
        job.outcome.store(JobOutcome::kRunning);
        changed.notify_one();
        int32_t rc = ConvertVideo(&job.item, OnProgress, &job.item);
        bool cancelled = std::atomic_ref<int32_t>(job.item.cancelFlag).load() != 0;
        job.outcome.store(rc == 1 ? JobOutcome::kDone
                                  : cancelled ? JobOutcome::kCancelled : JobOutcome::kFailed);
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
      if (seen[i] == JobOutcome::kWaiting && now != JobOutcome::kNotStarted)
        view.Started(*jobs[i]);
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
