// SPDX-License-Identifier: GPL-3.0-or-later
// Skin.cpp - the window's look.
#include "Skin.h"

#include <QFontDatabase>
#include <QStringList>

// Supplies the window's style sheet as one fixed text and its font as a list of families ordered
// by what is installed. The style rules find widgets by class or object name, such as lsbTask, so
// a renamed widget silently loses its look. InterfaceFont queries the font database and needs the
// GUI application object to exist first.
QString SkinStyleSheet() {
  // A quiet blue-grey skin: gradient buttons, framed group box, flat edits.
  return QStringLiteral(R"(
TFormMain, #Panel2 { background-color: #e9eef5; }
QGroupBox#GroupBox1 {
  border: 1px solid #9fb2c8; border-radius: 4px; margin-top: 7px; background-color: #f3f6fa;
}
QGroupBox#GroupBox1::title {
  subcontrol-origin: margin; subcontrol-position: top left; left: 8px; padding: 0 3px;
  color: #1f3b63;
}
QPushButton {
  border: 1px solid #7d95b3; border-radius: 3px; padding: 0 2px; color: #102a4c;
  background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:1 #d5e0ee);
}
QPushButton:hover {
  background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:1 #c0d4ec);
}
QPushButton:pressed { background-color: #b5c9e2; }
QLineEdit, QPlainTextEdit, QComboBox {
  border: 1px solid #9fb2c8; background-color: #ffffff; selection-background-color: #3d6fb6;
}
QComboBox { padding: 0 2px; }
QListView#lsbTask { border: 1px solid #9fb2c8; background-color: #ffffff; }
QFrame#Bevel2 { border: none; border-top: 1px solid #9fb2c8; background: transparent; }
StatusPanels#stbMain { background-color: #dde5ef; }
QLabel#lblCorp { background: transparent; }
QToolTip { border: 1px solid #7d95b3; background-color: #fffde8; color: #202020; }
QMenu { border: 1px solid #7d95b3; background-color: #f8fafc; }
QMenu::item { padding: 3px 22px; }
QMenu::item:selected { background-color: #3d6fb6; color: #ffffff; }
QMenu::separator { height: 1px; background: #c4d1e0; margin: 3px 4px; }
)");
}

QFont InterfaceFont() {
  // SimSun is the English name of the same face, and systems differ in which name they list.
  QStringList families{QStringLiteral("宋体"), QStringLiteral("SimSun")};
  for (const char* cjk : {"WenQuanYi Micro Hei", "Noto Sans CJK SC", "Noto Sans SC",
                          "WenQuanYi Zen Hei", "AR PL UMing CN"}) {
    families.append(QString::fromLatin1(cjk));
  }
  QFont font;
  // The first installed face leads; the others stay as fallbacks for glyphs.
  const QStringList installed = QFontDatabase::families();
  // Two passes keep the order of preference within each group. With only Noto Sans SC and
  // WenQuanYi Zen Hei installed, those two lead in that order and the other five follow.
  QStringList ordered;
  for (const QString& f : families)
    if (installed.contains(f, Qt::CaseInsensitive)) ordered.append(f);
  for (const QString& f : families)
    if (!ordered.contains(f)) ordered.append(f);
  font.setFamilies(ordered);
  // Pixels rather than points, so the screen's DPI setting does not change the text height.
  font.setPixelSize(12);
  return font;
}
