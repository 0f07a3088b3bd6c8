// SPDX-License-Identifier: GPL-3.0-or-later
// StatusText.cpp - the updater's status lines in the interface's language.
//
// The update client has no Qt and writes its status lines in Chinese. They
// are listed here so that the translation tools find them, and they are
// looked up under the client's name when shown.
#include "StatusText.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace {

[[maybe_unused]] const char* const kClientTexts[] = {
    QT_TRANSLATE_NOOP("UpdateProcess", "正在取消..."),
    QT_TRANSLATE_NOOP("UpdateProcess", "正在获取更新信息..."),
    QT_TRANSLATE_NOOP("UpdateProcess", "正在核对更新信息..."),
    QT_TRANSLATE_NOOP("UpdateProcess", "正在下载更新文件..."),
    QT_TRANSLATE_NOOP("UpdateProcess", "正在核对更新文件..."),
    QT_TRANSLATE_NOOP("UpdateProcess", "正在应用更新文件..."),
    QT_TRANSLATE_NOOP("UpdateProcess", "已是最新版本，无需升级！"),
    QT_TRANSLATE_NOOP("UpdateProcess", "获取更新信息失败！"),
    // The application's title (Main.h), which captions the error box.
    QT_TRANSLATE_NOOP("TFormMain", "Quorvid自动更新"),
};

}  // namespace

QString StatusText(const std::string& text) {
  const QString shown = QString::fromUtf8(text);
  // The one line with parts of its own: the file's number and name.
  static const QRegularExpression download(
      QStringLiteral("^正在下载第(\\d+)个文件：(.*)\\.\\.\\.$"),
      QRegularExpression::DotMatchesEverythingOption);
  const QRegularExpressionMatch match = download.match(shown);
  if (match.hasMatch())
    return QCoreApplication::translate("UpdateProcess", "正在下载第%1个文件：%2...")
        .arg(match.captured(1), match.captured(2));
  return QCoreApplication::translate("UpdateProcess", text.c_str());
}
