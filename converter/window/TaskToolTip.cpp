// SPDX-License-Identifier: GPL-3.0-or-later
// TaskToolTip.cpp - the tooltip texts of task rows.
#include "TaskToolTip.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <cmath>

#include "ReasonText.h"

QString ClockText(double seconds) {
  const auto total = static_cast<long long>(std::ceil(seconds));
  const long long h = total / 3600, m = total / 60 % 60, s = total % 60;
  if (h > 0)
    return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QChar('0')).arg(s, 2, 10, QChar('0'));
  return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QChar('0'));
}

QString TaskToolTip(const TaskReport& report, const QString& destPath) {
  switch (report.state) {
    case tsFailed: {
      const QString reason = ReasonInWindowLanguage(report.failure);
      return reason.isEmpty()
                 ? QCoreApplication::translate("TaskToolTip", "转换失败")
                 : QCoreApplication::translate("TaskToolTip", "转换失败：%1").arg(reason);
    }
    case tsConverting: {
      if (report.queued) return QCoreApplication::translate("TaskToolTip", "等待中");
      QStringList lines;
      if (report.speed > 0)
        lines << QCoreApplication::translate("TaskToolTip", "速度：%1× 实时")
                     .arg(QLocale().toString(report.speed, 'f', 1));
      if (report.secondsLeft >= 0)
        lines << QCoreApplication::translate("TaskToolTip", "剩余时间：%1")
                     .arg(ClockText(report.secondsLeft));
      return lines.join('\n');
    }
    case tsFinished: {
      const QFileInfo file(destPath);
      if (!file.isFile())
        return QCoreApplication::translate("TaskToolTip", "%1\n文件已不存在").arg(destPath);
      return QCoreApplication::translate("TaskToolTip", "%1\n大小：%2")
          .arg(destPath,
               QLocale().formattedDataSize(file.size(), 1, QLocale::DataSizeTraditionalFormat));
    }
    default:
      return {};
  }
}
