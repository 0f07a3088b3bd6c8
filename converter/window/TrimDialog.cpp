// SPDX-License-Identifier: GPL-3.0-or-later
// TrimDialog.cpp - choosing the part of a clip a task converts.
#include "TrimDialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "ClipTime.h"
#include "SourcePictures.h"
#include "Tolvix.h"

namespace {

// Lets the user cut a clip by typing a start and an end, and shows the source's picture at each.
// Edits restart a short timer; when it fires, the fields are read and checked, and two pictures
// are requested whose answers come back through callbacks. The clip's length arrives with a start
// picture and then tightens the check. The same check guards OK, so only times that pass it are
// stored for the caller. Zero stands for an open side: the clip's start or its end.
constexpr int kPictureWidth = 160;
constexpr int kPictureHeight = 120;

QString Tr(const char* text) { return QCoreApplication::translate("TrimDialog", text); }

QLabel* PictureLabel(QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  // The fixed size equals the box the pictures are requested for, so swapping a picture for a line
  // of text doesn't shift the layout.
  label->setFixedSize(kPictureWidth, kPictureHeight);
  label->setAlignment(Qt::AlignCenter);
  label->setStyleSheet("background-color: #202020; color: #d0d0d0;");
  label->setWordWrap(true);
  return label;
}

// A field's text as a time; an empty field is `empty`.
bool ReadField(const QLineEdit* edit, double empty, double* seconds) {
  const QString text = edit->text().trimmed();
  // Blanks alone count as empty too, since the text is trimmed first.
  if (text.isEmpty()) {
    *seconds = empty;
    return true;
  }
  return quorvid::ParseClipTime(text.toStdString(), seconds);
}

}  // namespace

TrimDialog::TrimDialog(SourcePictures& pictures, const std::string& srcFile, double start,
                       double end, QWidget* parent)
    : QDialog(parent), pictures_(pictures), srcFile_(srcFile) {
  setObjectName("TrimDialog");
  setWindowTitle(Tr("裁剪"));
  startEdit = new QLineEdit(this);
  startEdit->setObjectName("startEdit");
  startEdit->setPlaceholderText(Tr("片头"));
  endEdit = new QLineEdit(this);
  endEdit->setObjectName("endEdit");
  endEdit->setPlaceholderText(Tr("片尾"));
  // A zero leaves the field empty, so its placeholder shows instead of a time.
  if (start > 0) startEdit->setText(QString::fromStdString(quorvid::ClipTimeText(start)));
  if (end > 0) endEdit->setText(QString::fromStdString(quorvid::ClipTimeText(end)));
  startPicture = PictureLabel(this, "startPicture");
  endPicture = PictureLabel(this, "endPicture");
  note = new QLabel(this);
  note->setObjectName("note");
  note->setWordWrap(true);

  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(Tr("起点（秒或 时:分:秒.毫秒）："), this), 0, 0);
  grid->addWidget(new QLabel(Tr("终点（空着为片尾）："), this), 0, 1);
  grid->addWidget(startEdit, 1, 0);
  grid->addWidget(endEdit, 1, 1);
  grid->addWidget(startPicture, 2, 0);
  grid->addWidget(endPicture, 2, 1);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  okButton = buttons->button(QDialogButtonBox::Ok);
  okButton->setText(Tr("确定"));
  buttons->button(QDialogButtonBox::Cancel)->setText(Tr("取消"));
  wholeButton = buttons->addButton(Tr("整段"), QDialogButtonBox::ResetRole);
  wholeButton->setObjectName("wholeButton");
  connect(buttons, &QDialogButtonBox::accepted, this, &TrimDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &TrimDialog::reject);
  // Only empties the fields; the dialog stays open and nothing is stored until OK.
  connect(wholeButton, &QPushButton::clicked, this, [this] {
    startEdit->clear();
    endEdit->clear();
  });

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(note);
  layout->addWidget(buttons);

  // The pictures follow the fields once typing stops for a moment.
  settle_ = new QTimer(this);
  settle_->setSingleShot(true);
  settle_->setInterval(300);
  connect(settle_, &QTimer::timeout, this, &TrimDialog::TakePictures);
  // Starting a running timer restarts it, so pictures are requested 300 ms after the last
  // keystroke, not for each one.
  connect(startEdit, &QLineEdit::textChanged, settle_, qOverload<>(&QTimer::start));
  connect(endEdit, &QLineEdit::textChanged, settle_, qOverload<>(&QTimer::start));
  // The fields were filled before the timer was connected, so the first pictures are requested
  // directly.
  TakePictures();
}

bool TrimDialog::ReadTimes(double* start, double* end) {
  if (!ReadField(startEdit, 0, start)) {
    note->setText(Tr("起点应为秒数（75.5）或 时:分:秒.毫秒（0:01:15.5）"));
    return false;
  }
  if (!ReadField(endEdit, 0, end)) {
    note->setText(Tr("终点应为秒数（75.5）或 时:分:秒.毫秒（0:01:15.5）"));
    return false;
  }
  // An end of 0 means the clip's end and skips this test; otherwise 5 to 5 is refused as an empty
  // part.
  if (*end > 0 && *end <= *start) {
    note->setText(Tr("终点应在起点之后"));
    return false;
  }
  // Applies only once the length is known; until then a late start passes.
  if (clipSeconds_ > 0 && *start >= clipSeconds_) {
    note->setText(Tr("起点在片尾（%1）之后")
                      .arg(QString::fromStdString(quorvid::ClipTimeText(clipSeconds_))));
    return false;
  }
  // Replaces the reason left by an earlier failed check.
  ShowClipLength();
  return true;
}

void TrimDialog::ShowClipLength() {
  note->setText(
      clipSeconds_ > 0
          ? Tr("片长：%1").arg(QString::fromStdString(quorvid::ClipTimeText(clipSeconds_)))
          : QString());
}

void TrimDialog::TakePictures() {
  double start = 0, end = 0;
  if (!ReadTimes(&start, &end)) return;
  const QSize box(kPictureWidth, kPictureHeight);
  QPointer<TrimDialog> self(this);
  auto show = [self](QLabel* label, const SourcePictures::Shot& shot) {
    if (!shot.image.isNull())
      label->setPixmap(QPixmap::fromImage(shot.image));
    else
      label->setText(shot.reason);
    // A new length can overturn times already accepted: a start of 90 passes at first, but is
    // refused when the clip turns out to last 60 seconds. Reading again updates the note.
    if (shot.clipSeconds > 0 && self->clipSeconds_ != shot.clipSeconds) {
      self->clipSeconds_ = shot.clipSeconds;
      double s = 0, e = 0;
      self->ReadTimes(&s, &e);
    }
  };
  // Each request keeps its own number, so a slow answer to an older one no longer matches and is
  // dropped.
  const int startTicket = ++startAsked_;
  // The clip's length comes once, with a start picture.
  pictures_.Take(srcFile_, start, 0, box, clipSeconds_ <= 0,
                 [self, show, startTicket](const SourcePictures::Shot& shot) {
                   if (self && startTicket == self->startAsked_) show(self->startPicture, shot);
                 });
  // The end's picture is the last one before it; no end is the clip's end.
  const int endTicket = ++endAsked_;
  // An end of 12.5 asks for 12.499. With start 10 and end 10.0005 the result would fall before the
  // start, so 10 is used. Without an end, 1.0 is a fraction of the duration, not a second.
  pictures_.Take(srcFile_, end > 0 ? std::max(end - 0.001, start) : 1.0,
                 end > 0 ? 0 : TOLVIX_PICTURE_AT_FRACTION, box, false,
                 [self, show, endTicket](const SourcePictures::Shot& shot) {
                   if (self && endTicket == self->endAsked_) show(self->endPicture, shot);
                 });
}

void TrimDialog::accept() {
  double start = 0, end = 0;
  // Invalid times keep the dialog open with the reason in the note.
  if (!ReadTimes(&start, &end)) return;
  start_ = start;
  end_ = end;
  QDialog::accept();
}
