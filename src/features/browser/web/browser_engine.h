#pragma once

// The browser's engine as the rest of the app sees it: a module loaded on first use, so that a
// start maps none of the web engine. Nothing here sees the engine's headers; the module
// implements these interfaces.

#include "features/browser/web/app_web_view_controller.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtCore/QtPlugin>

#include <functional>
#include <memory>

namespace app::desktop {
class HostMessenger;
}

namespace app::browser {

// One request a page's frames made, as the engine's request observer saw it.
struct WebPageRequest {
  QUrl url;
  QUrl firstParty;
  QUrl initiator;  // the origin of the frame that asked
  QString resourceType;  // "mainFrame", "subFrame", "media", "xhr", …
  QString method;
  bool isDocument = false;  // a frame's document; else a media-like request
  QDateTime at;
  bool operator==(const WebPageRequest&) const = default;
};

// A download a page started itself (a link the server answers as an attachment), which the engine
// cancelled so that the app's own download road fetches it instead.
struct WebPageDownload {
  QUrl url;
  // The address of the page that asked; empty when the engine did not say.
  QUrl pageUrl;
  QString suggestedFileName;
  QString mimeType;
  bool operator==(const WebPageDownload&) const = default;
};

struct BrowserEngineSetup {
  // The persistent profile's folders: cookies, storage and cache live there across runs.
  QString storageFolder;
  QString cacheFolder;
  // The cookie and media agent channels are bound on this messenger, under this prefix; none
  // leaves them unbound (tests that drive the plug-ins themselves).
  desktop::HostMessenger* messenger = nullptr;
  QString channelPrefix;
};

// One per process: the persistent profile, its cookie channel, the view registry and the request
// observer. Controllers made by the factory must be gone before the engine.
class BrowserEngine {
 public:
  virtual ~BrowserEngine() = default;

  virtual AppWebViewControllerFactory controllerFactory() = 0;
  // The latest requests of the controller's page, oldest first (a bounded ring).
  virtual QList<WebPageRequest> recentRequests(const AppWebViewController& controller) const = 0;
  virtual QString storageFolder() const = 0;
  // Controllers made by the factory that are still alive.
  virtual int livePages() const = 0;
  // The agent the engine's pages present unless told otherwise; empty when unknown.
  virtual QString defaultUserAgent() const { return {}; }
  // Receives the downloads pages start; without a receiver they are cancelled all the same.
  virtual void setPageDownloadHandler(std::function<void(const WebPageDownload&)> handler) { (void)handler; }
};

// What the module's plug-in object implements.
class BrowserEngineModule {
 public:
  virtual ~BrowserEngineModule() = default;
  // Called once per process, before the first page.
  virtual std::unique_ptr<BrowserEngine> createEngine(const BrowserEngineSetup& setup) = 0;
  // The Chromium release the engine is built on ("108.0.5359.220"); empty when unknown.
  virtual QString chromiumVersion() const { return {}; }
};

}  // namespace app::browser

#define APP_BROWSER_ENGINE_MODULE_IID "app.browser.BrowserEngineModule/1"
Q_DECLARE_INTERFACE(app::browser::BrowserEngineModule, APP_BROWSER_ENGINE_MODULE_IID)
