// SPDX-License-Identifier: GPL-3.0-or-later
// TaskListView.h - the task list box: the list model that owns the tasks, one
// row a task, and an item delegate that hands each row's painting to the
// window, which draws it from the row's task record.
#pragma once

#include <QAbstractListModel>
#include <QPixmap>
#include <QStringList>
#include <QFontMetrics>
#include <QStyledItemDelegate>
#include <array>
#include <functional>
#include <vector>

#include "TaskRunner.h"

// The window's tasks, and the rows of lsbTask that show them: row i is task i.
// Workers hold their own reference to a task, so removing a row never frees a
// record that a conversion still reads.
class TaskListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  size_t size() const { return tasks_.size(); }
  bool empty() const { return tasks_.empty(); }
  const TaskPtr& operator[](size_t row) const { return tasks_[row]; }
  TaskList::const_iterator begin() const { return tasks_.begin(); }
  TaskList::const_iterator end() const { return tasks_.end(); }

  // Appends a task with its row.
  void Append(TaskPtr task);
  // Appends tasks with their rows in one insertion, which a view takes in
  // one step however many there are.
  void Append(std::vector<TaskPtr> batch);
  // Removes the tasks of the given rows (any order) in one operation.
  void RemoveRows(std::vector<int> rows);
  void Clear();
  // What a row says: the source file's name, without its folder.
  QString RowText(int row) const;
  // What a row tells when the pointer rests on it (Qt::ToolTipRole).
  void SetToolTip(std::function<QString(const TaskPtr&)> toolTip) { toolTip_ = std::move(toolTip); }

 private:
  TaskList tasks_;
  std::function<QString(const TaskPtr&)> toolTip_;
};

// Hands the measuring and painting of each row to the owner's handlers.
class TaskRowDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using MeasureFn = std::function<int(int row)>;
  using DrawFn = std::function<void(QPainter* painter, int row, const QRect& rect,
                                    const QStyleOptionViewItem& option)>;
  TaskRowDelegate(MeasureFn measure, DrawFn draw, QObject* parent);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  MeasureFn measure_;
  DrawFn draw_;
};

// The 22 x 22 state pictures, indexed by TaskState: pause sign, play sign,
// check mark, cross, cross; and at kQueuedPicture a clock, for a task started
// that waits for a free slot. Drawn in code so that the program needs no
// image files.
inline constexpr int kQueuedPicture = 5;
std::array<QPixmap, 6> MakeStatePictures();

// `name` as it fits `width` pixels: whole, or with its middle cut out ("…")
// and its extension kept.
QString ElideKeepingExtension(const QFontMetrics& fm, const QString& name, int width);
