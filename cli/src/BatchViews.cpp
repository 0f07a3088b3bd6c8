// SPDX-License-Identifier: GPL-3.0-or-later
// BatchViews.cpp - how tolvix-cli shows a batch: bars redrawn in place on a
// terminal, plain lines anywhere else (a pipe, a log file, a CI run).
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "Batch.h"
#include "DestName.h"
#include "SizeLimits.h"
#include "TerminalText.h"
#include "TextEncoding.h"

namespace {

// "1.8x, 0:42 left" once a few per cent tell: the source's seconds per
// second of converting, and the rest at the pace so far. Empty before.
std::string SpeedAndTimeLeft(const Job& job) {
  const double progress = std::clamp(job.Progress(), 0.0, 1.0);
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - job.started).count();
  if (progress < 0.02 || elapsed < 1.0) return {};
  std::string text;
  char part[48];
  if (job.sourceSeconds > 0) {
    std::snprintf(part, sizeof part, "%.1fx, ", job.sourceSeconds * progress / elapsed);
    text = part;
  }
  const long left = std::lround(elapsed * (1.0 - progress) / progress);
  if (left >= 3600)
    std::snprintf(part, sizeof part, "%ld:%02ld:%02ld left", left / 3600, left / 60 % 60, left % 60);
  else
    std::snprintf(part, sizeof part, "%ld:%02ld left", left / 60, left % 60);
  return text + part;
}

int Percent(double progress) {
  // The engine's estimate can pass 1.0 a little before the end; 100% is kept
  // for a finished file.
  return std::clamp(static_cast<int>(progress * 100.0), 0, 99);
}

// Names are escaped on every line: a line end or escape sequence in a file
// name must neither forge a line nor reach the terminal. The destination is
// named as it is on disk.
std::string EndLine(const std::string& tag, const Job& job, const std::string& logPath) {
  const std::string src = Escaped(job.src);
  switch (job.outcome.load()) {
    case JobOutcome::kDone:
      return tag + " done       " + src + " -> " + EscapedUtf8Name(job.Destination()) + " (" +
             quorvid::ByteSizeText(job.finishedBytes) + ")";
    case JobOutcome::kFailed:
      if (!job.reason.empty()) return tag + " FAILED     " + src + ": " + Escaped(job.reason);
      if (logPath.empty()) return tag + " FAILED     " + src;
      return tag + " FAILED     " + src + " (the reason is in " + Escaped(logPath) + ")";
    case JobOutcome::kCancelled:
      // The engine removed what it had written: no half file is left.
      return tag + " cancelled  " + src + " (no file was kept)";
    default:
      return tag + " not started " + src;
  }
}

class PlainView : public BatchView {
 public:
  explicit PlainView(std::string logPath) : logPath_(std::move(logPath)) {}

  void Started(const Job& job) override {
    std::printf("%s converting %s -> %s\n", Tag(job).c_str(), Escaped(job.src).c_str(),
                EscapedUtf8Name(job.Destination()).c_str());
    std::fflush(stdout);
  }
  void Finished(const Job& job) override {
    std::printf("%s\n", EndLine(Tag(job), job, logPath_).c_str());
    // A finished job's record is freed; another may come to live there.
    shown_.erase(&job);
    std::fflush(stdout);
  }
  void Tick(const std::vector<const Job*>& running) override {
    for (const Job* job : running) {
      int tenth = Percent(job->Progress()) / 10;
      int& last = shown_[job];
      if (tenth > last) {
        last = tenth;
        std::printf("%s %d%% %s\n", Tag(*job).c_str(), tenth * 10, Escaped(job->src).c_str());
        std::fflush(stdout);
      }
    }
  }
  void Close() override {}

 private:
  std::string logPath_;
  std::map<const Job*, int> shown_;
};

class TerminalView : public BatchView {
 public:
  explicit TerminalView(std::string logPath) : logPath_(std::move(logPath)) {}

  void Started(const Job&) override {}
  void Finished(const Job& job) override {
    done_.push_back(EndLine(Tag(job), job, logPath_));
  }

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
    std::string name = Escaped(FileNamePart(job.src));
    int barWidth = std::clamp(width / 3, 10, 40);
    int filled = percent * barWidth / 100;
    std::string bar = "[" + std::string(filled, '#') + std::string(barWidth - filled, '-') + "]";
    char pct[8];
    std::snprintf(pct, sizeof pct, "%3d%%", percent);
    const std::string pace = SpeedAndTimeLeft(job);
    return Tag(job) + " " + bar + " " + pct + (pace.empty() ? "" : "  " + pace) + "  " + name;
  }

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
    shown_.erase(&job);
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
    const JobOutcome outcome = job.outcome.load();
    const bool failed = outcome == JobOutcome::kFailed;
    std::string line = JsonLine(job.src, progress, state, failed ? job.reason : "",
                                job.Destination(),
                                outcome == JobOutcome::kDone ? job.finishedBytes : 0);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  std::map<const Job*, int> shown_;
};

}  // namespace

std::string BatchView::Tag(const Job& job) const {
  return "[" + std::to_string(job.number) + "/" + (total_ < 0 ? "?" : std::to_string(total_)) +
         "]";
}

void BatchView::Cancelling() {
  std::fputs("\ntolvix-cli: cancelling; press Ctrl-C again to quit at once\n", stderr);
}

std::string JsonLine(const std::string& file, double progress, const char* state,
                     const std::string& reason, const std::string& output, int64_t size) {
  // Paths are in the locale's codeset; JSON wants UTF-8.
  std::string utf8 = AnsiToUtf8(file);
  if (utf8.empty()) utf8 = file;
  bool exact = utf8 == file;
  for (size_t i = 0; exact && i < file.size(); i += Utf8SequenceLength(file, i))
    exact = Utf8SequenceLength(file, i) > 0;
  // "file" is for reading; when it is not the path byte for byte (a name in
  // another codeset, bytes that are no text), the bytes themselves follow in
  // hex, so that two such names never look the same to a script.
  std::string hex;
  if (!exact) {
    static const char kDigits[] = "0123456789abcdef";
    hex = ", \"file_hex\": \"";
    for (unsigned char c : file) {
      hex += kDigits[c >> 4];
      hex += kDigits[c & 15];
    }
    hex += '"';
  }
  if (!(progress >= 0.0)) progress = 0.0;  // also NaN
  char number[16];
  std::snprintf(number, sizeof number, "%.2f", std::min(progress, 1.0));
  return "{\"file\": " + JsonString(utf8) + hex + ", \"progress\": " + number +
         ", \"state\": \"" + state + "\", \"reason\": " + JsonString(reason) +
         ", \"output\": " + JsonString(output) + ", \"size\": " + std::to_string(size) + "}\n";
}

std::unique_ptr<BatchView> MakeJsonView() { return std::make_unique<JsonView>(); }

std::unique_ptr<BatchView> MakeTerminalView(const std::string& logPath) {
  return std::make_unique<TerminalView>(logPath);
}

std::unique_ptr<BatchView> MakePlainView(const std::string& logPath) {
  return std::make_unique<PlainView>(logPath);
}
