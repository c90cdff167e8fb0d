#include "app/host/deep_link_services.h"

#include "app/host/app_delegate.h"
#include "app/host/uri_scheme_handler.h"
#include "core/config/brand_config.h"
#include "core/desktop/host_channel.h"
#include "core/links/deep_link_inboxes.h"
#include "core/links/pending_website_download_request.h"

#include <QCoro/QCoroTask>

#include <utility>

namespace app::host {

DeepLinkServices::DeepLinkServices(desktop::MethodChannel& channel, QString scheme, Overrides overrides, QObject* parent)
    : QObject(parent),
      downloadInbox_(std::move(overrides.downloadInbox)),
      browserUpdateInbox_(std::move(overrides.browserUpdateInbox)),
      pending_(new core::PendingWebsiteDownloadRequest(this)) {
  if (!downloadInbox_) downloadInbox_ = std::make_unique<core::LoggingDownloadInboxHandler>();
  if (!browserUpdateInbox_) browserUpdateInbox_ = std::make_unique<core::LoggingBrowserUpdateInboxHandler>();

  // The objects below live as long as this one and the handler is its child, so plain pointers
  // in the callbacks stay valid for every link the handler takes.
  core::DownloadInboxHandler* inbox = downloadInbox_.get();
  core::PendingWebsiteDownloadRequest* pending = pending_;
  dispatcher_ = std::make_unique<core::DownloadDeepLinkDispatcher>(
      [inbox](const core::Uri& link) { return inbox->handle(link); },
      [pending](const core::WebsiteDownloadDeepLinkRequest& request) { pending->set(request); },
      std::move(overrides.clock));

  core::DownloadDeepLinkDispatcher* dispatcher = dispatcher_.get();
  core::BrowserUpdateInboxHandler* browserUpdate = browserUpdateInbox_.get();
  handler_ = new UriSchemeHandler(
      channel, std::move(scheme), [dispatcher](const core::Uri& link) { return dispatcher->dispatch(link); },
      [browserUpdate](const core::Uri& link) { return browserUpdate->handle(link); }, this);
}

DeepLinkServices::DeepLinkServices(desktop::HostMessenger& messenger, Overrides overrides, QObject* parent)
    : DeepLinkServices(messenger.channel(AppDelegate::uriChannelName(desktop::channelPrefix())),
                       core::BrandConfig::current().urlScheme(), std::move(overrides), parent) {}

// The handler goes first: it stops taking calls before what it calls into is gone.
DeepLinkServices::~DeepLinkServices() { delete handler_; }

void DeepLinkServices::initialize() { handler_->initialize(); }

}  // namespace app::host
