/*
 * Gathers what the download inbox needs from the app container and builds its handler. Plain
 * services are taken once, while the preset, library and queue answers are callbacks that ask the
 * container each time, so they follow later changes.
 */
#include "app/wiring/download_inbox_wiring.h"

#include "app/di/app_container.h"
#include "app/wiring/browser_handoff_wiring.h"
#include "core/config/brand_config.h"
#include "core/database/app_database.h"
#include "features/browser/data/services/browser_direct_request_vault.h"
#include "features/browser/data/services/browser_secret_storage.h"
#include "features/browser/inbox/download_inbox_claim_store.h"
#include "features/browser/inbox/download_inbox_handler.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/library/data/library_root_service.h"
#include "features/library/public/domain/library_destination_resolver.h"
#include "features/library/ui/library_providers.h"
#include "features/settings/public/presets/active_preset_controller.h"
#include "features/settings/public/presets/preset_providers.h"
#include "features/settings/public/ui/settings_notifier.h"

#include <QCoro/QCoroTask>

namespace app::home {

browser::DownloadInboxServices downloadInboxServices(core::AppContainer& container, QStringList inboxDirectories) {
  browser::DownloadInboxServices services;
  services.inboxDirectories = std::move(inboxDirectories);
  services.handoff = browserMaterializerDependencies(container);
  // The callbacks keep this plain pointer, so the container must outlive the services and the
  // handler built from them.
  core::AppContainer* owner = &container;

  browser::DirectFileServices& files = services.files;
  files.downloads = container.downloads().road().repository();
  files.directRequestVault = container.browser().directRequestVault();
  // The same settings object the handoff uses, so browser handoffs and direct files follow one
  // configuration.
  files.settings = services.handoff.configuration.settings;
  files.activePreset = [owner]() -> std::optional<settings::FormatPresetExtended> {
    return owner->settings().activePreset().controller().state().currentConfig;
  };
  files.libraryRootConfirmed = [owner]() -> QCoro::Task<bool> {
    const core::Result<bool> confirmed =
        co_await owner->library().providers().rootService().isConfirmed(owner->library().providers().libraryRoot());
    // A failed check counts as not confirmed. The success test comes first, so dataOrThrow is not
    // reached on a failure.
    co_return confirmed.isSuccess() && confirmed.dataOrThrow();
  };
  files.libraryFolder = [owner]() -> QCoro::Task<core::Result<browser::DirectFileLibraryFolder>> {
    using R = core::Result<browser::DirectFileLibraryFolder>;
    // Read once before the wait, so the returned path and collection id belong together even if
    // the user picks another collection meanwhile. No collection is passed on as unset.
    const std::optional<QString> collectionId = owner->library().providers().downloadCollectionDestination();
    const core::Result<library::LibraryDestination> resolved =
        co_await owner->library().providers().destinationResolver().resolve(collectionId,
                                                                            owner->library().providers().libraryRoot());
    if (resolved.isFailure()) co_return R::failure(resolved.exceptionOrNull());
    co_return R::success(browser::DirectFileLibraryFolder{resolved.dataOrThrow().path, collectionId});
  };

  // Completes once the queue's start-up recovery has; the local share keeps the notifier alive
  // during the wait.
  files.queueReady = [owner]() -> QCoro::Task<> {
    const std::shared_ptr<downloads::DownloadsNotifier> notifier = owner->downloads().road().notifier();
    co_await notifier->startupRecovered();
  };

  services.database = &container.database();
  services.sessionCookies = std::make_shared<browser::BrowserSessionCookieVault>(container.browser().secretStorage());
  return services;
}

// Uses the candidate directories under the application support directory; downloadInboxServices
// takes the list as a parameter, so other callers can supply their own.
std::unique_ptr<core::DownloadInboxHandler> makeDownloadInboxHandler(core::AppContainer& container) {
  return std::make_unique<browser::DownloadInboxHandler>(downloadInboxServices(
      container, browser::DownloadInboxClaimStore::candidateDirectories(core::applicationSupportDirectory())));
}

}  // namespace app::home
