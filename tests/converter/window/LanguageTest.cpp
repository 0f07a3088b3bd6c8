// SPDX-License-Identifier: GPL-3.0-or-later
// LanguageTest.cpp - the interface language: Chinese by default and for C and
// POSIX, English for an English locale, and the English window with nothing
// cut or overlapping.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextLayout>
#include <QTranslator>
#include <cstdlib>

#include "Language.h"
#include "Startup.h"
#include "StatusPanels.h"
#include "WebPanel.h"
#include "WindowTestSupport.h"

using namespace wintest;

namespace {

// Sets the locale variables for one case and puts the old ones back.
class LocaleEnvironment {
 public:
  // All four variables are cleared before the given ones are set, so a case that names only LANG
  // is not overruled by an LC_ALL from the shell running the tests.
  explicit LocaleEnvironment(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const char* name : kNames) {
      const char* old = std::getenv(name);
      // The value is copied because the pointer from getenv may not survive the unsetenv that
      // follows. nullopt marks a variable that was not set, which differs from one set to an empty
      // text.
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      ::unsetenv(name);
    }
    for (const auto& [name, value] : values) ::setenv(name, value, 1);
  }
  // Goes through the saved names and not the values of the case, so variables the case left out
  // are put back too.
  ~LocaleEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name, value->c_str(), 1);
      else
        ::unsetenv(name);
    }
  }

 private:
  // A variable that a case sets must be listed here, or it would be neither cleared before nor
  // restored after.
  static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// The window in the language the environment chooses, as the program makes it.
struct WindowInLanguage {
  explicit WindowInLanguage(std::initializer_list<std::pair<const char*, const char*>> env)
      : locale(env), translator(InstallInterfaceTranslation()), form(dir) {}
  // The window goes first, while its translator is still installed, and the translator next. The
  // locale variables come back last, when the members are destroyed after this body.
  ~WindowInLanguage() {
    form.form.reset();
    if (translator) {
      QCoreApplication::removeTranslator(translator);
      delete translator;
    }
  }
  // The order of these members matters, as they are built from top to bottom: the environment must
  // be set before the translation is chosen, and the translation installed before the window
  // creates its texts.
  LocaleEnvironment locale;
  // Null when the interface stays Chinese; otherwise owned by this struct and deleted in its
  // destructor.
  QTranslator* translator;
  TempDir dir;
  FormHarness form;
};

// No two visible controls of the group box overlap, every label shows its
// whole text, and every button's caption fits inside it.
void ExpectNothingCutOrOverlapping(TFormMain* f) {
  // Children of a hidden window do not count as visible, so without this call the list of controls
  // would be empty and the loops over it would check nothing.
  f->show();
  QList<QWidget*> controls;
  for (QWidget* w : f->GroupBox1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (w->isVisible() && w != f->Bevel2) controls << w;
  // Starting j at i + 1 compares each pair once and no control with itself. Neighbours that merely
  // touch pass, since their rectangles share no pixel.
  for (int i = 0; i < controls.size(); ++i)
    for (int j = i + 1; j < controls.size(); ++j)
      EXPECT_FALSE(controls[i]->geometry().intersects(controls[j]->geometry()))
          << controls[i]->objectName().toStdString() << " overlaps "
          << controls[j]->objectName().toStdString();
  for (QWidget* w : controls) {
    EXPECT_LE(w->geometry().right(), f->GroupBox1->width()) << w->objectName().toStdString();
    const QFontMetrics metrics(w->font());
    if (auto* button = qobject_cast<QPushButton*>(w)) {
      // Keeps 4 pixels of the width free: a button 80 pixels wide may hold a caption of at most
      // 76.
      EXPECT_LE(metrics.horizontalAdvance(button->text()), button->width() - 4)
          << button->text().toStdString();
    }
  }
  // The two-line label, laid out as it draws itself: two lines at most, and
  // no word broken across them.
  QTextLayout layout(f->Label1->text(), f->Label1->font());
  QTextOption wrap;
  // This mode breaks inside a word when the word does not fit on a line, so the line count alone
  // would not reveal a split word. The loop over the words below covers that.
  wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(wrap);
  layout.beginLayout();
  int lines = 0;
  // Each line needs its width before the next is created, because the width decides where the next
  // one starts. createLine returns an invalid line when the text is used up, which ends the count.
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine(), ++lines)
    line.setLineWidth(f->Label1->width());
  layout.endLayout();
  EXPECT_LE(lines, 2) << f->Label1->text().toStdString();
  for (const QString& word : f->Label1->text().split(' ')) {
    // A text without spaces, as Chinese usually is, would come out as one long word although it
    // may wrap between characters, so it is skipped. "Video files:" is measured as "Video" and
    // "files:".
    if (f->Label1->text().contains(' ')) {
      EXPECT_LE(QFontMetrics(f->Label1->font()).horizontalAdvance(word), f->Label1->width())
          << word.toStdString();
    }
  }
  // Measures each entry and not just the current one, so a long format name further down the list
  // is found too.
  for (int i = 0; i < f->ccbType->count(); ++i)
    EXPECT_LE(QFontMetrics(f->ccbType->font()).horizontalAdvance(f->ccbType->itemText(i)),
              f->ccbType->width() - 24);
}

}  // namespace

TEST(Language, EnglishOnlyWhenTheMessagesLanguageIsEnglish) {
  struct Case {
    // An initializer_list only refers to its array. Brace-initialising cases directly keeps those
    // arrays alive as long as cases itself; filling a Case by assignment would leave env dangling.
    std::initializer_list<std::pair<const char*, const char*>> env;
    bool english;
  };
  // Languages other than English, such as German, fall back to Chinese. The "eo" case shows that
  // sharing a first letter with "en" is not enough, and "en_GB" and "en" that neither a codeset
  // nor a country is needed.
  const Case cases[] = {
      {{}, false},
      {{{"LANG", "C"}}, false},
      {{{"LANG", "POSIX"}}, false},
      {{{"LANG", "C.UTF-8"}}, false},
      {{{"LANG", "zh_CN.UTF-8"}}, false},
      {{{"LANG", "de_DE.UTF-8"}}, false},
      {{{"LANG", "en_US.UTF-8"}}, true},
      {{{"LANG", "en_GB"}}, true},
      {{{"LANG", "en"}}, true},
      {{{"LANG", "eo.UTF-8"}}, false},
      // LC_ALL beats LC_MESSAGES beats LANG.
      {{{"LC_ALL", "C"}, {"LANG", "en_US.UTF-8"}}, false},
      {{{"LC_ALL", "en_US.UTF-8"}, {"LANG", "zh_CN.UTF-8"}}, true},
      {{{"LC_MESSAGES", "en_US.UTF-8"}, {"LANG", "zh_CN.UTF-8"}}, true},
      {{{"LC_MESSAGES", "zh_CN.UTF-8"}, {"LANG", "en_US.UTF-8"}}, false},
      // LANGUAGE's first entry decides, except for the C locale.
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "zh_CN:en"}}, false},
      {{{"LANG", "zh_CN.UTF-8"}, {"LANGUAGE", "en_US:zh_CN"}}, true},
      {{{"LANG", "C"}, {"LANGUAGE", "en"}}, false},
  };
  for (const Case& c : cases) {
    // Lives for one round of the loop, so each case starts from the restored environment.
    // InterfaceIsEnglish has to read the variables anew on each call for this table to work.
    LocaleEnvironment env(c.env);
    std::string label;
    for (const auto& [name, value] : c.env) label += std::string(name) + "=" + value + " ";
    EXPECT_EQ(InterfaceIsEnglish(), c.english) << label;
  }
}

TEST(Language, TheWindowIsChineseForCPosixAndChinese) {
  for (const char* lang : {"C", "POSIX", "zh_CN.UTF-8"}) {
    SCOPED_TRACE(lang);
    WindowInLanguage w({{"LANG", lang}});
    // The Chinese texts need no translator, so a null pointer is the expected result here and not
    // a failed load.
    EXPECT_EQ(w.translator, nullptr);
    TFormMain* f = w.form.operator->();
    EXPECT_EQ(f->GroupBox1->title(), "任务");
    EXPECT_EQ(f->btnStart->text(), "开始");
    EXPECT_EQ(f->btnAddTask->text(), "添加到任务列表");
    EXPECT_EQ(f->ccbType->itemText(0), "通用3GP格式");
    EXPECT_EQ(f->StatusText(), "准备就绪");
    EXPECT_TRUE(f->windowTitle().contains("商务合作"));
    EXPECT_TRUE(f->CppWebBrowser1->BuiltInPage()->toPlainText().contains("如何转换"));
    ExpectNothingCutOrOverlapping(f);
  }
}

TEST(Language, TheWindowIsEnglishForAnEnglishLocale) {
  WindowInLanguage w({{"LANG", "en_US.UTF-8"}});
  // Stops the test at once, as the English texts below could not appear without a translator.
  ASSERT_NE(w.translator, nullptr);
  TFormMain* f = w.form.operator->();
  EXPECT_EQ(f->GroupBox1->title(), "Tasks");
  EXPECT_EQ(f->Label1->text(), "Video files:");
  EXPECT_EQ(f->btnStart->text(), "Start");
  EXPECT_EQ(f->btnSuspend->text(), "Pause");
  EXPECT_EQ(f->btnBrower->text(), "Browse");
  EXPECT_EQ(f->btnDel->text(), "Delete");
  EXPECT_EQ(f->btnAddTask->text(), "Add to task list");
  EXPECT_EQ(f->ccbType->itemText(2), "HD MP4");
  EXPECT_EQ(f->StatusText(), "Ready");
  EXPECT_EQ(f->windowTitle(), "Quorvid V1.0(127.0.0.1 Business: business@127.0.0.1)");
  const QString page = f->CppWebBrowser1->BuiltInPage()->toPlainText();
  EXPECT_TRUE(page.contains("How to convert")) << page.toStdString();
  EXPECT_TRUE(page.contains("General 3GP: smooth")) << page.toStdString();
  // Messages of the handlers too.
  AddAndWait(*f);
  // This text is set when the add is tried with an empty source box, after the window was built,
  // so it shows that messages made at run time are translated as well as the captions.
  EXPECT_EQ(f->StatusText(), "No source files; pick source files first!");
  ExpectNothingCutOrOverlapping(f);
}
