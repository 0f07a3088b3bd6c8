// SPDX-License-Identifier: GPL-3.0-or-later
// SettingsTest.cpp - the window's controls as laid out, config.ini read and
// written, and the format rule.
#include <sys/stat.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QTextDocumentFragment>
#include <algorithm>
#include <thread>

#include "IniFile.h"
#include "LimitCases.h"
#include "StatusPanels.h"
#include "WindowTestSupport.h"

using namespace wintest;

namespace {

// Takes the platform's movies folder when Qt names one and it exists on disk, otherwise the home
// folder. Tests that expect the default destination compare with this result, so the expected path
// follows the machine they run on.
QString DefaultDest() {
  const QString movies = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
  return !movies.isEmpty() && QDir(movies).exists() ? movies : QDir::homePath();
}

}  // namespace

// The form is not shown here, because the first showing reads the settings and moves some choices:
// ccbVR stands at 176x144 in this test but at 128x96 once a form has been shown without a
// config.ini.
TEST(WindowLayout, ControlsSitAtTheirPlacesWithTheirTexts) {
  TempDir dir;
  FormHarness f(dir);
  TFormMain& w = *f.form;
  EXPECT_EQ(w.size(), QSize(670, 438));
  // Equal minimum and maximum sizes are what make the window's size fixed. The rectangles below
  // are absolute and add up to exactly this size: 402 + 268 = 670 across and 419 + 19 = 438 down.
  EXPECT_EQ(w.minimumSize(), w.maximumSize());
  EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(w.windowTitle().startsWith("Quorvid V1.0("));

  // One expected control, looked up by its Qt object name. The caption is compared only for
  // buttons, labels and group boxes, so an empty caption on another kind of control checks
  // nothing, while the hint is compared for each row.
  struct Place {
    const char* name;
    QRect rect;
    QString caption;
    QString hint;
  };
  // Rectangles are relative to the parent widget, as geometry() gives them, so those of a nested
  // control are not window coordinates. ccbVR and ccbVR2 share one rectangle because only one of
  // them is shown at a time, depending on the format.
  const Place places[] = {
      {"CppWebBrowser1", {0, 0, 402, 419}, {}, {}},
      {"Panel2", {402, 0, 268, 419}, {}, {}},
      {"GroupBox1", {9, 6, 253, 410}, "任务", {}},
      {"Label1", {7, 18, 36, 24}, "源视频文件：", {}},
      {"mmFiles", {48, 16, 164, 40}, {}, {}},
      {"Button3", {214, 15, 28, 20}, "...", "选择源视频文件，可以多选"},
      {"edtDestDir", {8, 76, 205, 20}, {}, {}},
      {"Button4", {215, 75, 29, 20}, "...", "选择转换后的视频存放的目录"},
      {"ccbType", {70, 99, 144, 20}, {}, {}},
      {"ccbVR", {70, 123, 144, 20}, {}, "3GP格式只支持列表中的分辨率"},
      {"ccbVR2", {70, 123, 144, 20}, {}, "自定义分辨率请按“176x144”的格式输入"},
      {"ccbRatio", {70, 146, 144, 20}, {}, {}},
      {"btnAddTask",
       {120, 171, 121, 20},
       "添加到任务列表",
       "添加到任务列表，点击“开始”进行转换处理"},
      {"lsbTask", {10, 196, 231, 185}, {}, "Ctrl/Shift/鼠标拖动多选"},
      {"btnStart",
       {9, 384, 58, 20},
       "开始",
       "进行转换处理，等进度条100%时，点浏览即可查看转换后的文件"},
      {"btnSuspend", {67, 384, 58, 20}, "暂停", "暂停转换处理，点“开始”可恢复处理"},
      {"btnBrower", {126, 384, 58, 20}, "浏览", "浏览转换后的视频文件"},
      {"btnDel", {184, 384, 58, 20}, "删除", "删除选中的任务"},
      {"stbMain", {0, 419, 670, 19}, {}, {}},
  };
  for (const Place& p : places) {
    SCOPED_TRACE(p.name);
    // The search goes through nested children by object name, so renaming a control's object fails
    // here. The assertion ends the test at once, since the lines after it use the pointer.
    auto* c = w.findChild<QWidget*>(p.name);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->geometry(), p.rect);
    // The seed's hint, then for a button its shortcut (KeysTest.cpp).
    EXPECT_EQ(c->toolTip().left(p.hint.size()), p.hint);
    // What follows a button's hint must open with a full-width parenthesis, close with one and
    // hold at least one character between them. A button with its hint alone fails, and any other
    // control must show the hint and nothing more.
    if (qobject_cast<QPushButton*>(c))
      EXPECT_TRUE(QRegularExpression("^（.+）$").match(c->toolTip().mid(p.hint.size())).hasMatch())
          << c->toolTip().toStdString();
    else
      EXPECT_EQ(c->toolTip(), p.hint);
    if (auto* b = qobject_cast<QPushButton*>(c)) {
      EXPECT_EQ(b->text(), p.caption);
    } else if (auto* l = qobject_cast<QLabel*>(c)) {
      // The label's text goes through an HTML reading first, so markup in it does not count and
      // only the words the user sees are compared.
      EXPECT_EQ(QTextDocumentFragment::fromHtml(l->text()).toPlainText(), p.caption);
    } else if (auto* g = qobject_cast<QGroupBox*>(c)) {
      EXPECT_EQ(g->title(), p.caption);
    }
  }
  // Labels placed by their top-left corner only.
  const std::pair<const char*, QPoint> labels[] = {{"Label3", {8, 61}},    {"Label4", {10, 103}},
                                                   {"Label5", {22, 127}},  {"Label6", {22, 150}},
                                                   {"Label8", {216, 150}}, {"Label7", {12, 179}}};
  for (const auto& [name, at] : labels) EXPECT_EQ(w.findChild<QLabel*>(name)->pos(), at) << name;

  QStringList types, sizes, sizes2, rates;
  for (int i = 0; i < w.ccbType->count(); ++i) types << w.ccbType->itemText(i);
  for (int i = 0; i < w.ccbVR->count(); ++i) sizes << w.ccbVR->itemText(i);
  for (int i = 0; i < w.ccbVR2->count(); ++i) sizes2 << w.ccbVR2->itemText(i);
  for (int i = 0; i < w.ccbRatio->count(); ++i) rates << w.ccbRatio->itemText(i);
  EXPECT_EQ(types, QStringList({"通用3GP格式", "通用MP4格式", "高清MP4格式"}));
  EXPECT_EQ(sizes, QStringList({"128x96", "176x144", "352x288", "704x576", "1408x1152"}));
  EXPECT_EQ(sizes2, QStringList({"176x144", "320x240", "480x272", "480x320", "640x360", "640x480",
                                 "720x480", "800x480", "960x640", "1280x720"}));
  // The seed's rates first, then the sizes a file can be made to fit: round
  // ones, and the platforms of a table beside the program, when there is one.
  EXPECT_EQ(rates.mid(0, 7), QStringList({"128", "192", "256", "384", "512", "768", "1024"}));
  EXPECT_EQ(rates.mid(7, 3), QStringList({"不超过 1.0 MB", "不超过 3.0 MB", "不超过 10.0 MB"}));
  // Entries from index 10 on depend on the machine, so only their prefix is checked. With no table
  // beside the program the loop has nothing to run over.
  for (const QString& rate : rates.mid(10)) EXPECT_TRUE(rate.startsWith("不超过 ")) << rate.toStdString();
  // Before the settings are read: the form's own initial choices.
  EXPECT_EQ(w.ccbType->currentIndex(), 0);
  EXPECT_EQ(w.ccbVR->currentText(), "176x144");
  EXPECT_EQ(w.ccbVR2->currentText(), "176x144");
  EXPECT_EQ(w.ccbRatio->currentText(), "128");
  EXPECT_FALSE(w.ccbType->isEditable());
  EXPECT_FALSE(w.ccbVR->isEditable());
  EXPECT_TRUE(w.ccbVR2->isEditable());
  EXPECT_TRUE(w.ccbRatio->isEditable());
  // isHidden() tells whether this box itself was hidden. isVisible() would be false for it in any
  // case, as the window has not been shown yet.
  EXPECT_TRUE(w.ccbVR2->isHidden());
  EXPECT_EQ(w.lsbTask->selectionMode(), QAbstractItemView::ExtendedSelection);
  EXPECT_EQ(w.stbMain->PanelText(0), "准备就绪");

  QStringList menu;
  // Separators are written as "-" so that the grouping of the entries is compared along with their
  // order.
  for (QAction* a : w.PopupMenu1->actions()) menu << (a->isSeparator() ? "-" : a->text());
  // The seed's entries first, as they were; trimming and the settings dialog
  // after them.
  EXPECT_EQ(menu, QStringList({"开始", "暂停", "浏览", "-", "删除", "裁剪…", "-", "设置(&O)…"}));
  // N4 is the first separator, at index 3. value() gives a null pointer for an index past the end,
  // so a shorter menu fails the comparison instead of reading outside the list.
  EXPECT_EQ(w.PopupMenu1->actions().value(3), w.N4);
}

TEST(Settings, FirstRunWithoutConfigUsesTheDefaults) {
  TempDir dir;
  FormHarness f(dir);
  f->show();  // the first showing reads the settings
  EXPECT_EQ(f->edtDestDir->text(), DefaultDest());
  EXPECT_EQ(f->ccbType->currentIndex(), 0);
  EXPECT_EQ(f->ccbType->toolTip(), "通用3GP：流畅，兼容性好，适用所有支持3GP格式的手机");
  // Reading the settings without a Resolution line picks list index 0, which replaces the 176x144
  // the form is built with.
  EXPECT_EQ(f->ccbVR->currentText(), "128x96");
  EXPECT_EQ(f->ccbRatio->currentText(), "128");
  EXPECT_TRUE(f->ccbVR->isVisible());
  EXPECT_FALSE(f->ccbVR2->isVisible());
  EXPECT_FALSE(std::filesystem::exists(dir / "config.ini"));  // reading creates nothing
}

TEST(Settings, SavedValuesAreRestored) {
  // Type, size and rate are what the form must show after reading the ini text. An empty dest
  // means the default folder, not an empty box.
  struct Case {
    const char* ini;
    int type;
    bool vr2Shown;
    QString size;  // ccbVR2 text when shown, else ccbVR text
    QString rate;
    QString dest;
  };
  // "@" in a file stands for the test's own folder.
  const Case cases[] = {
      {"[Setting]\nDestDir=@\nType=1\nResolutionT=800x480\nBitRate=500\n", 1, true, "800x480",
       "500", "@"},
      {"[setting]\r\n  type = 0x2 \r\nResolutionT='960x640'\r\n", 2, true, "960x640", "128", ""},
      {"[Setting]\nType=0\nResolution=3\n", 0, false, "704x576", "128", ""},
      {"[Setting]\nType=abc\nDestDir=@\nBitRate=\n", 0, false, "128x96", "", "@"},
      {"[Other]\nType=2\n", 0, false, "128x96", "128", ""},
  };
  // The rows differ in how the reader has to cope. The second has a lower-case section and key,
  // spaces, CR LF ends, a hexadecimal number and a quoted value. Resolution=3 is a list index and
  // gives 704x576. "BitRate=" with nothing after it reads as an empty text, while a missing
  // BitRate reads as 128. A Type under [Other] is not taken.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    // Each row gets a folder and a form of its own, because the settings are read at the first
    // showing and the file must be in place before it.
    TempDir dir;
    const QString here = QString::fromStdString(dir.path());
    WriteFile(dir / "config.ini", QString(c.ini).replace("@", here).toStdString());
    FormHarness f(dir);
    f->show();
    EXPECT_EQ(f->ccbType->currentIndex(), c.type);
    EXPECT_EQ(f->ccbVR2->isVisible(), c.vr2Shown);
    EXPECT_EQ(f->ccbVR->isVisible(), !c.vr2Shown);
    EXPECT_EQ(c.vr2Shown ? f->ccbVR2->currentText() : f->ccbVR->currentText(), c.size);
    EXPECT_EQ(f->ccbRatio->currentText(), c.rate);
    EXPECT_EQ(f->edtDestDir->text(),
              c.dest.isEmpty() ? DefaultDest() : QString(c.dest).replace("@", here));
  }
}

// The format table's verdict on each row of the shared table, as the
// settings reader gives it: a size or bit rate it refuses reads as the
// default. 3GP keeps its size as a list index, so only its bit rate is read.
TEST(Settings, SizeAndBitRateGetTheFormatTablesVerdict) {
  for (const limitcases::LimitCase& c : limitcases::Table()) {
    const std::string size = limitcases::SizeText(c);
    SCOPED_TRACE(std::to_string(c.formatType) + " " + size + " " + std::to_string(c.bitRateKbps));
    // The table's reason text tells which value was refused: one that mentions Kbps blames the bit
    // rate, any other the size. Only the refused value turns into its default, and the other one
    // must come through as written.
    const bool badRate = std::string(c.why).find("Kbps") != std::string::npos;
    TempDir dir;
    WriteFile(dir / "config.ini", "[Setting]\nType=" + std::to_string(c.formatType) +
                                      "\nResolutionT=" + size +
                                      "\nBitRate=" + std::to_string(c.bitRateKbps) + "\n");
    FormHarness f(dir);
    f->show();
    // For format 0 the ResolutionT line is not what fills the shown size box, so the size is
    // compared for the other formats only.
    if (c.formatType != 0) {
      EXPECT_EQ(f->ccbVR2->currentText().toStdString(),
                c.accepted || badRate ? size : "320x240");
    }
    EXPECT_EQ(f->ccbRatio->currentText().toStdString(),
              c.accepted || !badRate ? std::to_string(c.bitRateKbps) : "128");
  }
}

TEST(Settings, ValuesOutOfTheirRangeReadAsTheDefaults) {
  // The line goes into [Setting] as it stands and may hold two settings split by a line end. The
  // size is that of the box the format shows: ccbVR for format 0, ccbVR2 otherwise.
  struct Case {
    std::string line;  // in [Setting]; "@" stands for the test's folder
    int type;          // format chosen
    QString size;      // the shown size box's text
    QString rate;
  };
  // Bit rates are limited by what fits 32 bits after multiplying by 1024. 2097151 gives
  // 2147482624, which fits; 4194303 gives 4294966272, which would wrap to -1024; -2097153 falls
  // below the lowest value and would wrap to a positive one. Resolution is an index into five
  // sizes, so 4 is the last one taken and 5 reads as the default.
  const Case cases[] = {
      {"Type=99", 0, "128x96", "128"},
      {"Type=-1", 0, "128x96", "128"},
      {"Resolution=-5", 0, "128x96", "128"},
      {"Resolution=5", 0, "128x96", "128"},
      {"Resolution=4", 0, "1408x1152", "128"},
      {"Type=1\nResolutionT=99999x99999", 1, "320x240", "128"},
      {"Type=1\nResolutionT=2560x1440", 1, "320x240", "128"},  // larger than MPEG-4 takes
      {"Type=1\nResolutionT=0x0", 1, "320x240", "128"},
      {"Type=1\nResolutionT=640", 1, "320x240", "128"},
      {"Type=2\nResolutionT=1920x1080", 2, "1920x1080", "128"},
      {"BitRate=4194303", 0, "128x96", "128"},  // would be -1024 b/s
      {"BitRate=-2097153", 0, "128x96", "128"},
      {"BitRate=2097151", 0, "128x96", "2097151"},
      {"BitRate=fast", 0, "128x96", "fast"},  // no number: the add click says so
      {"DestDir=/etc/passwd", 0, "128x96", "128"},
      {"DestDir=@/nope", 0, "128x96", "128"},
      {"DestDir=", 0, "128x96", "128"},
      {"DestDir=@", 0, "128x96", "128"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TempDir dir;
    const QString here = QString::fromStdString(dir.path());
    // The comment line and the [Other] section frame the tested line. The Type=99 in [Other] must
    // neither be read as the format nor be corrected when saving.
    const std::string ini = "; mine\n[Setting]\n" + c.line + "\n[Other]\nType=99\n";
    WriteFile(dir / "config.ini", QString::fromStdString(ini).replace("@", here).toStdString());
    FormHarness f(dir);
    f->show();
    EXPECT_EQ(f->ccbType->currentIndex(), c.type);
    EXPECT_EQ(c.type == 0 ? f->ccbVR->currentText() : f->ccbVR2->currentText(), c.size);
    EXPECT_EQ(f->ccbRatio->currentText(), c.rate);
    // Only the row naming an existing folder keeps its destination. A regular file, a missing
    // folder and an empty value give the default.
    EXPECT_EQ(f->edtDestDir->text(), c.line == "DestDir=@" ? here : DefaultDest());
    // Saved back as read; other sections keep even their odd values.
    f->SaveSettings();
    const std::string saved = ReadFile(dir / "config.ini");
    // The line end in front pins the match to the start of a line, so a longer key that merely
    // ends in the same word does not count.
    EXPECT_NE(saved.find("\nDestDir=" + f->edtDestDir->text().toStdString() + "\n"),
              std::string::npos)
        << saved;
    EXPECT_NE(saved.find("\nType=" + std::to_string(c.type) + "\n"), std::string::npos) << saved;
    EXPECT_TRUE(saved.starts_with("; mine\n")) << saved;
    EXPECT_TRUE(saved.ends_with("[Other]\nType=99\n")) << saved;
  }
}

TEST(Settings, ASettingsFileThatIsNoRegularFileOrTooLargeReadsAsDefaultsAndIsNotWritten) {
  // make puts something at the path before a form exists, and check looks at it after the form is
  // gone.
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> make;
    std::function<void(const std::string& path)> check;  // after the failed saves
  };
  // These values differ from the defaults, format 2 against 0 and 999 against 128, so a form that
  // did read them would show it. In the too-large case only the size, 1 MiB of line ends more,
  // keeps them from being used.
  const std::string valid = "[Setting]\nType=2\nBitRate=999\n";
  const Case cases[] = {
      {"a pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       [](const std::string& p) { EXPECT_TRUE(std::filesystem::is_fifo(p)); }},
      {"a link to /dev/zero",
       [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); },
       [](const std::string& p) {
         // The link must still be there as a link: a save that replaced it with a new file would
         // fail here.
         EXPECT_EQ(std::filesystem::read_symlink(p), "/dev/zero");
         EXPECT_TRUE(std::filesystem::is_character_file("/dev/zero"));
       }},
      {"larger than 1 MiB",
       [&](const std::string& p) { WriteFile(p, valid + std::string(1 << 20, '\n')); },
       [&](const std::string& p) {
         EXPECT_EQ(std::filesystem::file_size(p), valid.size() + (1 << 20));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir / "config.ini";
    c.make(path);
    {
      // The block ends the form's life before the check, which therefore also sees whatever
      // closing and destroying the form did to the path.
      FormHarness f(dir);
      // That this call returns is part of the test: a plain open of a pipe for reading waits for a
      // writer, and /dev/zero has no end to read up to.
      f->show();  // reads the settings: returns, with the defaults
      EXPECT_EQ(f->ccbType->currentIndex(), 0);
      EXPECT_EQ(f->ccbRatio->currentText(), "128");
      EXPECT_THROW(f->SaveSettings(), IniFileError);
      // Must stand ready before close(), as the message comes up during that call.
      ModalAnswerer answers;
      f->close();  // says why nothing was kept
      ASSERT_EQ(answers.seen().size(), 1u);
      EXPECT_EQ(answers.seen()[0].text, QString::fromStdString("Unable to write to " + path));
    }
    c.check(path);
  }

  // A link to a regular settings file is read and written as the file.
  TempDir dir;
  WriteFile(dir / "real.ini", valid);
  std::filesystem::create_symlink(dir / "real.ini", dir / "config.ini");
  FormHarness f(dir);
  f->show();
  EXPECT_EQ(f->ccbType->currentIndex(), 2);
  EXPECT_EQ(f->ccbRatio->currentText(), "999");
  f->ccbRatio->setEditText("256");
  f->SaveSettings();
  // Saving has to go through the link to its target. Replacing config.ini with a regular file
  // would leave real.ini with the old rate.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "config.ini"));
  EXPECT_NE(ReadFile(dir / "real.ini").find("BitRate=256\n"), std::string::npos);
}

TEST(Settings, KeepAspectIsReadWrittenAndPassedToNewTasks) {
  // Only the value 1 switches the option on. Another number such as 7 counts as off, like a text
  // that is no number.
  const std::pair<const char*, int32_t> cases[] = {
      {"", 0},
      {"KeepAspect=0\n", 0},
      {"KeepAspect=1\n", TOLVIX_KEEP_ASPECT},
      {"KeepAspect=7\n", 0},
      {"KeepAspect=yes\n", 0},
  };
  for (const auto& [line, options] : cases) {
    SCOPED_TRACE(line);
    TempDir dir;
    WriteFile(dir / "config.ini", std::string("[Setting]\n") + line);
    std::filesystem::copy_file(SmallClip(), dir / "clip.avi");
    FormHarness f(dir);
    f->show();
    AddSources(*f.form, {dir / "clip.avi"}, dir.path());
    ASSERT_EQ(f->tasks.size(), 1u);
    EXPECT_EQ(f->tasks[0]->options, options);
    // Nothing here calls SaveSettings() directly, yet the file holds the value by the time the
    // source has been added. It is written in normal form: a missing line, 7 and "yes" all end up
    // as KeepAspect=0.
    EXPECT_NE(ReadFile(dir / "config.ini").find(options ? "KeepAspect=1\n" : "KeepAspect=0\n"),
              std::string::npos);
  }
}

// TurnSize goes to new tasks as their TOLVIX_OPT_TURN_SIZE choice.
TEST(Settings, TurnSizeIsReadWrittenAndPassedToNewTasks) {
  const std::pair<const char*, uint32_t> cases[] = {
      {"", 0},
      {"TurnSize=0\n", 0},
      {"TurnSize=1\n", TOLVIX_OPT_TURN_SIZE},
      {"TurnSize=2\n", 0},
  };
  for (const auto& [line, flags] : cases) {
    SCOPED_TRACE(line);
    TempDir dir;
    // KeepAspect=1 stands in each file, and the flags are still 0 unless TurnSize is 1: the two
    // settings reach a task through different fields, options and jobOptions.flags.
    WriteFile(dir / "config.ini", std::string("[Setting]\nKeepAspect=1\n") + line);
    std::filesystem::copy_file(SmallClip(), dir / "clip.avi");
    FormHarness f(dir);
    f->show();
    AddSources(*f.form, {dir / "clip.avi"}, dir.path());
    ASSERT_EQ(f->tasks.size(), 1u);
    EXPECT_EQ(f->tasks[0]->jobOptions.flags, flags);
    // Saving leaves the line as written, and writes none where there was none.
    f->SaveSettings();
    // Unlike KeepAspect, the value is not put into normal form: TurnSize=2 works as 0 but stays 2
    // in the file.
    const std::string saved = ReadFile(dir / "config.ini");
    // The empty case needs a check of its own, because searching for an empty text succeeds in any
    // file.
    if (*line == '\0')
      EXPECT_EQ(saved.find("TurnSize"), std::string::npos) << saved;
    else
      EXPECT_NE(saved.find(line), std::string::npos) << saved;
  }
}

TEST(Settings, SavingWritesTheFileAndLeavesOtherLinesAlone) {
  TempDir dir;
  const std::string folder = dir / "视频";
  // A folder name outside ASCII, so the comparison below also checks that the path is written as
  // UTF-8.
  std::filesystem::create_directory(folder);
  {  // a new file
    FormHarness f(dir);
    f->show();
    f->edtDestDir->setText(QString::fromStdString(folder));
    f->SaveSettings();
    EXPECT_EQ(
        ReadFile(dir / "config.ini"),
        "[Setting]\nDestDir=" + folder + "\nType=0\nResolution=0\nBitRate=128\nKeepAspect=0\n");
  }
  // A file with CR LF ends, another section, a comment and the other format's
  // size: format 0 keeps ResolutionT, format 1 keeps Resolution.
  WriteFile(dir / "config.ini",
            "[Other]\r\nDestDir=keep\r\n\r\n[Setting]\r\nResolutionT=800x480\r\n; mine\r\n"
            "dESTdIR=/old\r\n\r\n[Tail]\r\nx=1");
  const std::string fresh = dir / "new";
  std::filesystem::create_directory(fresh);
  {
    FormHarness f(dir);
    f->show();
    f->edtDestDir->setText(QString::fromStdString(fresh));
    f->SaveSettings();
    // The dESTdIR line is matched without regard to case and replaced where it stands, with the
    // key in its usual spelling. Keys the section lacked go after its last line, before the blank
    // line that leads to [Tail]. CR LF ends stay, the DestDir of [Other] is left alone, and the
    // last line still has no line end.
    EXPECT_EQ(ReadFile(dir / "config.ini"),
              "[Other]\r\nDestDir=keep\r\n\r\n[Setting]\r\nResolutionT=800x480\r\n; mine\r\n"
              "DestDir=" +
                  fresh +
                  "\r\nType=0\r\nResolution=0\r\nBitRate=128\r\n"
                  "KeepAspect=0\r\n\r\n[Tail]\r\nx=1");
    // The key press also resets size and bit rate, which is why the size is typed after it and why
    // BitRate=192 is expected below.
    QTest::keyClick(f->ccbType, Qt::Key_Down);  // to 通用MP4格式, as the user does
    f->ccbVR2->setEditText("1024x600");
    f->SaveSettings();
    EXPECT_EQ(ReadFile(dir / "config.ini"),
              "[Other]\r\nDestDir=keep\r\n\r\n[Setting]\r\nResolutionT=1024x600\r\n; mine\r\n"
              "DestDir=" +
                  fresh +
                  "\r\nType=1\r\nResolution=0\r\nBitRate=192\r\n"
                  "KeepAspect=0\r\n\r\n[Tail]\r\nx=1");
  }
  // The earlier form has been destroyed, so these values can only come from the file. A missing
  // BitRate would read as 128, not 192.
  FormHarness again(dir);
  again->show();
  EXPECT_EQ(again->edtDestDir->text().toStdString(), fresh);
  EXPECT_EQ(again->ccbVR2->currentText(), "1024x600");
  EXPECT_EQ(again->ccbRatio->currentText(), "192");
}

TEST(Settings, ChangingTheFormatByHandResetsSizeAndBitRate) {
  TempDir dir;
  FormHarness f(dir);
  f->show();
  struct Step {
    Qt::Key key;
    int index;
    QString size;
    QString rate;
    QString hint;
  };
  // The steps build on each other, going through formats 0, 1, 2, 1 and 0. The values set by a
  // change of format are not those for a missing line: format 2 chosen by hand gives 768, while a
  // file with Type=2 and no BitRate reads as 128.
  const Step steps[] = {
      {Qt::Key_Down, 1, "320x240", "192", "通用MP4：清晰画质，适用大多数手机及数码设备"},
      {Qt::Key_Down, 2, "640x360", "768",
       "高清MP4：高清晰画质，适用iPhone、iPad、安卓等高端智能手机"},
      {Qt::Key_Up, 1, "320x240", "192", "通用MP4：清晰画质，适用大多数手机及数码设备"},
      {Qt::Key_Up, 0, "128x96", "128", "通用3GP：流畅，兼容性好，适用所有支持3GP格式的手机"},
  };
  for (const Step& s : steps) {
    // Both boxes are filled with values no step expects, so a change of format that failed to
    // reset one would leave 999 or 1x1 showing.
    f->ccbRatio->setEditText("999");  // typed values are discarded
    f->ccbVR2->setEditText("1x1");
    QTest::keyClick(f->ccbType, s.key);
    EXPECT_EQ(f->ccbType->currentIndex(), s.index);
    QComboBox* size = s.index == 0 ? f->ccbVR : f->ccbVR2;
    EXPECT_TRUE(size->isVisible());
    EXPECT_EQ(size->currentText(), s.size);
    EXPECT_EQ(f->ccbRatio->currentText(), s.rate);
    EXPECT_EQ(f->ccbType->toolTip(), s.hint);
  }
}

TEST(Settings, AFileThatCannotBeWrittenIsReported) {
  TempDir dir;
  // A folder at this path makes writing fail for the superuser too, which taking away write
  // permission would not do.
  std::filesystem::create_directory(dir / "config.ini");  // a folder where the file should be
  FormHarness f(dir);
  f->show();
  // The error is caught by hand rather than with EXPECT_THROW because its text is compared as
  // well. The failure line is reached only if the save throws nothing.
  try {
    f->SaveSettings();
    ADD_FAILURE() << "no error";
  } catch (const IniFileError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + (dir / "config.ini"));
  }
  // Closing still closes, and says why nothing was kept.
  ModalAnswerer answers;
  f->close();
  ASSERT_EQ(answers.seen().size(), 1u);
  EXPECT_EQ(answers.seen()[0].text,
            QString::fromStdString("Unable to write to " + (dir / "config.ini")));
  // The failed save must not keep the window open.
  EXPECT_FALSE(f->isVisible());
}

TEST(Settings, IntegersAreReadAsTheSettingsFileAlwaysReadThem) {
  // The fallback 7 is no case's own number, so an expected 7 means the text was refused. A leading
  // space is accepted, a trailing one is not. Hexadecimal, after $ or 0x, may fill all 32 bits, so
  // 0XFFFFFFFF reads as -1, while the decimal 2147483648, one past the largest value, is refused.
  const std::pair<const char*, int32_t> cases[] = {
      {"12", 12},         {" 12", 12},
      {"-3", -3},         {"+4", 4},
      {"$1F", 31},        {"0x1f", 31},
      {"0XFFFFFFFF", -1}, {"2147483647", 2147483647},
      {"2147483648", 7},  {"-2147483648", INT32_MIN},
      {"12 ", 7},         {"", 7},
      {"0x", 7},          {"1e3", 7},
      {"abc", 7},
  };
  for (const auto& [textValue, expected] : cases)
    EXPECT_EQ(StrToIntDef(textValue, 7), expected) << textValue;
}

TEST(Settings, MaxRunningDefaultsToTheCoresAndReadsOutOfRangeAsThat) {
  // hardware_concurrency() may return 0 when the count is unknown, so at least one core is
  // assumed.
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // Values from 0 to 1024 are taken as they are, and 0 stays 0 instead of turning into the number
  // of cores. 1025, -1 and a text that is no number give the number of cores.
  const std::pair<const char*, int> cases[] = {
      {"", cores},
      {"MaxRunning=0", 0},
      {"MaxRunning=3", 3},
      {"MaxRunning=0x10", 16},
      {"MaxRunning=1024", 1024},
      {"MaxRunning=1025", cores},
      {"MaxRunning=-1", cores},
      {"MaxRunning=many", cores},
  };
  for (const auto& [line, want] : cases) {
    SCOPED_TRACE(line);
    TempDir dir;
    WriteFile(dir / "config.ini", std::string("[Setting]\n") + line + "\n");
    FormHarness f(dir);
    f->show();
    EXPECT_EQ(f->MaxRunning(), want);
    // Until the settings dialog changes it, the user's line stays as written.
    f->SaveSettings();
    // A line outside the range is ignored in use but not corrected in the file: MaxRunning=1025 is
    // still there after saving.
    EXPECT_NE(ReadFile(dir / "config.ini").find(std::string(line) + "\n"), std::string::npos);
  }
}
