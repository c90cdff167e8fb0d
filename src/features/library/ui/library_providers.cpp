/*
 * Builds the library's services over one database as they are first asked for, and keeps the view
 * state, the stored choices and the last recovery report. The services live together in one shared
 * Services object, which replaceDatabase swaps as a whole while the listing stays and is told
 * before and after. Setters emit their signal on a real change alone. Coroutines guard their waits
 * with a QPointer, a held share of the services or a copy of the preference store, depending on
 * what they use afterwards.
 */
#include "features/library/ui/library_providers.h"

#include "core/database/app_database.h"
#include "core/errors/exception.h"
#include "core/l10n/localization_layer.h"
#include "core/preferences/preference_store.h"
#include "features/library/data/library_local_datasource.h"
#include "features/library/data/library_repository_impl.h"
#include "features/library/data/library_root_service.h"
#include "features/library/public/domain/library_destination_resolver.h"
#include "features/library/domain/library_explorer_preferences.h"
#include "features/library/ui/library_listing_providers.h"
#include "features/library/ui/library_service_providers.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>

namespace app::library {

// Built in dependency order on first use; destroyed in the reverse order.
struct LibraryProviders::Services {
  std::unique_ptr<LibraryLocalDatasource> datasource;
  // One policy serves both the repository and the LibraryServiceProviders, so they judge by the
  // same playback lookups.
  std::shared_ptr<LibraryFileUsagePolicy> usage;
  std::unique_ptr<LibraryRepositoryImpl> repository;
  std::unique_ptr<LibraryRootService> root;
  std::unique_ptr<LibraryDestinationResolver> resolver;
  std::unique_ptr<LibraryFileOperationRecoveryService> recovery;
  std::unique_ptr<LibraryServiceProviders> more;

  std::shared_ptr<LibraryFileUsagePolicy> usagePolicy(const Dependencies& dependencies);
  LibraryFileOperationRecoveryService& recoveryService(database::AppDatabase& database);

  // Users go before what they were built from: more takes the datasource, the repository and the
  // usage policy, and the resolver takes the repository. A new member needs its place in this list
  // as well as in the declarations.
  ~Services() {
    more.reset();
    recovery.reset();
    resolver.reset();
    root.reset();
    repository.reset();
    usage.reset();
    datasource.reset();
  }
};

LibraryProviders::LibraryProviders(Dependencies dependencies, QObject* parent)
    : QObject(parent), dependencies_(std::move(dependencies)), services_(std::make_shared<Services>()) {
  // The choices are read once, here; later changes come through the setters below. Without a
  // preference store they keep their initial values.
  if (dependencies_.preferences) {
    choices_.playlistSuggestions = readPlaylistOrganizationSuggestions(*dependencies_.preferences);
    choices_.destination = readDownloadCollectionDestination(*dependencies_.preferences);
  }
}

LibraryProviders::~LibraryProviders() = default;

// The first call dereferences the database pointer, so it must be set by then. The reference
// belongs to the current Services: ask again after replaceDatabase and do not store it.
LibraryLocalDatasource& LibraryProviders::datasource() {
  if (!services_->datasource) services_->datasource = std::make_unique<LibraryLocalDatasource>(*dependencies_.database);
  return *services_->datasource;
}

std::shared_ptr<LibraryFileUsagePolicy> LibraryProviders::Services::usagePolicy(const Dependencies& dependencies) {
  if (!usage) {
    // The lookups are called at each check, so a change of playback rebuilds nothing. Copies,
    // not these providers: a held service may outlive them.
    LibraryFileUsagePolicy::PlayingDownloadId owner =
        [lookup = dependencies.playbackOwner]() -> std::optional<QString> { return lookup ? lookup() : std::nullopt; };
    // A lookup that was not supplied answers none, so the policy can call both functions without
    // testing them.
    LibraryFileUsagePolicy::OpenMediaPath open = [lookup = dependencies.openMediaPath]() -> std::optional<QString> {
      return lookup ? lookup() : std::nullopt;
    };
    usage = std::make_shared<LibraryFileUsagePolicy>(*dependencies.database, std::move(owner), std::move(open));
  }
  return usage;
}

LibraryRepository& LibraryProviders::repository() { return repositoryImpl(); }

LibraryRepositoryImpl& LibraryProviders::repositoryImpl() {
  if (!services_->repository) {
    LibraryRepositoryOptions options;
    options.usage = services_->usagePolicy(dependencies_);
    services_->repository = std::make_unique<LibraryRepositoryImpl>(datasource(), std::move(options));
  }
  return *services_->repository;
}

LibraryRootService& LibraryProviders::rootService() {
  if (!services_->root) {
    LibraryRootServiceOptions options;
    options.gate = dependencies_.workAdmissionGate;
    options.homeDirectory = dependencies_.homeDirectory;
    options.onConfirmed = [this] { Q_EMIT libraryRootConfirmed(); };
    services_->root = std::make_unique<LibraryRootService>(*dependencies_.database, std::move(options));
  }
  return *services_->root;
}

LibraryDestinationResolver& LibraryProviders::destinationResolver() {
  // Asking for the resolver also builds the repository and its datasource if they are not there
  // yet.
  if (!services_->resolver) services_->resolver = std::make_unique<LibraryDestinationResolver>(repository());
  return *services_->resolver;
}

LibraryFileOperationRecoveryService& LibraryProviders::Services::recoveryService(database::AppDatabase& database) {
  // Its own policy over the database alone: during recovery nothing counts as open in the player.
  if (!recovery) {
    recovery = std::make_unique<LibraryFileOperationRecoveryService>(database);
  }
  return *recovery;
}

LibraryServiceProviders& LibraryProviders::services() {
  if (!services_->more) {
    services_->more = std::make_unique<LibraryServiceProviders>(
        LibraryServiceProviders::Inputs{*dependencies_.database, datasource(), repositoryImpl(),
                                        services_->usagePolicy(dependencies_), dependencies_.metadataOptions});
  }
  return *services_->more;
}

LibraryListingProviders& LibraryProviders::listing() {
  // The listing belongs to this object and not to Services, so it outlives a change of database
  // and has to be told about it.
  if (!listing_) listing_ = std::make_unique<LibraryListingProviders>(*this);
  return *listing_;
}

void LibraryProviders::replaceDatabase(database::AppDatabase& database) {
  // Compares addresses: handing in the current database again keeps the services and the recovery
  // report.
  if (&database == dependencies_.database) return;
  // The order matters. The listing hears of the change while the old services are still in place,
  // and databaseReplaced comes once the new pointer is set, so whatever it asks for then is built
  // over the new database. A waiting call that holds the old services keeps them alive until it
  // ends.
  if (listing_) listing_->databaseReplacing();
  services_ = std::make_shared<Services>();
  dependencies_.database = &database;
  if (listing_) listing_->databaseReplaced();
  invalidateRecovery();
}

// Asked afresh at each call and not cached here. Without a path function the root is an empty
// string.
QString LibraryProviders::libraryRoot() const {
  return dependencies_.downloadPath ? dependencies_.downloadPath() : QString();
}

// Drops the kept report and outdates a running recovery, as invalidateRecovery does, but announces
// a changed root and not an invalidated recovery.
void LibraryProviders::libraryRootChanged() {
  recovery_.last.reset();
  ++recovery_.generation;
  Q_EMIT libraryRootChangedSignal();
}

void LibraryProviders::setSelectedNode(LibraryNodeSelectionPtr selection) {
  // Null stands for all files. The stored selection must never be null, because the comparison
  // below dereferences it.
  if (!selection) selection = libraryAllFilesSelection();
  if (_sameLibrarySelection(*selection, *view_.selection)) return;
  view_.selection = std::move(selection);
  Q_EMIT viewStateChanged();
}

namespace {
// Tells whether the slot changed, so that callers emit just then. Setting page 2 twice gives one
// signal, which also stops a listener that writes the same value back from looping.
template <typename T>
bool replaceIfDifferent(T& slot, T value) {
  if (slot == value) return false;
  slot = std::move(value);
  return true;
}
}  // namespace

// This setter and those below change their own field and no other: a new sort or search leaves the
// page number where it was.
void LibraryProviders::setSort(LibrarySort sort) {
  if (replaceIfDifferent(view_.sort, sort)) Q_EMIT viewStateChanged();
}
void LibraryProviders::setMediaFilter(LibraryMediaFilter filter) {
  if (replaceIfDifferent(view_.filter, filter)) Q_EMIT viewStateChanged();
}
void LibraryProviders::setSearchScope(LibrarySearchScope scope) {
  if (replaceIfDifferent(view_.scope, scope)) Q_EMIT viewStateChanged();
}
void LibraryProviders::setSearch(QString search) {
  if (replaceIfDifferent(view_.search, std::move(search))) Q_EMIT viewStateChanged();
}
void LibraryProviders::setFolderSearch(QString search) {
  if (replaceIfDifferent(view_.folderSearch, std::move(search))) Q_EMIT viewStateChanged();
}
void LibraryProviders::setPage(int page) {
  if (replaceIfDifferent(view_.page, page)) Q_EMIT viewStateChanged();
}
void LibraryProviders::setStorageOffline(bool offline) {
  if (replaceIfDifferent(view_.storageOffline, offline)) Q_EMIT viewStateChanged();
}

QCoro::Task<bool> LibraryProviders::collectionDirectoryAvailable(QString collectionId) {
  // Keeps the services alive across the wait, even if replaceDatabase lets go of them meanwhile.
  const std::shared_ptr<const void> held = holdServices();
  const core::Result<bool> available =
      co_await repository().isCollectionDirectoryAvailable(std::move(collectionId), libraryRoot());
  // A failed check reads as not available; callers cannot tell the two apart.
  co_return available.isSuccess() && available.dataOrThrow();
}

QCoro::Task<bool> libraryFileExists(LibraryMediaItem item) {
  const QString path = QDir(item.path).filePath(item.fileName);
  // The disk is read on a pool thread, with the path captured by value. A folder of that name
  // gives false, and a link is followed to its target.
  co_return co_await QtConcurrent::run([path] { return QFileInfo(path).isFile(); });
}

QCoro::Task<core::Result<LibraryRecoveryReport>> LibraryProviders::recovery() {
  const QString root = libraryRoot();
  // A kept report answers for its own root alone, and a kept failure is returned again without a
  // new run.
  if (recovery_.last && recovery_.last->first == root) co_return recovery_.last->second;
  // Taken before the first wait. If it is 4 here and invalidateRecovery makes it 5 during the run,
  // the caller still gets the report, but last stays empty and the next call runs again.
  const quint64 generation = recovery_.generation;
  QPointer<LibraryProviders> self(this);
  const std::shared_ptr<const void> held = holdServices();
  // This empty success is also the answer for a root that is not confirmed; recover does not run
  // for it.
  core::Result<LibraryRecoveryReport> report = core::Result<LibraryRecoveryReport>::success({});
  const core::Result<bool> confirmed = co_await rootService().isConfirmed(root);
  if (!self) co_return report;
  if (confirmed.isFailure()) {
    report = core::Result<LibraryRecoveryReport>::failure(confirmed.exceptionOrNull());
  } else if (confirmed.dataOrThrow()) {
    report = co_await services_->recoveryService(*dependencies_.database).recover(root);
    if (!self) co_return report;
  }
  // A run that an invalidation or a new root overtook is answered but not kept.
  if (generation == recovery_.generation) recovery_.last.emplace(root, report);
  co_return report;
}

void LibraryProviders::invalidateRecovery() {
  // Cleared before the signal, so a listener that calls recovery() at once starts a new run and
  // does not get the old report.
  recovery_.last.reset();
  ++recovery_.generation;
  Q_EMIT recoveryInvalidated();
}

QCoro::Task<void> LibraryProviders::setPlaylistOrganizationSuggestions(bool enabled) {
  // The view changes and signals first and the store is written after, so the switch does not wait
  // for the disk.
  if (replaceIfDifferent(choices_.playlistSuggestions, enabled)) Q_EMIT playlistOrganizationSuggestionsChanged();
  std::shared_ptr<preferences::PreferenceStore> store = dependencies_.preferences;
  co_await store->setBool(QString::fromLatin1(kPlaylistOrganizationSuggestionsKey), enabled);
}

QCoro::Task<core::Result<void>> LibraryProviders::resetPlaylistOrganizationSuggestions() {
  // A copy of the shared pointer keeps the store alive through the waits, even if this object
  // goes.
  std::shared_ptr<preferences::PreferenceStore> store = dependencies_.preferences;
  QPointer<LibraryProviders> self(this);
  const bool removed = co_await store->remove(QString::fromLatin1(kPlaylistOrganizationSuggestionsKey));
  // A reload that cannot read the file leaves the view as it was; the switch reads that.
  [[maybe_unused]] const core::Result<void> reloaded = co_await store->reload();
  // Runs whether or not the removal worked, so the view shows what the store holds now. The
  // failure is reported only after that.
  if (self) {
    const bool read = readPlaylistOrganizationSuggestions(*store);
    if (replaceIfDifferent(choices_.playlistSuggestions, read)) Q_EMIT playlistOrganizationSuggestionsChanged();
  }
  if (!removed) {
    co_return core::Result<void>::failure(
        core::PlainException(QStringLiteral("Storage refused the playlist suggestions reset")));
  }
  co_return core::Result<void>::success();
}

QCoro::Task<core::Result<void>> LibraryProviders::commitDownloadCollectionDestination(
    std::optional<QString> collectionId) {
  std::shared_ptr<preferences::PreferenceStore> store = dependencies_.preferences;
  QPointer<LibraryProviders> self(this);
  const QString key = QString::fromLatin1(kDownloadCollectionDestinationKey);
  // No collection is stored as an absent key, not as an empty string.
  const bool stored = collectionId ? co_await store->setString(key, *collectionId) : co_await store->remove(key);
  if (stored) {
    // Unlike the suggestions switch, the choice changes only once the store has accepted it. The
    // write counts as a success even when this object has gone.
    if (self && replaceIfDifferent(choices_.destination, collectionId)) Q_EMIT downloadCollectionDestinationChanged();
    co_return core::Result<void>::success();
  }
  // The view already holds the refused value: read back what the file has.
  [[maybe_unused]] const core::Result<void> reloaded = co_await store->reload();
  co_return core::Result<void>::failure(core::PlainException(QStringLiteral("Could not save the download destination")));
}

core::Result<QString> downloadCollectionDestinationLabel(const std::optional<QString>& destination,
                                                         const QString& libraryRoot,
                                                         const LibraryCollectionsState& collections) {
  // No destination means the root, labelled by its last folder: /home/media/ is cleaned to
  // /home/media and gives media. For / the last part is empty, so the whole root is shown.
  if (!destination) {
    const QString root = QDir::cleanPath(QDir::fromNativeSeparators(libraryRoot));
    const QString last = root.section(QLatin1Char('/'), -1);
    return core::Result<QString>::success(last.isEmpty() ? root : last);
  }
  // A list that has not arrived yet is a success with a loading text, so it does not look like a
  // lost folder. A failed list and an id that is not in the list both give the same failure.
  if (!collections) return core::Result<QString>::success(l10n::translate(QStringLiteral("common.loading")));
  const QString missing = l10n::translate(QStringLiteral("saveFolderRecovery.title"));
  if (collections->isFailure()) return core::Result<QString>::failure(core::PlainException(missing));
  for (const LibraryCollection& collection : collections->dataOrThrow()) {
    if (collection.id == *destination) return core::Result<QString>::success(collection.name);
  }
  return core::Result<QString>::failure(core::PlainException(missing));
}

}  // namespace app::library
