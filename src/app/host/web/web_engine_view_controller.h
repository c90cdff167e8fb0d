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
class QWebEngineView;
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

class WebEngineViewController final : public QObject, public browser::AppWebViewController {
  Q_OBJECT

 public:
  // The scripts' side of the channels: one object in the isolated world, named so.
  static constexpr QStringView kBridgeObjectName = u"appBridge";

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
  QWebEngineView* view() const { return view_; }
  browser::JavaScriptDialogPresenter& dialogs() { return dialogs_; }
  const WebRequestObserver& requests() const { return *observer_; }
  bool isReady() const { return ready_; }

  // Whether an address may be loaded into a page at all: web pages and about: only.
  static bool isLoadable(const QUrl& url);
  // Whether a frame may navigate to it: what may be loaded, plus data: and blob: documents.
  static bool isNavigable(const QUrl& url);

  // The page's side of the script channels; only names the controller added are delivered.
  void deliverMessage(const QString& name, const QString& body);
  // A child frame's message, which passed through the page's sight.
  void deliverRelayedMessage(const QString& name, const QString& body);
  // The pop-up the engine asks for; the page it lands in, or null when refused.
  WebEnginePage* popupPage(const browser::WebViewPopupRequest& request);
  bool navigationAllowed(const QUrl& url, bool isMainFrame);

 Q_SIGNALS:
  void readied();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void initialize(QString initialUrl);
  QCoro::Task<void> attachAgentThenStart(QString initialUrl);
  void start(const QString& initialUrl);
  void watchInput();
  // A child frame's message on a gesture channel: delivered with the token right after a real
  // input on the page, dropped otherwise.
  void deliverFrameGesture(const QString& name, const QString& body);
  void installChannelShim();
  void onLoadStart(const QUrl& url);
  void onLoadStop(const QUrl& url);
  void onLoadError();

  browser::WebViewNavigationCallbacks callbacks_;
  browser::AppWebViewOptions options_;
  std::chrono::milliseconds hangThreshold_;
  std::optional<QString> bridgeToken_;
  browser::JavaScriptDialogPresenter dialogs_;
  std::unique_ptr<WebRequestObserver> observer_;
  std::unique_ptr<WebEnginePage> page_;
  QPointer<QWebEngineView> view_;
  QPointer<browser::JavaScriptDialogHost> host_;
  std::unique_ptr<QWebChannel> channel_;
  std::unique_ptr<QObject> bridge_;
  std::map<QString, std::function<void(const QString&)>> channels_;
  QTimer hangTimer_;
  std::optional<QUrl> loadingUrl_;
  qint64 identifier_ = 0;
  std::function<QCoro::Task<bool>(qint64, QStringList)> attachMediaAgent_;
  bool agentReady_ = false;
  QPointer<QWidget> inputWatched_;
  std::chrono::steady_clock::time_point lastInput_{};
  bool ready_ = false;
  bool disposed_ = false;
};

}  // namespace app::host::web
