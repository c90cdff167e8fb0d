#pragma once

// The library's entries in the application container: one instance of each library service over
// the shared database (rebuilt only when the database handle is replaced), the Library Root taken
// from the settings' download path, the screens' view state, the journal recovery, the playlist
// suggestion switch and the download collection destination.

#include "features/library/data/library_file_operation_recovery_service.h"
#include "features/library/data/library_file_usage_policy.h"
#include "features/library/public/domain/library_collection.h"
#include "features/library/domain/library_view_state.h"

#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace QCoro {
template <typename T>
class Task;
}

namespace app::core {
class ProcessWorkAdmissionGate;
}

namespace app::database {
class AppDatabase;
}

namespace app::preferences {
class PreferenceStore;
}

namespace app::library {

class LibraryDestinationResolver;
class LibraryListingProviders;
class LibraryLocalDatasource;
class LibraryServiceProviders;
struct LibraryMediaMetadataOptions;
class LibraryRepository;
class LibraryRepositoryImpl;
class LibraryRootService;

// What the listing queries and the screens read; every state starts from its default.
struct LibraryViewState {
  LibraryNodeSelectionPtr selection = libraryAllFilesSelection();
  LibrarySort sort = LibrarySort::modifiedNewest;
  LibraryMediaFilter filter = LibraryMediaFilter::all;
  LibrarySearchScope scope = LibrarySearchScope::currentFolder;
  QString search;
  QString folderSearch;
  int page = 0;
  bool storageOffline = false;

  // The search is active when its trimmed text is not empty.
  bool searchResults() const { return !search.trimmed().isEmpty(); }
  LibraryListingInput listingInput() const { return {selection, search, scope, filter, sort, page}; }
};

// The two choices kept in the preference file, as last read or stored.
struct LibraryStoredChoices {
  bool playlistSuggestions = true;
  // None: the Library Root itself.
  std::optional<QString> destination;
};

// The journal recovery as last read for a root; a run that an invalidation or a new root overtook
// (a newer generation) is not kept.
struct LibraryRecoveryCache {
  std::optional<std::pair<QString, core::Result<LibraryRecoveryReport>>> last;
  quint64 generation = 0;
};

class LibraryProviders final : public QObject {
  Q_OBJECT

 public:
  struct Dependencies {
    database::AppDatabase* database = nullptr;
    std::shared_ptr<preferences::PreferenceStore> preferences;
    // The settings' download path, read at the moment of use.
    std::function<QString()> downloadPath;
    // May be absent.
    core::ProcessWorkAdmissionGate* workAdmissionGate = nullptr;
    // None: $HOME.
    std::optional<QString> homeDirectory;
    // Read by the usage policy each time it checks, never watched: the playback surface's owner
    // and the path open in the player while some surface owns playback.
    LibraryFileUsagePolicy::PlayingDownloadId playbackOwner;
    LibraryFileUsagePolicy::OpenMediaPath openMediaPath;
    // The metadata probe's tools; none: the system's ffprobe.
    std::function<LibraryMediaMetadataOptions()> metadataOptions;
  };

  explicit LibraryProviders(Dependencies dependencies, QObject* parent = nullptr);
  ~LibraryProviders() override;

  LibraryLocalDatasource& datasource();
  LibraryRepository& repository();
  LibraryRootService& rootService();
  LibraryDestinationResolver& destinationResolver();
  LibraryRepositoryImpl& repositoryImpl();
  // Moves, folder deletion, discovery, imports, metadata and the per-item values.
  LibraryServiceProviders& services();
  // The watched collections, direct counts, totals, page of items and item count.
  LibraryListingProviders& listing();
  // Drops every service built over the old handle; the next use builds them over this one.
  void replaceDatabase(database::AppDatabase& database);

  // Keeps the services as they are now alive for as long as it is held, also past these
  // providers or a database replacement: work that nobody awaits (a pass over the disk, a
  // recovery read) holds one while it runs inside them.
  std::shared_ptr<const void> holdServices() const { return services_; }

  QString libraryRoot() const;
  // The settings' download path changed: what is keyed on the root is computed again.
  void libraryRootChanged();

  const LibraryViewState& viewState() const { return view_; }
  void setSelectedNode(LibraryNodeSelectionPtr selection);
  void setSort(LibrarySort sort);
  void setMediaFilter(LibraryMediaFilter filter);
  void setSearchScope(LibrarySearchScope scope);
  void setSearch(QString search);
  void setFolderSearch(QString search);
  void setPage(int page);
  void setStorageOffline(bool offline);

  // A failed check reads as not available.
  QCoro::Task<bool> collectionDirectoryAvailable(QString collectionId);

  // The journal recovery for the current root; kept until invalidated or the root changes. An
  // unconfirmed root leaves the journal unread and reports zeros.
  QCoro::Task<core::Result<LibraryRecoveryReport>> recovery();
  void invalidateRecovery();

  bool playlistOrganizationSuggestions() const { return choices_.playlistSuggestions; }
  // The state first, then the store; the store's answer is not checked.
  QCoro::Task<void> setPlaylistOrganizationSuggestions(bool enabled);
  // Removes the stored switch, reloads the store and reads the default again; fails when the
  // store refused the removal.
  QCoro::Task<core::Result<void>> resetPlaylistOrganizationSuggestions();

  // None: the Library Root itself.
  const std::optional<QString>& downloadCollectionDestination() const { return choices_.destination; }
  // Stores the destination (none removes it); the state changes only when the store took it.
  QCoro::Task<core::Result<void>> commitDownloadCollectionDestination(std::optional<QString> collectionId);

 Q_SIGNALS:
  void viewStateChanged();
  void libraryRootChangedSignal();
  // The root was confirmed; its path may be the one it had.
  void libraryRootConfirmed();
  void recoveryInvalidated();
  void playlistOrganizationSuggestionsChanged();
  void downloadCollectionDestinationChanged();

 private:
  struct Services;

  Dependencies dependencies_;
  std::shared_ptr<Services> services_;
  LibraryViewState view_;
  LibraryStoredChoices choices_;
  LibraryRecoveryCache recovery_;
  // Last, so that it goes before the services it watches through.
  std::unique_ptr<LibraryListingProviders> listing_;
};

// Whether the item's file exists, asked off the UI thread.
QCoro::Task<bool> libraryFileExists(LibraryMediaItem item);

// The collections list as a watch last gave it: none while loading.
using LibraryCollectionsState = std::optional<core::Result<QList<LibraryCollection>>>;

// The text shown for the download destination: with none, the root folder's name (the whole
// root when it has none); while the list loads, "common.loading"; a destination the list lacks,
// or a list that failed, fails with "saveFolderRecovery.title" as its message.
core::Result<QString> downloadCollectionDestinationLabel(const std::optional<QString>& destination,
                                                         const QString& libraryRoot,
                                                         const LibraryCollectionsState& collections);

}  // namespace app::library
