// SPDX-License-Identifier: GPL-3.0-or-later
// WebPanel.cpp - the browser panel on the left of the window.
//
// A navigation first asks for the start page with a plain HTTP request. Only
// an answer with a success status brings in the web view; anything else keeps
// the built-in page, so the engine's own error page is never seen and, on a
// machine that is offline, the engine is never started.
#include "WebPanel.h"

#include <unistd.h>

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTextBrowser>
#include <QUrl>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "MainFormText.h"

namespace {

// A start page that has not answered by then counts as unreachable; the
// built-in page is shown all the while, so nothing waits on it.
constexpr int kProbeTimeoutMs = 15000;

}  // namespace

bool WebEngineSandboxAvailable() { return ::geteuid() != 0; }

WebPanel::WebPanel(bool withBrowser, QWidget* parent) : QWidget(parent), withBrowser_(withBrowser) {
  setAttribute(Qt::WA_StyledBackground, true);
  builtIn_ = new QTextBrowser(this);
  builtIn_->setObjectName("BuiltInPage");
  builtIn_->setFrameShape(QFrame::NoFrame);
  builtIn_->setOpenLinks(false);
  builtIn_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  builtIn_->setHtml(BuiltInHtml());
  if (withBrowser_) network_ = new QNetworkAccessManager(this);
}

WebPanel::~WebPanel() {
  if (reply_) reply_->abort();
}

QString WebPanel::BuiltInHtml() {
  QFile file(QStringLiteral(":/quorvid/StartPage.html"));
  file.open(QIODevice::ReadOnly);
  QString page = QString::fromUtf8(file.readAll());
  return page.replace("{intro}", tr("把视频文件转换成手机能播放的3GP和MP4文件。"))
      .replace("{formats}", tr("三种格式"))
      .replace("{format1}", text::kHint3gp)
      .replace("{format2}", text::kHintMp4)
      .replace("{format3}", text::kHintHdMp4)
      .replace("{howto}", tr("如何转换"))
      .replace("{step1}", tr("点击“源视频文件”旁的“...”，选择一个或多个视频文件。"))
      .replace("{step2}", tr("选择存放目录、视频格式、分辨率和比特率。"))
      .replace("{step3}", tr("点击“添加到任务列表”。"))
      .replace("{step4}", tr("选中任务，点击“开始”。进度条到100%后，点击“浏览”查看转换后的文件。"))
      .replace("{offline}", tr("暂时无法打开在线页面，显示的是程序自带的说明。"));
}

bool WebPanel::ShowsBuiltInPage() const { return !builtIn_->isHidden(); }

void WebPanel::Navigate(const QString& address) {
  ++navigations_;
  lastAddress_ = address;
  if (!withBrowser_) return;
  const QUrl url = QUrl::fromUserInput(address);
  if (reply_) reply_->abort();
  QNetworkRequest request(url);
  request.setTransferTimeout(kProbeTimeoutMs);
  QNetworkReply* reply = network_->get(request);
  reply_ = reply;
  connect(reply, &QNetworkReply::finished, this, [this, reply, url] { ProbeAnswered(reply, url); });
}

void WebPanel::ProbeAnswered(QNetworkReply* reply, const QUrl& address) {
  reply->deleteLater();
  if (reply != reply_) return;  // overtaken by a newer navigation
  reply_ = nullptr;
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const bool http = address.scheme() == "http" || address.scheme() == "https";
  const bool answered =
      reply->error() == QNetworkReply::NoError && (!http || (status >= 200 && status < 400));
  if (answered)
    LoadInView(address);
  else
    ShowBuiltIn();
}

void WebPanel::LoadInView(const QUrl& address) {
  if (!view_) {
    view_ = new QWebEngineView(this);
    view_->setGeometry(rect());
    view_->hide();
    connect(view_->page(), &QWebEnginePage::loadingChanged, this,
            [this](const QWebEngineLoadingInfo& info) {
              switch (info.status()) {
                case QWebEngineLoadingInfo::LoadStartedStatus:
                  viewLoading_ = true;
                  return;
                case QWebEngineLoadingInfo::LoadSucceededStatus:
                  viewLoading_ = false;
                  // An HTTP error status still loads, as the server's own
                  // page; the status comes in the error fields, also for 200.
                  if (info.isErrorPage() ||
                      (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain &&
                       info.errorCode() >= 400)) {
                    ShowBuiltIn();
                  } else {
                    view_->show();
                    builtIn_->hide();
                  }
                  return;
                case QWebEngineLoadingInfo::LoadStoppedStatus:
                case QWebEngineLoadingInfo::LoadFailedStatus:
                  viewLoading_ = false;
                  ShowBuiltIn();
                  return;
              }
            });
    connect(view_->page(), &QWebEnginePage::renderProcessTerminated, this, [this] {
      viewLoading_ = false;
      ShowBuiltIn();
    });
  }
  viewLoading_ = true;
  view_->setUrl(address);
}

void WebPanel::ShowBuiltIn() {
  builtIn_->show();
  builtIn_->raise();
  if (view_) view_->hide();
}

void WebPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  builtIn_->setGeometry(rect());
  if (view_) view_->setGeometry(rect());
}
