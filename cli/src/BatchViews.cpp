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
#include "TextEncoding.h"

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
      if (!job.reason.empty()) return tag + "FAILED     " + job.src + ": " + job.reason;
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
  void Cancelling() override {
    // The bars go, so that the message stays whole; the next tick draws them
    // again below it.
    std::string out;
    if (drawn_ > 0) out += "\x1b[" + std::to_string(drawn_) + "F";
    out += "\r\x1b[J";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    drawn_ = 0;
    shownBars_.clear();
    BatchView::Cancelling();
  }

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

const char* StateName(JobOutcome outcome) {
  switch (outcome) {
    case JobOutcome::kRunning:
      return "converting";
    case JobOutcome::kDone:
      return "done";
    case JobOutcome::kFailed:
      return "failed";
    case JobOutcome::kCancelled:
      return "cancelled";
    default:
      return "not_started";
  }
}

// Valid UTF-8 is kept; a byte that starts no valid sequence (a name in
// another codeset) becomes U+FFFD, since JSON text is UTF-8 only.
size_t Utf8SequenceLength(const std::string& s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = byte(i);
  size_t n = b < 0x80                 ? 1
             : b >= 0xC2 && b <= 0xDF ? 2
             : b >= 0xE0 && b <= 0xEF ? 3
             : b >= 0xF0 && b <= 0xF4 ? 4
                                      : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  // Overlong forms, surrogates and code points past U+10FFFF.
  if (n == 3 && ((b == 0xE0 && byte(i + 1) < 0xA0) || (b == 0xED && byte(i + 1) >= 0xA0))) return 0;
  if (n == 4 && ((b == 0xF0 && byte(i + 1) < 0x90) || (b == 0xF4 && byte(i + 1) >= 0x90))) return 0;
  return n;
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t n = Utf8SequenceLength(s, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (n > 1) {
      out.append(s, i, n);
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
    i += n;
  }
  return out + "\"";
}

class JsonView : public BatchView {
 public:
  void Started(const Job& job) override { Emit(job, 0.0, "converting"); }
  void Finished(const Job& job) override {
    const JobOutcome outcome = job.outcome.load();
    const double progress = outcome == JobOutcome::kDone ? 1.0 : Percent(job.Progress()) / 100.0;
    Emit(job, progress, StateName(outcome));
  }
  void Tick(const std::vector<const Job*>& running) override {
    for (const Job* job : running) {
      int percent = Percent(job->Progress());
      int& last = shown_[job];
      if (percent > last) {
        last = percent;
        Emit(*job, percent / 100.0, "converting");
      }
    }
  }
  void Close() override {}

 private:
  static void Emit(const Job& job, double progress, const char* state) {
    const bool failed = job.outcome.load() == JobOutcome::kFailed;
    std::string line = JsonLine(job.src, progress, state, failed ? job.reason : "");
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  std::map<const Job*, int> shown_;
};

}  // namespace

void BatchView::Cancelling() {
  std::fputs("\ntolvix-cli: cancelling; press Ctrl-C again to quit at once\n", stderr);
}

std::string JsonLine(const std::string& file, double progress, const char* state,
                     const std::string& reason) {
  // Paths are in the locale's codeset; JSON wants UTF-8.
  std::string utf8 = AnsiToUtf8(file);
  if (utf8.empty()) utf8 = file;
  if (!(progress >= 0.0)) progress = 0.0;  // also NaN
  char number[16];
  std::snprintf(number, sizeof number, "%.2f", std::min(progress, 1.0));
  return "{\"file\": " + JsonString(utf8) + ", \"progress\": " + number + ", \"state\": \"" +
         state + "\", \"reason\": " + JsonString(reason) + "}\n";
}

std::unique_ptr<BatchView> MakeJsonView() { return std::make_unique<JsonView>(); }

std::unique_ptr<BatchView> MakeTerminalView(int total, const std::string& logPath) {
  return std::make_unique<TerminalView>(total, logPath);
}

std::unique_ptr<BatchView> MakePlainView(int total, const std::string& logPath) {
  return std::make_unique<PlainView>(total, logPath);
}
