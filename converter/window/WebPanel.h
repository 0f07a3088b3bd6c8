// WebPanel.h - the browser panel on the left of the window.
//
// Holds a web view that shows the start page. Built without the view (a plain
// panel that only notes the addresses it was sent to) where no web engine may
// run, such as the widget tests offscreen.
#pragma once

#include <QString>
#include <QWidget>

class QWebEngineView;

class WebPanel : public QWidget {
  Q_OBJECT
 public:
  WebPanel(bool withBrowser, QWidget* parent);

  // Starts loading the address and returns at once; what the page does, or a
  // failed load, is the view's own affair. A bare host name is taken as a web
  // address.
  void Navigate(const QString& address);

  int NavigationCount() const { return navigations_; }
  QString LastAddress() const { return lastAddress_; }
  QWebEngineView* View() const { return view_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWebEngineView* view_ = nullptr;
  int navigations_ = 0;
  QString lastAddress_;
};
