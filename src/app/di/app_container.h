#pragma once

// The one dependency container of the application. Start-up creates it with what only start-up
// can supply (the opened preference store, the telemetry policy, where the proxy takes effect);
// every other entry is created on first use, after the entries it is built from, and lives until
// the container goes, when the entries are destroyed in the reverse order of their creation.
// Tests replace entries through Overrides.

#include "core/credentials/secure_storage.h"
#include "core/errors/exception.h"
#include "core/errors/result.h"
#include "core/network/app_proxy_sink.h"
#include "core/network/proxy_rotation_service.h"
#include "core/platform/video_platform.h"
#include "core/preferences/preference_store.h"
#include "core/process/process_work_admission_gate.h"
#include "core/reporting/telemetry_switches.h"
#include "core/tools/binary_manager.h"
#include "core/tools/binary_update_history.h"
#include "features/executions/public/domain/playlist_entries.h"
#include "features/settings/data/settings_local_datasource.h"
#include "features/settings/domain/settings_repository.h"
#include "features/settings/public/presets/preset_providers.h"
#include "features/settings/ui/platform_preferences_notifier.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "features/settings/ui/telemetry_switches_notifier.h"

#include <QtCore/QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace app::desktop {
class MethodChannel;
}

namespace app::studio {
class StudioProviders;
}

namespace app::backend {
class AnalyticsService;
class BackendClient;
class BackendService;
class CircuitBreakerService;
class DeviceAuthService;
class NetworkMonitorService;
class NetworkReachabilityService;
class QueuedAnalyticsService;
class RemoteConfigCacheService;
struct RemoteConfigResponse;
}

namespace app::reporting {
class BackendErrorReporter;
class ErrorReporterService;
}

namespace app::crash_signals {
class CrashSignalsController;
}

namespace app::incidents {
class FailureAdviceNotifier;
class IncidentFeedNotifier;
class IncidentWatcher;
}

namespace app::support {
class ConversationDeletedHooks;
class SupportLocalNotifier;
class TicketPollService;
}

namespace app::messages {
class MessagesProviders;
}

namespace app::browser {
class BrowserDirectRequestVault;
class BrowserBookmarkService;
class BrowserHistoryService;
class BrowserNavigationHandOff;
class BrowserSecretStorage;
class BrowserOpenCoordinator;
class BrowserPreferences;
class BrowserTabNotifier;
class TarnuBrowserInstallController;
class WebViewCookieSnapshotService;
class YouTubeWebViewSnapshotService;
class WebViewExtensionDownloadService;
class YouTubeBrowserRecoveryNotifier;
class YouTubeWebViewStreamsNotifier;
}  // namespace app::browser

namespace app::conversion {
class ConversionQueueNotifier;
class ConversionRepository;
class DeepFilterService;
class ProbeMediaUseCase;
}  // namespace app::conversion

namespace app::database {
class AppDatabase;
class QueryExecutor;
}  // namespace app::database

namespace app::desktop {
class NotificationCenterService;
class SecureCredentialStore;
}  // namespace app::desktop

namespace app::navigation {
class NavigationNotifier;
class RightPanelNotifier;
}  // namespace app::navigation

namespace app::downloads {
class DownloadFailureReporting;
class DownloadsQueueServices;
struct DownloadsQueueInputs;
}
namespace app::download_views {
class FilterNotifier;
class FilterPersistenceService;
class FilteredDownloadsProvider;
}

namespace app::download_views::history {
class DownloadHistoryController;
class DownloadHistoryControllerBinding;
class DownloadHistoryQueryProvider;
class DownloadHistoryRepository;
class DownloadHistoryRevisionWatch;
}

namespace app::work {
class FollowingAutoAdmissionProvider;
struct SourceExecutionServices;
}

namespace app::executions {
class PlaylistExecutionProviders;
}

namespace app::browse {
class SourceBrowseProviders;
}

namespace app::following {
class FollowingProviders;
}

namespace app::tiktok {
class TikTokProviders;
}

namespace app::home {
class AcceptedClipboardLinks;
class YouTubePlaylistNotifier;
}

namespace app::player {
class DesktopPipWindowService;
class WatchProgressService;
class PlaybackServicesHolder;
class PlaybackSurfaceCoordinator;
class EmbeddedCoverImages;
class FFmpegDatasource;
class TrimVideoUseCase;
}

namespace app::backend {
class AnnouncementsNotifier;
}

namespace app::explore {
class ExploreProviders;
class YouTubeSuggestService;
}  // namespace app::explore

namespace app::home {
class ClipboardRadarNotifier;
class UrlFieldErrorNotifier;
}  // namespace app::home

namespace app::capture {
class CaptureDownloadCoordinator;
class AutoLaunchController;
class CaptureRuntime;
class MultiWindowFacility;
}  // namespace app::capture

namespace app::clipboard {
class ClipboardServices;
}

namespace app::library {
class LanTransferProviders;
class LibraryProviders;
}

namespace app::vault {
class VaultCapacityRepository;
class VaultContentsService;
class VaultDirectDownloadAdmission;
class VaultDirectDownloadCleanupService;
class VaultDownloadAccess;
class VaultKeyServiceImpl;
class VaultMoveService;
class VaultNotifier;
class VaultPathResolver;
class VaultReconciliationService;
class VaultRepositoryImpl;
class VaultResetCoordinator;
class VaultStartupMaintenance;
}

namespace app::core {

class AppUpdateNotifier;
class AutoUpdateNotifier;

class AppContainer;

// Supplied by start-up; every one is required.
struct AppContainerInputs {
  std::shared_ptr<preferences::PreferenceStore> preferences;
  std::shared_ptr<reporting::TelemetrySwitchPolicy> telemetryPolicy;
  std::shared_ptr<reporting::TelemetrySwitchStore> telemetryStore;
  std::shared_ptr<core::AppProxySink> proxySink;
  // Why the native core cannot be used; none when it started. The start gate reads it.
  ExceptionPtr nativeBridgeFailure;
  // The run's live error reporter, the one every feature reports through; start-up hands it the
  // backend. Without it errors are reported nowhere.
  std::shared_ptr<reporting::BackendErrorReporter> crashReporter;
  // The host's channel to the built-in browser's cookie store; optional: without it (or with no
  // browser on its host side) downloads carry no browser cookies.
  QPointer<desktop::MethodChannel> browserCookieChannel;
  // The host's clipboard watch (its method and event channels); without them the clipboard
  // radar reports that it cannot start.
  QPointer<desktop::MethodChannel> clipboardMethodChannel;
  QPointer<desktop::MethodChannel> clipboardEventChannel;
  // The child windows of this process (the capture popup); optional: without it capture finds
  // no popup to show links in. Not owned; outlives the container.
  capture::MultiWindowFacility* childWindows = nullptr;
};

// Replacements for entries the container would otherwise build itself.
struct AppContainerOverrides {
  // Default: the desktop keychain.
  std::shared_ptr<SecureStorage> secureStorage;
  // Default: "Vault" in the application's data folder.
  std::optional<QString> vaultRoot;
  // Default: the desktop keychain, or the secrets above when they are held in memory.
  std::shared_ptr<browser::BrowserSecretStorage> browserSecretStorage;
  // Default: the repository over the settings datasource.
  std::shared_ptr<settings::SettingsRepository> settingsRepository;
  // Default: the brand's first-launch folder.
  settings::SettingsNotifier::FolderResolver downloadFolderResolver;
  // Default: a registry of the system's tools over the shared preferences.
  std::shared_ptr<BinaryManager> binaryManager;
  // Default: the application's database file.
  std::shared_ptr<database::QueryExecutor> databaseExecutor;
  // Changes to what the download road is built from (its workspace, its queued yt-dlp start).
  std::function<void(downloads::DownloadsQueueInputs&)> adjustDownloads;
  // What the download list runs after a deletion; absent by default (see
  // historyRefreshAfterDeletion).
  std::function<QCoro::Task<Result<void>>()> downloadHistoryDeletionCallback;
  // Where playlist entries' watch, thumbnail and anchor links are built. Default: the public hosts.
  std::optional<executions::PlaylistLinkOrigin> playlistLinkOrigin;
  // How the header's one-link start reads a link's platform. Default: the platform detector's
  // host rules.
  std::optional<core::VideoPlatform (*)(const QString& url)> linkPlatformDetection;
  // The clock of the failure advice and of the incident watcher. Default: the system clock.
  std::function<std::chrono::sys_time<std::chrono::microseconds>()> supportClock;
  // The wait before the incident watcher's notice of a ready fix, in seconds. Default: a random one.
  std::function<int()> fixNoticeDelaySeconds;
};

// The container's created entries in the order they were made, whichever group made them. Later
// entries are built from earlier ones, also across groups, so they go newest first.
class ContainerTeardown final {
 public:
  // Keeps a created entry for the reverse-order teardown.
  template <typename T>
  T& keep(std::shared_ptr<T>& slot, std::shared_ptr<T> created);
  // Resets every kept entry, newest first.
  void run();

 private:
  // Resets of the created entries, oldest first.
  std::vector<std::function<void()>> resets_;
};

// What every group of the container builds from: the container itself (for the entries of the
// other groups), start-up's inputs and overrides, and the one teardown order.
struct ContainerContext {
  AppContainer& app;
  const AppContainerInputs& inputs;
  const AppContainerOverrides& overrides;
  ContainerTeardown& teardown;
};

// The stored settings and what is read through them: the keychain, the settings and their
// notifiers, the presets, and the proxy of a new operation.
class SettingsServices final {
 public:
  explicit SettingsServices(ContainerContext context) : context_(context) {}
  Q_DISABLE_COPY_MOVE(SettingsServices)

  SecureStorage& secureStorage();
  std::shared_ptr<SecureStorage> sharedSecureStorage();
  // Credentials in the keychain, with the memory fallback and the copies of older versions.
  desktop::SecureCredentialStore& credentialStore();
  std::shared_ptr<desktop::SecureCredentialStore> sharedCredentialStore();
  settings::SettingsLocalDatasource& localDatasource();
  settings::SettingsRepository& repository();
  // Creating it starts loading the stored settings.
  settings::SettingsNotifier& notifier();
  settings::PlatformPreferencesNotifier& platformPreferences();
  settings::TelemetrySwitchesNotifier& telemetrySwitches();
  settings::AvailableExtendedPresetsProvider& availablePresets();
  settings::FormatPresetsProvider& formatPresets();
  settings::ActivePresetProvider& activePreset();
  // Over the settings' proxy list, made anew whenever that list changes (and only then).
  ProxyRotationService& proxyRotation();
  // The proxy for a new operation: the next of the list, else the single proxy of the settings.
  ProxySnapshotResolver proxySnapshotResolver();

 private:
  ContainerContext context_;
  std::shared_ptr<SecureStorage> secureStorage_;
  std::shared_ptr<desktop::SecureCredentialStore> credentialStore_;
  std::shared_ptr<settings::SettingsLocalDatasource> localDatasource_;
  std::shared_ptr<settings::SettingsRepository> repository_;
  std::shared_ptr<settings::SettingsNotifier> notifier_;
  std::shared_ptr<settings::PlatformPreferencesNotifier> platformPreferences_;
  std::shared_ptr<settings::TelemetrySwitchesNotifier> telemetrySwitches_;
  std::shared_ptr<settings::AvailableExtendedPresetsProvider> availablePresets_;
  std::shared_ptr<settings::FormatPresetsProvider> formatPresets_;
  std::shared_ptr<settings::ActivePresetProvider> activePreset_;
  std::shared_ptr<ProxyRotationService> proxyRotation_;
  QStringList proxyRotationList_;
};

// The system's tools and what admits work to them.
class ToolServices final {
 public:
  explicit ToolServices(ContainerContext context) : context_(context) {}
  Q_DISABLE_COPY_MOVE(ToolServices)

  BinaryManager& binaryManager();
  // Over the shared preferences.
  BinaryUpdateHistoryService& binaryUpdateHistory();
  // Refuses new process work while a mandatory update of a build that knows its version is offered.
  ProcessWorkAdmissionGate& workAdmissionGate();
  std::shared_ptr<ProcessWorkAdmissionGate> sharedWorkAdmissionGate();
  // The one circuit breaker of the run: the analyses, the queue and the batches share it.
  std::shared_ptr<backend::CircuitBreakerService> circuitBreaker();
  // The conversion engine over the tool registry and the gate's output permits.
  std::shared_ptr<conversion::ConversionRepository> conversionRepository();
  // The neural noise-removal engine's installer; the engine runs only while it vouches for it.
  std::shared_ptr<conversion::DeepFilterService> deepFilterService();
  // The studio's probe of a chosen file, over the conversion engine.
  conversion::ProbeMediaUseCase& probeMediaUseCase();
  // The conversion job queue over that engine; its stored jobs load in the background.
  conversion::ConversionQueueNotifier& conversionQueue();

 private:
  ContainerContext context_;
  std::shared_ptr<ProcessWorkAdmissionGate> workAdmissionGate_;
  std::shared_ptr<BinaryManager> binaryManager_;
  std::shared_ptr<BinaryUpdateHistoryService> binaryUpdateHistory_;
  std::shared_ptr<backend::CircuitBreakerService> circuitBreaker_;
  std::shared_ptr<conversion::ConversionRepository> conversionRepository_;
  std::shared_ptr<conversion::DeepFilterService> deepFilterService_;
  std::shared_ptr<conversion::ProbeMediaUseCase> probeMediaUseCase_;
  std::shared_ptr<conversion::ConversionQueueNotifier> conversionQueue_;
};

// The maker's backend: the client and the credentials it keeps, the device's registration, the
// connectivity it follows, the reporter it reports through, its operations and the usage events.
class BackendServices final {
 public:
  explicit BackendServices(ContainerContext context) : context_(context) {}
  Q_DISABLE_COPY_MOVE(BackendServices)

  // The device's key and ids: in the keyring only while it is open without a prompt, else in
  // memory for the run (the device registers again at the next start).
  std::shared_ptr<desktop::SecureCredentialStore> credentials();
  std::shared_ptr<reporting::ErrorReporterService> errorReporter();
  // The live one behind it; none when start-up gave none.
  std::shared_ptr<reporting::BackendErrorReporter> crashReporter() const { return context_.inputs.crashReporter; }
  std::shared_ptr<backend::NetworkMonitorService> networkMonitor();
  std::shared_ptr<backend::NetworkReachabilityService> reachability();
  // Over the origin in the preferences ("backend_endpoint_root").
  std::shared_ptr<backend::BackendClient> client();
  std::shared_ptr<backend::DeviceAuthService> deviceAuth();
  std::shared_ptr<backend::BackendService> service();
  // The usage events; nothing is sent before start-up opens the session.
  std::shared_ptr<backend::QueuedAnalyticsService> queuedAnalytics();
  std::shared_ptr<backend::AnalyticsService> analytics();
  // The downloads' failure reports; none is sent until start-up puts the backend in use.
  std::shared_ptr<downloads::DownloadFailureReporting> downloadFailureReports();
  // The device's own support memory over the shared preferences, and the hooks run when the team
  // conversation is deleted.
  support::SupportLocalNotifier& supportLocal();
  std::shared_ptr<support::ConversationDeletedHooks> conversationDeletedHooks();
  // The one watch over the user's support tickets; start-up starts it. A click on its desktop
  // notice runs `ticketNoticeClick` with the ticket's id (nothing while the window has set none).
  support::TicketPollService& ticketPoll();
  // The team messages state: the backend's mark and the flag, the conversation, reading, the
  // panel and the unread count.
  messages::MessagesProviders& messages();
  void setTicketNoticeClick(std::function<void(const QString& ticketId)> click) { *ticketNoticeClick_ = std::move(click); }
  // How earlier launches ended, the native crash reports and their receipts; it forgets the
  // receipts with the conversation.
  crash_signals::CrashSignalsController& crashSignals();
  // The maker's public incident feed, cached in the preferences; it asks nothing until start-up
  // puts the backend in use. Whether the backend offers the messages routes, as its last answer said
  // (the messages state keeps the same mark).
  incidents::IncidentFeedNotifier& incidentFeed();
  bool messagesRoutesOffered() const { return *messagesRoutes_; }
  // The background watch over the tell-me flags: their incidents, the fix's notice with its two
  // actions and the try-again series. Start-up starts it; it stops with the container. What only
  // the window has (raising it, the urgent engine update, the view the retries report to) is set
  // by the host; until then those steps do nothing.
  incidents::IncidentWatcher& incidentWatcher();
  struct IncidentWatcherHost {
    std::function<void()> showWindow;
    std::function<QCoro::Task<void>()> updateEngine;
    QPointer<QWidget> view;
  };
  void setIncidentWatcherHost(IncidentWatcherHost host) { *watcherHost_ = std::move(host); }
  // What a failed download's card advises, learning from the downloads list which advice did not
  // help; its "show me how" opens the Support screen at the FAQ entry.
  incidents::FailureAdviceNotifier& failureAdvice();
  // The remote configuration's fetch; it fails until start-up puts the backend in use.
  std::function<QCoro::Task<Result<QList<backend::RemoteConfigResponse>>>()> remoteConfigFetch();
  // Start-up puts the backend in use; a container nobody opens asks the backend nothing.
  void open() { *opened_ = true; }

 private:
  ContainerContext context_;
  std::shared_ptr<bool> opened_ = std::make_shared<bool>(false);
  std::shared_ptr<desktop::SecureCredentialStore> credentials_;
  std::shared_ptr<reporting::ErrorReporterService> errorReporter_;
  std::shared_ptr<backend::NetworkMonitorService> networkMonitor_;
  std::shared_ptr<backend::NetworkReachabilityService> reachability_;
  std::shared_ptr<backend::BackendClient> client_;
  std::shared_ptr<backend::DeviceAuthService> deviceAuth_;
  std::shared_ptr<backend::BackendService> service_;
  std::shared_ptr<backend::QueuedAnalyticsService> analytics_;
  std::shared_ptr<downloads::DownloadFailureReporting> downloadFailureReports_;
  std::shared_ptr<support::ConversationDeletedHooks> conversationHooks_;
  std::shared_ptr<support::SupportLocalNotifier> supportLocal_;
  std::shared_ptr<incidents::IncidentFeedNotifier> incidentFeed_;
  std::shared_ptr<bool> messagesRoutes_ = std::make_shared<bool>(true);
  std::shared_ptr<IncidentWatcherHost> watcherHost_ = std::make_shared<IncidentWatcherHost>();
  std::shared_ptr<incidents::IncidentWatcher> incidentWatcher_;
  std::shared_ptr<incidents::FailureAdviceNotifier> failureAdvice_;
  std::shared_ptr<support::TicketPollService> ticketPoll_;
  std::shared_ptr<messages::MessagesProviders> messages_;
  std::shared_ptr<std::function<void(const QString&)>> ticketNoticeClick_ = std::make_shared<std::function<void(const QString&)>>();
  std::shared_ptr<crash_signals::CrashSignalsController> crashSignals_;
};

// The main window's surroundings: its navigation and right panel, the in-app notifications, the
// update offers, the maker's announcements and the usage events.
class ShellServices final {
 public:
  explicit ShellServices(ContainerContext context) : context_(context) {}
  Q_DISABLE_COPY_MOVE(ShellServices)

  // The main window's destination and its right panel, shared by every screen.
  std::shared_ptr<navigation::NavigationNotifier> navigation();
  navigation::RightPanelNotifier& rightPanel();
  // The in-app notification list, over the shared preferences.
  desktop::NotificationCenterService& notificationCenter();
  // The latest answer of the update check; nothing until one arrives.
  AppUpdateNotifier& appUpdate();
  // The downloaded self-update and its install; until the update service feeds it, never ready.
  AutoUpdateNotifier& autoUpdate();
  // The maker's announcements shown now; empty until the backend client publishes a fetch.
  backend::AnnouncementsNotifier& announcements();
  std::shared_ptr<backend::AnnouncementsNotifier> sharedAnnouncements();

 private:
  ContainerContext context_;
  std::shared_ptr<AppUpdateNotifier> appUpdate_;
  std::shared_ptr<AutoUpdateNotifier> autoUpdate_;
  std::shared_ptr<backend::AnnouncementsNotifier> announcements_;
  std::shared_ptr<desktop::NotificationCenterService> notificationCenter_;
  std::shared_ptr<navigation::NavigationNotifier> navigation_;
  std::shared_ptr<navigation::RightPanelNotifier> rightPanel_;
};

// The download road and the download list's data: the list's filters and the paged history.
class DownloadServices final {
 public:
  explicit DownloadServices(ContainerContext context) : context_(context) {}
  Q_DISABLE_COPY_MOVE(DownloadServices)

  // The download road: engines, repository, use cases, queue and the downloads notifier.
  downloads::DownloadsQueueServices& road();

  // ---- the download list's data ----
  // The list's filters; the tab and the sort order over the shared preferences.
  download_views::FilterPersistenceService& filterPersistence();
  download_views::FilterNotifier& filter();
  // The filtered, sorted and counted downloads of the road's notifier.
  download_views::FilteredDownloadsProvider& filtered();

  // ---- the paged download history ----
  // Over the application's database; it keeps the count cache between pages.
  download_views::history::DownloadHistoryRepository& historyRepository();
  // A revision stream of its own for each caller; deleting it ends the stream.
  std::unique_ptr<download_views::history::DownloadHistoryRevisionWatch> watchHistoryRevision();
  // The history query of the list's filters and the stored watch positions.
  download_views::history::DownloadHistoryQueryProvider& historyQuery();
  // The controller wired to the query, the revision stream and the batch selection. It lives
  // while a caller holds it: when the last one lets go it is disposed and its stream ends, and
  // the next call makes a new one.
  std::shared_ptr<download_views::history::DownloadHistoryController> historyController();
  bool hasHistoryController() const { return !historyController_.expired(); }
  // The override's callback; none by default.
  std::function<QCoro::Task<Result<void>>()> historyDeletionCallback() const {
    return context_.overrides.downloadHistoryDeletionCallback;
  }
  // What a deletion in the download list runs afterwards: the deletion callback when there is
  // one, else the live controller's refreshAfterDeletion, else nothing.
  std::function<QCoro::Task<Result<void>>()> historyRefreshAfterDeletion();

 private:
  ContainerContext context_;
  std::shared_ptr<downloads::DownloadsQueueServices> road_;
  std::shared_ptr<download_views::FilterPersistenceService> filterPersistence_;
  std::shared_ptr<download_views::FilterNotifier> filter_;
  std::shared_ptr<download_views::FilteredDownloadsProvider> filtered_;
  std::shared_ptr<download_views::history::DownloadHistoryRepository> historyRepository_;
  std::shared_ptr<download_views::history::DownloadHistoryQueryProvider> historyQuery_;
  std::weak_ptr<download_views::history::DownloadHistoryController> historyController_;
};

// The players: their registry and surfaces, stored watch positions, the player's ffmpeg and
// picture in picture.
class PlayerServices final {
 public:
  explicit PlayerServices(ContainerContext context) : context_(context) {}
  Q_DISABLE_COPY_MOVE(PlayerServices)

  // Stored watch positions, over the shared preferences.
  player::WatchProgressService& watchProgress();
  std::shared_ptr<player::WatchProgressService> sharedWatchProgress();
  // The players' registry, the playback surface session, the queue and the players' preferences.
  player::PlaybackServicesHolder& playback();
  // Routes media opened while a mini player plays into that overlay.
  player::PlaybackSurfaceCoordinator& surfaceCoordinator();
  // The player's ffmpeg runner (frames, screenshots, trims) and the trim export over it.
  std::shared_ptr<player::FFmpegDatasource> ffmpeg();
  std::shared_ptr<player::TrimVideoUseCase> trimVideoUseCase();
  // Songs' own covers, taken out through that runner once per file.
  player::EmbeddedCoverImages& covers();
  // The one picture-in-picture window service: its windows are top-level windows of this process,
  // their channels in the main window's child messengers.
  player::DesktopPipWindowService& desktopPip();

 private:
  ContainerContext context_;
  std::shared_ptr<player::WatchProgressService> watchProgress_;
  std::shared_ptr<player::PlaybackServicesHolder> playback_;
  std::shared_ptr<player::PlaybackSurfaceCoordinator> surfaceCoordinator_;
  std::shared_ptr<player::FFmpegDatasource> ffmpeg_;
  std::shared_ptr<player::TrimVideoUseCase> trimVideoUseCase_;
  std::shared_ptr<player::EmbeddedCoverImages> covers_;
  std::shared_ptr<player::DesktopPipWindowService> desktopPip_;
};

// The media library and sending to devices.
class LibraryServices final {
 public:
  explicit LibraryServices(ContainerContext context) : context_(context) {}
  Q_DISABLE_COPY_MOVE(LibraryServices)

  // The library's services, view state, recovery and download destination; the Library Root
  // follows the settings' download path.
  library::LibraryProviders& providers();
  // The send-to-device service (none on this desktop) and its session count.
  library::LanTransferProviders& lanTransfer();

 private:
  ContainerContext context_;
  std::shared_ptr<library::LibraryProviders> providers_;
  std::shared_ptr<library::LanTransferProviders> lanTransfer_;
};

// The sources downloads come from in numbers: playlists and their executions, followed sources,
// source browsing and TikTok.
class SourceServices final {
 public:
  explicit SourceServices(ContainerContext context);
  Q_DISABLE_COPY_MOVE(SourceServices)

  // The playlist reader, its probe and loaders, the execution records and their streams, and the
  // execution the home screen is to open next.
  executions::PlaylistExecutionProviders& playlistExecutions();
  const executions::PlaylistLinkOrigin& playlistLinkOrigin() const { return playlistLinkOrigin_; }
  // The playlist sheet's loading state; it outlives every sheet.
  std::shared_ptr<home::YouTubePlaylistNotifier> youtubePlaylist();
  // The durable source executions (store, permit pools, notices, live watch) the shell drives.
  const work::SourceExecutionServices& sourceExecutions();
  // The followed sources: data source, channel reader, repository, notifier, selection and poll.
  following::FollowingProviders& following();
  // The followed-channel scanner's way to admit new items automatically; none until a window sets it.
  work::FollowingAutoAdmissionProvider& followingAutoAdmission();
  // Source browsing: the probe coordinator factory over the readers and engines.
  browse::SourceBrowseProviders& sourceBrowse();
  // YouTube search and explore: recent searches, suggestions, the explore screen's search and
  // state, the search sheets' searches and the discovery feeds.
  explore::ExploreProviders& explore();
  // The saved TikTok download profile and the TikTok and Instagram author searches.
  tiktok::TikTokProviders& tiktok();

 private:
  ContainerContext context_;
  std::shared_ptr<work::FollowingAutoAdmissionProvider> followingAutoAdmission_;
  executions::PlaylistLinkOrigin playlistLinkOrigin_;
  std::shared_ptr<executions::PlaylistExecutionProviders> playlistExecutions_;
  std::shared_ptr<home::YouTubePlaylistNotifier> youtubePlaylist_;
  std::shared_ptr<work::SourceExecutionServices> sourceExecutions_;
  std::shared_ptr<following::FollowingProviders> following_;
  std::shared_ptr<browse::SourceBrowseProviders> sourceBrowse_;
  std::shared_ptr<explore::ExploreProviders> explore_;
  std::shared_ptr<tiktok::TikTokProviders> tiktok_;
};

// The built-in browser: its cookies, pages and agent for downloads, its vaults, tabs, bookmarks,
// history and switches, and the companion browser's installer.
class BrowserServices final {
 public:
  explicit BrowserServices(ContainerContext context) : context_(context) {}
  Q_DISABLE_COPY_MOVE(BrowserServices)

  // The browser's cookies for download links, read over the browser cookie channel.
  std::shared_ptr<browser::WebViewCookieSnapshotService> webViewCookieSnapshotService();
  // The remote configuration's cache in the preference store; with no backend client in this
  // build its refreshes fail, so readers get the cached entries or none.
  std::shared_ptr<backend::RemoteConfigCacheService> remoteConfigCache();
  // What YouTube watch pages showed in the built-in browser, for the yt-dlp engine.
  std::shared_ptr<browser::YouTubeWebViewSnapshotService> youtubeWebViewSnapshotService();
  // Answers the in-page agent's requests.
  std::shared_ptr<browser::WebViewExtensionDownloadService> webViewExtensionDownloadService();
  // The YouTube streams of the active tab's page, and the recovery of a failed YouTube download.
  std::shared_ptr<browser::YouTubeWebViewStreamsNotifier> youtubeWebViewStreams();
  std::shared_ptr<browser::YouTubeBrowserRecoveryNotifier> youtubeBrowserRecovery();
  // The browser vaults' keychain, and the container's one direct request vault (its memory
  // fallback lives as long as the container).
  std::shared_ptr<browser::BrowserSecretStorage> secretStorage();
  std::shared_ptr<browser::BrowserDirectRequestVault> directRequestVault();
  // What other screens hand to the browser screen, and the one way they open an address there.
  std::shared_ptr<browser::BrowserNavigationHandOff> navigationHandOff();
  browser::BrowserOpenCoordinator openCoordinator();
  // The companion browser's installer state, checked once when first asked for.
  std::shared_ptr<browser::TarnuBrowserInstallController> installController();
  // The browser's bookmarks and history, each over the shared preferences.
  std::shared_ptr<browser::BrowserBookmarkService> bookmarks();
  std::shared_ptr<browser::BrowserHistoryService> history();
  // The open tabs and the browser's switches, for the container's life.
  std::shared_ptr<browser::BrowserTabNotifier> tabs();
  std::shared_ptr<browser::BrowserPreferences> preferences();

 private:
  ContainerContext context_;
  std::shared_ptr<browser::BrowserSecretStorage> secretStorage_;
  std::shared_ptr<browser::BrowserDirectRequestVault> directRequestVault_;
  std::shared_ptr<browser::WebViewCookieSnapshotService> webViewCookieSnapshotService_;
  std::shared_ptr<backend::RemoteConfigCacheService> remoteConfigCache_;
  std::shared_ptr<browser::YouTubeWebViewSnapshotService> youtubeWebViewSnapshotService_;
  std::shared_ptr<browser::WebViewExtensionDownloadService> webViewExtensionDownloadService_;
  std::shared_ptr<browser::YouTubeWebViewStreamsNotifier> youtubeWebViewStreams_;
  std::shared_ptr<browser::YouTubeBrowserRecoveryNotifier> youtubeBrowserRecovery_;
  std::shared_ptr<browser::BrowserNavigationHandOff> navigationHandOff_;
  std::shared_ptr<browser::TarnuBrowserInstallController> installController_;
  std::shared_ptr<browser::BrowserBookmarkService> bookmarks_;
  std::shared_ptr<browser::BrowserHistoryService> history_;
  std::shared_ptr<browser::BrowserTabNotifier> tabs_;
  std::shared_ptr<browser::BrowserPreferences> preferences_;
};

// Links coming in: the home header's link field, the clipboard, and floating capture with its
// popup and launch at login.
class CaptureServices final {
 public:
  explicit CaptureServices(ContainerContext context) : context_(context) {}
  Q_DISABLE_COPY_MOVE(CaptureServices)

  // ---- the home header's link field ----
  // Search suggestions from the endpoint of the stored settings, over the shared HTTP client.
  std::shared_ptr<explore::YouTubeSuggestService> youtubeSuggest();
  // The error line under the link field.
  home::UrlFieldErrorNotifier& urlFieldError();
  // None: the platform detector's host rules.
  core::VideoPlatform (*linkPlatformDetection() const)(const QString& url) {
    return context_.overrides.linkPlatformDetection.value_or(nullptr);
  }
  // The clipboard monitor and the link previews, and the home header's clipboard radar over them.
  clipboard::ClipboardServices& clipboard();
  std::shared_ptr<home::ClipboardRadarNotifier> clipboardRadar();
  // The clipboard history's links that playlist executions already cover, live.
  home::AcceptedClipboardLinks& acceptedClipboardLinks();

  // ---- floating capture ----
  // Its stores, the popup's handle, the capture service and its lifecycle.
  capture::CaptureRuntime& runtime();
  // The popup's one-click downloads in the background, and the results of downloads started from
  // the popup (its own and home's).
  std::shared_ptr<capture::CaptureDownloadCoordinator> coordinator();
  // Runs on the capture runtime when runtime() first creates it (the main entry point gives the
  // router its main-window handlers there).
  void setHandlers(std::function<void(capture::CaptureRuntime&)> configure) { configure_ = std::move(configure); }
  // The launch-at-login registration of this desktop, for the container's life; none where the
  // platform has no launch at login.
  capture::AutoLaunchController* autoLaunch();

 private:
  ContainerContext context_;
  std::shared_ptr<home::AcceptedClipboardLinks> acceptedClipboardLinks_;
  std::shared_ptr<explore::YouTubeSuggestService> youtubeSuggest_;
  std::shared_ptr<home::UrlFieldErrorNotifier> urlFieldError_;
  std::shared_ptr<clipboard::ClipboardServices> clipboard_;
  std::shared_ptr<home::ClipboardRadarNotifier> clipboardRadar_;
  std::shared_ptr<capture::CaptureRuntime> runtime_;
  std::shared_ptr<capture::CaptureDownloadCoordinator> coordinator_;
  std::function<void(capture::CaptureRuntime&)> configure_;
  std::shared_ptr<capture::AutoLaunchController> autoLaunch_;
  bool autoLaunchMade_ = false;
};

// The private vault's storage: its folders, its master key and its items.
class VaultServices final {
 public:
  explicit VaultServices(ContainerContext context) : context_(context) {}
  Q_DISABLE_COPY_MOVE(VaultServices)

  const vault::VaultPathResolver& paths();
  // Over the container's keychain itself, never the credential store's memory fallback: the
  // PIN's device secret must be in the keychain or nowhere.
  std::shared_ptr<vault::VaultKeyServiceImpl> keyService();
  // Over the application's database, with the authenticated index and its keychain copy.
  std::shared_ptr<vault::VaultRepositoryImpl> repository();
  // Reservations of work on its way into the vault, over the application's database.
  std::shared_ptr<vault::VaultCapacityRepository> capacity();
  // The download repository's checks of inbox destinations.
  std::shared_ptr<vault::VaultDirectDownloadAdmission> directDownloadAdmission();
  // Releases a direct download's folders after its final stop; it owns the yt-dlp engine's
  // working folders of a download.
  std::shared_ptr<vault::VaultDirectDownloadCleanupService> directDownloadCleanup();
  // Moves finished downloads into the vault.
  std::shared_ptr<vault::VaultMoveService> moveService();
  // What the download queue asks of the vault; open while the key service holds the key.
  std::shared_ptr<vault::VaultDownloadAccess> downloadAccess();
  // What the open vault holds, restores out of it and the full check.
  std::shared_ptr<vault::VaultContentsService> contents();
  // Finishes or undoes what an earlier run left half done: moves, restores, reservations.
  std::shared_ptr<vault::VaultReconciliationService> reconciliation();
  // Destroys the vault and all that belongs to it; resumed by the start-up maintenance after a
  // crash. It stops downloads and wipes browser secrets through the download road and the browser.
  std::shared_ptr<vault::VaultResetCoordinator> resetCoordinator();
  // The one start-up run that makes the vault consistent: a pending reset finished, or the
  // vault reconciled. The notifier waits for it before it tells locked from not set up.
  std::shared_ptr<vault::VaultStartupMaintenance> startupMaintenance();
  // The vault's state for the whole run: locked or open, the idle lock, the inbox drain.
  std::shared_ptr<vault::VaultNotifier> notifier();
  // The notifier once something has built it; none before (building it starts the maintenance).
  std::shared_ptr<vault::VaultNotifier> builtNotifier() const { return notifier_; }

 private:
  ContainerContext context_;
  std::shared_ptr<vault::VaultPathResolver> paths_;
  std::shared_ptr<vault::VaultKeyServiceImpl> keyService_;
  std::shared_ptr<vault::VaultRepositoryImpl> repository_;
  std::shared_ptr<vault::VaultCapacityRepository> capacity_;
  std::shared_ptr<vault::VaultDirectDownloadAdmission> directDownloadAdmission_;
  std::shared_ptr<vault::VaultDirectDownloadCleanupService> directDownloadCleanup_;
  std::shared_ptr<vault::VaultMoveService> moveService_;
  std::shared_ptr<vault::VaultDownloadAccess> downloadAccess_;
  std::shared_ptr<vault::VaultContentsService> contents_;
  std::shared_ptr<vault::VaultReconciliationService> reconciliation_;
  std::shared_ptr<vault::VaultResetCoordinator> resetCoordinator_;
  std::shared_ptr<vault::VaultStartupMaintenance> startupMaintenance_;
  std::shared_ptr<vault::VaultNotifier> notifier_;
};

// The one dependency container of the application: start-up's inputs, the database, and the
// groups of services named for their job, reached as container.downloads().road() and so on.
class AppContainer final {
 public:
  using Inputs = AppContainerInputs;
  using Overrides = AppContainerOverrides;

  // Fails, naming the missing input, when start-up left one out.
  static Result<std::unique_ptr<AppContainer>> create(Inputs inputs, Overrides overrides = {});

  ~AppContainer();
  Q_DISABLE_COPY_MOVE(AppContainer)

  preferences::PreferenceStore& sharedPreferences() { return *inputs_.preferences; }
  std::shared_ptr<preferences::PreferenceStore> sharedPreferencesHandle() const { return inputs_.preferences; }
  reporting::TelemetrySwitchPolicy& telemetryPolicy() { return *inputs_.telemetryPolicy; }
  core::AppProxySink& proxySink() { return *inputs_.proxySink; }
  const ExceptionPtr& nativeBridgeFailure() const { return inputs_.nativeBridgeFailure; }

  // The one database object of the application.
  database::AppDatabase& database();
  std::shared_ptr<database::AppDatabase> sharedDatabase();

  SettingsServices& settings() { return settings_; }
  ToolServices& tools() { return tools_; }
  BackendServices& backend() { return backend_; }
  ShellServices& shell() { return shell_; }
  DownloadServices& downloads() { return downloads_; }
  PlayerServices& player() { return player_; }
  LibraryServices& library() { return library_; }
  SourceServices& sources() { return sources_; }
  BrowserServices& browser() { return browser_; }
  CaptureServices& capture() { return capture_; }
  VaultServices& vault() { return vault_; }
  // The studio's launch request, output folder and name, and the queue's job count.
  studio::StudioProviders& studio();

  // Brings the stored settings of an older version up to date and adds missing built-in presets,
  // before any screen reads them. Failures are logged; start-up goes on.
  QCoro::Task<void> prepareStoredSettings();
  // The same over a store, before the container exists.
  static QCoro::Task<void> prepareStoredSettings(std::shared_ptr<preferences::PreferenceStore> preferences);

 private:
  AppContainer(Inputs inputs, Overrides overrides);
  ContainerContext context();

  Inputs inputs_;
  Overrides overrides_;
  ContainerTeardown teardown_;
  std::shared_ptr<database::AppDatabase> database_;
  std::shared_ptr<studio::StudioProviders> studio_;
  // Every group builds on first use, from entries of the others too; the teardown above resets
  // them all newest first, before the groups themselves go in the reverse order of this list.
  SettingsServices settings_;
  ToolServices tools_;
  BackendServices backend_;
  ShellServices shell_;
  DownloadServices downloads_;
  PlayerServices player_;
  LibraryServices library_;
  SourceServices sources_;
  BrowserServices browser_;
  CaptureServices capture_;
  VaultServices vault_;
};

// The download speed limit in force now, in bytes per second: the global limit, or inside quiet
// hours the quiet-hours limit as it combines with it. None: unlimited.
std::optional<qint64> resolveSpeedLimitBytes(AppContainer& container, const QDateTime& now = QDateTime::currentDateTime());

}  // namespace app::core
