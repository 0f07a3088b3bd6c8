// SPDX-License-Identifier: GPL-3.0-or-later
// SourceDrop.h - files and folders dropped on the window become source lines,
// as if they had been picked with "...".
#pragma once

#include <QObject>
#include <QStringList>

class QMimeData;
class QPlainTextEdit;
class QWidget;

// The local paths a drop brings: each dropped file as it is, and of each
// dropped folder its video files (the picker's extensions in any letter
// case, sorted by name, sub-folders not entered). Addresses that are not
// local files are left out.
QStringList DroppedSources(const QMimeData& data);

// Accepts drops of files on the widgets it watches and appends their paths to
// the source box, one a line. Other drags (text into the source box) go on
// to the widget as before.
class SourceDrop : public QObject {
 public:
  SourceDrop(QPlainTextEdit* sourceBox, QObject* parent);
  // Watches `target` (and the viewport, for a scroll area) for drops.
  void Watch(QWidget* target);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPlainTextEdit* sourceBox_;
};
