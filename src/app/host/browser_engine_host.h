#pragma once

// The app's side of the browser engine: loads the engine module the first time the browser is
// needed, creates the one engine (its persistent profile in the app's data folder) and binds its
// channels on the app's messenger. A failed load is tried again on the next call.

#include "core/errors/result.h"

#include <QtCore/QPointer>
#include <QtCore/QString>

#include <memory>

namespace app::desktop {
class HostMessenger;
}

namespace app::browser {
class BrowserEngine;
}

namespace app::host {


class BrowserEngineHost final {
 public:
  BrowserEngineHost(desktop::HostMessenger* messenger, QString channelPrefix, QString storageFolder, QString cacheFolder);
  ~BrowserEngineHost();
  Q_DISABLE_COPY_MOVE(BrowserEngineHost)

  core::Result<browser::BrowserEngine*> prepare();
  // Binds the engine's channels (cookies, media agent) on the messenger now, without loading the
  // engine: the first call loads it, and it then answers that call and all later ones.
  void bindChannelsOnFirstUse();
  browser::BrowserEngine* engine() const { return engine_.get(); }

  // The profile's folders under the app's data and cache folders.
  static QString defaultStorageFolder();
  static QString defaultCacheFolder();

 private:
  QPointer<desktop::HostMessenger> messenger_;
  QString channelPrefix_;
  QString storageFolder_;
  QString cacheFolder_;
  std::unique_ptr<browser::BrowserEngine> engine_;
};

// The names of the engine's channels under a prefix.
QString nativeCookiesChannelName(const QString& prefix);
QString mediaAgentChannelName(const QString& prefix);

}  // namespace app::host
