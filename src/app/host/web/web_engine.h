/*
 * Declares the engine object that owns what all pages share and makes controllers through the
 * factory it returns. The unique pointers hold the engine's parts, which the destructor resets in
 * an explicit order. The shared pointers at the end hold the little state that lambdas keep using
 * after they leave the engine.
 */
#pragma once

// The browser's engine: one persistent profile in the app's data folder, created with its cookie
// plug-in before the first page, the view registry and the media agent plug-in, and both host
// channels bound on the app's messenger.

#include "features/browser/web/browser_engine.h"

#include <QtCore/QPointer>

#include <chrono>
#include <memory>

class QWebEngineProfile;

namespace app::desktop {
class MethodChannel;
}

namespace app::host::web {

class CookiePlugin;
class WebViewMediaAgentPlugin;
class WebViewRegistry;
class WebEngineViewController;

class WebEngine final : public browser::BrowserEngine {
 public:
  // The threshold goes to every controller made here: a load that runs longer is reported as
  // hanging, but not stopped.
  explicit WebEngine(const browser::BrowserEngineSetup& setup, std::chrono::milliseconds hangThreshold = std::chrono::seconds(30));
  ~WebEngine() override;
  Q_DISABLE_COPY_MOVE(WebEngine)

  browser::AppWebViewControllerFactory controllerFactory() override;
  QList<browser::WebPageRequest> recentRequests(const browser::AppWebViewController& controller) const override;
  QString storageFolder() const override;
  // Counts controllers that are not yet destroyed; one that was merely disposed still counts.
  int livePages() const override { return *livePages_; }
  QString defaultUserAgent() const override;
  void setPageDownloadHandler(std::function<void(const browser::WebPageDownload&)> handler) override;

  // The constructor fills all four pointers, so these references are valid until the destructor
  // runs.
  QWebEngineProfile& profile() const { return *profile_; }
  CookiePlugin& cookies() const { return *cookies_; }
  WebViewRegistry& registry() const { return *registry_; }
  WebViewMediaAgentPlugin& mediaAgent() const { return *mediaAgent_; }

 private:
  std::unique_ptr<browser::AppWebViewController> create(browser::WebViewNavigationCallbacks callbacks, QString initialUrl,
                                                        browser::AppWebViewOptions options);

  std::chrono::milliseconds hangThreshold_;
  // Declared ahead of its users, so plain member destruction would also drop it after them.
  std::unique_ptr<QWebEngineProfile> profile_;
  std::unique_ptr<CookiePlugin> cookies_;
  std::unique_ptr<WebViewRegistry> registry_;
  std::unique_ptr<WebViewMediaAgentPlugin> mediaAgent_;
  // Not owned; null without a messenger or once the channel is destroyed.
  QPointer<desktop::MethodChannel> cookieChannel_;
  QPointer<desktop::MethodChannel> agentChannel_;
  qint64 nextIdentifier_ = 1;
  std::shared_ptr<int> livePages_ = std::make_shared<int>(0);
  // Set to false at the start of the destructor and watched by factories through a weak pointer.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // The holder exists from the start, with an empty function in it until a handler is set.
  std::shared_ptr<std::function<void(const browser::WebPageDownload&)>> downloads_ =
      std::make_shared<std::function<void(const browser::WebPageDownload&)>>();
};

}  // namespace app::host::web
