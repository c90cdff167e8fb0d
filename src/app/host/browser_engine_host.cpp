#include "app/host/browser_engine_host.h"

#include "core/config/brand_config.h"
#include "core/desktop/host_channel.h"
#include "core/logging/app_logger.h"
#include "features/browser/web/browser_engine.h"
#include "features/browser/web/web_view_environment.h"

#include <QtCore/QStandardPaths>

namespace app::host {

BrowserEngineHost::BrowserEngineHost(desktop::HostMessenger* messenger, QString channelPrefix, QString storageFolder,
                                     QString cacheFolder)
    : messenger_(messenger),
      channelPrefix_(std::move(channelPrefix)),
      storageFolder_(std::move(storageFolder)),
      cacheFolder_(std::move(cacheFolder)) {}

BrowserEngineHost::~BrowserEngineHost() {
  // Pages must go before their profile. At the end of the process the window's pages may still
  // be there; the engine is then left to the process's exit rather than pulled from under them.
  if (engine_ && engine_->livePages() > 0) static_cast<void>(engine_.release());
}

QString BrowserEngineHost::defaultStorageFolder() {
  const QString base = core::applicationSupportDirectory();
  return base.isEmpty() ? QString() : base + QStringLiteral("/browser/profile");
}

QString BrowserEngineHost::defaultCacheFolder() {
  const QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
  return base.isEmpty() ? QString() : base + QStringLiteral("/browser");
}

QString nativeCookiesChannelName(const QString& prefix) { return prefix + QStringLiteral("/native_cookies"); }

QString mediaAgentChannelName(const QString& prefix) { return prefix + QStringLiteral("/macos_webview_media_agent"); }

void BrowserEngineHost::bindChannelsOnFirstUse() {
  if (messenger_.isNull() || engine_) return;
  for (const QString& name : {nativeCookiesChannelName(channelPrefix_), mediaAgentChannelName(channelPrefix_)}) {
    desktop::MethodChannel& channel = messenger_->channel(name);
    channel.setHostHandler([this, target = QPointer<desktop::MethodChannel>(&channel)](const QString& method, const QVariant& arguments,
                                                                             desktop::MethodResult result) {
      // Loading the engine binds its own handlers in place of this one; the call goes to them. A
      // loaded engine that still leaves this handler here bound nothing: no call goes round.
      const bool loadedBefore = engine_ != nullptr;
      if (loadedBefore || prepare().isFailure() || target.isNull()) {
        if (result) result(desktop::MethodReply::notImplemented());
        return;
      }
      target->invokeOnHost(method, arguments, std::move(result));
    });
  }
}

core::Result<browser::BrowserEngine*> BrowserEngineHost::prepare() {
  if (engine_) return core::Result<browser::BrowserEngine*>::success(engine_.get());
  if (storageFolder_.isEmpty()) {
    return core::Result<browser::BrowserEngine*>::failure(
        browser::WebViewEnvironmentInitializationException(QStringLiteral("No data folder for the browser"), false));
  }
  const core::Result<browser::BrowserEngineModule*> loaded = browser::loadBrowserEngineModule();
  if (loaded.isFailure()) return core::Result<browser::BrowserEngine*>::failure(loaded.exceptionOrNull());
  browser::BrowserEngineSetup setup;
  setup.storageFolder = storageFolder_;
  setup.cacheFolder = cacheFolder_;
  setup.messenger = messenger_.data();
  setup.channelPrefix = channelPrefix_;
  engine_ = (*loaded.dataOrNull())->createEngine(setup);
  if (!engine_) {
    return core::Result<browser::BrowserEngine*>::failure(
        browser::WebViewEnvironmentInitializationException(QStringLiteral("The browser engine did not start"), false));
  }
  return core::Result<browser::BrowserEngine*>::success(engine_.get());
}

}  // namespace app::host
