// SPDX-License-Identifier: GPL-3.0-or-later
// StatusPanels.cpp - the window's status bar.
#include "StatusPanels.h"

#include <QPainter>

// Draws a row of sunken panels whose widths are fixed at construction. The setters store a text
// and ask for a repaint of the panel concerned, and paintEvent takes each panel's place from
// PanelInnerRect, so painting and repainting agree. Panel 0 shows its own text and the right-hand
// text; the others are left to draw_ when it is set. texts_ gets one entry for each width, which
// keeps the indexes of both lists in step.
StatusPanels::StatusPanels(std::vector<int> widths, QWidget* parent)
    : QWidget(parent), widths_(std::move(widths)) {
  for (size_t i = 0; i < widths_.size(); ++i) texts_.append(QString());
  setAttribute(Qt::WA_StyledBackground, true);
}

void StatusPanels::SetPanelText(int panel, const QString& text) {
  if (panel < 0 || panel >= texts_.size() || texts_[panel] == text) return;
  texts_[panel] = text;
  // Two pixels more on each side take in the border, which lies just outside the inner rectangle.
  update(PanelInnerRect(panel).adjusted(-2, -2, 2, 2));
}

void StatusPanels::SetRightText(const QString& text) {
  if (right_ == text) return;
  right_ = text;
  update(PanelInnerRect(0).adjusted(-2, -2, 2, 2));
}

// With widths 100 and 60 and a height of 20, panel 1 starts at x 100 and gets the inner rectangle
// (101, 3, 56, 15). Its border then runs from x 100 to 157, leaving 158 and 159 as the gap.
QRect StatusPanels::PanelInnerRect(int panel) const {
  int left = 0;
  for (int i = 0; i < panel && i < static_cast<int>(widths_.size()); ++i) left += widths_[i];
  const int width = panel < static_cast<int>(widths_.size()) ? widths_[panel] : 0;
  // A two-pixel gap between panels and a one-pixel sunken border around each.
  return QRect(left + 1, 3, width - 4, height() - 5);
}

void StatusPanels::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QColor shadow = palette().color(QPalette::Mid);
  const QColor light = palette().color(QPalette::Light);
  for (int i = 0; i < static_cast<int>(widths_.size()); ++i) {
    const QRect inner = PanelInnerRect(i);
    const QRect frame = inner.adjusted(-1, -1, 1, 1);
    p.setPen(shadow);
    p.drawLine(frame.topLeft(), frame.topRight());
    p.drawLine(frame.topLeft(), frame.bottomLeft());
    p.setPen(light);
    p.drawLine(frame.bottomLeft(), frame.bottomRight());
    p.drawLine(frame.topRight(), frame.bottomRight());
    if (i == 0) {
      p.setPen(palette().color(QPalette::WindowText));
      QRect textRect = inner.adjusted(3, 0, -2, 0);
      if (!right_.isEmpty()) {
        const int rightWidth = fontMetrics().horizontalAdvance(right_);
        p.drawText(textRect, Qt::AlignVCenter | Qt::AlignRight | Qt::TextSingleLine, right_);
        // The left text gives up the right text's width and 8 pixels between them, and is elided
        // to what remains.
        textRect.setRight(textRect.right() - rightWidth - 8);
      }
      p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                 fontMetrics().elidedText(texts_[i], Qt::ElideRight, textRect.width()));
    } else if (draw_) {
      draw_(i, inner);
    }
  }
}
