#pragma once

// The page controller on the web engine: one page and its view per controller, the page's
// JavaScript dialogs through its own presenter, its script channels in the isolated world.

#include "features/browser/web/app_web_view_controller.h"
#include "features/browser/ui/javascript_dialog_presenter.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtWebEngineWidgets/QWebEngineView>

#include <chrono>
#include <map>
#include <memory>

class QWebChannel;
class QWebEnginePage;
class QWebEngineProfile;

namespace app::host::web {

class WebEnginePage;
class WebRequestObserver;

// What a controller takes from its engine.
struct WebEngineViewContext {
  QWebEngineProfile* profile = nullptr;
  std::chrono::milliseconds hangThreshold{30000};
  // The view's identifier in the engine's registry, and the media agent's attach through the
  // bound host plug-in (true once the sources are added); none: no agent.
  qint64 identifier = 0;
  std::function<QCoro::Task<bool>(qint64 identifier, QStringList sources)> attachMediaAgent;
};

// The page's loads as the crash reports see them: a breadcrumb at each start, end and failure,
// and one warning when a load goes on past the hang threshold.
class WebPageLoadWatch final {
 public:
  explicit WebPageLoadWatch(std::chrono::milliseconds threshold);

  void started(const QUrl& url);
  void finished(const QUrl& url);
  void failed();
  void stop() { timer_.stop(); }

 private:
  std::chrono::milliseconds threshold_;
  QTimer timer_;
  std::optional<QUrl> loading_;
};

// The last real input on the view's page (a click, a key press or a touch), as a gesture that one
// message right after it may take.
class WebPageInputWatch final : public QObject {
 public:
  // Watches the widget that takes the view's input; again after each load, which may replace it.
  void watch(QWebEngineView* view);
  // Whether an input came within `window` and was not used yet.
  bool recent(std::chrono::milliseconds window) const;
  void used() { last_ = {}; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> watched_;
  std::chrono::steady_clock::time_point last_{};
};

// The page's script channels: the creator's handlers by name, the web channel that the isolated
// world's shim posts through, the bridge token of the agent, and the child frames' messages that
// count only right after a real input.
class WebPageChannels final {
 public:
  // The scripts' side of the channels: one object in the isolated world, named so.
  static constexpr QStringView kBridgeObjectName = u"appBridge";

  WebPageChannels(std::optional<QString> bridgeToken, QStringList frameGestureChannels);
  ~WebPageChannels();
  Q_DISABLE_COPY_MOVE(WebPageChannels)

  const std::optional<QString>& bridgeToken() const { return bridgeToken_; }
  // False when the name is empty or taken.
  bool add(const QString& name, std::function<void(const QString&)> onMessage);
  // The shim with every name so far for the documents to come, and the sub-frame scripts once.
  void install(QWebEnginePage& page, const QStringList& subframeScripts);
  // The shim of one name, for the document already there.
  QString shimFor(const QString& name) const;
  WebPageInputWatch& input() { return input_; }

  // The page's side: only names the creator added are delivered.
  void deliver(const QString& name, const QString& body);
  // A child frame's message, which passed through the page's sight.
  void deliverRelayed(const QString& name, const QString& body);

 private:
  // A child frame's message on a gesture channel: delivered with the token right after a real
  // input on the page, dropped otherwise.
  void deliverFrameGesture(const QString& name, const QString& body);

  std::optional<QString> bridgeToken_;
  QStringList frameGestureChannels_;
  std::map<QString, std::function<void(const QString&)>> handlers_;
  std::unique_ptr<QWebChannel> channel_;
  std::unique_ptr<QObject> bridge_;
  WebPageInputWatch input_;
};

// Where the view is shown: the dialog host it was last placed in, under the key it was asked for.
class WebViewPlacement final {
 public:
  explicit WebViewPlacement(QWebEngineView* view) : view_(view) {}
  ~WebViewPlacement();
  Q_DISABLE_COPY_MOVE(WebViewPlacement)

  QWebEngineView* view() const { return view_; }
  // The same key gets the same host; the newest host takes the view and the older one is left empty.
  QWidget* hostFor(const QString& key, browser::JavaScriptDialogPresenter* dialogs);

 private:
  QPointer<QWebEngineView> view_;
  QPointer<browser::JavaScriptDialogHost> host_;
};

// Where a controller is in its start: the media agent's attach through the engine (under the
// view's identifier) and whether its scripts went in, then ready, and disposed.
struct WebViewStartState {
  qint64 identifier = 0;
  std::function<QCoro::Task<bool>(qint64, QStringList)> attachMediaAgent;
  bool agentReady = false;
  bool ready = false;
  bool disposed = false;
};

class WebEngineViewController final : public QObject, public browser::AppWebViewController {
  Q_OBJECT

 public:
  WebEngineViewController(const WebEngineViewContext& context, browser::WebViewNavigationCallbacks callbacks,
                          QString initialUrl, browser::AppWebViewOptions options);
  ~WebEngineViewController() override;
  Q_DISABLE_COPY_MOVE(WebEngineViewController)

  QWidget* buildWidget(const QString& key) override;
  QCoro::Task<void> loadUrl(QString url) override;
  QCoro::Task<void> reload() override;
  QCoro::Task<void> stopLoading() override;
  void goBack() override;
  void goForward() override;
  bool canGoBack() const override;
  bool canGoForward() const override;
  std::optional<QString> getTitle() const override;
  std::optional<QString> currentUrl() const override;
  void runJavaScript(const QString& script) override;
  QCoro::Task<QVariant> runJavaScriptReturningResult(QString script) override;
  QCoro::Task<QVariant> runIsolatedJavaScript(QString script) override;
  void addJavaScriptChannel(const QString& name, std::function<void(const QString& body)> onMessage) override;
  QCoro::Task<void> resume() override;
  QCoro::Task<void> suspend() override;
  void dispose() override;
  QCoro::Task<bool> mediaAgentReady() override;
  std::optional<QString> bridgeToken() const override;
  void runAgentJavaScript(const QString& script) override;

  WebEnginePage* page() const { return page_.get(); }
  QWebEngineView* view() const { return placement_->view(); }
  browser::JavaScriptDialogPresenter& dialogs() { return dialogs_; }
  const WebRequestObserver& requests() const { return *observer_; }
  bool isReady() const { return start_.ready; }

 Q_SIGNALS:
  void readied();

 private:
  void initialize(QString initialUrl);
  QCoro::Task<void> attachAgentThenStart(QString initialUrl);
  void start(const QString& initialUrl);

  browser::WebViewNavigationCallbacks callbacks_;
  browser::AppWebViewOptions options_;
  browser::JavaScriptDialogPresenter dialogs_;
  std::unique_ptr<WebRequestObserver> observer_;
  std::unique_ptr<WebEnginePage> page_;
  std::unique_ptr<WebViewPlacement> placement_;
  WebPageChannels channels_;
  WebPageLoadWatch loads_;
  WebViewStartState start_;
};

}  // namespace app::host::web
