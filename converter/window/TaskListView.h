// TaskListView.h - the task list box: a list model holding the row texts and an
// item delegate that hands each row's painting to the window, which draws it
// from its task record (the window owns the records, the list only the rows).
#pragma once

#include <QAbstractListModel>
#include <QPixmap>
#include <QStringList>
#include <QStyledItemDelegate>
#include <array>
#include <functional>
#include <vector>

// The rows of lsbTask: the source file names, one a task.
class TaskListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  void AddRow(const QString& text);
  // Removes the given rows (any order) in one operation.
  void RemoveRows(std::vector<int> rows);
  QString RowText(int row) const { return rows_.value(row); }

 private:
  QStringList rows_;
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

// The five 22 x 22 state pictures, indexed by TaskState: pause sign, play sign,
// check mark, cross, cross. Drawn in code so that the program needs no image
// files.
std::array<QPixmap, 5> MakeStatePictures();
