#pragma once

// What the download road's container has built so far; shared by the files that build its parts.

#include "features/downloads/queue/download_selection_providers.h"
#include "features/downloads/queue/downloads_queue_services.h"

#include <QtCore/QMetaObject>

#include <functional>
#include <memory>
#include <vector>

namespace app::settings {
struct SettingsState;
}

namespace app::downloads {

class MediaOutputRetention;
class PlatformCircuits;

struct DownloadsQueueServices::Entries {
  // Made with the services: the queue and the analysis both read it from the start.
  std::shared_ptr<PlatformCircuits> circuits;
  std::shared_ptr<DownloadLocalDataSource> localDataSource;
  std::shared_ptr<YtDlpDataSource> ytDlp;
  std::shared_ptr<DownloadNativeDataSource> native;
  std::shared_ptr<GalleryDlDataSource> gallery;
  std::shared_ptr<TikTokCatalogDataSource> tiktokCatalog;
  std::shared_ptr<FileIntegrityService> integrity;
  std::shared_ptr<ExtractionCacheService> extractionCache;
  std::shared_ptr<ExtractVideoInfoUseCase> analysis;
  std::shared_ptr<DownloadThumbnailService> thumbnails;
  std::shared_ptr<DownloadProgressRegistry> progressRegistry;
  std::shared_ptr<DownloadRepositoryImpl> repository;
  std::shared_ptr<DownloadSlotAdmissionService> slotAdmission;
  std::shared_ptr<NetworkConnectivity> connectivity;
  std::shared_ptr<DownloadDispatchGuard> dispatchGuard;
  std::shared_ptr<CookieLeaseStore> cookieLeases;
  std::shared_ptr<DownloadRefererHolder> refererHolder;
  std::shared_ptr<RetryPlanBuilder> retryPlanBuilder;
  std::shared_ptr<StartDownloadUseCase> startDownloadUseCase;
  std::shared_ptr<PauseDownloadUseCase> pause;
  std::shared_ptr<ResumeDownloadUseCase> resume;
  std::shared_ptr<CancelDownloadUseCase> cancel;
  std::shared_ptr<DeleteDownloadUseCase> remove;
  std::shared_ptr<DownloadsNotifier> notifier;
  std::unique_ptr<MediaOutputRetention> outputRetention;
  // Keeps the settings the notifier saw last, to hand it the change.
  std::shared_ptr<settings::SettingsState> lastSettings;
  std::vector<QMetaObject::Connection> connections;
  // The rotation's position; shared with the functions handed out, which may outlive a call.
  std::shared_ptr<qsizetype> proxyTurn = std::make_shared<qsizetype>(0);
  // Resets of the created entries, oldest first.
  std::vector<std::function<void()>> teardown;

  // ---- priorities and download utilities ----
  std::shared_ptr<const SmartQueueService> smartQueue;
  std::shared_ptr<DownloadTagsMapWatch> tagsMap;

  // ---- playlist library ----
  std::shared_ptr<PlaylistLibraryProvider> playlistLibrary;
  std::shared_ptr<UserPlaylistsProvider> userPlaylists;
  std::shared_ptr<UserPlaylistMembershipsProvider> userPlaylistMemberships;
  std::shared_ptr<ActivePlaylistContextProvider> activePlaylistContext;

  // ---- link analysis state and history ----
  std::shared_ptr<ExtractionNotifier> extraction;
  std::shared_ptr<ExtractionCache> extractionMemoryCache;
  std::shared_ptr<ExtractionHistoryNotifier> extractionHistory;
  std::shared_ptr<PendingClipboardKeepAfterDownloadNotifier> pendingClipboardKeep;
  // The link index of the download list it was made from, kept while that list is the current one.
  struct UrlIdentityMemo;
  std::shared_ptr<UrlIdentityMemo> urlIdentityMemo;

  // ---- bulk operations ----
  BatchSelectionProvider batchSelection;
  FocusedDownloadIndexProvider focusedIndex;
  FocusedDownloadItemProvider focusedItem;

  // ---- sorting rules ----
  std::shared_ptr<SortingRuleRepository> sortingRuleRepository;
  std::shared_ptr<SortingRulesNotifier> sortingRules;
};

}  // namespace app::downloads
