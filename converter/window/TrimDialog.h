// SPDX-License-Identifier: GPL-3.0-or-later
// TrimDialog.h - the part of a task's clip to convert: a start and an end
// (seconds or h:mm:ss.ms), each with the source's picture at that point, so
// that the cut can be set to the picture.
#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class SourcePictures;

class TrimDialog : public QDialog {
  Q_OBJECT
 public:
  // `start` and `end` as the task holds them (0 and 0: the whole clip).
  TrimDialog(SourcePictures& pictures, const std::string& srcFile, double start, double end,
             QWidget* parent = nullptr);

  // What was chosen; valid once accepted. 0 and 0: the whole clip.
  double Start() const { return start_; }
  double End() const { return end_; }

  QLineEdit* startEdit;
  QLineEdit* endEdit;
  QLabel* startPicture;
  QLabel* endPicture;
  QLabel* note;  // the clip's length, or what is wrong with the times
  QPushButton* wholeButton;
  QPushButton* okButton;

  void accept() override;

 private:
  // Reads both fields; false with the reason in `note`.
  bool ReadTimes(double* start, double* end);
  // Asks for the pictures at the times in the fields.
  void TakePictures();
  void ShowClipLength();

  SourcePictures& pictures_;
  std::string srcFile_;
  QTimer* settle_;
  double clipSeconds_ = 0;
  double start_ = 0;
  double end_ = 0;
  // Only the newest answer for each field is shown.
  int startAsked_ = 0;
  int endAsked_ = 0;
};
