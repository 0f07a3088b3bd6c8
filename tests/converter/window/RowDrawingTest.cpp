// SPDX-License-Identifier: GPL-3.0-or-later
// RowDrawingTest.cpp - task rows checked on the pixels of the rendered list:
// the bar's fill, the percentage, the state picture, the second line, and a
// selected row.
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPlainTextEdit>
#include <thread>

#include "TaskListView.h"
#include "WindowTestSupport.h"

using namespace wintest;

namespace {

const QRgb kGreen = qRgb(0, 128, 0);

bool IsBlue(QRgb c) { return qBlue(c) >= 200 && qRed(c) <= 90 && qGreen(c) <= 90; }

struct Rendered {
  QImage image;
  int width;  // of a row
  QRect Bar(int row) const { return QRect(width - 100, row * 36 + 2, 98, 16); }
  // Bounding box of the blue percentage inside the bar of `row`.
  QRect PercentBox(int row) const {
    QRect box;
    const QRect bar = Bar(row);
    for (int y = bar.top(); y <= bar.bottom(); ++y)
      for (int x = bar.left(); x <= bar.right(); ++x)
        if (IsBlue(image.pixel(x, y))) box |= QRect(x, y, 1, 1);
    return box;
  }
};

Rendered Render(TFormMain& w) {
  w.lsbTask->selectionModel()->clearCurrentIndex();  // no focus rectangle
  QImage img = w.lsbTask->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  return {img, w.lsbTask->viewport()->width()};
}

class RowDrawing : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string out = dir_ / "视频输出";
    std::filesystem::create_directory(out);
    f_ = std::make_unique<FormHarness>(dir_);
    TFormMain& w = *f_->form;
    w.show();
    AddSources(w, Copies(dir_, SmallClip(), {"a.avi", "b.avi", "c.avi", "d.avi"}), out, 0);
    ASSERT_EQ(w.tasks.size(), 4u);
    w.lsbTask->clearSelection();
    // Rows as the runner leaves them (no worker runs in this test).
    const double progress[] = {0.0, 0.5, 0.999, 1.0};
    const TaskState states[] = {tsWaiting, tsConverting, tsFinished, tsFailed};
    for (int i = 0; i < 4; ++i) {
      w.tasks[i]->progress = progress[i];
      SetTaskState(*w.tasks[i], states[i]);
    }
  }

  TempDir dir_;
  std::unique_ptr<FormHarness> f_;
};

TEST_F(RowDrawing, BarFillAndPercentFollowTheProgress) {
  TFormMain& w = *f_->form;
  Rendered r = Render(w);
  const QColor base = w.lsbTask->palette().color(QPalette::Active, QPalette::Base);
  const int fills[] = {0, 49, 97, 98};
  QRect boxes[4];
  for (int row = 0; row < 4; ++row) {
    SCOPED_TRACE(row);
    const QRect bar = r.Bar(row);
    // The outline is green all round, one pixel wide.
    EXPECT_EQ(r.image.pixel(bar.left(), bar.top() + 8), kGreen);
    EXPECT_EQ(r.image.pixel(bar.right(), bar.top() + 8), kGreen);
    EXPECT_EQ(r.image.pixel(bar.left() + 5, bar.top()), kGreen);
    EXPECT_EQ(r.image.pixel(bar.left() + 5, bar.bottom()), kGreen);
    EXPECT_NE(r.image.pixel(bar.right() + 1, bar.top() + 8), kGreen);
    // The fill ends at 98 x progress, truncated; the inside beyond keeps the
    // row's background.
    const int fill = fills[row];
    if (fill > 0) {
      EXPECT_EQ(r.image.pixel(bar.left() + 1, bar.top() + 1), kGreen);
      EXPECT_EQ(r.image.pixel(bar.left() + fill - 1, bar.top() + 1), kGreen);
    }
    if (fill < 97) {
      const int x = std::max(bar.left() + 1, bar.left() + fill);
      EXPECT_EQ(QColor(r.image.pixel(x, bar.top() + 1)), base);
    }
    // The percentage is blue and centred in the bar.
    boxes[row] = r.PercentBox(row);
    ASSERT_FALSE(boxes[row].isEmpty());
    EXPECT_NEAR(boxes[row].center().x(), bar.left() + 49, 3);
    EXPECT_NEAR(boxes[row].center().y(), bar.top() + 8, 3);
  }
  // "0%" is narrower than "50%" and "99%", which are narrower than "100%".
  EXPECT_LT(boxes[0].width(), boxes[1].width());
  EXPECT_NEAR(boxes[1].width(), boxes[2].width(), 2);
  EXPECT_LT(boxes[2].width() + 3, boxes[3].width());
}

TEST_F(RowDrawing, EachStateShowsItsPicture) {
  TFormMain& w = *f_->form;
  Rendered r = Render(w);
  const QColor base = w.lsbTask->palette().color(QPalette::Active, QPalette::Base);
  QImage previous;
  for (int row = 0; row < 4; ++row) {
    SCOPED_TRACE(row);
    // The picture of the row's state, laid over the background at (2, 7).
    QImage expected(22, 22, QImage::Format_RGB32);
    expected.fill(base);
    QPainter(&expected).drawPixmap(0, 0, (*w.ImageList1)[row]);
    const QImage drawn = r.image.copy(2, row * 36 + 7, 22, 22);
    EXPECT_EQ(drawn, expected);
    EXPECT_NE(drawn, previous);
    previous = drawn;
  }
}

TEST_F(RowDrawing, SecondLineShowsOnlyTheDestinationFileName) {
  TFormMain& w = *f_->form;
  Rendered r = Render(w);
  const QColor base = w.lsbTask->palette().color(QPalette::Active, QPalette::Base);
  const QFontMetrics fm(w.lsbTask->font());
  for (int row = 0; row < 4; ++row) {
    SCOPED_TRACE(row);
    const std::string dest = w.tasks[row]->destFile;
    ASSERT_NE(dest.find("视频输出"), std::string::npos);
    const QString line = "通用3GP格式 " + QString::fromStdString(dest.substr(dest.rfind('/') + 1));
    const int textX = 30;
    const int expectedRight = textX + fm.horizontalAdvance(line);
    ASSERT_LT(expectedRight, r.width - 10) << "the case needs a line that fits the row";
    int inkRight = -1;
    for (int y = row * 36 + 18; y < row * 36 + 36; ++y)
      for (int x = textX; x < r.width; ++x)
        if (QColor(r.image.pixel(x, y)) != base) inkRight = std::max(inkRight, x);
    EXPECT_NEAR(inkRight, expectedRight, 3);
  }
}

TEST_F(RowDrawing, ASelectedRowKeepsItsGreenBarAndBluePercent) {
  TFormMain& w = *f_->form;
  w.lsbTask->selectionModel()->select(w.tasks.index(1), QItemSelectionModel::Select);
  Rendered r = Render(w);
  const QColor highlight = w.lsbTask->palette().color(QPalette::Active, QPalette::Highlight);
  const QRect bar = r.Bar(1);
  EXPECT_EQ(QColor(r.image.pixel(1, 36 + 34)), highlight);                      // row background
  EXPECT_EQ(QColor(r.image.pixel(bar.left() + 80, bar.top() + 1)), highlight);  // bar inside
  EXPECT_EQ(r.image.pixel(bar.left() + 10, bar.top() + 1), kGreen);             // fill
  EXPECT_EQ(r.image.pixel(bar.left(), bar.top() + 8), kGreen);                  // outline
  EXPECT_FALSE(r.PercentBox(1).isEmpty());
  // The rows around it keep the normal background.
  const QColor base = w.lsbTask->palette().color(QPalette::Active, QPalette::Base);
  EXPECT_EQ(QColor(r.image.pixel(1, 34)), base);
  EXPECT_EQ(QColor(r.image.pixel(1, 72 + 34)), base);
}

TEST_F(RowDrawing, AScrollBarNarrowsTheRowsAndTheBarMovesLeft) {
  TFormMain& w = *f_->form;
  const int wide = w.lsbTask->viewport()->width();
  // Four more rows (at another bit rate: other work than the rows waiting):
  // more than the list shows.
  w.ccbRatio->setEditText("200");
  AddAndWait(w);
  ASSERT_EQ(w.tasks.size(), 8u);
  WaitUntil([&] { return w.lsbTask->viewport()->width() < wide; }, 2000);
  Rendered r = Render(w);
  ASSERT_LT(r.width, wide);
  const QRect bar = r.Bar(0);
  EXPECT_EQ(bar.width(), 98);
  EXPECT_EQ(r.image.pixel(bar.left(), bar.top() + 8), kGreen);
  EXPECT_EQ(r.image.pixel(bar.right(), bar.top() + 8), kGreen);
  EXPECT_NE(r.image.pixel(bar.left() - 1, bar.top() + 8), kGreen);
}

// Counts the events of one type that reach an object.
class EventCounter : public QObject {
 public:
  EventCounter(QObject* watched, QEvent::Type type) : type_(type) {
    watched->installEventFilter(this);
  }
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == type_) ++count;
    return false;
  }

 private:
  QEvent::Type type_;
};

TEST_F(RowDrawing, ManyRepaintRequestsFromWorkersBecomeOneRepaint) {
  TFormMain& w = *f_->form;
  Pump(200);  // the first showing's own paints
  EventCounter calls(&w, QEvent::MetaCall);
  EventCounter paints(w.lsbTask->viewport(), QEvent::Paint);
  for (int burst = 1; burst <= 2; ++burst) {
    SCOPED_TRACE(burst);
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
      workers.emplace_back([&] {
        for (int i = 0; i < 5000; ++i) w.RefreshTaskList();
      });
    for (auto& t : workers) t.join();
    WaitUntil([&] { return paints.count >= burst; }, 5000);
    Pump(200);
    // One queued call reached the window and the list was painted once; a
    // later burst is not swallowed by the earlier one.
    EXPECT_EQ(calls.count, burst);
    EXPECT_EQ(paints.count, burst);
  }
}

}  // namespace
