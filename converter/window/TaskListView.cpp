// SPDX-License-Identifier: GPL-3.0-or-later
// TaskListView.cpp - the task list box's rows, their delegate and the state
// pictures.
#include "TaskListView.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "DestName.h"
#include "MainFormText.h"

// Keeps the task list and its rows in step: changes to tasks_ are bracketed by the model's begin
// and end calls, so an attached view learns of them. Text and tooltips go out through data(),
// while row height and painting pass through the delegate to callbacks given by its creator. The
// free functions at the end make material for such painting: pictures indexed by state and a file
// name cut to a pixel width. The list is flat, so a valid parent has no rows.
int TaskListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(tasks_.size());
}

QVariant TaskListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return RowText(index.row());
  // An empty tip falls through to the invalid QVariant, which Qt takes as no tooltip.
  if (role == Qt::ToolTipRole && toolTip_) {
    const QString tip = toolTip_(tasks_[index.row()]);
    if (!tip.isEmpty()) return tip;
  }
  return {};
}

QString TaskListModel::RowText(int row) const {
  if (row < 0 || row >= rowCount()) return {};
  return FromAnsi(FileNamePart(tasks_[row]->srcFile));
}

void TaskListModel::Append(TaskPtr task) {
  // Taken before the task is added: the old count is the new row's number.
  const int row = rowCount();
  beginInsertRows(QModelIndex(), row, row);
  tasks_.push_back(std::move(task));
  endInsertRows();
}

void TaskListModel::Append(std::vector<TaskPtr> batch) {
  // beginInsertRows needs a last row not before the first, which an empty batch can't give.
  if (batch.empty()) return;
  const int row = rowCount();
  // Both ends are inclusive: three tasks added to five rows announce rows 5 to 7.
  beginInsertRows(QModelIndex(), row, row + static_cast<int>(batch.size()) - 1);
  tasks_.insert(tasks_.end(), std::make_move_iterator(batch.begin()),
                std::make_move_iterator(batch.end()));
  endInsertRows();
}

// Duplicates and rows out of range are dropped first, so each task is erased once: with six rows,
// {4, 1, 4, 9} becomes {1, 4}.
void TaskListModel::RemoveRows(std::vector<int> rows) {
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  rows.erase(
      std::remove_if(rows.begin(), rows.end(), [this](int r) { return r < 0 || r >= rowCount(); }),
      rows.end());
  // A reset clears the view's selection, so it is avoided when nothing goes.
  if (rows.empty()) return;
  // One reset instead of a run of removals: the view sees the list change at
  // once, as a list box deleting its selected rows does.
  beginResetModel();
  // Highest row first: an erase shifts only the tasks behind it, so the smaller numbers still to
  // come stay right.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) tasks_.erase(tasks_.begin() + *it);
  endResetModel();
}

void TaskListModel::Clear() {
  beginResetModel();
  tasks_.clear();
  endResetModel();
}

// Both callbacks must be set, since they are called unchecked and an empty std::function throws.
TaskRowDelegate::TaskRowDelegate(MeasureFn measure, DrawFn draw, QObject* parent)
    : QStyledItemDelegate(parent), measure_(std::move(measure)), draw_(std::move(draw)) {}

// The base class paints nothing here, so selection and focus are left to draw_, which finds them
// in option.
void TaskRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
  draw_(painter, index.row(), option.rect, option);
}

QSize TaskRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  return {option.rect.width(), measure_(index.row())};
}

std::array<QPixmap, 6> MakeStatePictures() {
  const QColor blue(0x1e, 0x5a, 0xd2);
  const QColor green(0x1c, 0x9a, 0x2c);
  const QColor red(0xd2, 0x22, 0x22);
  auto blank = [] {
    QPixmap p(22, 22);
    // A new QPixmap holds undefined pixels until it is filled.
    p.fill(Qt::transparent);
    return p;
  };
  std::array<QPixmap, 6> pics;

  pics[0] = blank();  // waiting or paused: two upright bars
  {
    // Each painter has its own block, so it is finished before its pixmap is copied or returned.
    QPainter g(&pics[0]);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(Qt::NoPen);
    g.setBrush(blue);
    // The bars span 5 to 9.5 and 12.5 to 17, which centres the pair on x = 11.
    g.drawRoundedRect(QRectF(5, 4, 4.5, 14), 1, 1);
    g.drawRoundedRect(QRectF(12.5, 4, 4.5, 14), 1, 1);
  }
  pics[1] = blank();  // converting: a triangle pointing right
  {
    QPainter g(&pics[1]);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(Qt::NoPen);
    g.setBrush(blue);
    QPainterPath tri;
    tri.moveTo(6, 3.5);
    tri.lineTo(18.5, 11);
    tri.lineTo(6, 18.5);
    tri.closeSubpath();
    g.drawPath(tri);
  }
  pics[2] = blank();  // finished: a check mark
  {
    QPainter g(&pics[2]);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(green, 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath tick;
    tick.moveTo(4, 11.5);
    tick.lineTo(9, 16.5);
    tick.lineTo(18, 5.5);
    g.drawPath(tick);
  }
  pics[3] = blank();  // failed: a cross
  {
    QPainter g(&pics[3]);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(red, 3.2, Qt::SolidLine, Qt::RoundCap));
    g.drawLine(QPointF(5.5, 5.5), QPointF(16.5, 16.5));
    g.drawLine(QPointF(16.5, 5.5), QPointF(5.5, 16.5));
  }
  // Must follow the drawing of the cross, or the copy would be blank.
  pics[4] = pics[3];  // deleted: the same cross
  pics[kQueuedPicture] = blank();  // started, waiting for a free slot: a clock
  {
    QPainter g(&pics[kQueuedPicture]);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(blue, 2.2));
    g.setBrush(Qt::NoBrush);
    g.drawEllipse(QPointF(11, 11), 7.5, 7.5);
    g.setPen(QPen(blue, 2.2, Qt::SolidLine, Qt::RoundCap));
    g.drawLine(QPointF(11, 11), QPointF(11, 6));
    g.drawLine(QPointF(11, 11), QPointF(14.5, 13));
  }
  return pics;
}

QString ElideKeepingExtension(const QFontMetrics& fm, const QString& name, int width) {
  if (fm.horizontalAdvance(name) <= width) return name;
  // An extension is a short tail after the last dot of a name with more.
  const qsizetype dot = name.lastIndexOf('.');
  // The tail counts its dot, so up to seven characters may follow it: "clip.mp4" gives 8 - 4 = 4
  // and ".mp4". A name whose only dot comes first, or with no dot, has no extension here.
  const QString extension =
      dot > 0 && name.size() - dot <= 8 ? name.mid(dot) : QString();
  const QString base = name.left(name.size() - extension.size());
  const int baseWidth = width - fm.horizontalAdvance(extension);
  // With no room beside the extension for more than the ellipsis, the whole name is cut and the
  // extension may go too.
  if (baseWidth <= fm.horizontalAdvance(QChar(0x2026))) return fm.elidedText(name, Qt::ElideMiddle, width);
  return fm.elidedText(base, Qt::ElideMiddle, baseWidth) + extension;
}
