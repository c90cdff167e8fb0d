/*
 * Works out where a download is written and which collection it is filed under. A folder stored in
 * the preset is used ahead of the library's own destination; with no such folder the answer is the
 * chosen collection's path or the library root. Committing a picked folder keeps those two
 * settings in step, so that later lookups give the folder just picked. A batch takes its folder
 * and creation values together from one call, and settling its new collection afterwards needs the
 * id obtained on that path. Outcomes travel as Result values, and the longer tasks check that
 * their objects still exist after suspending.
 */
#include "features/library/public/ui/download_destination.h"

#include "core/errors/exception.h"
#include "core/files/file_utils.h"
#include "core/logging/app_logger.h"
#include "features/library/data/library_file_steps.h"
#include "features/library/data/library_repository_impl.h"
#include "features/library/public/domain/collection_policies.h"
#include "features/library/public/domain/library_destination_resolver.h"
#include "features/library/public/domain/library_organization_scope.h"
#include "features/library/public/domain/library_repository.h"
#include "features/library/ui/library_listing_providers.h"
#include "features/library/ui/library_providers.h"
#include "features/settings/public/presets/active_preset_controller.h"

#include <QCoro/QCoroTask>

#include <QtCore/QFileInfo>

namespace app::library {

using core::Result;

namespace {

Result<QString> destinationFailure(const char* message) {
  return Result<QString>::failure(core::PlainException(QString::fromLatin1(message)));
}

}  // namespace

// The first match decides: a preset folder, then the library root when no collection is chosen,
// then the collection's path. A preset folder that is no longer a directory ends in a failure and
// does not fall back to the library, so files never land somewhere the user did not pick.
QCoro::Task<Result<QString>> downloadDestinationProvider(LibraryProviders& library,
                                                         std::optional<QString> presetSaveLocation) {
  // A location made only of spaces counts as not set.
  if (presetSaveLocation && !presetSaveLocation->trimmed().isEmpty()) {
    const QString folder = *presetSaveLocation;
    const bool present = co_await file_steps::offThread([folder] { return QFileInfo(folder).isDir(); });
    if (!present) co_return destinationFailure("Selected download destination is unavailable");
    co_return Result<QString>::success(folder);
  }
  const QString root = library.libraryRoot();
  const std::optional<QString> collectionId = library.downloadCollectionDestination();
  if (!collectionId) co_return Result<QString>::success(root);
  // The container's watched collection list saves reading every collection for each answer.
  const LibraryCollectionsState& watched = library.listing().collections();
  // While the list is absent, loading or failed, the repository call below does the lookup
  // instead.
  if (watched && watched->isSuccess()) {
    co_return co_await library.repositoryImpl().resolveCollectionPath(*collectionId, root, watched->dataOrThrow());
  }
  co_return co_await library.repository().resolveCollectionPath(*collectionId, root);
}

// Not a coroutine itself: the location is copied into the other overload's by-value parameter, so
// the preset may go away once this returns, while the library must outlive the task.
QCoro::Task<Result<QString>> downloadDestinationProvider(LibraryProviders& library,
                                                         const settings::ActivePresetState& preset) {
  return downloadDestinationProvider(library, preset.currentConfig.saveLocation);
}

// Checks that the folder is writable before storing anything, then stores the collection choice,
// then the preset. A failure at the collection step returns early and leaves the preset as it was.
QCoro::Task<Result<void>> downloadDestinationCommitProvider(LibraryProviders& library,
                                                            settings::ActivePresetController& presets,
                                                            QString pickedFolder) {
  // Either object can be destroyed while this task is suspended, so the pointers are tested again
  // after a wait and before the references are used.
  QPointer<LibraryProviders> liveLibrary(&library);
  QPointer<settings::ActivePresetController> livePresets(&presets);
  if (!co_await core::FileUtils::canWriteToDirectory(pickedFolder)) {
    co_return Result<void>::failure(core::PlainException(QStringLiteral("Download destination is not writable")));
  }
  if (!liveLibrary || !livePresets) co_return Result<void>::failure(core::PlainException(QStringLiteral("Closed")));
  const QString root = library.libraryRoot();
  const std::optional<LibraryDestination> resolved =
      co_await library.destinationResolver().resolvePickedFolder(pickedFolder, root);
  if (!liveLibrary || !livePresets) co_return Result<void>::failure(core::PlainException(QStringLiteral("Closed")));
  // The blank test keeps an unset root from ever counting as the picked folder.
  const bool isRoot = !root.trimmed().isEmpty() && absoluteCleanPath(pickedFolder.trimmed()) ==
                                                       absoluteCleanPath(root.trimmed());
  // A folder that belongs to no collection is committed as no collection, so an earlier choice is
  // not kept beside the new folder.
  const std::optional<QString> collectionId = resolved ? resolved->collectionId : std::nullopt;
  const Result<void> committed = co_await library.commitDownloadCollectionDestination(collectionId);
  if (committed.isFailure()) co_return committed;
  if (!livePresets) co_return Result<void>::failure(core::PlainException(QStringLiteral("Closed")));
  // Read only after the waits above, so edits made to the preset in the meantime are carried over.
  settings::FormatPresetExtended next = presets.state().currentConfig;
  // The root or a collection's folder leaves the location empty, and lookups go through the
  // library. A folder elsewhere, say D:/Clips, is stored as the location and then wins over the
  // library's destination.
  next.saveLocation = (isRoot || collectionId) ? std::nullopt : std::optional<QString>(pickedFolder);
  next.saveToVault = false;
  co_return co_await presets.updateConfig(std::move(next));
}

// Takes one of three routes: a scope that names only a folder, a scope that may have to create its
// collection first, or no scope, where the library's current destination applies.
QCoro::Task<Result<LibraryStartFolder>> libraryStartFolder(LibraryProviders& library,
                                                           std::shared_ptr<LibraryOrganizationScope> scope) {
  QPointer<LibraryProviders> alive(&library);
  const QString root = library.libraryRoot();
  std::optional<QString> collectionId = library.downloadCollectionDestination();
  // Stays empty without a scope, so a non-empty value also proves that the scope can be
  // dereferenced below.
  const QString scopeFolder = scope && scope->destinationPath() ? scope->destinationPath()->trimmed() : QString();
  if (!scopeFolder.isEmpty() && !scope->collectionId() && !scope->newCollection()) {
    // A batch sent to a folder: a collection's folder files into that collection, any other folder
    // takes the files as they are. The folder must still be there.
    const QString folder = scopeFolder;
    const bool present = co_await file_steps::offThread([folder] { return QFileInfo(folder).isDir(); });
    if (!alive) co_return Result<LibraryStartFolder>::failure(core::PlainException(QStringLiteral("Library closed")));
    if (!present) {
      co_return Result<LibraryStartFolder>::failure(
          core::PlainException(QStringLiteral("Selected download destination is unavailable")));
    }
    const std::optional<LibraryDestination> picked =
        co_await library.destinationResolver().resolvePickedFolder(scopeFolder, root);
    if (!alive) co_return Result<LibraryStartFolder>::failure(core::PlainException(QStringLiteral("Library closed")));
    LibraryStartFolder answer;
    answer.folder = picked ? picked->path : scopeFolder;
    answer.organization = scope->creationValues(picked ? picked->collectionId : std::nullopt);
    co_return Result<LibraryStartFolder>::success(std::move(answer));
  }
  if (scope) {
    LibraryRepository* repository = &library.repository();
    // The captures live in this closure and not in the frame of the task it returns, so it is kept
    // as a local that outlasts the wait below. The raw repository pointer is used only after alive
    // has been tested.
    const LibraryOrganizationScope::CreateCollection create =
        [alive, repository, root](LibraryProvisionalCollection request) -> QCoro::Task<Result<QString>> {
      if (!alive) co_return Result<QString>::failure(core::PlainException(QStringLiteral("Library closed")));
      const Result<LibraryCollection> made =
          co_await repository->createProvisionalCollection(request.id, root, request.name, request.parentId);
      if (made.isFailure()) co_return Result<QString>::failure(made.exceptionOrNull());
      co_return Result<QString>::success(made.dataOrThrow().id);
    };
    const Result<std::optional<QString>> resolved = co_await scope->resolveCollectionId(create);
    if (resolved.isFailure()) co_return Result<LibraryStartFolder>::failure(resolved.exceptionOrNull());
    // The scope's answer replaces the library's destination even when it is no collection.
    collectionId = resolved.dataOrThrow();
  }
  if (!alive) co_return Result<LibraryStartFolder>::failure(core::PlainException(QStringLiteral("Library closed")));
  const Result<LibraryDestination> destination = co_await library.destinationResolver().resolve(collectionId, root);
  if (destination.isFailure()) co_return Result<LibraryStartFolder>::failure(destination.exceptionOrNull());
  LibraryStartFolder answer;
  answer.folder = destination.dataOrThrow().path;
  if (scope) {
    answer.organization = scope->creationValues(collectionId);
  } else if (collectionId) {
    // This is the downloads type that carries the values, not the scope class taken as a
    // parameter. With neither a scope nor a collection, the organization keeps its default.
    downloads::LibraryOrganizationScope values;
    values.collectionId = collectionId;
    answer.organization = values;
  }
  co_return Result<LibraryStartFolder>::success(std::move(answer));
}

// Acts only on a scope that asked for a new collection and already has its id; any other batch has
// nothing to settle. A failure is logged and not passed on to the caller.
QCoro::Task<void> settleBatchOrganization(LibraryProviders& library, std::shared_ptr<LibraryOrganizationScope> scope) {
  if (!scope || !scope->newCollection() || !scope->collectionId()) co_return;
  const QString id = *scope->collectionId();
  const Result<void> settled = co_await library.repository().discardProvisionalCollection(id, library.libraryRoot());
  if (settled.isFailure()) {
    core::appLogger.warning(QStringLiteral("[Library] The batch's new collection could not be settled: ") + id,
                            settled.exceptionOrNull());
  }
}

}  // namespace app::library
