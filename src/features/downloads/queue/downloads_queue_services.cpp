/*
 * Builds the services behind the download queue on first request and wires them together. An
 * accessor looks in its slot of the shared Entries, makes the object if the slot is empty and asks
 * the other accessors for what it needs, so one call can build a whole chain. The service
 * accessors also push a reset onto a teardown list, which the destructor runs backwards after it
 * has cut the signals and disposed the notifier. Callbacks often hold weak pointers to their
 * neighbours and answer with a default once these are gone. The slot checks take no lock, so calls
 * must not overlap on different threads.
 */
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/downloads/queue/downloads_queue_entries.h"

#include "core/backend/circuit_breaker_service.h"
#include "core/backend/network_reachability_service.h"
#include "core/database/app_database.h"
#include "core/database/database_errors.h"
#include "core/desktop/disk_space_service.h"
#include "core/logging/app_logger.h"
#include "core/process/one_shot.h"
#include "core/process/process_work_admission_gate.h"
#include "core/tools/binary_manager.h"
#include "core/utils/detached_task.h"
#include "features/downloads/public/analysis/extraction_history.h"
#include "features/downloads/data/cache/extraction_cache_service.h"
#include "features/downloads/public/data/download_local_data_source.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/data/services/remote_media_size.h"
#include "features/downloads/data/workspace_retention.h"
#include "features/downloads/domain/services/download_dispatch_guard.h"
#include "features/downloads/public/domain/services/download_referer_holder.h"
#include "features/downloads/public/domain/services/playlist_context_holder.h"
#include "features/downloads/domain/usecases/download_command_usecases.h"
#include "features/downloads/domain/usecases/engine_start_branches.h"
#include "features/downloads/public/domain/usecases/start_download_usecase.h"
#include "features/downloads/domain/usecases/start_run_support.h"
#include "features/downloads/domain/usecases/ytdlp_run_engine.h"
#include "features/downloads/public/queue/cookie_lease_store.h"
#include "features/downloads/queue/download_cookie_exporter.h"
#include "features/downloads/queue/download_desktop_notices.h"
#include "features/downloads/public/queue/download_progress_registry.h"
#include "features/downloads/queue/download_slot_admission_service.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/queue/network_connectivity.h"
#include "features/downloads/queue/platform_circuits.h"
#include "features/downloads/queue/retry_plan_builder.h"
#include "features/downloads/queue/shared_reachability.h"
#include "features/downloads/queue/subtitle_language_names.h"
#include "features/downloads/run/ytdlp_runs.h"
#include "features/engines/public/gallery/gallery_dl_data_source.h"
#include "features/engines/public/native/download_native_data_source.h"
#include "features/engines/public/tiktok/tiktok_catalog_data_source.h"
#include "features/engines/public/ytdlp/ytdlp_data_source.h"
#include "features/media_output/public/checkpoint/media_output_checkpoint.h"
#include "features/media_output/public/run/download_thumbnail_service.h"
#include "features/media_output/public/run/file_integrity_service.h"
#include "features/settings/public/presets/active_preset_controller.h"
#include "features/settings/public/presets/preset_providers.h"
#include "features/settings/public/ui/settings_notifier.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <vector>

namespace app::downloads {

namespace {

// Vault reservations of a road built without a vault (the application hands in its own): nothing
// is bound, only the inbox shape is recognised so that such paths are never taken for ordinary
// folders.
class DownloadsQueueNoVault final : public ports::VaultDirectDownloadAdmission {
public:
  // Both validations succeed whatever the id or path, so a road without a vault refuses no
  // download on these grounds; hasDirectBinding answers false to match.
  QCoro::Task<core::Result<void>> validate(std::optional<QString>, QString) override {
    co_return core::Result<void>::success();
  }
  QCoro::Task<core::Result<void>> validateBound(qint64, QString) override { co_return core::Result<void>::success(); }
  QCoro::Task<core::Result<bool>> hasDirectBinding(qint64) override { co_return core::Result<bool>::success(false); }
  bool looksLikeInboxPath(const QString& path) const override { return looksLikeVaultInboxPath(path); }
};

}  // namespace

DownloadsQueueServices::DownloadsQueueServices(Inputs inputs)
    : inputs_(std::move(inputs)), entries_(std::make_unique<Entries>()) {
  if (!inputs_.runs.circuits) inputs_.runs.circuits = std::make_shared<backend::CircuitBreakerService>();
  // Needs the line above: PlatformCircuits is built over the circuit service, which must exist by
  // now. The result is also the default circuit breaker on the next line, so without an outside
  // breaker both names lead to one object and one state.
  entries_->engines.circuits = std::make_shared<PlatformCircuits>(inputs_.runs.circuits);
  if (!inputs_.runs.circuitBreaker) inputs_.runs.circuitBreaker = entries_->engines.circuits;
  if (!inputs_.runs.vault) inputs_.runs.vault = std::make_shared<VaultDispatchAccess>();
  if (!inputs_.browser.cookieSource) inputs_.browser.cookieSource = std::make_shared<DownloadCookieTextSource>();
  if (!inputs_.notices.analytics) inputs_.notices.analytics = std::make_shared<DownloadAnalyticsTracker>();
  if (!inputs_.notices.errorReporter) inputs_.notices.errorReporter = std::make_shared<DownloadErrorReporter>();
  if (!inputs_.notices.failureReports) inputs_.notices.failureReports = std::make_shared<DownloadFailureReporting>();
}

// The order matters. Signals are cut first so that no change of settings or network reaches a
// notifier being taken down; the notifier is then disposed while the services it was given are
// still in their slots; only after that are the slots emptied.
DownloadsQueueServices::~DownloadsQueueServices() {
  for (const QMetaObject::Connection& connection : entries_->queue.connections) QObject::disconnect(connection);
  if (entries_->queue.notifier) entries_->queue.notifier->dispose();
  // An accessor pushes its reset after it has asked for its dependencies, so running backwards
  // releases a user before what it uses. If ytDlpDataSource() was the first call, the list holds
  // referer holder, then engine, and the engine goes first. A reset drops only this slot's
  // reference; an object held elsewhere lives on.
  for (auto it = entries_->teardown.rbegin(); it != entries_->teardown.rend(); ++it) (*it)();
}

std::function<void(const QStringList&)> DownloadsQueueServices::skippedSubtitlesReporter() {
  SkippedSubtitlesNotices notices;
  notices.notificationCenter = inputs_.notices.notificationCenter;
  notices.presentSystemNotification = inputs_.notices.presentSystemNotification;
  QPointer<settings::SettingsNotifier> settings = inputs_.shared.settings;
  // Read at each question, so switching notifications off takes effect without a new reporter.
  // Once the settings object is gone the answer is no.
  notices.notificationsEnabled = [settings] { return settings && settings->state().notificationsEnabled; };
  return makeSkippedSubtitlesReporter(std::move(notices));
}

// Falls back to 3 when there are no settings, then lets effectiveMaxConcurrent have the last word.
// The limit given to the start use case repeats this rule; change both together, or new downloads
// and the callers of this method will count against different limits.
int DownloadsQueueServices::concurrencyLimit() const {
  const qint64 setting = inputs_.shared.settings ? inputs_.shared.settings->state().maxConcurrentDownloads : 3;
  return effectiveMaxConcurrent(setting);
}

namespace {

// The position is passed as a shared pointer because several of these functions exist at once:
// nextProxy(), the retry plans and the notifier's queue each get their own, all over the one
// counter in Entries. With proxies A and B, a retry that takes A leaves B for the next caller,
// whoever that is.
std::function<std::optional<QString>()> downloadsQueueProxyRotation(QPointer<settings::SettingsNotifier> settings,
                                                                    std::shared_ptr<qsizetype> turn) {
  return [settings, turn]() -> std::optional<QString> {
    if (!settings) return std::nullopt;
    // The list is read anew on each call, so edits to the settings count from the next proxy on.
    const QStringList& list = settings->state().proxyList;
    if (list.isEmpty()) return std::nullopt;
    // The modulo on reading guards against a list that has shrunk since the last turn. With three
    // proxies and turn 2, this returns index 2 and the turn becomes 0. If the turn is 2 and only
    // two proxies are left, 2 % 2 gives index 0 and the turn becomes 3 % 2 = 1. The empty list has
    // already returned, so there is no division by zero.
    const QString proxy = list.at(*turn % list.size());
    *turn = (*turn + 1) % list.size();
    return proxy;
  };
}

}  // namespace

std::optional<QString> DownloadsQueueServices::nextProxy() {
  if (inputs_.runs.nextProxy) return inputs_.runs.nextProxy();
  // Making a fresh function for every call loses nothing, since the position lives in Entries and
  // not in the function.
  return downloadsQueueProxyRotation(inputs_.shared.settings, entries_->proxyTurn)();
}

// The database is dereferenced without a check, so it must be set in the inputs before anything
// that needs the rows is asked for, the repository included.
std::shared_ptr<DownloadLocalDataSource> DownloadsQueueServices::localDataSource() {
  Entries& e = *entries_;
  if (!e.engines.localDataSource) {
    e.engines.localDataSource = std::make_shared<DownloadLocalDataSource>(*inputs_.shared.database);
    // The reference to Entries stays valid because these steps run in the destructor's body,
    // before the members are destroyed.
    e.teardown.push_back([&e] { e.engines.localDataSource.reset(); });
  }
  return e.engines.localDataSource;
}

std::shared_ptr<engines::YtDlpDataSource> DownloadsQueueServices::ytDlpDataSource() {
  Entries& e = *entries_;
  if (!e.engines.ytDlp) {
    engines::YtDlpDataSource::Options options;
    options.binaryManager = inputs_.shared.binaryManager;
    // A raw pointer without ownership; the shared pointer in the inputs keeps the gate alive. The
    // gallery engine takes its gate in the same way.
    options.processGate = inputs_.shared.workAdmissionGate.get();
    options.workspaceRoot = inputs_.runs.ytDlpWorkspaceRoot;
    options.warmStarts = true;
    std::shared_ptr<DownloadCookieTextSource> cookies = inputs_.browser.cookieSource;
    // Asked for before the engine's own teardown step is pushed, which places the holder after the
    // engine in the teardown. The exporter owns its reference and sees the holder as const, so it
    // can read but not change it.
    std::shared_ptr<const DownloadRefererHolder> sniffer = refererHolder();
    options.cookieExporter = [cookies, sniffer](QString url) {
      return exportDownloadCookies(cookies, sniffer, std::move(url));
    };
    options.youtubeWebViewSnapshot = inputs_.browser.youtubeWebViewSnapshot;
    e.engines.ytDlp = std::make_shared<engines::YtDlpDataSource>(std::move(options));
    e.teardown.push_back([&e] { e.engines.ytDlp.reset(); });
  }
  return e.engines.ytDlp;
}

// The cookie exporter, the start run and the size probe all get this one holder. A second instance
// would split what they look up.
std::shared_ptr<DownloadRefererHolder> DownloadsQueueServices::refererHolder() {
  Entries& e = *entries_;
  if (!e.runs.refererHolder) {
    e.runs.refererHolder = std::make_shared<DownloadRefererHolder>();
    e.teardown.push_back([&e] { e.runs.refererHolder.reset(); });
  }
  return e.runs.refererHolder;
}

std::shared_ptr<engines::DownloadNativeDataSource> DownloadsQueueServices::nativeDataSource() {
  Entries& e = *entries_;
  if (!e.engines.native) {
    e.engines.native = std::make_shared<engines::DownloadNativeDataSource>();
    e.teardown.push_back([&e] { e.engines.native.reset(); });
  }
  return e.engines.native;
}

std::shared_ptr<engines::GalleryDlDataSource> DownloadsQueueServices::galleryDlDataSource() {
  Entries& e = *entries_;
  if (!e.engines.gallery) {
    engines::GalleryDlDataSource::Options options;
    options.binaryManager = inputs_.shared.binaryManager;
    // The same native engine that the repository gets, not a private one, so both work on one set
    // of state.
    options.nativeDataSource = nativeDataSource();
    options.admissionGate = inputs_.shared.workAdmissionGate.get();
    options.tiktokResolver = tiktokCatalog();
    e.engines.gallery = std::make_shared<engines::GalleryDlDataSource>(std::move(options));
    e.teardown.push_back([&e] { e.engines.gallery.reset(); });
  }
  return e.engines.gallery;
}

std::shared_ptr<media_output::FileIntegrityService> DownloadsQueueServices::fileIntegrityService() {
  Entries& e = *entries_;
  if (!e.engines.integrity) {
    QPointer<core::BinaryManager> tools = inputs_.shared.binaryManager;
    // The path is asked of the binary manager when the service calls this, not when the service is
    // made, so building the service does not wait for the tools. Without a manager the answer is
    // no path instead of an error.
    e.engines.integrity = std::make_shared<media_output::FileIntegrityService>([tools]() -> QCoro::Task<std::optional<QString>> {
      if (!tools) co_return std::nullopt;
      co_return co_await tools->getBinaryPath(core::BinaryType::ffmpeg);
    });
    e.teardown.push_back([&e] { e.engines.integrity.reset(); });
  }
  return e.engines.integrity;
}

std::shared_ptr<ExtractionCacheService> DownloadsQueueServices::extractionCacheService() {
  Entries& e = *entries_;
  if (!e.engines.extractionCache) {
    // The two figures are 86400 seconds, which is 24 hours, and 104'857'600, which is 100 × 1024 ×
    // 1024.
    e.engines.extractionCache = std::make_shared<ExtractionCacheService>(ExtractionCacheService::defaultDirectory(),
                                                                         std::chrono::seconds(86400), 104'857'600);
    e.teardown.push_back([&e] { e.engines.extractionCache.reset(); });
  }
  return e.engines.extractionCache;
}

// The start run records its live snapshots here, while the repository, the start use case and the
// notifier hold the same instance. That is how progress gets from a run to the queue without a
// direct link between them.
std::shared_ptr<DownloadProgressRegistry> DownloadsQueueServices::progressRegistry() {
  Entries& e = *entries_;
  if (!e.runs.progressRegistry) {
    e.runs.progressRegistry = std::make_shared<DownloadProgressRegistry>();
    e.teardown.push_back([&e] { e.runs.progressRegistry.reset(); });
  }
  return e.runs.progressRegistry;
}

// The first call builds all the engines, the integrity service and the progress registry, so it
// costs far more than later ones. The pause, resume, cancel and delete commands lead here too.
std::shared_ptr<DownloadRepositoryImpl> DownloadsQueueServices::repository() {
  Entries& e = *entries_;
  if (!e.runs.repository) {
    DownloadRepositoryDependencies deps;
    deps.localDataSource = localDataSource();
    deps.ytDlpDataSource = ytDlpDataSource();
    deps.nativeDataSource = nativeDataSource();
    deps.galleryDlDataSource = galleryDlDataSource();
    deps.fileIntegrityService = fileIntegrityService();
    deps.mediaCheckpointHasState = [](QString folder) { return media_output::MediaOutputCheckpoint::hasState(std::move(folder)); };
    // Kept in no slot of Entries: the repository's dependencies hold the only reference made here.
    deps.playlistContextHolder = std::make_shared<PlaylistContextHolder>();
    // No daemon: its transfer engine is switched off.
    deps.daemonDirectEngineEnabled = false;
    deps.progressRegistry = progressRegistry();
    deps.cookieVault = inputs_.browser.browserCookieVault;
    deps.directRequestVault = inputs_.browser.browserDirectRequestVault;
    // Decided once, when the repository is built. A vault admission set in the inputs after that
    // would not be seen by it.
    deps.vaultAdmission = inputs_.runs.vaultAdmission ? inputs_.runs.vaultAdmission : std::make_shared<DownloadsQueueNoVault>();
    deps.releaseVaultAfterFinalStop = inputs_.runs.releaseVaultAfterFinalStop;
    deps.browserRecipeRestorer = inputs_.browser.browserRecipeRestorer;
    deps.workAdmissionGate = inputs_.shared.workAdmissionGate;
    deps.isQualityFallbackEnabled = inputs_.runs.qualityFallbackEnabled;
    deps.onLiveStartupDeferred = inputs_.sourceExecutions.requeueDeferredLiveStart;
    deps.onLiveDownloadStarted = inputs_.sourceExecutions.markLiveDownloadStarted;
    deps.diskSpaceProbe = [](QString path, qint64 requiredBytes) -> QCoro::Task<std::optional<bool>> {
      co_return co_await desktop::DiskSpaceService::hasEnoughSpace(std::move(path), requiredBytes);
    };
    // No bitrate is known here, hence the nullopt, and the probe is given 5 seconds. The start use
    // case has its own version, which passes a bitrate and builds the request context from the
    // cookies.
    deps.remoteMediaBytes = [](QString url, RemoteMediaSize::RequestContext context) {
      return RemoteMediaSize::probe(std::move(url), std::nullopt, std::chrono::seconds(5), std::move(context));
    };
    // The slot is filled before thumbnailService() is called below, so a request for the
    // repository from in there would find this one instead of starting to build a second.
    e.runs.repository = std::make_shared<DownloadRepositoryImpl>(std::move(deps));
    // A download its user withdrew leaves the list as a deleted one does, its cached picture too.
    std::weak_ptr<media_output::DownloadThumbnailService> thumbnails = thumbnailService();
    // The callback is stored inside the repository, so it holds the thumbnail service weakly and
    // does not extend its life. If the service is gone the picture is left alone. The deletion
    // runs detached, so the run that was withdrawn does not wait for it.
    e.runs.repository->ytDlpRuns().setWithdrawnCleanup([thumbnails](qint64 id, std::optional<QString> path) {
      if (const std::shared_ptr<media_output::DownloadThumbnailService> live = thumbnails.lock()) {
        core::runDetached(live->deleteThumbnail(id, std::move(path)), QStringLiteral("[Downloads] withdrawn picture"));
      }
    });
    e.teardown.push_back([&e] { e.runs.repository.reset(); });
  }
  return e.runs.repository;
}

void DownloadsQueueServices::startOutputRetention() {
  Entries& e = *entries_;
  // A second call does nothing, so retention is not started twice. The first one builds the yt-dlp
  // engine if need be, because the workspace folder is known only to it.
  if (e.queue.outputRetention) return;
  e.queue.outputRetention = mediaOutputRetentionProvider(localDataSource(), ytDlpDataSource()->workspace().rootPath());
  e.teardown.push_back([&e] {
    // Disposed before the slot is emptied; a bare reset would only drop the reference.
    if (e.queue.outputRetention) e.queue.outputRetention->dispose();
    e.queue.outputRetention.reset();
  });
}

std::shared_ptr<DownloadSlotAdmissionService> DownloadsQueueServices::slotAdmission() {
  Entries& e = *entries_;
  if (!e.runs.slotAdmission) {
    std::weak_ptr<engines::YtDlpDataSource> engine = ytDlpDataSource();
    // Lets the admission ask whether a download has already given back its network slot. The
    // engine is held weakly, and a missing engine answers no, so nothing counts as released
    // without its word.
    e.runs.slotAdmission = std::make_shared<DownloadSlotAdmissionService>(repository()->rows(), [engine](qint64 id) {
      const std::shared_ptr<engines::YtDlpDataSource> ytDlp = engine.lock();
      return ytDlp && ytDlp->hasReleasedNetworkSlot(id);
    });
    e.teardown.push_back([&e] { e.runs.slotAdmission.reset(); });
  }
  return e.runs.slotAdmission;
}

std::shared_ptr<NetworkConnectivity> DownloadsQueueServices::connectivity() {
  Entries& e = *entries_;
  if (!e.runs.connectivity) {
    e.runs.connectivity = std::make_shared<NetworkConnectivity>();
    e.teardown.push_back([&e] { e.runs.connectivity.reset(); });
  }
  return e.runs.connectivity;
}

// The guard reads the settings and the network at the time of each question, so a changed Wi-Fi
// rule needs no new guard.
std::shared_ptr<DownloadDispatchGuard> DownloadsQueueServices::dispatchGuard() {
  Entries& e = *entries_;
  if (!e.runs.dispatchGuard) {
    QPointer<settings::SettingsNotifier> settings = inputs_.shared.settings;
    std::weak_ptr<NetworkConnectivity> network = connectivity();
    // Both answers lean towards letting a download go: without settings the Wi-Fi-only rule is
    // off, and without a connectivity object the link passes as suitable.
    e.runs.dispatchGuard = std::make_shared<DownloadDispatchGuard>(
        [settings] { return settings && settings->state().wifiOnlyMode; },
        [network]() -> QCoro::Task<bool> {
          const std::shared_ptr<NetworkConnectivity> connectivity = network.lock();
          co_return !connectivity || connectivity->isWifiOrEthernet();
        });
    e.teardown.push_back([&e] { e.runs.dispatchGuard.reset(); });
  }
  return e.runs.dispatchGuard;
}

std::shared_ptr<CookieLeaseStore> DownloadsQueueServices::cookieLeases() {
  Entries& e = *entries_;
  if (!e.runs.cookieLeases) {
    e.runs.cookieLeases = std::make_shared<CookieLeaseStore>(inputs_.browser.cookieSource);
    e.teardown.push_back([&e] { e.runs.cookieLeases.reset(); });
  }
  return e.runs.cookieLeases;
}

std::shared_ptr<RetryPlanBuilder> DownloadsQueueServices::retryPlanBuilder() {
  Entries& e = *entries_;
  if (!e.runs.retryPlanBuilder) {
    RetryPlanBuilder::Sources sources;
    QPointer<settings::SettingsNotifier> settings = inputs_.shared.settings;
    // Gives a default state when the settings are gone, so the builder has a full set of values to
    // plan with at any time. The notifier's queue gets the same fallback.
    sources.settings = [settings] { return settings ? settings->state() : settings::SettingsState{}; };
    QPointer<settings::ActivePresetProvider> preset = inputs_.shared.activePreset;
    sources.workingPreset = [preset]() -> std::optional<settings::FormatPresetExtended> {
      if (!preset) return std::nullopt;
      return preset->controller().state().currentConfig;
    };
    std::weak_ptr<CookieLeaseStore> leases = cookieLeases();
    sources.freshCookiesFile = [leases](QString url, qint64 id) -> QCoro::Task<core::Result<std::optional<QString>>> {
      const std::shared_ptr<CookieLeaseStore> store = leases.lock();
      // A closed store yields a success with no file, not a failure, so a retry during shutdown
      // sees missing cookies and not an error. The local strong pointer keeps the store alive
      // while the lease is awaited.
      if (!store) co_return core::Result<std::optional<QString>>::success(std::nullopt);
      co_return co_await store->freshLeaseFor(std::move(url), id);
    };
    // No browser is chosen for the tools' own cookie import on this machine yet.
    sources.cookiesFromBrowser = [] { return std::optional<QString>(); };
    // The application's own rotation wins if there is one. Otherwise this shares its position with
    // nextProxy() and the queue, so retries do not start again at the first proxy.
    sources.nextProxy = inputs_.runs.nextProxy ? inputs_.runs.nextProxy
                                               : downloadsQueueProxyRotation(inputs_.shared.settings, e.proxyTurn);
    e.runs.retryPlanBuilder = std::make_shared<RetryPlanBuilder>(std::move(sources));
    e.teardown.push_back([&e] { e.runs.retryPlanBuilder.reset(); });
  }
  return e.runs.retryPlanBuilder;
}

// Assembles the start of new downloads from two parts: the run services, which carry a download
// through its engine, and the use case around them. Both get the same admission, limit, live-start
// and fallback functions, so a download is judged alike whichever part asks.
std::shared_ptr<StartDownloadUseCase> DownloadsQueueServices::startDownloadUseCase() {
  Entries& e = *entries_;
  if (!e.commands.start) {
    std::weak_ptr<DownloadSlotAdmissionService> admission = slotAdmission();
    // A new row is admitted by the queue's dispatcher, the one way into the engines; before the
    // queue exists, by the slot admission it would use.
    StartDownloadUseCase::SlotAdmission admit =
        [admission, dispatcher = e.dispatcher](DownloadEntity record,
                                               int limit) -> QCoro::Task<core::Result<DownloadEntity>> {
      // The dispatcher is a shared cell holding a weak pointer, not the queue itself. It is
      // captured while possibly still empty and filled by notifier(), so a use case built earlier
      // switches to the queue as soon as there is one. After teardown the cell has expired again
      // and the slot admission takes over.
      if (!dispatcher->expired()) {
        co_return co_await DownloadQueueDispatcher::creationAdmission(*dispatcher)(std::move(record), limit);
      }
      const std::shared_ptr<DownloadSlotAdmissionService> service = admission.lock();
      // With neither queue nor slot admission left, the record is handed back unchanged as a
      // success, and the limit is not applied.
      if (!service) co_return core::Result<DownloadEntity>::success(std::move(record));
      co_return co_await service->prepare(std::move(record), limit);
    };
    auto report = [](const DownloadEntity& download, DownloadErrorCode, const QString& message, const QString& phase,
                     const QVariantMap&) {
      // Only logs. The error code and the extra values are dropped here, so whoever needs them
      // must take them from the parameters above. The run and the use case both report through
      // this function.
      core::appLogger.warning(QStringLiteral("[Downloads] Download %1 failed in %2: %3")
                                  .arg(download.id)
                                  .arg(phase, message));
    };
    const StartDownloadUseCase::LiveStartRequeue requeueLive =
        [requeue = inputs_.sourceExecutions.requeueDeferredLiveStart](qint64 id) -> QCoro::Task<std::optional<bool>> {
      // No value, as opposed to false, tells the caller that nobody handles the requeue. The
      // marker below has no such third state and answers false.
      if (!requeue) co_return std::nullopt;
      co_return co_await requeue(id);
    };
    const StartDownloadUseCase::LiveStartMarker markLive =
        [mark = inputs_.sourceExecutions.markLiveDownloadStarted](qint64 id) -> QCoro::Task<bool> {
      if (!mark) co_return false;
      co_return co_await mark(id);
    };
    const std::function<bool()> fallbackEnabled = [fallback = inputs_.runs.qualityFallbackEnabled] {
      // A missing switch means the fallback is on; only a function that returns false turns it
      // off.
      return !fallback || fallback();
    };
    const std::function<int()> limit = [settings = inputs_.shared.settings] {
      // Evaluated at each admission, so a new limit in the settings applies to the next download
      // without rebuilding the use case.
      return effectiveMaxConcurrent(settings ? settings->state().maxConcurrentDownloads : 3);
    };
    // New downloads run to their end on the engines: record, admission, the run and its monitor.
    StartRunServices run;
    run.repository = repository();
    run.engine = YtDlpRunEngine::over(ytDlpDataSource());
    run.fileIntegrity = fileIntegrityService();
    run.reports.reportFailure = report;
    std::weak_ptr<DownloadProgressRegistry> registry = progressRegistry();
    run.reports.progressSnapshot = [registry](const ports::DownloadProgressSnapshot& snapshot) {
      // A snapshot that arrives after the registry is gone is dropped silently.
      if (const std::shared_ptr<DownloadProgressRegistry> live = registry.lock()) live->recordLive(snapshot);
    };
    run.reports.markLiveDownloadStarted = markLive;
    run.reports.requeueDeferredLiveStart = requeueLive;
    // A download that described its media itself leaves its analysis as the screens' would.
    std::weak_ptr<ExtractionHistoryNotifier> history = analyses_.extractionHistoryProvider();
    // Saving the analysis is started detached, so the run does not wait for it; with the history
    // gone, nothing is saved.
    run.reports.rememberAnalysis = [history](QString link, VideoInfo info) {
      const std::shared_ptr<ExtractionHistoryNotifier> kept = history.lock();
      if (!kept) return;
      core::runDetached(kept->addExtraction(std::move(link), std::move(info)), QStringLiteral("[Downloads] analysis kept"));
    };
    run.qualityFallbackEnabled = fallbackEnabled;
    // Copied, not moved: the same function is moved into the use case further down, and moving it
    // here would leave that one empty.
    run.admission.slotAdmission = admit;
    run.admission.concurrencyLimit = limit;
    run.refererHolder = refererHolder();
    StartDownloadUseCase::Environment environment;
    environment.branches = std::make_shared<EngineStartBranches>(std::move(run));
    std::weak_ptr<engines::GalleryDlDataSource> gallery = galleryDlDataSource();
    environment.galleryDlAvailable = [gallery]() -> QCoro::Task<bool> {
      const std::shared_ptr<engines::GalleryDlDataSource> source = gallery.lock();
      // The local strong pointer lives in the coroutine's frame and keeps the engine alive across
      // the wait. If the engine is gone, the && stops before the call and gallery-dl counts as
      // unavailable.
      co_return source && co_await source->isAvailable();
    };
    environment.remoteMediaBytes = [cookies = inputs_.browser.cookieSource,
                                    sniffer = std::shared_ptr<const DownloadRefererHolder>(refererHolder())](
                                       QString url, std::optional<double> bitrateKbps,
                                       std::optional<QString> cookiesFile,
                                       std::optional<QString> cookieText) -> QCoro::Task<std::optional<qint64>> {
      // The link is needed twice, so it is passed on whole here and moved only into the probe
      // below. Moving it in this call would leave the probe with an emptied link.
      RemoteMediaSize::RequestContext context =
          co_await downloadSizeContext(cookies, sniffer, url, std::move(cookiesFile), std::move(cookieText));
      co_return co_await RemoteMediaSize::probe(std::move(url), bitrateKbps, std::chrono::seconds(5), std::move(context));
    };
    // C++ does not fix the order in which these arguments are evaluated. That does no harm,
    // because each accessor returns the object in its slot, whichever call comes first.
    e.commands.start = std::make_shared<StartDownloadUseCase>(
        repository(), ytDlpDataSource(), galleryDlDataSource(), fileIntegrityService(), report, dispatchGuard(),
        progressRegistry(), nullptr, requeueLive, markLive, fallbackEnabled, inputs_.shared.workAdmissionGate,
        std::move(admit), limit, [](QString path) { return desktop::DiskSpaceService::freeBytesAt(std::move(path)); },
        std::move(environment));
    e.teardown.push_back([&e] { e.commands.start.reset(); });
  }
  return e.commands.start;
}

// Works on the same Entries as the services, through the road. Unlike those, the four commands
// push no teardown step, so they stay in their slots until Entries itself is destroyed.
std::shared_ptr<PauseDownloadUseCase> DownloadCommandEntries::pauseDownloadUseCase() {
  DownloadsQueueServices::Entries& e = *road_.entries_;
  if (!e.commands.pause) e.commands.pause = std::make_shared<PauseDownloadUseCase>(road_.repository());
  return e.commands.pause;
}

std::shared_ptr<ResumeDownloadUseCase> DownloadCommandEntries::resumeDownloadUseCase() {
  DownloadsQueueServices::Entries& e = *road_.entries_;
  if (!e.commands.resume) e.commands.resume = std::make_shared<ResumeDownloadUseCase>(road_.repository());
  return e.commands.resume;
}

std::shared_ptr<CancelDownloadUseCase> DownloadCommandEntries::cancelDownloadUseCase() {
  DownloadsQueueServices::Entries& e = *road_.entries_;
  if (!e.commands.cancel) e.commands.cancel = std::make_shared<CancelDownloadUseCase>(road_.repository());
  return e.commands.cancel;
}

std::shared_ptr<DeleteDownloadUseCase> DownloadCommandEntries::deleteDownloadUseCase() {
  DownloadsQueueServices::Entries& e = *road_.entries_;
  // The slot is named remove because delete is a reserved word in C++ and cannot name a member.
  if (!e.commands.remove) e.commands.remove = std::make_shared<DeleteDownloadUseCase>(road_.repository());
  return e.commands.remove;
}

namespace {

// Without the app's reachability service, one of these services' own over the endpoints of the
// settings, made at the first question so that a queue whose rows never wait for the network
// never asks the system about it.
class OwnReachability final : public ports::NetworkReachabilityService {
public:
  explicit OwnReachability(std::shared_ptr<preferences::PreferenceStore> preferences) : preferences_(std::move(preferences)) {}

  QCoro::Task<bool> isInternetReachable() override {
    if (!service_) {
      backend::NetworkReachabilityService::Options options;
      // Read once, when the service is made; endpoints changed in the settings later do not reach
      // it. A missing preference store arrives here as a null pointer.
      options.endpoints = backend::NetworkReachabilityService::endpointsFrom(preferences_.get());
      service_ = std::make_shared<backend::NetworkReachabilityService>(std::move(options));
    }
    // The copy sits in the coroutine's frame, so the service survives the wait even if this object
    // is destroyed meanwhile. Nothing after the wait touches the members.
    const std::shared_ptr<backend::NetworkReachabilityService> service = service_;
    co_return co_await service->isInternetReachable();
  }

private:
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  std::shared_ptr<backend::NetworkReachabilityService> service_;
};

// The tool registry's one-time set-up, started with the queue; a failure only costs a warning.
QCoro::Task<> downloadsQueueToolsReady(QPointer<core::BinaryManager> tools) {
  // Without a manager this ends at once and normally, so the start-up pass is not held up by tools
  // that will not come.
  if (!tools) co_return;
  // A failure can come back as a result or as an exception. Both end in a warning and a normal
  // return, which the caller relies on to release those waiting for the tools.
  try {
    const core::Result<void> ready = co_await tools->initialize();
    if (ready.isFailure()) {
      core::appLogger.warning(QStringLiteral("App component check failed before download recovery"),
                              ready.exceptionOrNull());
    }
  } catch (const std::exception& error) {
    core::appLogger.warning(QStringLiteral("App component check failed before download recovery: ") +
                            QString::fromUtf8(error.what()));
  }
}

}  // namespace

// Brings the queue to life: starts the tool check, collects the dependencies, creates the
// notifier, publishes its queue to the start use case and subscribes to settings and network
// changes. The early return keeps a second call from subscribing twice.
std::shared_ptr<DownloadsNotifier> DownloadsQueueServices::notifier() {
  Entries& e = *entries_;
  if (e.queue.notifier) return e.queue.notifier;
  // Started with the queue; the notifier's start-up pass waits for it before recovering rows.
  auto toolsReady = std::make_shared<core::OneShot<bool>>();
  // The pointers are passed as parameters because the closure is a temporary that dies at the end
  // of this statement, while the coroutine may still be waiting. Parameters are kept in the
  // coroutine's frame; captures would be gone.
  [](QPointer<core::BinaryManager> tools, std::shared_ptr<core::OneShot<bool>> done) -> QCoro::Task<> {
    co_await downloadsQueueToolsReady(std::move(tools));
    // Reached after a failed check too, so the signal means that the check is over, not that the
    // tools work.
    done->complete(true);
  }(inputs_.shared.binaryManager, toolsReady);
  DownloadsNotifier::Dependencies deps;
  deps.fileChecks.toolsReady = [toolsReady]() -> QCoro::Task<> { co_await toolsReady->wait(); };
  deps.queue.repository = repository();
  deps.queue.workAdmissionGate = inputs_.shared.workAdmissionGate;
  deps.queue.progressRegistry = progressRegistry();
  deps.queue.slotAdmission = slotAdmission();
  deps.queue.dispatchGuard = dispatchGuard();
  deps.queue.circuitBreaker = inputs_.runs.circuitBreaker;
  deps.queue.vault = inputs_.runs.vault;
  deps.queue.planBuilder = retryPlanBuilder();
  deps.queue.cookieLeases = cookieLeases();
  deps.queue.retryQueued = inputs_.runs.retryQueued;
  if (!deps.queue.retryQueued) {
    // A queued row starts as a retry of its stored plan on its own engine.
    std::weak_ptr<DownloadRepositoryImpl> weakRepository = repository();
    deps.queue.retryQueued =
        [weakRepository](qint64 id, std::optional<RetryDownloadPlan> plan) -> QCoro::Task<core::Result<RetryStart>> {
      const std::shared_ptr<DownloadRepositoryImpl> owner = weakRepository.lock();
      if (!owner) {
        // A real failure, unlike the mild defaults elsewhere: the caller expects a started retry,
        // and a success would claim a run that does not exist.
        co_return core::Result<RetryStart>::failure(database::StateError(QStringLiteral("The downloads are closing")));
      }
      co_return co_await owner->retryDownload(id, false, false, std::move(plan));
    };
  }
  QPointer<settings::SettingsNotifier> settings = inputs_.shared.settings;
  deps.queue.settings = [settings] { return settings ? settings->state() : settings::SettingsState{}; };
  deps.queue.nextProxy = inputs_.runs.nextProxy ? inputs_.runs.nextProxy
                                                : downloadsQueueProxyRotation(inputs_.shared.settings, e.proxyTurn);
  deps.followUp.thumbnails = thumbnailService();
  deps.followUp.refreshCdnLink = cdnLinkRefresh();
  deps.followUp.smartQueue = rules_.smartQueueServiceProvider();
  deps.followUp.clearWatchProgress = inputs_.shared.clearWatchProgress;
  deps.fileOperations.sortingRules = rules_.sortingRulesProvider();
  if (std::shared_ptr<preferences::PreferenceStore> preferences = inputs_.shared.preferences) {
    // Set only if there is a store. The captured shared pointer keeps the store alive for as long
    // as this function exists, which makes the raw pointer it returns valid for that time.
    deps.followUp.preferences = [preferences] { return preferences.get(); };
  }
  DesktopDownloadNoticeSources noticeSources;
  noticeSources.notificationCenter = inputs_.notices.notificationCenter;
  noticeSources.notificationService = inputs_.notices.notificationService;
  noticeSources.mainWindowFocused = inputs_.notices.mainWindowFocused;
  noticeSources.groupedSourceExecution = inputs_.sourceExecutions.isGroupedSourceExecution;
  deps.notices.channels = makeDesktopDownloadNoticeChannels(std::move(noticeSources));
  deps.notices.noticeGroupDelay = inputs_.notices.noticeGroupDelay;
  deps.notices.analytics = inputs_.notices.analytics;
  deps.fileChecks.reportStartupInterruptions =
      [analytics = inputs_.notices.analytics](QList<DownloadEntity> first) -> QCoro::Task<> {
    for (const TelemetryProperties& event : buildStartupInterruptions(first)) {
      analytics->track(QStringLiteral("download_interrupted"), event, TelemetryCategory::usage);
    }
    co_return;
  };
  deps.notices.failureReports = inputs_.notices.failureReports;
  std::shared_ptr<DownloadErrorReporter> reporter = inputs_.notices.errorReporter;
  deps.followUp.breadcrumb = [reporter](const QString& name, const QVariantMap& data) {
    reporter->addBreadcrumb(name, data);
  };
  if (inputs_.runs.reachability) {
    deps.waits.reachability = std::make_shared<SharedReachability>(inputs_.runs.reachability);
  } else {
    deps.waits.reachability = std::make_shared<OwnReachability>(inputs_.shared.preferences);
  }
  std::weak_ptr<NetworkConnectivity> link = connectivity();
  deps.waits.hasLink = [link]() -> QCoro::Task<bool> {
    // Without an answer the machine counts as linked: the escape of waiting rows may then proceed.
    const std::shared_ptr<NetworkConnectivity> network = link.lock();
    // Only a list holding exactly "none" means no link. An empty list differs from it and
    // therefore counts as linked, just like a missing connectivity object.
    co_return !network || network->kinds() != QStringList{QStringLiteral("none")};
  };
  BatchFileOperationsService::Options batchFiles;
  batchFiles.looksLikeVaultInbox = [](const QString& folder) { return looksLikeVaultInboxPath(folder); };
  deps.fileOperations.batchFiles =
      std::make_shared<BatchFileOperationsService>(*inputs_.shared.database, std::move(batchFiles));
  // The line after this one puts the new queue into the shared dispatcher cell, from where start
  // use cases built earlier pick it up. The cell is weak, so it does not keep the queue alive once
  // the notifier is released.
  e.queue.notifier = DownloadsNotifier::create(std::move(deps));
  *e.dispatcher = e.queue.notifier->queue().weak_from_this();
  e.teardown.push_back([&e] { e.queue.notifier.reset(); });

  // A raw pointer is enough for the connections below: the notifier is their context object, and
  // Qt drops a connection when its context object is destroyed.
  DownloadsNotifier* notifier = e.queue.notifier.get();
  if (settings) {
    // The starting point for the first comparison, taken now so that the first signal has an
    // earlier state to be compared with. If there are no settings at this moment, no subscription
    // is made, and later calls do not add one.
    e.queue.lastSettings = std::make_shared<settings::SettingsState>(settings->state());
    std::shared_ptr<settings::SettingsState> last = e.queue.lastSettings;
    e.queue.connections.push_back(
        QObject::connect(settings.get(), &settings::SettingsNotifier::changed, notifier, [notifier, settings, last] {
          if (!settings) return;
          const settings::SettingsState next = settings->state();
          // The old state is copied out and the stored one replaced before the notifier is told.
          // If the limit goes from 3 to 5, the notifier gets 3 and 5, and a further change raised
          // during that call is already compared with 5.
          const settings::SettingsState previous = *last;
          *last = next;
          notifier->settingsChanged(previous, next);
        }));
  }
  std::shared_ptr<NetworkConnectivity> network = connectivity();
  // The same connectivity object that answers hasLink and the dispatch guard, so after the signal
  // the queue's questions go to the source that raised it.
  e.queue.connections.push_back(QObject::connect(network.get(), &NetworkConnectivity::kindsChanged, notifier,
                                                 &DownloadsNotifier::connectivityChanged));
  return e.queue.notifier;
}

}  // namespace app::downloads
