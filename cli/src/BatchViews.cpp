// BatchViews.cpp - how tolvix-cli shows a batch: bars redrawn in place on a
// terminal, plain lines anywhere else (a pipe, a log file, a CI run).
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "Batch.h"
#include "DestName.h"

namespace {

std::string Tag(const Job& job, int total) {
  return "[" + std::to_string(job.number) + "/" + std::to_string(total) + "]";
}

int Percent(double progress) {
  // The engine's estimate can pass 1.0 a little before the end; 100% is kept
  // for a finished file.
  return std::clamp(static_cast<int>(progress * 100.0), 0, 99);
}

std::string EndLine(const Job& job, int total, const std::string& logPath) {
  std::string tag = Tag(job, total) + " ";
  switch (job.outcome.load()) {
    case JobOutcome::kDone:
      return tag + "done       " + job.src + " -> " + job.dest;
    case JobOutcome::kFailed:
      return tag + "FAILED     " + job.src + " (the reason is in " + logPath + ")";
    case JobOutcome::kCancelled:
      return tag + "cancelled  " + job.src + " (" + job.dest + " is incomplete)";
    default:
      return tag + "not started " + job.src;
  }
}

class PlainView : public BatchView {
 public:
  PlainView(int total, std::string logPath) : total_(total), logPath_(std::move(logPath)) {}

  void Started(const Job& job) override {
    std::printf("%s converting %s -> %s\n", Tag(job, total_).c_str(), job.src.c_str(),
                job.dest.c_str());
    std::fflush(stdout);
  }
  void Finished(const Job& job) override {
    std::printf("%s\n", EndLine(job, total_, logPath_).c_str());
    std::fflush(stdout);
  }
  void Tick(const std::vector<const Job*>& running) override {
    for (const Job* job : running) {
      int tenth = Percent(job->Progress()) / 10;
      int& last = shown_[job];
      if (tenth > last) {
        last = tenth;
        std::printf("%s %d%% %s\n", Tag(*job, total_).c_str(), tenth * 10, job->src.c_str());
        std::fflush(stdout);
      }
    }
  }
  void Close() override {}

 private:
  int total_;
  std::string logPath_;
  std::map<const Job*, int> shown_;
};

class TerminalView : public BatchView {
 public:
  TerminalView(int total, std::string logPath) : total_(total), logPath_(std::move(logPath)) {}

  void Started(const Job&) override {}
  void Finished(const Job& job) override { done_.push_back(EndLine(job, total_, logPath_)); }

  void Tick(const std::vector<const Job*>& running) override {
    int width = Columns();
    std::string bars;
    for (const Job* job : running) bars += Fit(BarLine(*job, width), width) + "\n";
    if (done_.empty() && bars == shownBars_) return;
    // Back to the first bar line and clear the old bars; finished files are
    // printed there for good (they may wrap: nothing moves back over them),
    // the bars of the running ones below them.
    std::string out;
    if (drawn_ > 0) out += "\x1b[" + std::to_string(drawn_) + "F";
    out += "\r\x1b[J";
    for (const std::string& line : done_) out += line + "\n";
    done_.clear();
    out += bars;
    shownBars_ = bars;
    drawn_ = static_cast<int>(running.size());
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  }
  void Close() override { Tick({}); }

 private:
  static int Columns() {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20) return ws.ws_col;
    return 80;
  }
  // A bar that wrapped would throw off the count of lines to redraw.
  static std::string Fit(const std::string& line, int width) {
    size_t max = static_cast<size_t>(width - 1);
    if (line.size() <= max) return line;
    size_t cut = max - 3;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    return line.substr(0, cut) + "...";
  }
  std::string BarLine(const Job& job, int width) const {
    int percent = Percent(job.Progress());
    std::string name = FileNamePart(job.src);
    int barWidth = std::clamp(width / 3, 10, 40);
    int filled = percent * barWidth / 100;
    std::string bar = "[" + std::string(filled, '#') + std::string(barWidth - filled, '-') + "]";
    char pct[8];
    std::snprintf(pct, sizeof pct, "%3d%%", percent);
    return Tag(job, total_) + " " + bar + " " + pct + "  " + name;
  }

  int total_;
  std::string logPath_;
  std::vector<std::string> done_;
  std::string shownBars_;
  int drawn_ = 0;
};

}  // namespace

std::unique_ptr<BatchView> MakeTerminalView(int total, const std::string& logPath) {
  return std::make_unique<TerminalView>(total, logPath);
}

std::unique_ptr<BatchView> MakePlainView(int total, const std::string& logPath) {
  return std::make_unique<PlainView>(total, logPath);
}
