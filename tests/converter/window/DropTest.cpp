// SPDX-License-Identifier: GPL-3.0-or-later
// DropTest.cpp - files and folders dropped on the source box or the task list
// land in the source box, delivered as real drag and drop events.
#include <sys/stat.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QListView>
#include <QMimeData>
#include <QPlainTextEdit>

#include "WindowTestSupport.h"

using namespace wintest;

namespace {

// Drags `data` over `target` and drops it there, as the window system
// delivers a drop: enter, move, drop. Returns whether the enter was taken.
bool DropOn(QWidget* target, const QMimeData& data) {
  const QPoint at = target->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  if (!enter.isAccepted()) return false;
  QDragMoveEvent move(at, Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &move);
  QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton,
                  Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  return drop.isAccepted();
}

QMimeData* UriList(const QByteArray& list) {
  auto* data = new QMimeData;
  data->setData("text/uri-list", list);
  return data;
}

}  // namespace

TEST(Drop, FilesAndFoldersAreAppendedToTheSourceBox) {
  TempDir dir;
  const std::string folder = dir / "clips";
  std::filesystem::create_directories(folder + "/sub");
  for (const char* name : {"b.MP4", "a.mkv", "C.Avi", "notes.txt", "sub/x.mp4", "d.m4v.txt"})
    WriteFile(folder + "/" + name, "x");
  std::filesystem::create_directory(folder + "/e.mp4");  // a folder named like a video
  ASSERT_EQ(::mkfifo((folder + "/f.mp4").c_str(), 0600), 0);
  const std::string single = dir / "视频 1#%.avi";  // non-ASCII and characters to escape
  WriteFile(single, "x");

  FormHarness f(dir);
  f->show();
  f->mmFiles->setPlainText("/typed/before.avi");  // no line end after it

  // A file manager's drop: percent-encoded names, CR LF line ends, a file and
  // a folder; a folder brings its videos in name order, nothing below it.
  QByteArray list = QUrl::fromLocalFile(QString::fromStdString(single)).toEncoded() + "\r\n" +
                    QUrl::fromLocalFile(QString::fromStdString(folder)).toEncoded() + "\r\n";
  ASSERT_TRUE(list.contains("%E8%A7%86")) << list.constData();
  std::unique_ptr<QMimeData> drop(UriList(list));
  ASSERT_TRUE(DropOn(f->mmFiles->viewport(), *drop));
  EXPECT_EQ(f->mmFiles->toPlainText(),
            "/typed/before.avi\n" +
                Lines({single, folder + "/a.mkv", folder + "/b.MP4", folder + "/C.Avi"}));

  // On the task list too; only local files count.
  drop.reset(UriList("https://example.com/clip.mp4\r\n" +
                     QUrl::fromLocalFile(QString::fromStdString(single)).toEncoded() + "\r\n"));
  ASSERT_TRUE(DropOn(f->lsbTask->viewport(), *drop));
  EXPECT_TRUE(
      f->mmFiles->toPlainText().endsWith("C.Avi\n" + QString::fromStdString(single) + "\n"));

  // Dropped paths are added as picked ones are.
  f->mmFiles->setPlainText("");
  drop.reset(UriList(QUrl::fromLocalFile(QString::fromStdString(dir / "clip.avi")).toEncoded()));
  std::filesystem::copy_file(SmallClip(), dir / "clip.avi");
  ASSERT_TRUE(DropOn(f->lsbTask->viewport(), *drop));
  f->edtDestDir->setText(QString::fromStdString(dir.path()));
  AddAndWait(*f.form);
  EXPECT_EQ(f->StatusText(), "添加任务成功！");
  ASSERT_EQ(f->tasks.size(), 1u);
  EXPECT_STREQ(f->tasks[0]->srcFile, (dir / "clip.avi").c_str());
}

TEST(Drop, DragsWithoutLocalFilesAreNotTaken) {
  TempDir dir;
  FormHarness f(dir);
  f->show();
  f->mmFiles->setPlainText("/kept.avi\n");
  std::unique_ptr<QMimeData> remote(UriList("https://example.com/a.mp4\r\nftp://h/b.avi\r\n"));
  EXPECT_FALSE(DropOn(f->lsbTask->viewport(), *remote));
  std::unique_ptr<QMimeData> none(UriList(""));
  EXPECT_FALSE(DropOn(f->lsbTask->viewport(), *none));
  EXPECT_EQ(f->mmFiles->toPlainText(), "/kept.avi\n");
}
