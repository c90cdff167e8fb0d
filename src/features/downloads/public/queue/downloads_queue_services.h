#pragma once

// The download road of one container: one yt-dlp engine, the repository over the shared database,
// the progress registry, the slot admission, the start plans with their cookie leases, the start
// and command use cases and the downloads notifier, built on first use in that order and torn down
// in reverse. Subsystems that do not exist yet stand in with their own absent answers (no vault
// inbox, no browser cookies, no daemon).

#include "features/downloads/public/queue/download_telemetry.h"
#include "features/downloads/public/queue/queue_ports.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app::engines {
class DownloadNativeDataSource;
class GalleryDlDataSource;
class TikTokCatalogDataSource;
class YtDlpDataSource;
}

namespace app::media_output {
class DownloadThumbnailService;
class FileIntegrityService;
}

namespace app::backend {
class CircuitBreakerService;
class NetworkReachabilityService;
}

namespace app::core {
class BinaryManager;
class ProcessWorkAdmissionGate;
}  // namespace app::core

namespace app::database {
class AppDatabase;
}

namespace app::desktop {
class NotificationCenterService;
class NotificationService;
}  // namespace app::desktop

namespace app::settings {
class ActivePresetProvider;
class SettingsNotifier;
}
namespace app::preferences {
class PreferenceStore;
}

namespace app::downloads::ports {
class VaultDirectDownloadAdmission;
class BrowserRecipeRestorer;
class ExtractionCircuitBreaker;
class BrowserSessionCookieVault;
class BrowserDirectRequestVault;
}  // namespace app::downloads::ports

namespace app::downloads {

class CancelDownloadUseCase;
class SortingRuleRepository;
class SortingRulesNotifier;
class CookieLeaseStore;
class DeleteDownloadUseCase;
class DownloadDispatchGuard;
class DownloadLocalDataSource;
class DownloadProgressRegistry;
class DownloadRefererHolder;
class DownloadRepositoryImpl;
class DownloadSlotAdmissionService;
class DownloadsNotifier;
class ExtractionCacheService;
class ExtractVideoInfoUseCase;
class NetworkConnectivity;
class PauseDownloadUseCase;
class ResumeDownloadUseCase;
class RetryPlanBuilder;
class SmartQueueService;
class DownloadTagsMapWatch;
class BatchSelectionProvider;
class FocusedDownloadIndexProvider;
class FocusedDownloadItemProvider;
class StartDownloadUseCase;
class PlaylistLibraryProvider;
class UserPlaylistsProvider;
class UserPlaylistMembershipsProvider;
class ActivePlaylistContextProvider;
class DownloadUrlIdentityIndex;
class ExtractionCache;
class ExtractionHistoryNotifier;
class ExtractionNotifier;
class PendingClipboardKeepAfterDownloadNotifier;
struct CacheEntry;

// The application's parts the road works over.
struct DownloadsQueueSharedInputs {
  std::shared_ptr<database::AppDatabase> database;
  QPointer<core::BinaryManager> binaryManager;
  std::shared_ptr<core::ProcessWorkAdmissionGate> workAdmissionGate;
  QPointer<settings::SettingsNotifier> settings;
  QPointer<settings::ActivePresetProvider> activePreset;
  // The rating prompt's counter of completed downloads lives here; none: not counted.
  std::shared_ptr<preferences::PreferenceStore> preferences;
  // Forgets the stored watch position of a deleted download; none: nothing is stored.
  std::function<QCoro::Task<core::Result<void>>(qint64 id)> clearWatchProgress;
};

// How the road starts and runs downloads.
struct DownloadsQueueRunInputs {
  // Starts a stored yt-dlp row at once with its plan: the repository's retry without back-off
  // and without using up an attempt. Absent until that retry exists; such starts then fail and
  // the rows stay queued.
  QueuedRetryStart retryQueued;
  // The application's one circuit breaker; none: one of these services' own.
  std::shared_ptr<backend::CircuitBreakerService> circuits;
  // What the queue reads of the circuits; none: the breaker above.
  std::shared_ptr<DownloadCircuitBreaker> circuitBreaker;
  std::shared_ptr<VaultDispatchAccess> vault;
  // The repository's reservation checks of inbox destinations and its cleanup of a deleted
  // direct download; none: no vault (every destination admitted, nothing to release).
  std::shared_ptr<ports::VaultDirectDownloadAdmission> vaultAdmission;
  std::function<QCoro::Task<bool>(qint64 downloadId)> releaseVaultAfterFinalStop;
  // Where yt-dlp works; empty: its default.
  QString ytDlpWorkspaceRoot;
  // The user's quality-fallback switch, read at call time; none: on.
  std::function<bool()> qualityFallbackEnabled;
  // The proxy of one new operation, asked once at its start; none: the settings' list in turns.
  std::function<std::optional<QString>()> nextProxy;
  // The app's shared reachability service; none: one of the queue's own over the endpoints of the
  // preferences.
  std::shared_ptr<backend::NetworkReachabilityService> reachability;
};

// What the built-in browser lends downloads: cookies, snapshots and hand-off contexts.
struct DownloadsQueueBrowserInputs {
  std::shared_ptr<DownloadCookieTextSource> cookieSource;
  // The synthetic watch page of a fresh built-in browser snapshot of a YouTube link.
  std::function<std::optional<QString>(const QString& url)> youtubeWebViewSnapshot;
  // Where the browser's cookies and request contexts of downloads are kept; the repository reads
  // them on starts and forgets them when a download completes or is deleted. None: nothing kept.
  std::shared_ptr<ports::BrowserSessionCookieVault> browserCookieVault;
  std::shared_ptr<ports::BrowserDirectRequestVault> browserDirectRequestVault;
  // Restores a retried browser hand-off from its journal entry; none: the stored direct-request
  // context or the source page stands in.
  std::shared_ptr<ports::BrowserRecipeRestorer> browserRecipeRestorer;
};

// Where the road's notices, telemetry and failure reports go.
struct DownloadsQueueNoticeInputs {
  // Where notices about skipped subtitles go; none: nowhere.
  std::function<desktop::NotificationCenterService*()> notificationCenter;
  std::function<void(const QString& title, const QString& body)> presentSystemNotification;
  // The desktop's notification banners for download notices; none: no system notifications.
  std::function<desktop::NotificationService*()> notificationService;
  // Whether the main window has focus; none: the window service's answer.
  std::function<bool()> mainWindowFocused;
  std::chrono::milliseconds noticeGroupDelay = std::chrono::seconds(3);
  // Analytics, the error reporter's breadcrumbs and the failure reports; none: do-nothing stand-ins.
  std::shared_ptr<DownloadAnalyticsTracker> analytics;
  std::shared_ptr<DownloadErrorReporter> errorReporter;
  std::shared_ptr<DownloadFailureReporting> failureReports;
};

// Source executions, asked with a download id; none: no download belongs to one.
struct DownloadsQueueExecutionHooks {
  // A live download produced data; true when its execution recorded the start for its notice.
  std::function<QCoro::Task<bool>(qint64 downloadId)> markLiveDownloadStarted;
  // A live download was deferred because the stream had not started; true when its execution took
  // it back under the live watch (otherwise the download fails).
  std::function<QCoro::Task<bool>(qint64 downloadId)> requeueDeferredLiveStart;
  // True when the download's execution tells of its downloads as one group, so the download's own
  // completion notice is left out.
  std::function<QCoro::Task<bool>(qint64 downloadId)> isGroupedSourceExecution;
};

struct DownloadsQueueInputs {
  DownloadsQueueSharedInputs shared;
  DownloadsQueueRunInputs runs;
  DownloadsQueueBrowserInputs browser;
  DownloadsQueueNoticeInputs notices;
  DownloadsQueueExecutionHooks sourceExecutions;
};

class DownloadsQueueServices;

// The download lists' shared selection and focus, and the playlist library over the road's
// rows; each is made on first read and lives with the road.
class DownloadListEntries final {
 public:
  // What the group has made so far; kept in the road's one store of entries.
  struct Store;

  explicit DownloadListEntries(DownloadsQueueServices& road) : road_(road) {}
  DownloadListEntries(const DownloadListEntries&) = delete;
  DownloadListEntries& operator=(const DownloadListEntries&) = delete;

  // The download lists' multi-selection and keyboard focus, for as long as the container lives.
  BatchSelectionProvider& batchSelectionProvider();
  FocusedDownloadIndexProvider& focusedDownloadIndexProvider();
  FocusedDownloadItemProvider& focusedDownloadItemProvider();
  // The playlist view's list, started with its inputs (and the notifier) on first read.
  std::shared_ptr<PlaylistLibraryProvider> playlistLibraryProvider();
  std::shared_ptr<UserPlaylistsProvider> userPlaylistsProvider();
  std::shared_ptr<UserPlaylistMembershipsProvider> userPlaylistMembershipsProvider();
  // The key of the library item open in the download manager; none at first.
  std::shared_ptr<ActivePlaylistContextProvider> activePlaylistContextProvider();

 private:
  DownloadsQueueServices& road_;
};

// The main window's link analysis and the analysis history with the lists derived from it.
class LinkAnalysisEntries final {
 public:
  // What the group has made so far; kept in the road's one store of entries.
  struct Store;

  explicit LinkAnalysisEntries(DownloadsQueueServices& road) : road_(road) {}
  LinkAnalysisEntries(const LinkAnalysisEntries&) = delete;
  LinkAnalysisEntries& operator=(const LinkAnalysisEntries&) = delete;

  // The main window's one link analysis; it follows the download list to end its hand-offs.
  std::shared_ptr<ExtractionNotifier> extractionProvider();
  // The memory tier of the analysis caches, over the preference store.
  std::shared_ptr<ExtractionCache> extractionCacheProvider();
  // The analysis history over both caches; its file cache is the road's extractionCacheService().
  std::shared_ptr<ExtractionHistoryNotifier> extractionHistoryProvider();
  // The links of the current download list.
  DownloadUrlIdentityIndex downloadUrlIdentityIndexProvider();
  // The clipboard entries not yet downloaded (nor part of a playlist execution in `accepted`).
  QList<CacheEntry> pendingExtractionHistoryProvider(const QSet<QString>& accepted = {});
  std::shared_ptr<PendingClipboardKeepAfterDownloadNotifier> pendingClipboardKeepAfterDownloadProvider();

 private:
  DownloadsQueueServices& road_;
};

// The rules the road applies to downloads.
class DownloadRuleEntries final {
 public:
  // What the group has made so far; kept in the road's one store of entries.
  struct Store;

  explicit DownloadRuleEntries(DownloadsQueueServices& road) : road_(road) {}
  DownloadRuleEntries(const DownloadRuleEntries&) = delete;
  DownloadRuleEntries& operator=(const DownloadRuleEntries&) = delete;

  // The smart queue's rules (stateless); the notifier marks new downloads with it.
  std::shared_ptr<const SmartQueueService> smartQueueServiceProvider();
  // Every download's tags as a live map, started on first read.
  std::shared_ptr<DownloadTagsMapWatch> tagsMapProvider();
  // The sorting rules over the shared preference store; none without a store.
  std::shared_ptr<SortingRuleRepository> sortingRuleRepositoryProvider();
  // The rule list, loading from its creation; the notifier sorts completed downloads with it.
  std::shared_ptr<SortingRulesNotifier> sortingRulesProvider();

 private:
  DownloadsQueueServices& road_;
};

// The command use cases over the road's repository; each is made on first read.
class DownloadCommandEntries final {
 public:
  explicit DownloadCommandEntries(DownloadsQueueServices& road) : road_(road) {}
  DownloadCommandEntries(const DownloadCommandEntries&) = delete;
  DownloadCommandEntries& operator=(const DownloadCommandEntries&) = delete;

  std::shared_ptr<PauseDownloadUseCase> pauseDownloadUseCase();
  std::shared_ptr<ResumeDownloadUseCase> resumeDownloadUseCase();
  std::shared_ptr<CancelDownloadUseCase> cancelDownloadUseCase();
  std::shared_ptr<DeleteDownloadUseCase> deleteDownloadUseCase();

 private:
  DownloadsQueueServices& road_;
};

class DownloadsQueueServices final {
public:
  using Inputs = DownloadsQueueInputs;

  explicit DownloadsQueueServices(Inputs inputs);
  ~DownloadsQueueServices();
  DownloadsQueueServices(const DownloadsQueueServices&) = delete;
  DownloadsQueueServices& operator=(const DownloadsQueueServices&) = delete;

  std::shared_ptr<DownloadLocalDataSource> localDataSource();
  std::shared_ptr<engines::YtDlpDataSource> ytDlpDataSource();
  // The registry of the browsing context of sniffed links: the analysis, the runs and the yt-dlp
  // engine's cookie exporter share it.
  std::shared_ptr<DownloadRefererHolder> refererHolder();
  std::shared_ptr<engines::DownloadNativeDataSource> nativeDataSource();
  std::shared_ptr<engines::GalleryDlDataSource> galleryDlDataSource();
  // The one TikWM resolver of the road, with its short cache; its endpoint is a setting.
  std::shared_ptr<engines::TikTokCatalogDataSource> tiktokCatalog();
  std::shared_ptr<media_output::FileIntegrityService> fileIntegrityService();
  // The analysis cache on disk, in the same folder as the extraction history's file cache.
  std::shared_ptr<ExtractionCacheService> extractionCacheService();
  // The link analysis a failed download's link refresh runs (yt-dlp only).
  std::shared_ptr<ExtractVideoInfoUseCase> analysisUseCase();
  // The breaker the analysis asks and reports to; batches wait on it.
  std::shared_ptr<ports::ExtractionCircuitBreaker> extractionCircuitBreaker();
  // Local thumbnails of completed downloads, kept in the application's folder.
  std::shared_ptr<media_output::DownloadThumbnailService> thumbnailService();
  std::shared_ptr<DownloadProgressRegistry> progressRegistry();
  std::shared_ptr<DownloadRepositoryImpl> repository();
  std::shared_ptr<DownloadSlotAdmissionService> slotAdmission();
  std::shared_ptr<NetworkConnectivity> connectivity();
  std::shared_ptr<DownloadDispatchGuard> dispatchGuard();
  std::shared_ptr<CookieLeaseStore> cookieLeases();
  std::shared_ptr<RetryPlanBuilder> retryPlanBuilder();
  std::shared_ptr<StartDownloadUseCase> startDownloadUseCase();
  // Created on first read; it follows the table, the settings, the gate and the connection.
  std::shared_ptr<DownloadsNotifier> notifier();

  // Starts the sweeper of media-output workspaces (at once, then every 15 minutes); once only.
  void startOutputRetention();

  // What the yt-dlp engine calls with the subtitle languages a download had to skip.
  std::function<void(const QStringList& languageCodes)> skippedSubtitlesReporter();

  // The user's limit for new downloads, read at call time: 1 to 10.
  int concurrencyLimit() const;
  // The next proxy of the user's list, in turn; none when the list is empty.
  std::optional<QString> nextProxy();

  // The download lists' selections and the playlist library.
  DownloadListEntries& lists() { return lists_; }
  // The link analysis state and its history.
  LinkAnalysisEntries& analyses() { return analyses_; }
  // The rules applied to downloads: priorities, sorting into folders, tags.
  DownloadRuleEntries& rules() { return rules_; }
  // Pause, resume, cancel and delete.
  DownloadCommandEntries& commands() { return commands_; }

 private:
  friend class DownloadListEntries;
  friend class LinkAnalysisEntries;
  friend class DownloadRuleEntries;
  friend class DownloadCommandEntries;
  struct Entries;
  // The one automatic link refresh the notifier may run for a failed download.
  CdnLinkRefresh cdnLinkRefresh();

  Inputs inputs_;
  std::unique_ptr<Entries> entries_;
  DownloadListEntries lists_{*this};
  LinkAnalysisEntries analyses_{*this};
  DownloadRuleEntries rules_{*this};
  DownloadCommandEntries commands_{*this};
};

}  // namespace app::downloads
