// SPDX-License-Identifier: GPL-3.0-or-later
// MemoryProbe.cpp - one conversion in a process of its own, for the memory
// tests, which cap its address space or measure its peak.
//   tolvix-memory-probe SRC DEST FORMAT WIDTH HEIGHT [HEADROOM_MB]
// With HEADROOM_MB, the address space is capped once the job is set up (at
// its second progress report) at what the process then holds plus that
// much: whatever the job needs beyond it cannot be had, on every machine
// and every run alike. Prints the engine's reason on a failure; exits 0
// when the file was converted, 1 when not.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "Tolvix.h"

namespace {

// The process's address space now, bytes.
long long AddressSpace() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long long kb = 0;
  while (status >> key) {
    if (key == "VmSize:") {
      status >> kb;
      break;
    }
    status.ignore(1 << 20, '\n');
  }
  return kb * 1024;
}

struct Job {  // task must stay the first member: the engine reads the context as a task
  TaskItem task;
  long long headroom = -1;
  int reports = 0;

  static void Report(void* context, double) {
    auto* self = static_cast<Job*>(context);
    if (++self->reports != 2 || self->headroom < 0) return;
    const rlim_t cap = static_cast<rlim_t>(AddressSpace() + self->headroom);
    const rlimit limit{cap, cap};
    if (setrlimit(RLIMIT_AS, &limit) != 0) std::perror("setrlimit");
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s SRC DEST FORMAT WIDTH HEIGHT [HEADROOM_MB]\n", argv[0]);
    return 2;
  }
  static Job job;
  std::memset(&job.task, 0, sizeof job.task);
  std::strncpy(job.task.srcFile, argv[1], TOLVIX_MAX_PATH);
  std::strncpy(job.task.destFile, argv[2], TOLVIX_MAX_PATH);
  job.task.formatType = std::atoi(argv[3]);
  job.task.width = std::atoi(argv[4]);
  job.task.height = std::atoi(argv[5]);
  job.task.bitRate = 768 * 1024;
  if (argc > 6) job.headroom = std::atoll(argv[6]) * 1024 * 1024;
  const int32_t converted = ConvertVideo(&job.task, &Job::Report, &job);
  if (!converted) std::printf("%s\n", TolvixLastError());
  return converted ? 0 : 1;
}
