// MainFormTasks.cpp - TFormMain's task list: adding tasks, the four task
// commands, and the drawing of a task row.
#include <sys/stat.h>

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
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "ConvMgr.h"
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
#include "Utils.h"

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

ConvMgr* TFormMain::Engine() const { return options_.engine ? options_.engine : GetConvMgr(); }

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

void TFormMain::btnAddTaskClick() {
  const QStringList lines = SourceLines();
  if (lines.isEmpty()) return SetStatusText(text::kNoSources);

  ConvMgr* engine = Engine();
  // Each source is probed once; the engine answers at once for a pipe or a
  // device, as it reads only regular files and looks before it opens one.
  std::vector<std::string> supported;
  for (const QString& line : lines) {
    std::string src = ToAnsi(line);
    if (!IsExistingFile(src)) return SetStatusText(text::kSourceMissing);
    if (engine->IsValid(src.c_str())) supported.push_back(std::move(src));
  }
  if (supported.empty()) return SetStatusText(text::kNoneSupported);
  if (edtDestDir->text().isEmpty()) return SetStatusText(text::kNoDestDir);
  if (!IsDirectory(ToAnsi(edtDestDir->text()))) return SetStatusText(text::kDestDirMissing);
  const int formatType = ccbType->currentIndex();
  if (formatType < 0) return SetStatusText(text::kNoFormat);

  int width = 0, height = 0;
  const std::string sizeText =
      ToAnsi(formatType == 0 ? ccbVR->currentText() : ccbVR2->currentText());
  // The format table's checks, the same as the engine's and tolvix-cli's.
  if (std::sscanf(sizeText.c_str(), "%dx%d", &width, &height) != 2 ||
      !tolvix::SizeProblem(formatType, width, height).empty())
    return SetStatusText(text::kBadSize);
  const int32_t kbps = StrToIntDef(ToAnsi(ccbRatio->currentText()), 0);
  if (!tolvix::BitRateProblem(kbps).empty()) return SetStatusText(text::kBadBitRate);
  const int32_t bitRate = kbps * 1024;

  TaskRequest request;
  request.folder = ToAnsi(edtDestDir->text());
  request.formatType = formatType;
  request.width = width;
  request.height = height;
  request.bitRate = bitRate;
  request.options = keepAspect ? TOLVIX_KEEP_ASPECT : 0;
  // Two tasks of the list never write one file.
  auto plannedByTask = [this](const std::string& destUtf8) {
    return std::any_of(tasks.begin(), tasks.end(),
                       [&](const TaskPtr& t) { return destUtf8 == t->destFile; });
  };

  bool tooLong = false;
  QItemSelectionModel* selection = lsbTask->selectionModel();
  for (const std::string& src : supported) {
    request.srcFile = src;
    const std::time_t clock = std::time(nullptr);
    std::tm now{};
    localtime_r(&clock, &now);
    // A path that does not fit is left out and the click says so (as it does
    // for the unheard-of source for which every numbered name is taken).
    TaskPtr task = NewTaskItem();
    if (FillTask(*task, request, now, plannedByTask) != FillResult::kFilled) {
      tooLong = true;
      continue;
    }
    tasks.Append(task);
    selection->select(tasks.index(tasks.rowCount() - 1), QItemSelectionModel::Select);
  }

  SaveQueue();
  // A save that fails ends the click with its error box: the tasks are in
  // the list, but no message may say that all went well.
  try {
    SaveSettings();
  } catch (const IniFileError& e) {
    ShowError(QString::fromLocal8Bit(e.what()));
    return;
  }
  if (tooLong)
    SetStatusText(text::kPathsTooLong);
  else if (static_cast<size_t>(lines.size()) > supported.size())
    SetStatusText(text::kSomeUnsupported);
  else
    SetStatusText(text::kAdded);
}

// ---- the queue of unfinished tasks ----

bool TFormMain::KeepsQueue() const { return queue_ && queue_->Owner(); }

void TFormMain::SaveQueue() {
  if (!queueSettled_ || !KeepsQueue()) return;
  std::vector<QueuedTask> unfinished;
  for (const TaskPtr& t : tasks) {
    const TaskState state = GetTaskState(*t);
    if (state == tsFinished || state == tsDeleted) continue;
    unfinished.push_back({t->srcFile, t->destFile, t->formatType, t->width, t->height, t->bitRate,
                          t->options, t->reservation});
  }
  // A queue that cannot be written costs nothing now; the next change tries again.
  queue_->Write(unfinished);
}

void TFormMain::OfferQueuedTasks() {
  if (queueSettled_ || closed_ || !queue_) return;
  if (!KeepsQueue()) return SetStatusText(text::kQueueElsewhere);
  std::vector<QueuedTask> left;
  const TaskQueueFile::ReadResult read = queue_->Read(left);
  queueSettled_ = true;
  RemoveLeftoverPartFiles(left);
  if (read == TaskQueueFile::ReadResult::kSetAside) SetStatusText(text::kQueueSetAside);
  if (!left.empty()) {
    if (AskYesNo(text::kRestoreCaption, text::kRestoreText.arg(static_cast<int>(left.size()))) &&
        !closed_) {
      int restored = 0, missing = 0;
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
        tasks.Append(task);
        ++restored;
      }
      SetStatusText(missing > 0 ? text::kRestoredSomeMissing.arg(restored).arg(missing)
                                : text::kRestored.arg(restored));
    } else {
      // Declined: the empty files their starts had claimed go too.
      for (const QueuedTask& q : left) ReleaseReservation(q.destFile, q.reservation);
    }
  }
  // No forgets them; Yes keeps the restored ones (and whatever was added meanwhile).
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
  for (int i : SelectedRows()) {
    // The engine creates the file under the bytes of destFile, so those bytes
    // name it on disk.
    const QString path = QFile::decodeName(tasks[i]->destFile);
    if (options_.showInFileManager)
      options_.showInFileManager(path);
    else
      ShowInFileManager(path);
    handled = true;
  }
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

  const int state = std::clamp(static_cast<int>(GetTaskState(task)), 0, 4);
  const QPixmap& picture = (*ImageList1)[state];
  painter->drawPixmap(L + 2, T + 2 + (32 - picture.height()) / 2, picture);

  const int textX = L + picture.width() + 8;
  const int half = rect.height() / 2;
  const int h = fm.height();
  const int f = (half - h) / 2;
  painter->setPen(textColor);
  const int lineWidth = std::max(0, R - textX);
  painter->drawText(QRect(textX, T + f, lineWidth, h),
                    Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, tasks.RowText(row));
  const QString format = task.formatType >= 0 && task.formatType < ccbType->count()
                             ? ccbType->itemText(task.formatType)
                             : QString();
  const QString destName = QString::fromUtf8(FileNamePart(task.destFile).c_str());
  painter->drawText(QRect(textX, T + half + f, lineWidth, h),
                    Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                    QStringLiteral("%1 %2").arg(format, destName));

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
