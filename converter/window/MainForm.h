// SPDX-License-Identifier: GPL-3.0-or-later
// MainForm.h - TFormMain, the converter's one window: the source and destination
// pickers, format, size and bit-rate choices, the task list with its commands,
// the web panel, the status bar and the start-up update check.
//
// Everything here runs on the window thread. Workers (TaskRunner) and the
// update check reach the window only through queued calls.
#pragma once

#include <QPointer>
#include <QWidget>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BatchNotice.h"
#include "SettingsDialog.h"
#include "TaskListView.h"
#include "TaskRunner.h"

class ConvMgr;
class QAction;
class QComboBox;
class QFrame;
class QKeyEvent;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QMessageBox;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStyleOptionViewItem;
class QTimer;
class SourcePictures;
class StatusPanels;
class TaskQueueFile;
struct TaskAddOutcome;
struct QueuedTask;
class UpdateChecker;
class WebPanel;

// What the window takes from its program; tests point it elsewhere.
struct TFormMainOptions {
  // The program folder (locale codeset): config.ini lives here and Pelorin is
  // started from here. Empty: the folder of the running program.
  std::string appDir;
  // Folder of config.ini (locale codeset). Empty: the program folder.
  std::string settingsDir;
  // Update manifest of the start-up check; empty: no check is made.
  std::string manifestAddress;
  // Ed25519 key the manifest must be signed with; empty: unsigned manifests.
  std::string updatePublicKeyHex;
  QString startPageAddress;
  QString webSiteAddress;
  // False: the web panel never goes to the network and shows its built-in
  // page (no web engine).
  bool webBrowser = true;
  // How Browse shows a file and the link label opens the web site; empty:
  // the desktop's file manager and browser.
  std::function<void(const QString& path)> showInFileManager;
  std::function<void(const QUrl& address)> openUrl;
  // The engine the window screens sources with and converts through; null:
  // the program's single ConvMgr. It must outlive the window.
  ConvMgr* engine = nullptr;
};

class TFormMain : public QWidget {
  Q_OBJECT

 public:
  explicit TFormMain(TFormMainOptions options, QWidget* parent = nullptr);
  ~TFormMain() override;

  // The controls, under their layout names (also their object names).
  WebPanel* CppWebBrowser1;
  QFrame* Panel2;
  QGroupBox* GroupBox1;
  QLabel* Label1;
  QPlainTextEdit* mmFiles;
  QPushButton* Button3;
  QLabel* Label3;
  QLineEdit* edtDestDir;
  QPushButton* Button4;
  QLabel* Label4;
  QComboBox* ccbType;
  QLabel* Label5;
  QComboBox* ccbVR;
  QComboBox* ccbVR2;
  QLabel* Label6;
  QComboBox* ccbRatio;
  QLabel* Label8;
  QFrame* Bevel2;
  QLabel* Label7;
  QPushButton* btnAddTask;
  QListView* lsbTask;
  QPushButton* btnStart;
  QPushButton* btnSuspend;
  QPushButton* btnBrower;
  QPushButton* btnDel;
  StatusPanels* stbMain;
  QLabel* lblCorp;
  QMenu* PopupMenu1;
  QAction* N1;
  QAction* N2;
  QAction* N3;
  QAction* N4;
  QAction* N5;
  // Beyond the seed's menu: trimming the task under the pointer, a
  // separator and the settings dialog (Ctrl+,).
  QAction* N7;
  QAction* N6;
  QAction* actSettings;
  std::array<QPixmap, 6>* ImageList1;
  QTimer* tmrWeb;

  std::string appDir;   // program folder, locale codeset, no trailing '/'
  TaskListModel tasks;  // lsbTask's model: row i is tasks[i]
  // A setting of the settings dialog's rows (KeepAspect, MaxRunning, ...):
  // config.ini's value, or the default where it says nothing.
  int32_t Setting(const windowsettings::IntegerKey& key) const { return dialogSettings_.Get(key); }
  // Opens the settings dialog (window-modal, returns at once); OK applies and
  // saves its values. Returns the dialog, which deletes itself when closed.
  SettingsDialog* OpenSettings();

  void LoadSettings();
  // Throws IniFileError when config.ini cannot be written.
  void SaveSettings();
  void SetStatusText(const QString& text);
  // The batch's course at the status bar's right end, and at its end the
  // files converted and failed.
  void ShowBatch(const BatchState& batch);
  QString StatusText() const;

  // The task runner's operations (it marks the states itself).
  bool StartTaskThread(const TaskPtr& task);
  bool SuspendTaskThread(const TaskPtr& task);
  bool StopTaskThread(const TaskPtr& task);
  // Queues one merged repaint of the task list; callable from any thread.
  void RefreshTaskList();
  int LiveWorkers() const;
  // Tasks converting, waiting for a slot, or paused in the middle.
  int RunningTasks() const;
  // Conversions that may run at once (config.ini's MaxRunning); 0: no limit.
  int MaxRunning() const;

  // Handlers.
  void Button3Click();
  void Button4Click();
  void ccbTypeChange();
  void btnAddTaskClick();
  void btnStartClick();
  void btnSuspendClick();
  void btnBrowerClick();
  void btnDelClick();
  int lsbTaskMeasureItem(int row) const;
  void lsbTaskDrawItem(QPainter* painter, int row, const QRect& rect,
                       const QStyleOptionViewItem& option) const;
  void tmrWebTimer();
  void stbMainDrawPanel(int panel, const QRect& rect);
  void lblCorpClick();
  void PromptUpdate();
  // Opens the trim dialog for the task of `row`; what it sets goes into the
  // task's options and the saved queue. Only a task without a worker.
  void TrimTask(int row);
  // Whether the task of `row` can be trimmed now.
  bool CanTrim(int row) const;
  SourcePictures& Pictures() { return *pictures_; }

  // The path of config.ini.
  std::string SettingsPath() const;
  // Writes the unfinished tasks to queue.json, when this window keeps the
  // queue and the tasks left from last time have been dealt with.
  void SaveQueue();
  // Whether this window keeps queue.json (no other window holds it).
  bool KeepsQueue() const;
  // True once the start-up check has ended (or when none runs).
  bool UpdateCheckDone() const;
  // Whether an add click is still probing and naming its sources; its rows
  // come all at once when it ends.
  bool AddingTasks() const { return addJob_ != nullptr; }
  // The rows selected in lsbTask, first to last.
  std::vector<int> SelectedRows() const;
  // The size limit chosen in the bit-rate list, in bytes; 0 when the list
  // holds a bit rate.
  int64_t ChosenSizeLimit() const;
  // Chooses the bit-rate list's entry of that limit (made when it has none).
  void ChooseSizeLimit(int64_t bytes);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateControls();
 public:
  // Lays the window out so that every control can be reached within the
  // screen's `available` area: when the window does not fit, its controls
  // scroll inside a window that does. Called for the primary screen when
  // the window is made.
  void FitInto(const QRect& available);
  // The content scrolls: null while the window fits its screen.
  QScrollArea* Scroller() const { return scroller_; }

 private:
  void PopupTaskMenu(const QPoint& inViewport);
  // Delete, Enter and the menu keys in the task list; true when taken.
  bool TaskListKey(QKeyEvent* key);
  // Runs a command's handler; an error that escapes it is shown.
  void RunGuarded(void (TFormMain::*handler)());
  void FormShow();
  void FormClose();
  // With conversions running: asks whether to stop them and close.
  bool ConfirmClose();
  bool askingToClose_ = false;
  // Shows an error the way the program shows any error it does not handle.
  void ShowError(const QString& message);
  // A Yes/No question with the buttons as the Chinese system labels them;
  // true for Yes.
  bool AskYesNo(const QString& caption, const QString& text, bool questionIcon = true);
  QStringList SourceLines() const;
  void StartUpdateCheck();
  // Cancels a running start-up check and waits for its thread.
  void StopUpdateCheck();
  void StartUpdater();
  // At start: offers back the tasks that were not finished last time.
  void OfferQueuedTasks();
  // The add click's work off the window thread, and its end on it.
  struct AddJob {
    std::atomic<bool> cancel{false};
    std::thread thread;
  };
  void FinishAdd(TaskAddOutcome& outcome);
  // Cancels a running add and waits for its thread; nothing of it is added.
  void StopAdding();
  // At start: removes what killed runs left in the output folder and in the
  // saved tasks' folders (their part files and empty claims).
  void RemoveLeftoverPartFiles(const std::vector<QueuedTask>& queued);

  static constexpr int kFrameAllowance = 8;   // a window frame's side
  static constexpr int kTitleAllowance = 40;  // a title bar
  QScrollArea* scroller_ = nullptr;
  TFormMainOptions options_;
  std::array<QPixmap, 6> statePictures_;
  std::mt19937 random_;
  bool shown_ = false;
  bool closed_ = false;

  std::unique_ptr<UpdateChecker> updateChecker_;
  std::unique_ptr<TaskQueueFile> queue_;
  // Set once the start-up offer is answered: only then may the file be
  // rewritten, or a window would drop tasks the user was still to be asked for.
  bool queueSettled_ = false;
  // The question on screen, if any: closing the window ends it unanswered.
  QPointer<QMessageBox> question_;
  std::unique_ptr<AddJob> addJob_;

  DialogSettings dialogSettings_;
  // Puts the dialog's values into effect.
  void ApplyDialogSettings();

  BatchNotice batchNotice_;
  // Made before the controls, whose tooltips ask it. Its threads use only
  // the engine, which outlives the window.
  std::unique_ptr<SourcePictures> pictures_;
  int menuRow_ = -1;  // the row the context menu was opened on
  // The rows' notes about their sources' subtitles; its thread ends before
  // the window's members go.
  class SubtitleLookup* subtitleLookup_ = nullptr;
  void RefreshToolTipOf(const std::string& srcFile);
  // Shows the tooltip again with its new text when the pointer rests on a
  // row `isRow` picks.
  void RefreshToolTipWhere(const std::function<bool(const TaskEntry&)>& isRow);
  // Declared before runner_ so that it outlives every worker.
  std::atomic<bool> refreshPending_{false};
  std::unique_ptr<TaskRunner> runner_;
};
