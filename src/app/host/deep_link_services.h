#pragma once

// Everything links of the app's scheme need, created once by start-up before the window: the
// channel handler, the dispatcher with its repeat guard, the inbox handlers and the pending
// website request the shell and the browser screen act on. Inboxes not given only log hand-offs.

#include "core/links/deep_links.h"

#include <QtCore/QObject>
#include <QtCore/QString>

#include <memory>

namespace app::desktop {
class HostMessenger;
class MethodChannel;
}

namespace app::core {
class BrowserUpdateInboxHandler;
class DownloadInboxHandler;
class PendingWebsiteDownloadRequest;
}  // namespace app::core

namespace app::host {

class UriSchemeHandler;

class DeepLinkServices final : public QObject {
  Q_OBJECT
 public:
  struct Overrides {
    std::unique_ptr<core::DownloadInboxHandler> downloadInbox;
    std::unique_ptr<core::BrowserUpdateInboxHandler> browserUpdateInbox;
    core::RecentWebsiteDownloadDeepLinkGuard::Clock clock;
  };

  DeepLinkServices(desktop::MethodChannel& channel, QString scheme, Overrides overrides = {}, QObject* parent = nullptr);
  // Over the "<prefix>/uri_scheme" channel of the build's brand, with its URL scheme.
  DeepLinkServices(desktop::HostMessenger& messenger, Overrides overrides = {}, QObject* parent = nullptr);
  ~DeepLinkServices() override;
  Q_DISABLE_COPY_MOVE(DeepLinkServices)

  // Takes the host's calls and releases its queued links; only the first call acts.
  void initialize();

  UriSchemeHandler& handler() { return *handler_; }
  core::DownloadDeepLinkDispatcher& dispatcher() { return *dispatcher_; }
  core::PendingWebsiteDownloadRequest& pendingWebsiteRequest() { return *pending_; }

 private:
  std::unique_ptr<core::DownloadInboxHandler> downloadInbox_;
  std::unique_ptr<core::BrowserUpdateInboxHandler> browserUpdateInbox_;
  core::PendingWebsiteDownloadRequest* pending_;
  std::unique_ptr<core::DownloadDeepLinkDispatcher> dispatcher_;
  UriSchemeHandler* handler_;
};

}  // namespace app::host
