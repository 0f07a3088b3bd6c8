// WebPanel.cpp - the browser panel on the left of the window.
#include "WebPanel.h"

#include <QUrl>
#include <QWebEngineView>

WebPanel::WebPanel(bool withBrowser, QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_StyledBackground, true);
  if (withBrowser) view_ = new QWebEngineView(this);
}

void WebPanel::Navigate(const QString& address) {
  ++navigations_;
  lastAddress_ = address;
  if (view_) view_->setUrl(QUrl::fromUserInput(address));
}

void WebPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (view_) view_->setGeometry(rect());
}
