// SPDX-License-Identifier: GPL-3.0-or-later
// LogProbe.cpp - a small program the log tests copy into a folder of their
// own and run there, so that the engine opens "convert.log" beside it and the
// test reads a log nobody else writes to.
//   tolvix-log-probe messages          logs the cases the test checks
//   tolvix-log-probe convert SRC DEST [SRC DEST]...
//       converts each SRC to its DEST (general MP4 176x144), all at once
//   tolvix-log-probe probe SRC...       checks each SRC with IsValidFormat
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "Tolvix.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

struct Parent {
  const AVClass* cls;
};
struct Child {
  const AVClass* cls;
  Parent* parent;
};
const char* ParentName(void*) { return "parentitem"; }
const char* ChildName(void*) { return "childitem"; }
AVClass MakeClass(const char* name, const char* (*itemName)(void*), int parentOffset) {
  AVClass c{};
  c.class_name = name;
  c.item_name = itemName;
  c.version = LIBAVUTIL_VERSION_INT;
  c.parent_log_context_offset = parentOffset;
  return c;
}

void LogMessages() {
  static const AVClass parentClass = MakeClass("Parent", ParentName, 0);
  static const AVClass childClass = MakeClass("Child", ChildName, offsetof(Child, parent));
  Parent parent{&parentClass};
  Child child{&childClass, &parent};
  std::printf("parent=%p child=%p\n", static_cast<void*>(&parent), static_cast<void*>(&child));

  for (int i = 0; i < 5; ++i) av_log(nullptr, AV_LOG_INFO, "five times\n");
  av_log(nullptr, AV_LOG_VERBOSE, "verbose is not logged\n");
  av_log(nullptr, AV_LOG_DEBUG, "debug is not logged\n");
  av_log(nullptr, AV_LOG_WARNING, "after the repeats\n");
  av_log(&child, AV_LOG_ERROR, "from the child\n");
  av_log(&child, AV_LOG_INFO, "piece one, ");
  av_log(&child, AV_LOG_INFO, "piece two\n");
  av_log(nullptr, AV_LOG_INFO, "\n");
  av_log(nullptr, AV_LOG_INFO, "bell\a escape\x1b tab\t del\x7f high\xe4\xb8\xad end\n");
  TaskItem task;
  std::memset(&task, 0, sizeof task);
  std::strcpy(task.srcFile, "/nonexistent/source.mp4");
  std::strcpy(task.destFile, "/nonexistent/out.mp4");
  task.formatType = 1;
  task.bitRate = 12345;
  std::printf("result=%d\n", ConvertVideo(&task, nullptr, &task));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "messages") == 0) {
    LogMessages();
    return 0;
  }
  if (argc >= 4 && argc % 2 == 0 && std::strcmp(argv[1], "convert") == 0) {
    const int jobs = (argc - 2) / 2;
    std::vector<TaskItem> tasks(jobs);
    std::vector<int> results(jobs, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < jobs; ++i) {
      TaskItem& task = tasks[i];
      std::memset(&task, 0, sizeof task);
      std::snprintf(task.srcFile, sizeof task.srcFile, "%s", argv[2 + 2 * i]);
      std::snprintf(task.destFile, sizeof task.destFile, "%s", argv[3 + 2 * i]);
      task.formatType = 1;
      task.width = 176;
      task.height = 144;
      task.bitRate = 200000;
      threads.emplace_back(
          [&task, &result = results[i]] { result = ConvertVideo(&task, nullptr, &task); });
    }
    for (auto& t : threads) t.join();
    for (int result : results) std::printf("result=%d\n", result);
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "probe") == 0) {
    for (int i = 2; i < argc; ++i) std::printf("valid=%d\n", IsValidFormat(argv[i]));
    return 0;
  }
  std::fprintf(stderr,
               "usage: tolvix-log-probe messages | convert SRC DEST [SRC DEST]... | probe SRC...\n");
  return 2;
}
