// SPDX-License-Identifier: GPL-3.0-or-later
// MainFormTasks.cpp - TFormMain's task list: adding tasks, the four task
// commands, and the drawing of a task row.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QStyleOptionViewItem>
#include <QItemSelection>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <system_error>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "ClipTime.h"
#include "ConvMgr.h"
#include "SourcePictures.h"
#include "TrimDialog.h"
#include "Desktop.h"
#include "DestName.h"
#include "IniFile.h"
#include "MainForm.h"
#include "MainFormText.h"
#include "PartFiles.h"
#include "TaskFill.h"
#include "TaskListView.h"
#include "TolvixProfiles.h"
#include "TaskQueue.h"
#include "WindowSettings.h"
#include "ProgramFolder.h"

namespace {

// An existing file of any kind but a folder.
bool IsExistingFile(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

// ---- the task runner ----

bool TFormMain::StartTaskThread(const TaskPtr& task) {
  if (!runner_->StartTaskThread(task)) return false;
  batchNotice_.Started(task);
  return true;
}
bool TFormMain::SuspendTaskThread(const TaskPtr& task) { return runner_->SuspendTaskThread(task); }
bool TFormMain::StopTaskThread(const TaskPtr& task) { return runner_->StopTaskThread(task); }
void TFormMain::RefreshTaskList() { runner_->RefreshTaskList(); }
int TFormMain::LiveWorkers() const { return runner_->LiveWorkers(); }
int TFormMain::MaxRunning() const { return runner_->MaxRunning(); }

// ---- adding tasks ----

QStringList TFormMain::SourceLines() const {
  // Lines as a text box's line list gives them: a final line break ends the
  // last line and does not start an empty one.
  QString all = mmFiles->toPlainText();
  all.replace("\r\n", "\n");
  all.replace('\r', '\n');
  if (all.isEmpty()) return {};
  QStringList lines = all.split('\n');
  if (all.endsWith('\n')) lines.removeLast();
  return lines;
}

// What an add click found, handed from its thread to the window.
struct TaskAddOutcome {
  // The check that stopped the click; null when tasks were made. What
  // follows the check's message: the files it is about, or the values
  // allowed.
  const text::UiText* stop = nullptr;
  QString detail;
  std::vector<TaskPtr> made;  // in the order of the source lines
  QStringList unsupported;    // names of the sources left out as unreadable
  int alreadyListed = 0;      // sources left out: waiting in the list already
  bool tooLong = false;
};

namespace {

// How far above its format's own rate a task with a size limit asks to go:
// a short clip then fills its budget, and a long one is lowered to fit.
constexpr int32_t kLimitedRateFactor = 8;

// What an add click takes from the controls, read on the window thread.
struct AddInput {
  QStringList lines;                 // the source box, one source a line
  std::vector<std::string> sources;  // the same in the locale's codeset
  // The first of the folder, format, size and bit-rate checks that fails;
  // it speaks only once the sources have passed theirs.
  const text::UiText* settingsProblem = nullptr;
  QString settingsDetail;
  TaskRequest request;
  int64_t maxBytes = 0;  // the size limit chosen; 0: none
  bool burnSubtitles = false;  // new tasks burn in the subtitles found for their source
  bool turnSize = false;        // new tasks turn the size to a portrait picture
  // Destinations of the listed tasks (UTF-8): no new task takes one.
  std::unordered_set<std::string> planned;
  // The tasks that wait in the list, by source and settings: the same
  // source with the same settings is not added again.
  std::unordered_set<std::string> waiting;
  ConvMgr* engine = nullptr;  // null: the program's single one
};

// A source as a message names it: its file name.
QString DisplayName(const QString& line) {
  const qsizetype slash = line.lastIndexOf('/');
  return slash >= 0 && slash + 1 < line.size() ? line.mid(slash + 1) : line;
}

// The first names, and how many there are in all when there are more.
QString NameList(const QStringList& names) {
  if (names.isEmpty()) return {};
  constexpr int kShown = 3;
  if (names.size() <= kShown) return text::kNames.arg(names.join(text::kNameSeparator));
  return text::kNamesAndMore.arg(names.mid(0, kShown).join(text::kNameSeparator))
      .arg(names.size());
}

// The folder a destination (UTF-8) or a chosen folder is in, alike.
std::string FolderKey(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// A task's choices beyond the record as the duplicate check compares them:
// the same source trimmed otherwise, with another size limit or other
// subtitles, is other work.
std::string OptionsKey(const TolvixOptions& o) {
  char text[128];
  std::snprintf(text, sizeof text, "%u/%d/%.17g/%.17g/%lld", o.flags, o.subtitleMode,
                o.startSeconds, o.endSeconds, static_cast<long long>(o.maxBytes));
  return text;
}

// What makes two tasks the same work: the source, the output folder (UTF-8)
// and every setting a task is made with (a choice added to new tasks belongs
// here too, or a task with another value of it would count as the same).

std::string WaitingKey(const std::string& src, const std::string& folderUtf8,
                       const TaskRequest& r, const TolvixOptions& options) {
  return src + '\n' + FolderKey(folderUtf8) + '\n' + std::to_string(r.formatType) + 'x' +
         std::to_string(r.width) + 'x' + std::to_string(r.height) + 'x' +
         std::to_string(r.bitRate) + 'x' + std::to_string(r.options) + 'x' + OptionsKey(options);
}

// Whether a file can be made in `folder`, asked by making one: access()
// answers yes to root for every folder, also on a read-only file system.
bool FolderTakesFiles(const std::string& folder) {
  std::string probe = folder + "/.quorvid-write-XXXXXX";
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

// The sizes the format takes, as the message after a wrong one says them.
QString SizesAllowed(int formatType) {
  if (formatType == TOLVIX_FORMAT_3GP) {
    QStringList sizes;
    for (const tolvix::PictureSize& size : tolvix::k3gpSizes)
      sizes << QString::fromStdString(tolvix::SizeText(size));
    return text::kSizes3gp.arg(sizes.join(text::kNameSeparator));
  }
  if (!tolvix::IsFormatType(formatType)) return {};
  return text::kSizesMp4.arg(
      QString::fromStdString(tolvix::SizeText(tolvix::kFormats[formatType].largest)));
}

// Runs step(i) for every i below total, on as many threads as there are
// cores (this thread among them): each step opens and reads a file, and
// thousands of them add up. Stops early once step answers false or cancel
// is set; `tick` is called on this thread between its steps with the count
// done so far.
void ForEachOnCores(size_t total, const std::atomic<bool>& cancel,
                    const std::function<bool(size_t)>& step,
                    const std::function<void(size_t)>& tick) {
  std::atomic<size_t> next{0}, done{0};
  std::atomic<bool> stop{false};
  auto runNext = [&] {
    if (cancel || stop) return false;
    const size_t i = next++;
    if (i >= total) return false;
    if (!step(i)) stop = true;
    ++done;
    return true;
  };
  auto work = [&] {
    while (runNext()) {
    }
  };
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t helpers = std::min<size_t>({cores - 1, 7, total / 64});
  std::vector<std::thread> threads;
  for (size_t h = 0; h < helpers; ++h) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads, the same answers
    }
  }
  auto lastReport = std::chrono::steady_clock::now();
  while (runNext()) {
    const auto now = std::chrono::steady_clock::now();
    if (tick && now - lastReport >= std::chrono::milliseconds(100)) {
      lastReport = now;
      tick(done);
    }
  }
  for (std::thread& t : threads) t.join();
}

// Probes every source: supported[i] is set for a source the engine can read.
// With `anyWillDo`, stops at the first one.
void ProbeAll(const AddInput& in, bool anyWillDo, const std::atomic<bool>& cancel,
              std::vector<char>& supported,
              const std::function<void(size_t, size_t)>& progress) {
  const size_t total = in.sources.size();
  supported.assign(total, 0);
  ForEachOnCores(
      total, cancel,
      [&](size_t i) {
        // The engine answers at once for a pipe or a device, as it reads
        // only regular files and looks before it opens one.
        if (!in.engine->IsValid(in.sources[i].c_str())) return true;
        supported[i] = 1;
        return !anyWillDo;
      },
      [&](size_t done) { progress(done, total); });
}

// The add click's work that grows with the number of files, in the order
// the checks have always been made: every source exists, some can be read,
// then the settings, then a name for each. `progress` gets (probed, total).
TaskAddOutcome ProbeAndName(AddInput& in, const std::atomic<bool>& cancel,
                            const std::function<void(size_t, size_t)>& progress) {
  TaskAddOutcome out;
  if (!in.engine) in.engine = GetConvMgr();
  in.sources.reserve(in.lines.size());
  for (const QString& line : in.lines) in.sources.push_back(ToAnsi(line));
  QStringList missing;
  for (size_t i = 0; i < in.sources.size(); ++i)
    if (!IsExistingFile(in.sources[i]))
      missing << (in.lines[static_cast<qsizetype>(i)].isEmpty()
                      ? text::kEmptyLine.arg(static_cast<qulonglong>(i + 1))
                      : DisplayName(in.lines[static_cast<qsizetype>(i)]));
  if (!missing.isEmpty()) {
    out.stop = &text::kSourceMissing;
    out.detail = NameList(missing);
    return out;
  }
  // Settings that fail say so whatever the rest of the sources are, so one
  // readable source is enough then.
  std::vector<char> readable;
  ProbeAll(in, in.settingsProblem != nullptr, cancel, readable, progress);
  if (cancel) return out;
  std::vector<const std::string*> supported;
  for (size_t i = 0; i < in.sources.size(); ++i) {
    if (readable[i])
      supported.push_back(&in.sources[i]);
    else
      out.unsupported << DisplayName(in.lines[static_cast<qsizetype>(i)]);
  }
  if (supported.empty()) {
    out.stop = &text::kNoneSupported;
    // A check that stopped early has not looked at every source.
    if (!in.settingsProblem) out.detail = NameList(out.unsupported);
    return out;
  }
  if (in.settingsProblem) {
    out.stop = in.settingsProblem;
    out.detail = in.settingsDetail;
    return out;
  }

  // Two tasks of the list never write one file.
  auto planned = [&in](const std::string& destUtf8) { return in.planned.count(destUtf8) > 0; };
  out.made.reserve(supported.size());
  // Every new task's choices beyond its record.
  TolvixOptions options = tolvix::DefaultOptions();
  if (in.burnSubtitles) options.subtitleMode = TOLVIX_SUBTITLES_AUTO;
  if (in.turnSize) options.flags |= TOLVIX_OPT_TURN_SIZE;
  options.maxBytes = in.maxBytes;
  for (const std::string* src : supported) {
    if (cancel) return out;
    // Already waiting with these very settings (or twice in this add).
    if (!in.waiting.insert(WaitingKey(*src, AnsiToUtf8(in.request.folder), in.request, options))
             .second) {
      ++out.alreadyListed;
      continue;
    }
    in.request.srcFile = *src;
    const std::time_t clock = std::time(nullptr);
    std::tm now{};
    localtime_r(&clock, &now);
    // A path that does not fit is left out and the click says so (as it does
    // for the unheard-of source for which every numbered name is taken).
    TaskPtr task = NewTaskItem();
    if (FillTask(*task, in.request, now, planned) != FillResult::kFilled) {
      out.tooLong = true;
      continue;
    }
    task->jobOptions = options;
    in.planned.insert(task->destFile);
    out.made.push_back(std::move(task));
  }
  // The size each row shows before it starts, from the engine's own rule;
  // it reads each source again, so it is shared out as the probes are. No
  // other thread knows the new records yet.
  ForEachOnCores(
      out.made.size(), cancel,
      [&](size_t i) {
        TaskEntry& task = *out.made[i];
        task.expectedBytes = in.engine->ExpectedBytes(task, task.jobOptions);
        return true;
      },
      {});
  return out;
}

}  // namespace

void TFormMain::btnAddTaskClick() {
  // One add at a time: the next one must see all the names of this one.
  if (addJob_) return;
  const QStringList lines = SourceLines();
  if (lines.isEmpty()) return SetStatusText(text::kNoSources);

  AddInput in;
  // The program's engine is loaded, the first time, on the add's thread.
  in.engine = options_.engine;
  // Turned into paths on the add's thread: thousands of conversions of the
  // text's encoding are no work for the window thread.
  in.lines = lines;

  // The checks of the settings are read now; their message waits for the
  // sources' checks, which come first.
  const int formatType = ccbType->currentIndex();
  tolvix::PictureSize size{};
  const std::string sizeText =
      ToAnsi(formatType == 0 ? ccbVR->currentText() : ccbVR2->currentText());
  // A size limit asks for the best the limit allows: a rate well above the
  // format's own, which the engine lowers until the file fits.
  const int64_t maxBytes = ChosenSizeLimit();
  const int32_t kbps = maxBytes > 0 && tolvix::IsFormatType(formatType)
                           ? tolvix::kFormats[formatType].bitRateKbps * kLimitedRateFactor
                           : StrToIntDef(ToAnsi(ccbRatio->currentText()), 0);
  if (edtDestDir->text().isEmpty())
    in.settingsProblem = &text::kNoDestDir;
  else if (!IsDirectory(ToAnsi(edtDestDir->text())))
    in.settingsProblem = &text::kDestDirMissing;
  else if (!FolderTakesFiles(ToAnsi(edtDestDir->text()))) {
    in.settingsProblem = &text::kDestDirNotWritable;
    in.settingsDetail = text::kNames.arg(edtDestDir->text());
  } else if (formatType < 0)
    in.settingsProblem = &text::kNoFormat;
  // The format table's checks, the same as the engine's and tolvix-cli's.
  else if (!tolvix::ParseSizeText(sizeText, &size) ||
           !tolvix::SizeProblem(formatType, size.width, size.height).empty()) {
    in.settingsProblem = &text::kBadSize;
    in.settingsDetail = SizesAllowed(formatType);
  } else if (!tolvix::BitRateProblem(kbps).empty()) {
    in.settingsProblem = &text::kBadBitRate;
    in.settingsDetail = text::kBitRatesAllowed.arg(static_cast<qlonglong>(tolvix::kMaxBitRateKbps));
  }

  in.request.folder = ToAnsi(edtDestDir->text());
  in.request.formatType = formatType;
  in.request.width = size.width;
  in.request.height = size.height;
  in.request.bitRate = kbps * 1024;
  in.maxBytes = maxBytes;
  in.request.options = Setting(windowsettings::kKeepAspect) == 1 ? TOLVIX_KEEP_ASPECT : 0;
  in.burnSubtitles = Setting(windowsettings::kBurnSubtitles) == 1;
  in.turnSize = Setting(windowsettings::kTurnSize) == 1;
  in.planned.reserve(tasks.size() + lines.size());
  for (const TaskPtr& t : tasks) {
    in.planned.insert(t->destFile);
    const TaskState state = GetTaskState(*t);
    if (state == tsWaiting || state == tsConverting) {
      TaskRequest same;
      same.formatType = t->formatType;
      same.width = t->width;
      same.height = t->height;
      same.bitRate = t->bitRate;
      same.options = t->options;
      const std::string dest = t->destFile;
      const size_t slash = dest.rfind('/');
      in.waiting.insert(WaitingKey(t->srcFile, slash == std::string::npos ? "." : dest.substr(0, slash),
                                   same, t->jobOptions));
    }
  }

  // Probing and naming run on their own thread, so that the window keeps
  // drawing and answering; it reaches the window only through queued calls.
  auto job = std::make_unique<AddJob>();
  AddJob* const jobId = job.get();
  auto progress = [this, jobId](size_t done, size_t total) {
    QMetaObject::invokeMethod(
        this,
        [this, jobId, done, total] {
          if (addJob_.get() == jobId)
            SetStatusText(text::kAdding.arg(static_cast<qulonglong>(done))
                              .arg(static_cast<qulonglong>(total)));
        },
        Qt::QueuedConnection);
  };
  const size_t total = static_cast<size_t>(lines.size());
  job->thread = std::thread([this, jobId, progress, in = std::move(in)]() mutable {
    auto outcome =
        std::make_shared<TaskAddOutcome>(ProbeAndName(in, jobId->cancel, progress));
    // A job that was cancelled is gone by the time this arrives, and so is
    // its outcome with it.
    QMetaObject::invokeMethod(
        this,
        [this, jobId, outcome] {
          if (addJob_.get() == jobId) FinishAdd(*outcome);
        },
        Qt::QueuedConnection);
  });
  addJob_ = std::move(job);
  btnAddTask->setEnabled(false);
  SetStatusText(text::kAdding.arg(0).arg(static_cast<qulonglong>(total)));
}

void TFormMain::StopAdding() {
  if (!addJob_) return;
  addJob_->cancel = true;
  if (addJob_->thread.joinable()) addJob_->thread.join();
  addJob_.reset();
  btnAddTask->setEnabled(true);
}

void TFormMain::FinishAdd(TaskAddOutcome& outcome) {
  // The thread has posted this as its last act.
  if (addJob_->thread.joinable()) addJob_->thread.join();
  addJob_.reset();
  btnAddTask->setEnabled(true);
  if (closed_) return;
  // The check's own message first, then what it is about.
  if (outcome.stop) return SetStatusText(QString(*outcome.stop) + outcome.detail);

  // The rows come in one insertion, and are selected in one step.
  const int first = tasks.rowCount();
  const int count = static_cast<int>(outcome.made.size());
  tasks.Append(std::move(outcome.made));
  if (count > 0)
    lsbTask->selectionModel()->select(
        QItemSelection(tasks.index(first), tasks.index(first + count - 1)),
        QItemSelectionModel::Select);

  SaveQueue();
  // A save that fails ends the click with its error box: the tasks are in
  // the list, but no message may say that all went well.
  try {
    SaveSettings();
  } catch (const IniFileError& e) {
    SetStatusText(text::kReady);
    ShowError(QString::fromLocal8Bit(e.what()));
    return;
  }
  QString said;
  if (outcome.tooLong)
    said = text::kPathsTooLong;
  else if (!outcome.unsupported.isEmpty())
    said = QString(text::kSomeUnsupported) + NameList(outcome.unsupported);
  else if (count > 0)
    said = text::kAdded;
  if (outcome.alreadyListed > 0)
    said += (count > 0 ? text::kSomeAlreadyListed : text::kAllAlreadyListed)
                .arg(outcome.alreadyListed);
  SetStatusText(said);
}

// ---- trimming ----

bool TFormMain::CanTrim(int row) const {
  if (row < 0 || static_cast<size_t>(row) >= tasks.size()) return false;
  // A worker reads the options when it starts the conversion.
  const TaskEntry& task = *tasks[row];
  return GetTaskThreadHandle(task) == 0 && GetTaskState(task) != tsConverting;
}

void TFormMain::TrimTask(int row) {
  if (!CanTrim(row)) return;
  const TaskPtr task = tasks[row];
  auto* dialog = new TrimDialog(*pictures_, task->srcFile, task->jobOptions.startSeconds,
                                task->jobOptions.endSeconds, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  std::weak_ptr<TaskEntry> weak = task;
  connect(dialog, &QDialog::accepted, this, [this, dialog, weak] {
    const TaskPtr trimmed = weak.lock();
    // Deleted, or started, while the dialog was open.
    if (!trimmed || GetTaskThreadHandle(*trimmed) != 0 || GetTaskState(*trimmed) == tsConverting)
      return;
    trimmed->jobOptions.startSeconds = dialog->Start();
    trimmed->jobOptions.endSeconds = dialog->End();
    if (dialog->Start() == 0 && dialog->End() == 0)
      SetStatusText(text::kTrimCleared);
    else
      SetStatusText(text::kTrimmed.arg(
          QString::fromStdString(quorvid::ClipTimeText(dialog->Start())) + " – " +
          (dialog->End() > 0 ? QString::fromStdString(quorvid::ClipTimeText(dialog->End()))
                             : QString(text::kTrimToTheEnd))));
    SaveQueue();
  });
  dialog->open();
}

// ---- the queue of unfinished tasks ----

bool TFormMain::KeepsQueue() const { return queue_ && queue_->Owner(); }

void TFormMain::SaveQueue() {
  if (!queueSettled_ || !KeepsQueue()) return;
  std::vector<QueuedTask> unfinished;
  unfinished.reserve(tasks.size());
  for (const TaskPtr& t : tasks) {
    const TaskState state = GetTaskState(*t);
    if (state == tsFinished || state == tsDeleted) continue;
    QueuedTask q{t->srcFile, t->destFile, t->formatType, t->width, t->height, t->bitRate,
                 t->options, false, {}, t->reservation};
    q.startSeconds = t->jobOptions.startSeconds;
    q.endSeconds = t->jobOptions.endSeconds;
    q.burnSubtitles = t->jobOptions.subtitleMode == TOLVIX_SUBTITLES_AUTO;
    q.turnSize = (t->jobOptions.flags & TOLVIX_OPT_TURN_SIZE) != 0;
    q.maxBytes = t->jobOptions.maxBytes;
    if (state == tsFailed) {
      q.failed = true;
      q.failure = runner_->Report(t).failure;
    }
    unfinished.push_back(std::move(q));
  }
  // Written on the queue's own thread. A queue that cannot be written costs
  // nothing now; the next change tries again.
  queue_->WriteSoon(std::move(unfinished));
}

void TFormMain::OfferQueuedTasks() {
  if (queueSettled_ || closed_ || !queue_) return;
  if (!KeepsQueue()) return SetStatusText(text::kQueueElsewhere);
  std::vector<QueuedTask> left;
  std::string setAsideAs;
  const TaskQueueFile::ReadResult read = queue_->Read(left, &setAsideAs);
  RemoveLeftoverPartFiles(left);
  if (read == TaskQueueFile::ReadResult::kSetAside)
    SetStatusText(setAsideAs.empty() || setAsideAs == "queue.json.bad"
                      ? QString(text::kQueueSetAside)
                      : text::kQueueSetAsideAs.arg(QString::fromStdString(setAsideAs)));
  if (!left.empty()) {
    const bool restore =
        AskYesNo(text::kRestoreCaption, text::kRestoreText.arg(static_cast<int>(left.size())));
    // Closed while asking (a logout, a termination signal): no answer came,
    // so the file stays as it is and the next start asks again.
    if (closed_) return;
    if (restore) {
      int restored = 0, missing = 0;
      std::vector<TaskPtr> batch;
      for (const QueuedTask& q : left) {
        TaskPtr task = NewTaskItem();
        if (!IsExistingFile(q.srcFile) || !SetTaskPaths(*task, q.srcFile, q.destFile)) {
          ReleaseReservation(q.destFile, q.reservation);
          ++missing;
          continue;
        }
        // Its next start claims the same empty file again: no numbered copy.
        task->reservation = q.reservation;
        task->formatType = q.formatType;
        task->width = q.width;
        task->height = q.height;
        task->bitRate = q.bitRate;
        task->options = q.options;
        task->jobOptions.startSeconds = q.startSeconds;
        task->jobOptions.endSeconds = q.endSeconds;
        if (q.burnSubtitles) task->jobOptions.subtitleMode = TOLVIX_SUBTITLES_AUTO;
        if (q.turnSize) task->jobOptions.flags |= TOLVIX_OPT_TURN_SIZE;
        task->jobOptions.maxBytes = q.maxBytes;
        if (q.failed) {
          // No worker knows the record yet, so its reason is set here.
          task->failure = q.failure;
          SetTaskState(*task, tsFailed);
        }
        batch.push_back(std::move(task));
        ++restored;
      }
      tasks.Append(std::move(batch));
      SetStatusText(missing > 0 ? text::kRestoredSomeMissing.arg(restored).arg(missing)
                                : text::kRestored.arg(restored));
    } else {
      // Declined: the empty files their starts had claimed go too.
      for (const QueuedTask& q : left) ReleaseReservation(q.destFile, q.reservation);
    }
  }
  // Only an answer (or nothing to ask) lets the file be rewritten: No forgets
  // the tasks; Yes keeps the restored ones.
  queueSettled_ = true;
  SaveQueue();
}

// What runs of this program that were killed left in the output folder and
// in the folders of the saved tasks: part files and their empty claims.
void TFormMain::RemoveLeftoverPartFiles(const std::vector<QueuedTask>& queued) {
  std::vector<std::string> folders{ToAnsi(edtDestDir->text())};
  for (const QueuedTask& q : queued) {
    const size_t slash = q.destFile.rfind('/');
    folders.push_back(
        slash == std::string::npos ? "." : q.destFile.substr(0, std::max<size_t>(slash, 1)));
  }
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  for (const std::string& folder : folders)
    if (!folder.empty()) quorvid::RemoveLeftoverPartFiles(folder);
}

// ---- task commands ----

std::vector<int> TFormMain::SelectedRows() const {
  std::vector<int> rows;
  for (int i = 0; i < tasks.rowCount(); ++i)
    if (lsbTask->selectionModel()->isRowSelected(i, QModelIndex())) rows.push_back(i);
  return rows;
}

void TFormMain::btnStartClick() {
  bool handled = false;
  for (int i = 0; i < tasks.rowCount(); ++i) {
    if (!lsbTask->selectionModel()->isRowSelected(i, QModelIndex())) continue;
    TaskPtr task = tasks[i];
    if (GetTaskState(*task) == tsFinished) {
      if (!AskYesNo(text::kRestartCaption, text::kRestartText)) continue;
      // The question let other events run; the list may have changed.
      if (i >= static_cast<int>(tasks.size()) || tasks[i] != task) break;
    }
    // Also a start that failed to claim a destination shows: as a failed row.
    if (GetTaskState(*task) != tsConverting) {
      StartTaskThread(task);
      RefreshTaskList();
    }
    handled = true;
  }
  if (handled) SaveQueue();
  SetStatusText(handled ? text::kDone : text::kSelectFirst);
}

void TFormMain::btnSuspendClick() {
  bool handled = false;
  for (int i : SelectedRows()) {
    const TaskPtr& task = tasks[i];
    if (GetTaskState(*task) != tsWaiting && SuspendTaskThread(task)) RefreshTaskList();
    handled = true;
  }
  if (handled) SaveQueue();
  SetStatusText(handled ? text::kDone : text::kSelectFirst);
}

void TFormMain::btnDelClick() {
  // Stopping a conversion throws its work away: asked first.
  {
    int running = 0;
    for (int i : SelectedRows())
      if (TaskIsUnderWay(*tasks[i])) ++running;
    if (running > 0) {
      if (!AskYesNo(text::kDeleteCaption, text::kDeleteRunning.arg(running))) return;
      // The question let other events run: the window may have closed.
      if (closed_) return;
    }
  }
  bool handled = false;
  std::vector<int> removedRows;
  QItemSelectionModel* selection = lsbTask->selectionModel();
  for (int i : SelectedRows()) {
    const TaskPtr& task = tasks[i];
    if (GetTaskState(*task) != tsDeleted && StopTaskThread(task)) {
      // A restored task that never ran still holds its claimed empty file; a
      // worker releases its own, and a finished file is no empty claim.
      ReleaseReservation(task->destFile, task->reservation);
      SetTaskState(*task, tsDeleted);
      removedRows.push_back(i);
    } else {
      selection->select(tasks.index(i), QItemSelectionModel::Deselect);
    }
    handled = true;
  }
  // The rows go by position, not by their tasks' state: a worker that was
  // left to end on its own may still write its final state over the mark.
  tasks.RemoveRows(removedRows);
  if (!removedRows.empty()) {
    RefreshTaskList();
    SaveQueue();
  }
  SetStatusText(handled ? text::kDone : text::kSelectFirst);
}

void TFormMain::btnBrowerClick() {
  bool handled = false;
  QString notShown;
  for (int i : SelectedRows()) {
    // The engine creates the file under the bytes of destFile, so those bytes
    // name it on disk.
    const QString path = QFile::decodeName(tasks[i]->destFile);
    if (options_.showInFileManager)
      options_.showInFileManager(path);
    else if (!ShowInFileManager(path))
      notShown = path;
    handled = true;
  }
  // A desktop with nothing to show files in is said, not silently ignored.
  if (!notShown.isEmpty()) return SetStatusText(text::kNoFileManager.arg(notShown));
  SetStatusText(handled ? text::kDone : text::kSelectFirst);
}

// ---- drawing a row ----


int TFormMain::lsbTaskMeasureItem(int) const { return 36; }

void TFormMain::lsbTaskDrawItem(QPainter* painter, int row, const QRect& rect,
                                const QStyleOptionViewItem& option) const {
  if (row < 0 || row >= static_cast<int>(tasks.size())) return;
  const TaskItem& task = *tasks[row];
  const bool selected = option.state & QStyle::State_Selected;
  const QPalette& pal = lsbTask->palette();
  const QColor background =
      pal.color(QPalette::Active, selected ? QPalette::Highlight : QPalette::Base);
  const QColor textColor =
      pal.color(QPalette::Active, selected ? QPalette::HighlightedText : QPalette::Text);
  const QColor green(0, 128, 0);
  const QColor blue(0, 0, 255);

  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, false);
  painter->setFont(lsbTask->font());
  const QFontMetrics fm(lsbTask->font());
  const int L = rect.left(), T = rect.top(), R = rect.left() + rect.width();

  painter->fillRect(rect, background);

  int state = std::clamp(static_cast<int>(GetTaskState(task)), 0, 4);
  // Started but waiting for a free slot: not the picture of a running row.
  if (state == tsConverting && runner_ && runner_->Report(tasks[row]).queued)
    state = kQueuedPicture;
  const QPixmap& picture = (*ImageList1)[state];
  painter->drawPixmap(L + 2, T + 2 + (32 - picture.height()) / 2, picture);

  const int textX = L + picture.width() + 8;
  const int half = rect.height() / 2;
  const int h = fm.height();
  const int f = (half - h) / 2;
  painter->setPen(textColor);
  const int lineWidth = std::max(0, R - textX);
  // The source's name ends before the bar; long names lose their middle and
  // keep their extension.
  const int nameWidth = std::max(0, R - 100 - 4 - textX);
  painter->drawText(QRect(textX, T + f, nameWidth, h),
                    Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                    ElideKeepingExtension(fm, tasks.RowText(row), nameWidth));
  const QString format = task.formatType >= 0 && task.formatType < ccbType->count()
                             ? ccbType->itemText(task.formatType)
                             : QString();
  const QString destName = QString::fromUtf8(FileNamePart(task.destFile).c_str());
  const QString formatPart = format + ' ';
  painter->drawText(
      QRect(textX, T + half + f, lineWidth, h), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
      formatPart +
          ElideKeepingExtension(fm, destName, lineWidth - fm.horizontalAdvance(formatPart)));

  // The bar: 98 x 16 at the row's right end; its inside keeps the row colour.
  double progress = GetTaskProgress(task);
  if (!(progress >= 0)) progress = 0;  // also NaN
  progress = std::min(progress, 1e6);
  const QRect bar(R - 100, T + 2, 98, half - 2);
  painter->fillRect(bar, background);
  painter->setPen(green);
  painter->setBrush(Qt::NoBrush);
  painter->drawRect(bar.adjusted(0, 0, -1, -1));
  // A report a little over 1.0 fills the bar and no more.
  const int fill = std::min(static_cast<int>(98 * progress), bar.width());
  if (fill > 0) painter->fillRect(QRect(bar.left(), bar.top(), fill, bar.height()), green);
  const QString percent = QString::number(static_cast<long long>(progress * 100)) + "%";
  painter->setPen(blue);
  painter->drawText(QPoint(bar.left() + (98 - fm.horizontalAdvance(percent)) / 2,
                           bar.top() + (bar.height() - h) / 2 + fm.ascent()),
                    percent);
  painter->restore();

  if (option.state & QStyle::State_HasFocus) {
    QStyleOptionFocusRect focus;
    focus.initFrom(lsbTask);
    focus.rect = rect;
    focus.state |= QStyle::State_KeyboardFocusChange;
    focus.backgroundColor = background;
    lsbTask->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, lsbTask);
  }
}
