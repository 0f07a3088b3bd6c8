// SPDX-License-Identifier: GPL-3.0-or-later
// SourcePictures.cpp - the engine's pictures of the sources, off the window's
// thread, and the tooltips that show them.
#include "SourcePictures.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QRunnable>
#include <vector>

#include "ConvMgr.h"

namespace {

// The picture as a tag a tooltip's rich text shows without a file.
QString ImageTag(const QImage& image) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return QStringLiteral("<img src=\"data:image/png;base64,%1\" width=\"%2\" height=\"%3\">")
      .arg(QString::fromLatin1(png.toBase64()))
      .arg(image.width())
      .arg(image.height());
}

QString Lines(const QString& text) { return text.toHtmlEscaped().replace('\n', "<br>"); }

}  // namespace

SourcePictures::SourcePictures(ConvMgr* engine, QObject* parent)
    : QObject(parent), engine_(engine) {
  // Decoding a picture takes a core; two at a time leave the rest to the
  // conversions.
  pool_.setMaxThreadCount(2);
}

SourcePictures::~SourcePictures() {
  pool_.clear();
  pool_.waitForDone();
}

void SourcePictures::Take(const std::string& path, double at, int flags, QSize box,
                          bool withLength, Done done) {
  QPointer<SourcePictures> self(this);
  ConvMgr* engine = engine_;
  pool_.start([self, engine, path, at, flags, box, withLength, done = std::move(done)] {
    ConvMgr* mgr = engine ? engine : GetConvMgr();
    std::vector<uint8_t> rgb;
    int width = 0, height = 0;
    std::string reason;
    Shot shot{QImage(), QString(), 0};
    if (mgr->SourcePicture(path.c_str(), at, flags, box.width(), box.height(), &rgb, &width,
                           &height, &reason))
      shot.image = QImage(rgb.data(), width, height, width * 3, QImage::Format_RGB888).copy();
    else
      shot.reason = QString::fromUtf8(reason.c_str());
    if (withLength) shot.clipSeconds = mgr->SourceSeconds(path.c_str());
    // The pool is waited for before the object goes, so `self` is still
    // there; the call it queues is dropped if it goes first.
    QMetaObject::invokeMethod(
        self.data(), [done, shot] { done(shot); }, Qt::QueuedConnection);
  });
}

SourcePictures::Entry* SourcePictures::Find(const TaskPtr& task) {
  auto it = entries_.find(task.get());
  if (it == entries_.end()) return nullptr;
  // A record at the address of one that is gone is another task.
  if (it->second.task.lock() != task) {
    entries_.erase(it);
    return nullptr;
  }
  return &it->second;
}

void SourcePictures::DropTheGone() {
  for (auto it = entries_.begin(); it != entries_.end();)
    it = it->second.task.expired() ? entries_.erase(it) : std::next(it);
}

bool SourcePictures::Ready(const TaskPtr& task) const {
  auto it = entries_.find(task.get());
  return it != entries_.end() && it->second.done && it->second.task.lock() == task;
}

QString SourcePictures::ToolTip(const TaskPtr& task, const QString& text, const QString& hint) {
  Entry* entry = Find(task);
  if (!entry) {
    DropTheGone();
    Entry& made = entries_[task.get()];
    made.task = task;
    const TaskEntry* key = task.get();
    std::weak_ptr<TaskEntry> weak = task;
    Take(task->srcFile, kToolTipAt, TOLVIX_PICTURE_AT_FRACTION, {kToolTipWidth, kToolTipHeight},
         false, [this, key, weak](const Shot& shot) {
           const TaskPtr alive = weak.lock();
           if (!alive) return;
           Entry* e = Find(alive);
           if (!e) return;
           e->done = true;
           if (!shot.image.isNull())
             e->html = ImageTag(shot.image);
           else
             e->reason = shot.reason;
           emit pictureReady(key);
         });
    return text;
  }
  if (!entry->done) return text;
  if (!entry->html.isEmpty())
    return QStringLiteral("<qt>%1<br>%2</qt>")
        .arg(entry->html, Lines(text.isEmpty() ? hint : text));
  if (entry->reason.isEmpty()) return text;
  const QString why =
      QCoreApplication::translate("SourcePictures", "无法显示画面：%1").arg(entry->reason);
  return text.isEmpty() ? why : text + '\n' + why;
}
