// SPDX-License-Identifier: GPL-3.0-or-later
// MainForm.cpp - TFormMain: the controls at their places, settings, pickers,
// the format rule, the status line, the web panel and its timer, closing.
#include "MainForm.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QKeyEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <thread>
#include <type_traits>

#include "Desktop.h"
#include "IniFile.h"
#include "MainFormText.h"
#include "Skin.h"
#include "SourceDrop.h"
#include "SourcePictures.h"
#include "TrimDialog.h"
#include "StatusPanels.h"
#include "TaskListView.h"
#include "TaskQueue.h"
#include "ConvMgr.h"
#include "TaskToolTip.h"
#include "TolvixProfiles.h"
#include "UpdateChecker.h"
#include "ProgramFolder.h"
#include "SizeLimits.h"
#include "WebPanel.h"
#include "WindowSettings.h"

namespace {

// On Linux a combo box's accessible name is its current value, so a screen
// reader says "通用3GP格式" where the user needs "视频格式". The window's
// combo boxes say their own name, with the value as their value.
class NamedComboAccessible : public QAccessibleWidget {
 public:
  explicit NamedComboAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::ComboBox) {}
  QString text(QAccessible::Text t) const override {
    auto* box = static_cast<QComboBox*>(widget());
    if (t == QAccessible::Name) return box->accessibleName();
    if (t == QAccessible::Value) return box->currentText();
    return QAccessibleWidget::text(t);
  }
};

QAccessibleInterface* NamedComboFactory(const QString& className, QObject* object) {
  if (className != QLatin1String("QComboBox") || !object || !object->isWidgetType()) return nullptr;
  auto* box = static_cast<QComboBox*>(object);
  if (!box->property("quorvidNamed").toBool()) return nullptr;
  return new NamedComboAccessible(box);
}

// The first run proposes the user's video folder, or the home folder where
// there is none.
QString DefaultDestDir() {
  const QString movies = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
  if (!movies.isEmpty() && QDir(movies).exists()) return movies;
  return QDir::homePath();
}

// A size the way the add click reads it, that the format takes.
bool IsSaneSize(int formatType, const std::string& text) {
  tolvix::PictureSize size{};
  return tolvix::ParseSizeText(text, &size) &&
         tolvix::SizeProblem(formatType, size.width, size.height).empty();
}

// An entry of the bit-rate list that makes the file fit in `bytes`, with
// the platform's name when it is one; its index.
int AddSizeLimit(QComboBox* list, int64_t bytes, const QString& platform) {
  const QString size = QString::fromStdString(quorvid::ByteSizeText(bytes));
  list->addItem(platform.isEmpty() ? text::kAtMost.arg(size) : text::kAtMostFor.arg(size, platform),
                QVariant::fromValue<qlonglong>(bytes));
  return list->count() - 1;
}

// A bit rate in Kbps that the format table's check takes. Text that is no
// number at all stays as it is: the add click says it is wrong.
bool BitRateFits(const std::string& text) {
  const int64_t kbps = StrToIntDef(text, 0);
  if (kbps != StrToIntDef(text, 1)) return true;  // not a number
  return tolvix::BitRateProblem(kbps).empty();
}

QString Caption(const QString& webSite) {
  QString host = QUrl::fromUserInput(webSite).host();
  if (host.isEmpty()) host = webSite;
  return QCoreApplication::translate("text", "Quorvid V1.0(%1 商务合作：business@%2)")
      .arg(host, host.startsWith("www.") ? host.mid(4) : host);
}

}  // namespace

TFormMain::TFormMain(TFormMainOptions options, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      options_(std::move(options)),
      statePictures_(MakeStatePictures()) {
  setObjectName("FormMain");
  setWindowTitle(Caption(options_.webSiteAddress));
  setFont(InterfaceFont());
  setFixedSize(670, 438);
  setStyleSheet(SkinStyleSheet());
  ImageList1 = &statePictures_;
  pictures_ = std::make_unique<SourcePictures>(options_.engine);
  CreateControls();

  auto refresh = [this] {
    // Many reports from many workers fold into one repaint request.
    if (refreshPending_.exchange(true)) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
          refreshPending_ = false;
          lsbTask->viewport()->update();
          ShowBatch(batchNotice_.Update(tasks, isActiveWindow(), [this](const TaskPtr& task) {
            return runner_->Report(task);
          }));
        },
        Qt::QueuedConnection);
  };
  runner_ = options_.engine ? std::make_unique<TaskRunner>(refresh, *options_.engine)
                            : std::make_unique<TaskRunner>(refresh);
  // A finished task leaves the queue file as soon as it ends.
  runner_->SetEndedSink([this] {
    QMetaObject::invokeMethod(
        this, [this] { SaveQueue(); }, Qt::QueuedConnection);
  });

  // The constructor's own steps: label into the status bar, the start page,
  // the program folder, the reload timer.
  lblCorp->setParent(stbMain);
  lblCorp->show();
  CppWebBrowser1->Navigate(options_.startPageAddress);
  appDir = options_.appDir.empty() ? GetAppDir() : options_.appDir;
  {
    const std::string settings = SettingsPath();
    queue_ = std::make_unique<TaskQueueFile>(settings.substr(0, settings.rfind('/')));
    // A queue cut to what the file takes says so.
    queue_->SetWrittenSink([this](size_t written, size_t given) {
      if (written >= given) return;
      QMetaObject::invokeMethod(
          this,
          [this, written] { SetStatusText(text::kQueueCapped.arg(static_cast<qulonglong>(written))); },
          Qt::QueuedConnection);
    });
  }
  random_.seed(static_cast<std::mt19937::result_type>(std::time(nullptr)));
  tmrWeb->setInterval(static_cast<int>(random_() % 90) * 60000 + 1800000);
  tmrWeb->start();

  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    FitInto(screen->availableGeometry());
    move(screen->availableGeometry().center() - rect().center());
  }
}

void TFormMain::FitInto(const QRect& available) {
  // The window's room on the screen, leaving its frame and title bar their
  // usual size. A scaled window larger than that (2x on a 1280x720 screen)
  // would put its title bar and buttons where the pointer cannot reach: its
  // controls then scroll inside a window that fits.
  const QSize laidOut(670, 438);
  const QSize room(available.width() - 2 * kFrameAllowance,
                   available.height() - kTitleAllowance - kFrameAllowance);
  if (room.width() >= laidOut.width() && room.height() >= laidOut.height()) return;
  if (!scroller_) {
    auto* content = new QWidget(this);
    content->setObjectName("FormContent");
    content->setFixedSize(laidOut);
    // Every control keeps its place, now inside the scrolled content.
    for (QObject* child : children()) {
      auto* w = qobject_cast<QWidget*>(child);
      if (!w || w == content || w->isWindow()) continue;
      const bool shown = !w->isHidden();
      w->setParent(content);
      if (shown) w->show();
    }
    scroller_ = new QScrollArea(this);
    scroller_->setObjectName("FormScroller");
    scroller_->setFrameShape(QFrame::NoFrame);
    scroller_->setWidget(content);
    // The scroller itself takes no focus; a control reached by Tab is
    // scrolled into view.
    scroller_->setFocusPolicy(Qt::NoFocus);
  }
  const QSize size = laidOut.boundedTo(room.expandedTo(QSize(200, 150)));
  setFixedSize(size);
  scroller_->setGeometry(rect());
}

TFormMain::~TFormMain() {
  // Every worker is cancelled and joined, and the update check stopped, before
  // the tasks and the widgets they report to go away.
  StopAdding();
  StopUpdateCheck();
  runner_.reset();
  delete subtitleLookup_;  // joins its thread
  subtitleLookup_ = nullptr;
  // The queue's last list is written, and its thread gone, while the window
  // its sink reports to still exists.
  queue_.reset();
  batchNotice_.Stop();
  lsbTask->setModel(nullptr);
  tasks.Clear();
}

namespace {

// A wrapped label whose lines follow each other at the font's pixel size, so
// that two lines fit 24 pixels as they do with the 12-pixel face the window was
// laid out for; CJK faces with a taller line box would cut the second line.
class TightLabel : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    QTextLayout layout(text(), font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const int step = std::max(QFontInfo(font()).pixelSize(), 1);
    layout.beginLayout();
    for (int y = 0;; y += step) {
      QTextLine line = layout.createLine();
      if (!line.isValid()) break;
      line.setLineWidth(width());
      line.setPosition(QPointF(0, y - (line.ascent() - step * 0.85)));
    }
    layout.endLayout();
    layout.draw(&painter, QPointF(0, 0));
  }
};

template <typename T>
T* Make(QWidget* parent, const char* name, QRect place) {
  T* w = new T(parent);
  // Before anything asks for its accessible interface, which is kept.
  if constexpr (std::is_same_v<T, QComboBox>) {
    static const bool factoryInstalled = [] {
      QAccessible::installFactory(NamedComboFactory);
      return true;
    }();
    (void)factoryInstalled;
    w->setProperty("quorvidNamed", true);
  }
  w->setObjectName(name);
  w->setGeometry(place);
  return w;
}

QLabel* MakeLabel(QWidget* parent, const char* name, QPoint at, const QString& caption) {
  auto* l = new QLabel(caption, parent);
  l->setObjectName(name);
  l->adjustSize();
  l->move(at);
  return l;
}

QPushButton* MakeButton(QWidget* parent, const char* name, QRect place, const QString& caption,
                        const QString& hint) {
  auto* b = Make<QPushButton>(parent, name, place);
  b->setText(caption);
  b->setToolTip(hint);
  return b;
}

}  // namespace

void TFormMain::CreateControls() {
  CppWebBrowser1 = new WebPanel(options_.webBrowser, this);
  CppWebBrowser1->setObjectName("CppWebBrowser1");
  CppWebBrowser1->setGeometry(0, 0, 402, 419);

  Panel2 = Make<QFrame>(this, "Panel2", {402, 0, 268, 419});
  Panel2->setFrameShape(QFrame::NoFrame);

  GroupBox1 = Make<QGroupBox>(Panel2, "GroupBox1", {9, 6, 253, 410});
  GroupBox1->setTitle(text::kGroupTask);

  Label1 = Make<TightLabel>(GroupBox1, "Label1", {7, 18, 36, 24});
  Label1->setText(text::kLabelSources);
  Label1->setWordWrap(true);
  Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  mmFiles = Make<QPlainTextEdit>(GroupBox1, "mmFiles", {48, 16, 164, 40});
  mmFiles->setLineWrapMode(QPlainTextEdit::NoWrap);
  // 40 pixels hold two lines only without scroll bars; the keys still scroll.
  mmFiles->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  mmFiles->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  mmFiles->setTabChangesFocus(true);
  mmFiles->viewport()->installEventFilter(this);

  Button3 = MakeButton(GroupBox1, "Button3", {214, 15, 28, 20}, "...", text::kHintButton3);

  Label3 = MakeLabel(GroupBox1, "Label3", {8, 61}, text::kLabelDestDir);
  edtDestDir = Make<QLineEdit>(GroupBox1, "edtDestDir", {8, 76, 205, 20});
  edtDestDir->setText(DefaultDestDir());
  edtDestDir->installEventFilter(this);
  Button4 = MakeButton(GroupBox1, "Button4", {215, 75, 29, 20}, "...", text::kHintButton4);

  Label4 = MakeLabel(GroupBox1, "Label4", {10, 103}, text::kLabelFormat);
  ccbType = Make<QComboBox>(GroupBox1, "ccbType", {70, 99, 144, 20});
  ccbType->addItems({text::kFormat3gp, text::kFormatMp4, text::kFormatHdMp4});
  ccbType->setCurrentIndex(0);

  Label5 = MakeLabel(GroupBox1, "Label5", {22, 127}, text::kLabelSize);
  ccbVR = Make<QComboBox>(GroupBox1, "ccbVR", {70, 123, 144, 20});
  for (const tolvix::PictureSize& size : tolvix::k3gpSizes)
    ccbVR->addItem(QString::fromStdString(tolvix::SizeText(size)));
  ccbVR->setMaxVisibleItems(12);
  ccbVR->setCurrentIndex(1);
  ccbVR->setToolTip(text::kHintVR);

  ccbVR2 = Make<QComboBox>(GroupBox1, "ccbVR2", {70, 123, 144, 20});
  ccbVR2->setEditable(true);
  ccbVR2->setInsertPolicy(QComboBox::NoInsert);
  ccbVR2->addItems({"176x144", "320x240", "480x272", "480x320", "640x360", "640x480", "720x480",
                    "800x480", "960x640", "1280x720"});
  ccbVR2->setMaxVisibleItems(12);
  ccbVR2->setEditText("176x144");
  ccbVR2->setToolTip(text::kHintVR2);
  ccbVR2->hide();

  Label6 = MakeLabel(GroupBox1, "Label6", {22, 150}, text::kLabelBitRate);
  ccbRatio = Make<QComboBox>(GroupBox1, "ccbRatio", {70, 146, 144, 20});
  ccbRatio->setEditable(true);
  ccbRatio->setInsertPolicy(QComboBox::NoInsert);
  ccbRatio->addItems({"128", "192", "256", "384", "512", "768", "1024"});
  // After the rates, the sizes a file can be made to fit: round ones, then
  // the platforms' from their table (size-limits.txt, the user's on top).
  for (int64_t bytes : {int64_t{1000000}, int64_t{3000000}, int64_t{10000000}})
    AddSizeLimit(ccbRatio, bytes, {});
  // The controls are made before appDir is set.
  for (const quorvid::SizeLimit& limit :
       quorvid::LoadSizeLimits(options_.appDir.empty() ? GetAppDir() : options_.appDir))
    AddSizeLimit(ccbRatio, limit.bytes, QString::fromStdString(limit.name));
  ccbRatio->setMaxVisibleItems(ccbRatio->count());
  ccbRatio->setEditText("128");
  Label8 = MakeLabel(GroupBox1, "Label8", {216, 150}, "Kbps");

  Bevel2 = Make<QFrame>(GroupBox1, "Bevel2", {9, 168, 233, 2});
  Bevel2->setFrameShape(QFrame::HLine);
  Bevel2->setFrameShadow(QFrame::Sunken);

  Label7 = MakeLabel(GroupBox1, "Label7", {12, 179}, text::kLabelTasks);
  btnAddTask =
      MakeButton(GroupBox1, "btnAddTask", {120, 171, 121, 20}, text::kAddTask, text::kHintAddTask);

  lsbTask = Make<QListView>(GroupBox1, "lsbTask", {10, 196, 231, 185});
  lsbTask->setModel(&tasks);
  subtitleLookup_ = new SubtitleLookup(
      [engine = options_.engine](const std::string& srcFile, std::string* description) {
        return (engine ? engine : GetConvMgr())->FindSubtitles(srcFile.c_str(), description);
      },
      [this](const std::string& srcFile) { RefreshToolTipOf(srcFile); }, this);
  tasks.SetToolTip([this](const TaskPtr& task) {
    const QString subtitles = subtitleLookup_->Note(task->srcFile).value_or(QString());
    QString text =
        runner_ ? TaskToolTip(runner_->Report(task), QFile::decodeName(task->destFile), subtitles,
                              task->expectedBytes)
                : QString();
    // Read on the window's thread, which alone writes it.
    const QString trim = TrimToolTip(task->jobOptions);
    if (!trim.isEmpty()) text = text.isEmpty() ? trim : text + '\n' + trim;
    return pictures_->ToolTip(task, text, text::kHintTaskList);
  });
  // A picture made while its row's tooltip is up shows at once.
  connect(pictures_.get(), &SourcePictures::pictureReady, this, [this](const TaskEntry* task) {
    RefreshToolTipWhere([task](const TaskEntry& row) { return &row == task; });
  });
  lsbTask->setItemDelegate(
      new TaskRowDelegate([this](int row) { return lsbTaskMeasureItem(row); },
                          [this](QPainter* p, int row, const QRect& r,
                                 const QStyleOptionViewItem& o) { lsbTaskDrawItem(p, row, r, o); },
                          lsbTask));
  lsbTask->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lsbTask->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lsbTask->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  lsbTask->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  lsbTask->setUniformItemSizes(true);
  lsbTask->setToolTip(text::kHintTaskList);
  lsbTask->setContextMenuPolicy(Qt::CustomContextMenu);
  auto* drops = new SourceDrop(mmFiles, this);
  drops->Watch(mmFiles);
  drops->Watch(lsbTask);

  btnStart = MakeButton(GroupBox1, "btnStart", {9, 384, 58, 20}, text::kStart, text::kHintStart);
  btnSuspend =
      MakeButton(GroupBox1, "btnSuspend", {67, 384, 58, 20}, text::kPause, text::kHintPause);
  btnBrower =
      MakeButton(GroupBox1, "btnBrower", {126, 384, 58, 20}, text::kBrowse, text::kHintBrowse);
  btnDel = MakeButton(GroupBox1, "btnDel", {184, 384, 58, 20}, text::kDelete, text::kHintDelete);

  stbMain = new StatusPanels({440, 200}, this);
  stbMain->setObjectName("stbMain");
  stbMain->setGeometry(0, 419, 670, 19);
  stbMain->SetPanelText(0, text::kReady);
  stbMain->SetDrawPanel([this](int panel, const QRect& r) { stbMainDrawPanel(panel, r); });

  lblCorp = Make<QLabel>(this, "lblCorp", {389, 424, 210, 12});
  {
    QString host = QUrl::fromUserInput(options_.webSiteAddress).host();
    if (host.isEmpty()) host = options_.webSiteAddress;
    lblCorp->setText(QCoreApplication::translate("text", "%1 版权所有").arg(host));
    QFont f = font();
    f.setUnderline(true);
    lblCorp->setFont(f);
    QPalette pal = lblCorp->palette();
    pal.setColor(QPalette::WindowText, QColor(0, 0, 255));
    lblCorp->setPalette(pal);
    lblCorp->setStyleSheet("color: rgb(0, 0, 255);");
    lblCorp->setAlignment(Qt::AlignCenter);
    lblCorp->setCursor(Qt::PointingHandCursor);
    lblCorp->setAttribute(Qt::WA_TranslucentBackground);
    lblCorp->installEventFilter(this);
  }

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName("PopupMenu1");
  N1 = PopupMenu1->addAction(text::kStart);
  N2 = PopupMenu1->addAction(text::kPause);
  N3 = PopupMenu1->addAction(text::kBrowse);
  N4 = PopupMenu1->addSeparator();
  N5 = PopupMenu1->addAction(text::kDelete);
  N1->setObjectName("N1");
  N2->setObjectName("N2");
  N3->setObjectName("N3");
  N4->setObjectName("N4");
  N5->setObjectName("N5");
  N7 = PopupMenu1->addAction(text::kTrim);
  N7->setObjectName("N7");
  N6 = PopupMenu1->addSeparator();
  N6->setObjectName("N6");
  actSettings = PopupMenu1->addAction(QCoreApplication::translate("text", "设置(&O)…"));
  actSettings->setObjectName("actSettings");
  // The window's own shortcut, also when the menu is not open.
  actSettings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  actSettings->setShortcutContext(Qt::WindowShortcut);
  addAction(actSettings);

  tmrWeb = new QTimer(this);
  tmrWeb->setObjectName("tmrWeb");

  auto guarded = [this](void (TFormMain::*handler)()) {
    return [this, handler] { RunGuarded(handler); };
  };
  connect(Button3, &QPushButton::clicked, this, guarded(&TFormMain::Button3Click));
  connect(Button4, &QPushButton::clicked, this, guarded(&TFormMain::Button4Click));
  connect(ccbType, &QComboBox::activated, this, guarded(&TFormMain::ccbTypeChange));
  connect(btnAddTask, &QPushButton::clicked, this, guarded(&TFormMain::btnAddTaskClick));
  connect(btnStart, &QPushButton::clicked, this, guarded(&TFormMain::btnStartClick));
  connect(btnSuspend, &QPushButton::clicked, this, guarded(&TFormMain::btnSuspendClick));
  connect(btnBrower, &QPushButton::clicked, this, guarded(&TFormMain::btnBrowerClick));
  connect(btnDel, &QPushButton::clicked, this, guarded(&TFormMain::btnDelClick));
  connect(N1, &QAction::triggered, this, guarded(&TFormMain::btnStartClick));
  connect(N2, &QAction::triggered, this, guarded(&TFormMain::btnSuspendClick));
  connect(N3, &QAction::triggered, this, guarded(&TFormMain::btnBrowerClick));
  connect(N5, &QAction::triggered, this, guarded(&TFormMain::btnDelClick));
  connect(N7, &QAction::triggered, this, [this] {
    try {
      TrimTask(menuRow_);
    } catch (const std::exception& e) {
      ShowError(QString::fromLocal8Bit(e.what()));
    }
  });
  connect(actSettings, &QAction::triggered, this, [this] { OpenSettings(); });
  connect(lsbTask, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupTaskMenu(at); });
  connect(tmrWeb, &QTimer::timeout, this, guarded(&TFormMain::tmrWebTimer));

  // Keys: each button has a shortcut, told in its tooltip after its hint;
  // in the task list Delete and Enter act as their buttons, and Shift+F10
  // (or the menu key) opens the menu.
  const std::pair<QPushButton*, QKeySequence> keys[] = {
      {Button3, QKeySequence(Qt::CTRL | Qt::Key_O)},
      {Button4, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O)},
      {btnAddTask, QKeySequence(Qt::CTRL | Qt::Key_N)},
      {btnStart, QKeySequence(Qt::CTRL | Qt::Key_R)},
      {btnSuspend, QKeySequence(Qt::CTRL | Qt::Key_P)},
      {btnBrower, QKeySequence(Qt::CTRL | Qt::Key_B)},
  };
  for (const auto& [button, key] : keys) {
    button->setShortcut(key);
    button->setToolTip(
        text::kHintWithKey.arg(button->toolTip(), key.toString(QKeySequence::NativeText)));
  }
  // Delete acts in the task list, where the rows it removes are chosen.
  btnDel->setToolTip(text::kHintWithKey.arg(
      btnDel->toolTip(), QKeySequence(Qt::Key_Delete).toString(QKeySequence::NativeText)));
  lsbTask->installEventFilter(this);

  // Names for screen readers, from the labels in front of the controls; the
  // "..." buttons by what they do.
  const std::pair<QWidget*, QString> names[] = {
      {mmFiles, text::Spoken(Label1->text())},
      {Button3, QString(text::kHintButton3)},
      {edtDestDir, text::Spoken(Label3->text())},
      {Button4, QString(text::kHintButton4)},
      {ccbType, text::Spoken(Label4->text())},
      {ccbVR, text::Spoken(Label5->text())},
      {ccbVR2, text::Spoken(Label5->text())},
      {ccbRatio, text::Spoken(Label6->text()) + " (" + Label8->text() + ")"},
      {lsbTask, text::Spoken(Label7->text())},
      {btnAddTask, btnAddTask->text()},
      {btnStart, btnStart->text()},
      {btnSuspend, btnSuspend->text()},
      {btnBrower, btnBrower->text()},
      {btnDel, btnDel->text()},
      {lblCorp, lblCorp->text()},
  };
  for (const auto& [control, name] : names) {
    control->setAccessibleName(name);
    if (!control->toolTip().isEmpty()) control->setAccessibleDescription(control->toolTip());
  }
  // The typing field of an editable combo box is read on its own.
  for (QComboBox* box : {ccbVR2, ccbRatio}) box->lineEdit()->setAccessibleName(box->accessibleName());
  Label1->setBuddy(mmFiles);
  Label3->setBuddy(edtDestDir);
  Label4->setBuddy(ccbType);
  Label5->setBuddy(ccbVR);
  Label6->setBuddy(ccbRatio);
  Label7->setBuddy(lsbTask);
}

void TFormMain::PopupTaskMenu(const QPoint& inViewport) {
  // Trimming acts on the row the menu was opened on.
  const QModelIndex index = lsbTask->indexAt(inViewport);
  menuRow_ = index.isValid() ? index.row() : -1;
  N7->setEnabled(CanTrim(menuRow_));
  PopupMenu1->popup(lsbTask->viewport()->mapToGlobal(inViewport));
}

void TFormMain::RunGuarded(void (TFormMain::*handler)()) {
  // An error that escapes a handler is shown, and the window goes on.
  try {
    (this->*handler)();
  } catch (const std::exception& e) {
    ShowError(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    ShowError(QString());
  }
}

bool TFormMain::TaskListKey(QKeyEvent* key) {
  const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
  if (mods == Qt::NoModifier && key->key() == Qt::Key_Delete) {
    RunGuarded(&TFormMain::btnDelClick);
    return true;
  }
  if (mods == Qt::NoModifier && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
    RunGuarded(&TFormMain::btnStartClick);
    return true;
  }
  if ((key->key() == Qt::Key_F10 && mods == Qt::ShiftModifier) ||
      (key->key() == Qt::Key_Menu && mods == Qt::NoModifier)) {
    // At the current row, or the list's corner when there is none.
    const QModelIndex current = lsbTask->currentIndex();
    const QRect row = current.isValid() ? lsbTask->visualRect(current) : QRect();
    PopupTaskMenu(row.isValid() ? row.center() : QPoint(4, 4));
    return true;
  }
  return false;
}

bool TFormMain::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lsbTask && event->type() == QEvent::KeyPress &&
      TaskListKey(static_cast<QKeyEvent*>(event)))
    return true;
  // The list's keys are its own: no window shortcut takes them first.
  if (watched == lsbTask && event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    if (mods == Qt::NoModifier && (key->key() == Qt::Key_Delete || key->key() == Qt::Key_Return ||
                                   key->key() == Qt::Key_Enter)) {
      event->accept();
      return true;
    }
  }
  if (event->type() == QEvent::MouseButtonDblClick) {
    if (watched == mmFiles->viewport()) {
      Button3Click();
      return true;
    }
    if (watched == edtDestDir) {
      Button4Click();
      return true;
    }
  }
  if (watched == lblCorp && event->type() == QEvent::MouseButtonRelease &&
      lblCorp->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
    lblCorpClick();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// ---- showing and closing ----

// A tooltip on screen for the row of `srcFile` gets the note that has just
// come, without waiting for the pointer to move.
void TFormMain::RefreshToolTipOf(const std::string& srcFile) {
  if (!lsbTask->underMouse()) return;
  RefreshToolTipWhere([&srcFile](const TaskEntry& row) { return row.srcFile == srcFile; });
}

void TFormMain::RefreshToolTipWhere(const std::function<bool(const TaskEntry&)>& isRow) {
  if (!QToolTip::isVisible()) return;
  const QModelIndex index = lsbTask->indexAt(lsbTask->viewport()->mapFromGlobal(QCursor::pos()));
  if (!index.isValid() || static_cast<size_t>(index.row()) >= tasks.size() ||
      !isRow(*tasks[static_cast<size_t>(index.row())]))
    return;
  QToolTip::showText(QCursor::pos(), tasks.data(index, Qt::ToolTipRole).toString(),
                     lsbTask->viewport(), lsbTask->visualRect(index));
}

void TFormMain::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shown_) return;
  shown_ = true;
  FormShow();
}

void TFormMain::FormShow() {
  LoadSettings();
  StartUpdateCheck();
  // Asked once the window is on screen, behind the question.
  QTimer::singleShot(0, this, [this] { OfferQueuedTasks(); });
}

void TFormMain::closeEvent(QCloseEvent* event) {
  // A close the user asked for (the title bar, Alt+F4) with conversions
  // running asks first; the program's own closes (a termination signal, an
  // update) never do.
  if (event->spontaneous() && !closed_) {
    if (askingToClose_ || !ConfirmClose()) {
      event->ignore();
      return;
    }
  }
  FormClose();
  event->accept();
}

int TFormMain::RunningTasks() const {
  int running = 0;
  for (const TaskPtr& task : tasks)
    if (TaskIsUnderWay(*task)) ++running;
  return running;
}

bool TFormMain::ConfirmClose() {
  const int running = RunningTasks();
  if (running == 0) return true;
  askingToClose_ = true;
  const bool yes = AskYesNo(text::kCloseCaption, (KeepsQueue() ? text::kCloseRunningKept
                                                               : text::kCloseRunning)
                                                     .arg(running));
  askingToClose_ = false;
  return yes && !closed_;
}

void TFormMain::FormClose() {
  if (closed_) return;
  closed_ = true;
  tmrWeb->stop();
  // The window closes even when the settings cannot be saved; the user is told.
  try {
    SaveSettings();
  } catch (const std::exception& e) {
    ShowError(QString::fromLocal8Bit(e.what()));
  }
  StopUpdateCheck();
  // An add that has not ended adds nothing; a question left open stays
  // unanswered.
  StopAdding();
  if (question_) question_->reject();
  // Running tasks are cancelled with the window; they stay in the queue,
  // which is on disk when the window is closed.
  SaveQueue();
  if (queue_) queue_->Flush();
}

bool TFormMain::AskYesNo(const QString& caption, const QString& text, bool questionIcon) {
  QMessageBox box(questionIcon ? QMessageBox::Question : QMessageBox::NoIcon, caption, text,
                  QMessageBox::Yes | QMessageBox::No, this);
  box.button(QMessageBox::Yes)->setText(text::kYes);
  box.button(QMessageBox::No)->setText(text::kNo);
  question_ = &box;
  const bool yes = box.exec() == QMessageBox::Yes;
  question_ = nullptr;
  return yes;
}

void TFormMain::ShowError(const QString& message) {
  QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), message, QMessageBox::Ok,
                  this);
  box.button(QMessageBox::Ok)->setText(text::kOk);
  box.exec();
}

// ---- settings ----

std::string TFormMain::SettingsPath() const {
  return (options_.settingsDir.empty() ? appDir : options_.settingsDir) + "/config.ini";
}

void TFormMain::LoadSettings() {
  // Keys, defaults and ranges come from the settings table
  // (WindowSettings.h): a value out of its range reads as the key's default.
  namespace ws = windowsettings;
  IniFile ini(SettingsPath());
  const std::string fallbackDir = ToAnsi(DefaultDestDir());
  std::string destDir = ws::Read(ini, ws::kDestDir, fallbackDir);
  if (!IsDirectory(destDir)) destDir = fallbackDir;
  edtDestDir->setText(FromAnsi(destDir));
  const int type = ws::Read(ini, ws::kType);
  ccbType->setCurrentIndex(type);
  ccbTypeChange();
  if (type != 0) {
    std::string size = ws::Read(ini, ws::kResolutionT);
    if (!IsSaneSize(type, size)) size = ws::kResolutionT.fallback;
    ccbVR2->setEditText(FromAnsi(size));
  } else {
    ccbVR->setCurrentIndex(ws::Read(ini, ws::kResolution));
  }
  std::string bitRate = ws::Read(ini, ws::kBitRate);
  if (!BitRateFits(bitRate)) bitRate = ws::kBitRate.fallback;
  ccbRatio->setEditText(FromAnsi(bitRate));
  // A size limit chosen last time stands in the bit rate's place.
  int64_t maxBytes = 0;
  if (quorvid::ParseByteSize(ws::Read(ini, ws::kMaxSize), &maxBytes)) ChooseSizeLimit(maxBytes);
  // The settings dialog's rows, KeepAspect and MaxRunning among them.
  dialogSettings_.Load(ini);
  ApplyDialogSettings();
}

void TFormMain::ApplyDialogSettings() {
  // Conversions at once: by default one a core, so that the first files are
  // ready early and memory does not grow with every task started.
  runner_->SetMaxRunning(Setting(windowsettings::kMaxRunning));
}

SettingsDialog* TFormMain::OpenSettings() {
  // A closed dialog lingers until its deletion comes round: not that one.
  for (auto* open : findChildren<SettingsDialog*>(QString(), Qt::FindDirectChildrenOnly))
    if (open->isVisible()) {
      open->raise();
      open->activateWindow();
      return open;
    }
  auto* dialog = new SettingsDialog(dialogSettings_, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  connect(dialog, &QDialog::accepted, this, [this, dialog] {
    const auto shown = dialog->Shown();
    for (const settingsrows::Row& row : settingsrows::Rows()) {
      const auto it = shown.find(row.key->name);
      if (it != shown.end()) dialogSettings_.Set(*row.key, it->second);
    }
    ApplyDialogSettings();
    try {
      SaveSettings();
    } catch (const std::exception& e) {
      ShowError(QString::fromLocal8Bit(e.what()));
    }
  });
  dialog->open();
  return dialog;
}

void TFormMain::SaveSettings() {
  namespace ws = windowsettings;
  IniFile ini(SettingsPath());
  ws::Write(ini, ws::kDestDir, ToAnsi(edtDestDir->text()));
  const int type = ccbType->currentIndex();
  ws::Write(ini, ws::kType, type);
  if (type != 0)
    ws::Write(ini, ws::kResolutionT, ToAnsi(ccbVR2->currentText()));
  else
    ws::Write(ini, ws::kResolution, ccbVR->currentIndex());
  // The bit rate keeps the last one typed or chosen while a size limit is
  // chosen; a file that never had a limit gets no line for one.
  const int64_t maxBytes = ChosenSizeLimit();
  if (maxBytes == 0) ws::Write(ini, ws::kBitRate, ToAnsi(ccbRatio->currentText()));
  if (maxBytes > 0 || !ws::Read(ini, ws::kMaxSize).empty())
    ws::Write(ini, ws::kMaxSize, maxBytes > 0 ? std::to_string(maxBytes) : std::string());
  dialogSettings_.Save(ini);
}

int64_t TFormMain::ChosenSizeLimit() const {
  // The list is editable: a typed rate leaves the last chosen entry current.
  const int index = ccbRatio->currentIndex();
  if (index < 0 || ccbRatio->currentText() != ccbRatio->itemText(index)) return 0;
  const QVariant bytes = ccbRatio->itemData(index);
  return bytes.isValid() ? bytes.toLongLong() : 0;
}

void TFormMain::ChooseSizeLimit(int64_t bytes) {
  int index = ccbRatio->findData(QVariant::fromValue<qlonglong>(bytes));
  if (index < 0) index = AddSizeLimit(ccbRatio, bytes, {});
  ccbRatio->setCurrentIndex(index);
}

void TFormMain::SetStatusText(const QString& text) { stbMain->SetPanelText(0, text); }

void TFormMain::ShowBatch(const BatchState& batch) {
  if (batch.running) {
    const int percent = static_cast<int>(std::floor(batch.progress * 100));
    stbMain->SetRightText(batch.secondsLeft >= 0
                              ? text::kBatchProgressLeft.arg(percent).arg(ClockText(batch.secondsLeft))
                              : text::kBatchProgress.arg(percent));
    return;
  }
  stbMain->SetRightText(QString());
  if (batch.ended && batch.converted + batch.failed > 0 && !closed_)
    SetStatusText(text::kBatchEnded.arg(batch.converted).arg(batch.failed));
}

QString TFormMain::StatusText() const { return stbMain->PanelText(0); }

// ---- format rule and pickers ----

void TFormMain::ccbTypeChange() {
  const int index = ccbType->currentIndex();
  ccbVR->setVisible(index == 0);
  ccbVR2->setVisible(index != 0);
  if (!tolvix::IsFormatType(index)) return;
  // The format's own size and bit rate, as the engine and tolvix-cli know them.
  const tolvix::FormatInfo& format = tolvix::kFormats[index];
  QComboBox* sizes = index == 0 ? ccbVR : ccbVR2;
  sizes->setCurrentIndex(sizes->findText(QString::fromStdString(tolvix::SizeText(format.size))));
  ccbRatio->setCurrentIndex(ccbRatio->findText(QString::number(format.bitRateKbps)));
  const text::UiText* hints[] = {&text::kHint3gp, &text::kHintMp4, &text::kHintHdMp4};
  ccbType->setToolTip(*hints[index]);
}

void TFormMain::Button3Click() {
  // Qt's own dialog everywhere, so that it behaves the same on every desktop.
  // Its filters as desktops write them, "视频文件 (*.mp4 *.avi …)"; the dialog
  // matches them without regard to case.
  QString patterns;
  for (const QString& p : text::kVideoPatterns.split(';')) patterns += p.toLower() + " ";
  const QString filters = QStringLiteral("%1 (%2);;%3 (*)")
                              .arg(text::kVideoFilterName, patterns.trimmed(), text::kAllFiles);
  const QStringList files = QFileDialog::getOpenFileNames(this, QString(), QString(), filters,
                                                          nullptr, QFileDialog::DontUseNativeDialog);
  if (files.isEmpty()) return;
  QString lines;
  for (const QString& f : files) lines += QDir::toNativeSeparators(f) + "\n";
  mmFiles->setPlainText(lines);
}

void TFormMain::Button4Click() {
  QString start = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  if (start.isEmpty() || !QDir(start).exists()) start = QDir::homePath();
  const QString folder = QFileDialog::getExistingDirectory(
      this, text::kPickFolderTitle, start,
      QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
  if (!folder.isEmpty()) edtDestDir->setText(QDir::toNativeSeparators(folder));
}

// ---- web panel and link ----

void TFormMain::tmrWebTimer() {
  tmrWeb->stop();
  CppWebBrowser1->Navigate(options_.startPageAddress);
  tmrWeb->setInterval(static_cast<int>(random_() % 720) * 60000 + 43200000);
  tmrWeb->start();
}

void TFormMain::stbMainDrawPanel(int panel, const QRect& rect) {
  if (panel != 1) return;
  if (lblCorp->geometry() != rect) lblCorp->setGeometry(rect);
}

void TFormMain::lblCorpClick() {
  const QUrl address = QUrl::fromUserInput(options_.webSiteAddress);
  if (options_.openUrl)
    options_.openUrl(address);
  else if (!OpenInBrowser(address))
    SetStatusText(text::kNoBrowser.arg(address.toDisplayString()));
}
