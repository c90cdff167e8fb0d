#pragma once

// What the download road's container has built so far; shared by the files that build its parts.

#include "features/downloads/public/queue/download_selection_providers.h"
#include "features/downloads/public/queue/downloads_queue_services.h"

#include <QtCore/QMetaObject>

#include <functional>
#include <memory>
#include <vector>

namespace app::media_output {
class MediaOutputRetention;
}

namespace app::settings {
struct SettingsState;
}

namespace app::downloads {

class DownloadQueueDispatcher;

class PlatformCircuits;

// The download lists' share: the playlist library and the lists' selection and focus.
struct DownloadListEntries::Store {
  std::shared_ptr<PlaylistLibraryProvider> playlistLibrary;
  std::shared_ptr<UserPlaylistsProvider> userPlaylists;
  std::shared_ptr<UserPlaylistMembershipsProvider> userPlaylistMemberships;
  std::shared_ptr<ActivePlaylistContextProvider> activePlaylistContext;
  BatchSelectionProvider batchSelection;
  FocusedDownloadIndexProvider focusedIndex;
  FocusedDownloadItemProvider focusedItem;
};

// The link analysis state and its history.
struct LinkAnalysisEntries::Store {
  std::shared_ptr<ExtractionNotifier> extraction;
  std::shared_ptr<ExtractionCache> extractionMemoryCache;
  std::shared_ptr<ExtractionHistoryNotifier> extractionHistory;
  std::shared_ptr<PendingClipboardKeepAfterDownloadNotifier> pendingClipboardKeep;
  // The link index of the download list it was made from, kept while that list is the current one.
  struct UrlIdentityMemo;
  std::shared_ptr<UrlIdentityMemo> urlIdentityMemo;
};

// The rules applied to downloads: priorities, tags and sorting into folders.
struct DownloadRuleEntries::Store {
  std::shared_ptr<const SmartQueueService> smartQueue;
  std::shared_ptr<DownloadTagsMapWatch> tagsMap;
  std::shared_ptr<SortingRuleRepository> sortingRuleRepository;
  std::shared_ptr<SortingRulesNotifier> sortingRules;
};

struct DownloadsQueueServices::Entries {
  // The engines and the sources they read; the circuits are made with the services, since the
  // queue and the analysis both read them from the start.
  struct Engines {
    std::shared_ptr<PlatformCircuits> circuits;
    std::shared_ptr<DownloadLocalDataSource> localDataSource;
    std::shared_ptr<engines::YtDlpDataSource> ytDlp;
    std::shared_ptr<engines::DownloadNativeDataSource> native;
    std::shared_ptr<engines::GalleryDlDataSource> gallery;
    std::shared_ptr<engines::TikTokCatalogDataSource> tiktokCatalog;
    std::shared_ptr<media_output::FileIntegrityService> integrity;
    std::shared_ptr<ExtractionCacheService> extractionCache;
    std::shared_ptr<ExtractVideoInfoUseCase> analysis;
    std::shared_ptr<media_output::DownloadThumbnailService> thumbnails;
  };
  // What runs and admits downloads.
  struct Runs {
    std::shared_ptr<DownloadProgressRegistry> progressRegistry;
    std::shared_ptr<DownloadRepositoryImpl> repository;
    std::shared_ptr<DownloadSlotAdmissionService> slotAdmission;
    std::shared_ptr<NetworkConnectivity> connectivity;
    std::shared_ptr<DownloadDispatchGuard> dispatchGuard;
    std::shared_ptr<CookieLeaseStore> cookieLeases;
    std::shared_ptr<DownloadRefererHolder> refererHolder;
    std::shared_ptr<RetryPlanBuilder> retryPlanBuilder;
  };
  // The start and command use cases.
  struct Commands {
    std::shared_ptr<StartDownloadUseCase> start;
    std::shared_ptr<PauseDownloadUseCase> pause;
    std::shared_ptr<ResumeDownloadUseCase> resume;
    std::shared_ptr<CancelDownloadUseCase> cancel;
    std::shared_ptr<DeleteDownloadUseCase> remove;
  };
  // The notifier with what follows it for the queue, and the workspace sweeper.
  struct Queue {
    std::shared_ptr<DownloadsNotifier> notifier;
    std::unique_ptr<media_output::MediaOutputRetention> outputRetention;
    // Keeps the settings the notifier saw last, to hand it the change.
    std::shared_ptr<settings::SettingsState> lastSettings;
    std::vector<QMetaObject::Connection> connections;
  };

  // Declared in this order so that what no teardown resets goes in the order it always did.
  Engines engines;
  Runs runs;
  Commands commands;
  Queue queue;
  // The rotation's position; shared with the functions handed out, which may outlive a call.
  std::shared_ptr<qsizetype> proxyTurn = std::make_shared<qsizetype>(0);
  // The queue's dispatcher once the notifier exists: new downloads are admitted through it.
  std::shared_ptr<std::weak_ptr<DownloadQueueDispatcher>> dispatcher =
      std::make_shared<std::weak_ptr<DownloadQueueDispatcher>>();
  // Resets of the created entries of every group, oldest first.
  std::vector<std::function<void()>> teardown;

  DownloadRuleEntries::Store rules;
  LinkAnalysisEntries::Store analyses;
  DownloadListEntries::Store lists;
};

}  // namespace app::downloads
