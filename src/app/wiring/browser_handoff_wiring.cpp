/*
 * Builds two bridges between the browser feature and the rest of the application. One fills a
 * struct of callbacks that fetch settings, start and analyse downloads, and work out library
 * folders. The other makes a restorer that looks up a download's journal row. Settings, preset and
 * library callbacks go through a plain container pointer on every call, while the two use cases
 * and the referer holder are fetched once, when the struct is built.
 */
#include "app/wiring/browser_handoff_wiring.h"

#include "app/di/app_container.h"
#include "core/database/app_database.h"
#include "core/database/queries/engine_link_queries.h"
#include "features/browser/data/browser_recipe_restorer.h"
#include "features/browser/domain/services/browser_download_intent_materializer.h"
#include "features/downloads/public/domain/usecases/extract_video_info_use_case.h"
#include "features/downloads/public/domain/usecases/start_download_usecase.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/library/data/library_root_service.h"
#include "features/library/public/domain/library_destination_resolver.h"
#include "features/library/ui/library_providers.h"
#include "features/settings/public/presets/active_preset_controller.h"
#include "features/settings/public/presets/preset_providers.h"
#include "features/settings/public/ui/settings_notifier.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>

namespace app::home {

// The returned callbacks keep the container's address without owning it, so the container must
// outlive every copy of this struct.
browser::BrowserMaterializerDependencies browserMaterializerDependencies(core::AppContainer& container) {
  browser::BrowserMaterializerDependencies deps;
  core::AppContainer* owner = &container;
  deps.configuration.settings = [owner] { return owner->settings().notifier().state(); };
  deps.configuration.activePreset = [owner] {
    return owner->settings().activePreset().controller().state().currentConfig;
  };
  // The shared pointer is copied into the callback, which keeps the use case alive for as long as
  // the callback exists. The analysis use case below is held the same way.
  std::shared_ptr<downloads::StartDownloadUseCase> start = container.downloads().road().startDownloadUseCase();
  deps.runs.start = [start](downloads::StartDownloadRequest request, downloads::DownloadCreationContext context) {
    return start->call(std::move(request), std::move(context));
  };
  std::shared_ptr<downloads::ExtractVideoInfoUseCase> analysis = container.downloads().road().analysisUseCase();
  deps.runs.analyse = [analysis](QString url, std::optional<QString> cookiesFile,
                                 downloads::ExtractVideoInfoOptions options) {
    return analysis->call(std::move(url), std::move(cookiesFile), std::move(options));
  };
  deps.runs.refererHolder = container.downloads().road().refererHolder();
  deps.library.libraryRoot = [owner] { return owner->library().providers().libraryRoot(); };
  deps.library.isLibraryRootConfirmed = [owner](QString root) {
    return owner->library().providers().rootService().isConfirmed(std::move(root));
  };
  deps.library.downloadCollectionDestination = [owner] {
    return owner->library().providers().downloadCollectionDestination();
  };
  // This lambda is itself a coroutine, and a coroutine reads captures from the lambda object, not
  // from its own frame. `owner` is used only before the first suspension; a use after the co_await
  // would need the lambda object to be still alive.
  deps.library.resolveLibraryDestination = [owner](std::optional<QString> collectionId,
                                                   QString root) -> QCoro::Task<core::Result<QString>> {
    const core::Result<library::LibraryDestination> resolved =
        co_await owner->library().providers().destinationResolver().resolve(std::move(collectionId), std::move(root));
    // The resolver's exception is passed on unchanged. On success the destination is narrowed to
    // its path, so a resolved "/a/b" arrives as that plain string.
    if (resolved.isFailure()) co_return core::Result<QString>::failure(resolved.exceptionOrNull());
    co_return core::Result<QString>::success(resolved.dataOrThrow().path);
  };
  return deps;
}

std::shared_ptr<downloads::ports::BrowserRecipeRestorer> browserRecipeRestorerOver(
    std::shared_ptr<database::AppDatabase> database, browser::BrowserRecipeRestorer::CredentialsLookup credentials) {
  // The lookup holds the database weakly, so a restorer that lives long does not keep the database
  // open after its owners let it go.
  std::weak_ptr<database::AppDatabase> held = database;
  auto journal = [held](qint64 downloadId)
      -> QCoro::Task<core::Result<std::optional<browser::BrowserRecipeJournalEntry>>> {
    using Found = core::Result<std::optional<browser::BrowserRecipeJournalEntry>>;
    // The lock happens once per lookup, and the strong pointer stays in the coroutine frame, so
    // the database that `links` refers to cannot vanish while the query is awaited.
    const std::shared_ptr<database::AppDatabase> db = held.lock();
    if (!db) co_return Found::failure(core::AppException::storage(QStringLiteral("The database is closed.")));
    database::EngineLinkQueries links(*db);
    const auto row = co_await links.getBrowserIntentJournalByDownloadId(downloadId);
    if (row.isFailure()) co_return Found::failure(row.exceptionOrNull());
    const std::optional<database::BrowserIntentJournalEntry>& entry = row.dataOrThrow();
    // A download without a journal row is a success with an empty value; failure is kept for a
    // closed database or a failed query. Callers can therefore tell "nothing recorded" from "could
    // not look".
    if (!entry) co_return Found::success(std::nullopt);
    co_return Found::success(browser::BrowserRecipeJournalEntry{entry->envelopeJson, entry->handoffVersion});
  };
  return std::make_shared<browser::BrowserRecipeRestorer>(std::move(journal), std::move(credentials));
}

}  // namespace app::home
