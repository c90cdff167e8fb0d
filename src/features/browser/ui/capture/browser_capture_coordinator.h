#pragma once

// Ties the media capture to the browser's pages: the channels of every new page, the page
// scripts after each load (the route monitor always, the media interceptor where the in-page
// agent does not serve the page), the page scans after loads, in-page navigations and scrolling,
// and the observer's media requests from frames and workers the page's scripts cannot see. Every
// late answer re-checks that its tab, controller and page are still the ones on screen.

#include "features/browser/domain/capture/browser_media_capture.h"
#include "features/browser/web/app_web_view_controller.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>

#include <chrono>
#include <optional>

namespace app::browser {

class BrowserSession;
struct BrowserSessionDependencies;

class BrowserCaptureCoordinator final : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kScanScriptLimit{3000};
  // Each frame's agent tells on it the media its own document asked for, with its own address.
  static constexpr QStringView kFrameMediaChannel = u"TarnuMediaAgentFrames";
  static constexpr qsizetype kFrameMediaLimit = 512;

  BrowserCaptureCoordinator(BrowserMediaCapture& capture, QString brandWord, QObject* parent = nullptr);
  ~BrowserCaptureCoordinator() override;
  Q_DISABLE_COPY_MOVE(BrowserCaptureCoordinator)

  // Chains the coordinator's hooks into the session's dependencies (before the session exists).
  void install(BrowserSessionDependencies& dependencies);
  // The session the hooks serve, once made.
  void attach(BrowserSession* session);

  void onControllerCreated(const QString& tabId, AppWebViewController& controller);
  void onActivePageStarted(const QString& tabId, const QString& url);
  void onPageAccepted(const QString& tabId, const QString& url);
  void onMediaRequest(const QString& tabId, const WebViewMediaRequest& request);
  void onSpaMessage(const QString& tabId, const AppWebViewController* controller, const QString& message);

  // The document of the active page's frame that told it asked for `mediaUrl`, if one did.
  std::optional<QString> frameDocumentOf(const QString& mediaUrl) const;

  // Whether the interceptor serves this tab's page: sniffing on, a page that allows it, no agent.
  bool interceptsFor(const QString& tabId) const;
  // Whether the panel gathers this tab's media at all: sniffing on and a page that allows it.
  bool sniffsFor(const QString& tabId) const;

 Q_SIGNALS:
  // A page scan published its links (tests wait on it).
  void scanned();

 private:
  void syncFromSession();
  void onFrameMedia(const QString& tabId, const AppWebViewController* controller, const QString& body);
  void scan(const QString& tabId, AppWebViewController* controller, const QString& url);
  void scanPageMedia(const QString& tabId, AppWebViewController* controller, const QString& url);
  void publishScan(const QString& tabId, const AppWebViewController* controller, const QString& url,
                   QList<DetectedVideoLink> links);
  bool stillCurrent(const QString& tabId, const AppWebViewController* controller, const QString& url) const;
  std::optional<QString> currentPageUrl() const;

  BrowserMediaCapture& capture_;
  QString brandWord_;
  QPointer<BrowserSession> session_;
  QSet<QString> agentTabs_;
  // Per tab, since its page started: media address -> the frame document that told it asked.
  QHash<QString, QHash<QString, QString>> frameDocuments_;
  // The address an in-page navigation moved the active page to, until the next page starts.
  std::optional<QString> routedUrl_;
  QString routedTab_;
  QDateTime lastScrollRescan_ = QDateTime(QDate(2000, 1, 1), QTime(0, 0));
};

}  // namespace app::browser
