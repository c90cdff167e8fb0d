/*
 * Builds the followed-sources feature out of what the container already holds, and starts its
 * background poll. One struct of pointers and closures is filled and handed to the providers; the
 * closures run later, when a source is read or a notice is shown or opened. The cookie lease store
 * and the navigation are held weakly, while the container is held by plain pointer and so has to
 * outlive the providers.
 */
#include "app/wiring/following_wiring.h"

#include "app/di/app_container.h"
#include "core/database/app_database.h"
#include "core/desktop/notification_center_service.h"
#include "core/desktop/notification_service.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "core/work/work_interfaces.h"
#include "features/downloads/public/queue/cookie_lease_store.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/following/data/channel_subscription_local_data_source.h"
#include "features/following/following_providers.h"
#include "features/following/poll/subscription_poll_service.h"
#include "features/following/ui/channel_subscription_notifier.h"
#include "features/following/ui/following_selection.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "widgets/desktop/window_service.h"
#include "widgets/navigation/navigation_constants.h"
#include "widgets/navigation/navigation_notifier.h"

#include <QCoro/QCoroTask>

namespace app::shell {

std::shared_ptr<following::FollowingProviders> makeFollowingProviders(core::AppContainer& container) {
  core::AppContainer* app = &container;
  following::FollowingProviders::Dependencies deps;
  deps.store.database = &container.database();
  deps.readers.tools = &container.tools().binaryManager();
  // The built-in browser's cookies as an owner-only lease file, deleted when the read is over.
  const std::weak_ptr<downloads::CookieLeaseStore> leases = container.downloads().road().cookieLeases();
  deps.cookies.cookiesFileForUrl = [leases](QString url) -> QCoro::Task<std::optional<QString>> {
    // The lock keeps the store alive in this coroutine's frame until the lease is ready. When the
    // store is gone the answer is empty, not an error.
    const std::shared_ptr<downloads::CookieLeaseStore> store = leases.lock();
    if (!store) co_return std::nullopt;
    co_return co_await store->leaseUnheld(std::move(url));
  };
  // Takes back a path that cookiesFileForUrl gave out; once the store is gone there is nothing to
  // do.
  deps.cookies.releaseCookiesFile = [leases](const QString& path) {
    if (const std::shared_ptr<downloads::CookieLeaseStore> store = leases.lock()) store->release(path);
  };
  // No browser is chosen for the tools' own cookie import on this machine yet.
  deps.cookies.cookiesFromBrowser = [] { return std::optional<QString>(); };
  deps.readers.galleryDl = container.downloads().road().galleryDlDataSource();
  deps.readers.proxyUrl = container.settings().proxySnapshotResolver();
  deps.notices.autoAdmission = &container.sources().followingAutoAdmission();
  deps.notices.notificationCenter = &container.shell().notificationCenter();
  // The texts are parameters by value, so they live in the coroutine's frame even if the caller's
  // own strings are gone before the notice is shown.
  deps.notices.showSystemNotice = [](QString identifier, QString title, QString body,
                                     std::function<void()> onOpen) -> QCoro::Task<bool> {
    co_return co_await desktop::NotificationService::instance().showIdentified(identifier, title, body,
                                                                             std::move(onOpen));
  };
  // Read from the settings at each call, so switching notifications off takes effect without
  // building the providers again.
  deps.notices.notificationsEnabled = [app] { return app->settings().notifier().state().notificationsEnabled; };
  const std::weak_ptr<navigation::NavigationNotifier> navigation = container.shell().navigation();
  deps.notices.openFollowing = [navigation, app](std::optional<qint64> subscriptionId) {
    // The selection is set before the tab changes, so the following tab opens on the source the
    // notice was about; without an id the selection is emptied. The window comes last and is not
    // waited for.
    app->sources().following().selection().setValue(subscriptionId);
    if (const auto live = navigation.lock()) live->navigateToTab(navigation::AppDestination::following);
    core::runDetached(desktop::WindowService::show(), QStringLiteral("[Following]"));
  };
  return std::make_shared<following::FollowingProviders>(std::move(deps));
}

void startFollowedChannelPolling(core::AppContainer& container) {
  try {
    container.sources().following().startPolling();
  } catch (...) {
    core::appLogger.debug(QStringLiteral("Subscription polling start failed (non-critical): ") +
                          core::exceptionFromCurrent()->toString());
  }
}

}  // namespace app::shell
