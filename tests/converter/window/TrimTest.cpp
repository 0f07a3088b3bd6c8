// SPDX-License-Identifier: GPL-3.0-or-later
// TrimTest.cpp - a picture of each task's source in its row's tooltip, and
// trimming a task from its row's context menu: the dialog's pictures at the
// cut points, the part converted, and the trim kept in queue.json.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <filesystem>
#include <set>

#include "SourcePictures.h"
#include "TrimDialog.h"
#include "WindowTestSupport.h"

using namespace wintest;

namespace {

// Stored upright, 180x320: a phone clip held on end.
std::string PortraitClip() {
  return testmedia::MakeFixture(
      "window-portrait.mp4",
      "-f lavfi -i testsrc2=size=180x320:rate=25:duration=2 -c:v libx264 -preset ultrafast "
      "-pix_fmt yuv420p");
}

// The picture inside a tooltip's <img>.
QImage ToolTipImage(const QString& tip) {
  const auto m = QRegularExpression("<img src=\"data:image/png;base64,([^\"]+)\"").match(tip);
  if (!m.hasMatch()) return {};
  return QImage::fromData(QByteArray::fromBase64(m.captured(1).toLatin1()), "PNG");
}

int Colours(const QImage& image, int rows) {
  std::set<QRgb> seen;
  for (int y = 0; y < std::min(rows, image.height()); y += 2)
    for (int x = 0; x < image.width(); x += 2) seen.insert(image.pixel(x, y));
  return static_cast<int>(seen.size());
}

}  // namespace

// The row's tooltip gains the source's picture, upright in its own shape,
// made off the window's thread; a source that can no longer be read gives
// its reason instead.
TEST(TaskPictures, TheToolTipShowsAPictureOfTheSource) {
  TempDir dir;
  FormHarness f(dir);
  f->show();
  const auto sources = Copies(dir, PortraitClip(), {"tall.mp4", "spoilt.mp4"});
  AddSources(*f.form, sources, dir.path());
  ASSERT_EQ(f->tasks.size(), 2u);
  // Unreadable once added: the add's check passed, the picture cannot.
  WriteFile(sources[1], "no longer a video\n");

  const QString hint = "Ctrl/Shift/鼠标拖动多选";
  EXPECT_EQ(ToolTipOf(*f.form, 0), hint);  // asked for; not there yet
  ToolTipOf(*f.form, 1);
  ASSERT_TRUE(WaitUntil(
      [&] { return f->Pictures().Ready(f->tasks[0]) && f->Pictures().Ready(f->tasks[1]); }));

  const QString tip = ToolTipOf(*f.form, 0);
  const QImage picture = ToolTipImage(tip);
  ASSERT_FALSE(picture.isNull()) << tip.left(200).toStdString();
  // 180x320 inside 160x120: 68x120.
  EXPECT_EQ(picture.size(), QSize(68, 120));
  EXPECT_GT(Colours(picture, picture.height()), 20) << "a blank picture";
  EXPECT_TRUE(tip.endsWith("<br>" + hint + "</qt>")) << tip.right(80).toStdString();
  // Qt draws it: the tooltip's label is as tall as the picture and shows its
  // colours.
  QLabel shown(tip);
  shown.adjustSize();
  const QImage drawn = shown.grab().toImage();
  EXPECT_GE(drawn.height(), 120);
  EXPECT_GT(Colours(drawn, 120), 20);

  const QString spoilt = ToolTipOf(*f.form, 1);
  EXPECT_TRUE(spoilt.startsWith("无法显示画面：Cannot open source")) << spoilt.toStdString();
  EXPECT_EQ(spoilt.indexOf("<img"), -1);

  // Kept for the row's life: the same picture without asking the engine again.
  std::filesystem::remove(sources[0]);
  EXPECT_EQ(ToolTipOf(*f.form, 0), tip);
}

// The context menu's trim on a row: the dialog shows the pictures at both
// cuts, refuses an end before the start, and the task converts only its
// part, also after the window was closed and its queue restored.
TEST(TaskTrim, ATrimmedTaskConvertsOnlyItsSpanAndTheQueueKeepsIt) {
  TempDir dir;
  const auto sources = Copies(dir, LongClip(), {"long.mp4"});
  {
    FormHarness f(dir);
    f->show();
    Pump(100);
    AddSources(*f.form, sources, dir.path(), 2, "640x360", "512");
    ASSERT_EQ(f->tasks.size(), 1u);

    // Offered on the row under the pointer.
    const QPoint at = f->lsbTask->visualRect(f->tasks.index(0)).center();
    emit f->lsbTask->customContextMenuRequested(at);
    EXPECT_TRUE(f->N7->isEnabled());
    f->PopupMenu1->hide();
    f->N7->trigger();
    TrimDialog* dialog = f->findChild<TrimDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());

    dialog->startEdit->setText("5");
    dialog->endEdit->setText("0:00:04.5");
    dialog->okButton->click();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->note->text(), "终点应在起点之后");

    dialog->startEdit->setText("2.5");
    // The pictures at the cut points come, as does the clip's length.
    ASSERT_TRUE(WaitUntil([&] {
      return !dialog->startPicture->pixmap().isNull() && !dialog->endPicture->pixmap().isNull() &&
             dialog->note->text() == "片长：0:00:12.000";
    }));
    EXPECT_EQ(dialog->startPicture->pixmap().width(), 160);
    dialog->okButton->click();
    ASSERT_TRUE(WaitUntil([&] { return f->findChild<TrimDialog*>() == nullptr; }));
    EXPECT_EQ(f->tasks[0]->jobOptions.startSeconds, 2.5);
    EXPECT_EQ(f->tasks[0]->jobOptions.endSeconds, 4.5);
    EXPECT_EQ(f->StatusText(), "已设定转换片段：0:00:02.500 – 0:00:04.500");
    // The row tells its part too (under the picture, once that is made).
    EXPECT_TRUE(ToolTipOf(*f.form, 0).contains("转换片段：0:00:02.500 – 0:00:04.500"));
    ASSERT_TRUE(WaitUntil([&] {
      const QJsonArray queued =
          QJsonDocument::fromJson(QByteArray::fromStdString(ReadFile(dir / "queue.json")))
              .object()
              .value("tasks")
              .toArray();
      return queued.size() == 1 && queued[0].toObject().value("start").toDouble() == 2.5 &&
             queued[0].toObject().value("end").toDouble() == 4.5;
    }));
  }

  // Restored with the trim, and converted with it.
  ModalAnswerer answers({QMessageBox::Yes});
  FormHarness f(dir);
  f->show();
  ASSERT_TRUE(WaitUntil([&] { return f->tasks.size() == 1; }));
  EXPECT_EQ(f->tasks[0]->jobOptions.startSeconds, 2.5);
  EXPECT_EQ(f->tasks[0]->jobOptions.endSeconds, 4.5);
  SelectRows(*f.form, {0});
  f->btnStartClick();
  // A running task is not trimmed.
  EXPECT_FALSE(f->CanTrim(0));
  ASSERT_TRUE(WaitUntil([&] { return GetTaskState(*f->tasks[0]) == tsFinished; }, 60000));
  const double seconds =
      std::atof(testmedia::ProbeFormat(f->tasks[0]->destFile)["duration"].c_str());
  EXPECT_NEAR(seconds, 2.0, 0.06);
}
