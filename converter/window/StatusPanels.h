// SPDX-License-Identifier: GPL-3.0-or-later
// StatusPanels.h - a status bar of fixed-width panels: the first shows a text,
// later ones are drawn by their owner through a callback, as an owner-drawn
// status panel is.
#pragma once

#include <QStringList>
#include <QWidget>
#include <functional>
#include <vector>

class StatusPanels : public QWidget {
  Q_OBJECT
 public:
  using DrawPanelFn = std::function<void(int panel, const QRect& inner)>;

  StatusPanels(std::vector<int> widths, QWidget* parent);

  void SetPanelText(int panel, const QString& text);
  QString PanelText(int panel) const { return texts_.value(panel); }
  // A second text at the first panel's right end (the batch's progress); the
  // panel's text gives way to it, cut with "…".
  void SetRightText(const QString& text);
  QString RightText() const { return right_; }
  // Called whenever an owner-drawn panel (every panel but the first) is painted,
  // with the panel's area inside its border.
  void SetDrawPanel(DrawPanelFn draw) { draw_ = std::move(draw); }
  QRect PanelInnerRect(int panel) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<int> widths_;
  QStringList texts_;
  QString right_;
  DrawPanelFn draw_;
};
