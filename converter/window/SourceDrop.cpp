// SPDX-License-Identifier: GPL-3.0-or-later
// SourceDrop.cpp - dropped files and folders as source lines.
#include "SourceDrop.h"

#include <QAbstractScrollArea>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QUrl>

#include "MainFormText.h"

namespace {

QList<QUrl> LocalFiles(const QMimeData& data) {
  QList<QUrl> local;
  if (!data.hasUrls()) return local;
  for (const QUrl& url : data.urls())
    if (url.isLocalFile() && !url.toLocalFile().isEmpty()) local.append(url);
  return local;
}

}  // namespace

QStringList DroppedSources(const QMimeData& data) {
  QStringList patterns;
  for (const QString& p : text::kVideoPatterns.split(';')) patterns << p;
  QStringList paths;
  for (const QUrl& url : LocalFiles(data)) {
    const QString path = url.toLocalFile();
    const QFileInfo info(path);
    if (!info.isDir()) {
      paths << QDir::toNativeSeparators(path);
      continue;
    }
    // Regular files and links to them; devices, pipes and sockets are left
    // out (QDir::System is not asked for), and so are sub-folders.
    QDir folder(path);
    const QFileInfoList found =
        folder.entryInfoList(patterns, QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& file : found) paths << QDir::toNativeSeparators(file.filePath());
  }
  return paths;
}

SourceDrop::SourceDrop(QPlainTextEdit* sourceBox, QObject* parent)
    : QObject(parent), sourceBox_(sourceBox) {}

void SourceDrop::Watch(QWidget* target) {
  target->setAcceptDrops(true);
  target->installEventFilter(this);
  if (auto* area = qobject_cast<QAbstractScrollArea*>(target)) {
    area->viewport()->setAcceptDrops(true);
    area->viewport()->installEventFilter(this);
  }
}

bool SourceDrop::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (!drag->mimeData() || LocalFiles(*drag->mimeData()).isEmpty()) break;
      drag->setDropAction(Qt::CopyAction);
      drag->accept();
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      if (!drop->mimeData() || LocalFiles(*drop->mimeData()).isEmpty()) break;
      const QStringList paths = DroppedSources(*drop->mimeData());
      drop->setDropAction(Qt::CopyAction);
      drop->accept();
      if (paths.isEmpty()) return true;
      // Appended at the end whatever the caret, one path a line, so the
      // box keeps reading as a list of paths.
      QString lines;
      const QString before = sourceBox_->toPlainText();
      if (!before.isEmpty() && !before.endsWith('\n')) lines += '\n';
      lines += paths.join('\n') + '\n';
      QTextCursor cursor(sourceBox_->document());
      cursor.movePosition(QTextCursor::End);
      cursor.insertText(lines);
      return true;
    }
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}
