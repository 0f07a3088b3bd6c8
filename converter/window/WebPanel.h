// SPDX-License-Identifier: GPL-3.0-or-later
// WebPanel.h - the browser panel on the left of the window.
//
// Shows the start page in a web view, or, whenever the start page cannot be
// shown, a page built into the program: its name, the three formats and how
// to add and start tasks. The built-in page is a plain text view, so the web
// engine (and its helper processes) starts only once the start page has
// answered; offline, and where the engine's sandbox cannot run, it never
// starts at all.
#pragma once

#include <QNetworkReply>
#include <QPointer>
#include <QString>
#include <QWidget>

class QNetworkAccessManager;
class QTextBrowser;
class QWebEngineView;

// False where the web engine's sandbox cannot run (for the superuser): the
// panel must then show only the built-in page and load nothing remote.
bool WebEngineSandboxAvailable();

class WebPanel : public QWidget {
  Q_OBJECT
 public:
  // withBrowser false: the panel never goes to the network and keeps the
  // built-in page; it only notes the addresses it was sent to.
  WebPanel(bool withBrowser, QWidget* parent);
  ~WebPanel() override;

  // Starts loading the address and returns at once. The built-in page stays
  // in front until the start page has loaded; a failed load (no network, a
  // failed name lookup, an HTTP error, a crashed page) brings it back. A bare
  // host name is taken as a web address.
  void Navigate(const QString& address);

  int NavigationCount() const { return navigations_; }
  QString LastAddress() const { return lastAddress_; }
  QWebEngineView* View() const { return view_; }
  QTextBrowser* BuiltInPage() const { return builtIn_; }
  bool ShowsBuiltInPage() const;
  // True while the start page is being asked for or loaded.
  bool Loading() const { return reply_ || viewLoading_; }

  // The built-in page as HTML, in the interface's language.
  static QString BuiltInHtml();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ProbeAnswered(QNetworkReply* reply, const QUrl& address);
  void LoadInView(const QUrl& address);
  void ShowBuiltIn();

  const bool withBrowser_;
  QTextBrowser* builtIn_ = nullptr;
  QWebEngineView* view_ = nullptr;
  QNetworkAccessManager* network_ = nullptr;
  QPointer<QNetworkReply> reply_;
  bool viewLoading_ = false;
  int navigations_ = 0;
  QString lastAddress_;
};
