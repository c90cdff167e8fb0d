// The deep-link services as start-up creates them over the brand's channel, behind the host's
// delegate.

#include "app/host/deep_link_services.h"

#include "app/host/app_delegate.h"
#include "app/host/uri_scheme_handler.h"
#include "core/config/brand_config.h"
#include "core/desktop/host_channel.h"
#include "core/links/deep_link_inboxes.h"
#include "core/links/pending_website_download_request.h"
#include "support/await_task.h"

#include <QCoro/QCoroTask>

#include <QtTest/QSignalSpy>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <chrono>

namespace app::host {
namespace {

using namespace std::chrono_literals;

// Writes each link to a list owned by the test, which must outlive this object because only a
// reference is kept. The coroutine finishes without suspending, so a link is logged as soon as its
// task runs.
class RecordingDownloadInbox final : public core::DownloadInboxHandler {
 public:
  explicit RecordingDownloadInbox(QStringList& links) : links_(links) {}
  QCoro::Task<void> handle(core::Uri link) override {
    links_.append(link.toString());
    co_return;
  }

 private:
  QStringList& links_;
};

// The links are opened before the services exist and wait in the delegate. initialize() makes them
// flow: links with a url go to the pending request, links with an id to the inbox.
TEST(DeepLinkServicesTest, TheBrandsLinksReachThePendingRequestOnceAndTheInboxByIdAfterReady) {
  QWidget window;
  desktop::HostMessenger messenger;
  const QString scheme = core::BrandConfig::current().urlScheme();
  AppDelegate delegate(messenger, &window, {desktop::channelPrefix(), scheme, [] {}});
  delegate.createChannels();
  // The url value is percent-encoded, so its own colons and slashes cannot be mixed up with those
  // of the outer link. Decoded it is the address compared below, and "720p" becomes the height
  // 720.
  const QString website = scheme + QStringLiteral("://download?url=http%3A%2F%2F127.0.0.1%3A8080%2Fclip.mp4&quality=720p");
  delegate.openUris({website, website, scheme + QStringLiteral("://download?id=../x")});

  // Declared before the services, which own the inbox that refers to it.
  QStringList inbox;
  DeepLinkServices::Overrides overrides;
  overrides.downloadInbox = std::make_unique<RecordingDownloadInbox>(inbox);
  DeepLinkServices services(messenger.channel(AppDelegate::uriChannelName(desktop::channelPrefix())), scheme,
                            std::move(overrides));
  // The spy has to be connected before initialize(), which lets the waiting links through.
  QSignalSpy changed(&services.pendingWebsiteRequest(), &core::PendingWebsiteDownloadRequest::changed);
  services.initialize();
  // The id link was opened last and order is kept, so its arrival means both website links have
  // been passed on. The extra 50 ms would let a surplus signal show up.
  ASSERT_TRUE(testing::runUntil([&] { return inbox.size() == 1; }, 10s));
  testing::runFor(50ms);

  // The same website link came twice but changes the pending request once.
  EXPECT_EQ(changed.count(), 1);
  const auto request = services.pendingWebsiteRequest().take();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->url, QStringLiteral("http://127.0.0.1:8080/clip.mp4"));
  EXPECT_EQ(request->quality.height, 720);
  // The inbox gets the link as it came; refusing the id is its job.
  EXPECT_EQ(inbox, QStringList{scheme + QStringLiteral("://download?id=../x")});
  EXPECT_TRUE(services.handler().isReady());
}

TEST(DeepLinkServicesTest, TheBrandConstructorUsesTheBrandsChannelAndLogsByDefault) {
  // No delegate takes part here; the services find the link channel through the messenger by the
  // brand's name for it.
  desktop::HostMessenger messenger;
  DeepLinkServices services(messenger);
  services.initialize();
  desktop::MethodChannel& channel = messenger.channel(AppDelegate::uriChannelName(desktop::channelPrefix()));
  EXPECT_TRUE(channel.hasLibraryHandler());
  const QString scheme = core::BrandConfig::current().urlScheme();
  // The id ends in an encoded NUL character, yet the link still counts as handled. Neither this
  // nor the browser-update link leaves a website request behind.
  EXPECT_TRUE(testing::awaitTask(services.handler().handleUri(core::Uri::parse(scheme + QStringLiteral("://download?id=a%00")))));
  EXPECT_TRUE(testing::awaitTask(services.handler().handleUri(core::Uri::parse(scheme + QStringLiteral("://browser-update?id=v1")))));
  EXPECT_FALSE(services.pendingWebsiteRequest().hasRequest());
}

}  // namespace
}  // namespace app::host
