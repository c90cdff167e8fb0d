#pragma once

// The in-page media agent on the browser screen: each new tab's controller gets the agent's
// policy, download defaults and scripts, and three channels whose messages are checked against
// the tab, its page and its bridge token before anything runs: the agent's catalog status (which
// tabs it covers), its download requests and the captured-video button. Answers go back to the
// agent in its own world. YouTube page snapshots for the download engine are taken from here too.

#include "core/utils/task_forward.h"
#include "features/browser/web/app_web_view_controller.h"

#include <nlohmann/json_fwd.hpp>

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::browser {

class BrowserDownloadFlow;
class BrowserSession;
struct BrowserSessionDependencies;
class WebViewExtensionDownloadService;
class YouTubeBrowserRecoveryNotifier;
class YouTubeWebViewSnapshotService;
class YouTubeWebViewStreamsNotifier;

// One operation in flight that later callers wait for too.
class AgentFlight final : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  bool done = false;
  bool value = false;
  void finish(bool result) {
    done = true;
    value = result;
    Q_EMIT finished(result);
  }
 Q_SIGNALS:
  void finished(bool result);
};

struct BrowserMediaAgentServices {
  // Read for each new tab: a later change reaches only tabs made afterwards.
  std::function<BrowserMediaAgentPolicy()> policy;
  std::function<std::optional<QString>()> selectionHint;
  std::shared_ptr<WebViewExtensionDownloadService> downloads;
  std::shared_ptr<YouTubeWebViewSnapshotService> snapshots;
  std::shared_ptr<YouTubeWebViewStreamsNotifier> streams;
  std::shared_ptr<YouTubeBrowserRecoveryNotifier> recovery;
  // The library-root question; true once the root is confirmed.
  std::function<QCoro::Task<bool>()> confirmLibraryRoot;
  // The documents of the tab's frames the engine saw it load.
  std::function<QStringList(const AppWebViewController&)> frameDocuments;
};

class BrowserMediaAgentCoordinator final : public QObject {
  Q_OBJECT

 public:
  static constexpr QStringView kStatusChannel = u"TarnuMediaAgentStatus";
  static constexpr QStringView kRequestChannel = u"TarnuExtensionDownload";
  static constexpr QStringView kYouTubeChannel = u"TarnuYouTubeDownload";

  BrowserMediaAgentCoordinator(QString brandWord, QObject* parent = nullptr);
  ~BrowserMediaAgentCoordinator() override;
  Q_DISABLE_COPY_MOVE(BrowserMediaAgentCoordinator)

  // Before the session is made: the controllers' options and channels.
  void install(BrowserSessionDependencies& deps);
  void attach(BrowserSession* session, std::function<BrowserDownloadFlow*()> flow);
  // Without services no tab gets the agent.
  void setServices(BrowserMediaAgentServices services);
  bool hasServices() const { return services_.has_value(); }

  // Tabs whose current page the agent has catalogued.
  const QSet<QString>& catalogTabs() const { return catalogTabs_; }
  void clearCatalog(const QString& tabId);

  // True exactly for a result whose "ok" is false and whose "error" is
  // "library_root_confirmation_required".
  static bool needsLibraryRoot(const nlohmann::ordered_json& result);
  static bool shouldAcceptCatalogStatus(const std::optional<QString>& currentUrl, bool controllerIsCurrent,
                                        const QString& statusPageUrl, bool tabExists);
  static bool isYouTubeVideoPage(const QString& url);
  // The texts of the agent's controls, as a JSON object of texts.
  static QString controlTexts();

  // One capture per tab at a time; a second call shares the first.
  QCoro::Task<void> captureYouTubeSnapshot(QString tabId, bool refresh = false);

 Q_SIGNALS:
  void catalogChanged();
  // An answer went to a tab's agent (the answer's JSON text).
  void answered(const QString& tabId, const QString& answer);

 private:
  void onControllerCreated(const QString& tabId, AppWebViewController& controller);
  void configure(const QString& tabId, AppWebViewOptions& options) const;
  bool isCurrent(const QString& tabId, const AppWebViewController* controller) const;
  void onStatus(const QString& tabId, AppWebViewController* controller, const QString& body);
  QCoro::Task<void> onRequest(QString tabId, QPointer<QObject> guard, AppWebViewController* controller, QString body);
  QCoro::Task<void> onYouTubeButton(AppWebViewController* controller, QString body);
  QCoro::Task<void> runCapture(QString tabId, bool refresh);
  QCoro::Task<bool> confirmLibraryRootOnce();
  void answer(const QString& tabId, AppWebViewController* controller, const nlohmann::ordered_json& result);
  void dropClosedTabs();

  QString brandWord_;
  QPointer<BrowserSession> session_;
  std::function<BrowserDownloadFlow*()> flow_;
  std::optional<BrowserMediaAgentServices> services_;
  QSet<QString> catalogTabs_;
  // The controllers the channels were bound on, so that a message of a replaced one is dropped.
  QHash<QString, const AppWebViewController*> bound_;
  QHash<QString, QPointer<AgentFlight>> captures_;
  QPointer<AgentFlight> libraryRoot_;
};

}  // namespace app::browser
