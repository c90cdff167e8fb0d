#include "app/di/app_container.h"
#include "app/wiring/browser_handoff_wiring.h"

#include "core/backend/announcements.h"
#include "core/backend/circuit_breaker_service.h"
#include "core/backend/local_analytics_service.h"
#include "core/backend/remote_config_cache_service.h"
#include "core/config/brand_config.h"
#include "core/constants/app_constants.h"
#include "core/credentials/in_memory_secure_storage.h"
#include "core/credentials/keychain_secure_storage.h"
#include "core/database/app_database.h"
#include "core/database/database_connection.h"
#include "core/desktop/notification_center_service.h"
#include "core/desktop/notification_service.h"
#include "core/desktop/secure_credential_store.h"
#include "core/links/proxy_url.h"
#include "core/process/contained_process_runner.h"
#include "core/update/app_update_notifier.h"
#include "core/update/auto_update_notifier.h"
#include "core/utils/detached_task.h"
#include "core/work/work_interfaces.h"
#include "features/browser/browser_open_coordinator.h"
#include "features/browser/data/browser_bookmark_service.h"
#include "features/browser/data/browser_history_service.h"
#include "features/browser/data/services/browser_direct_request_vault.h"
#include "features/browser/data/services/browser_secret_storage.h"
#include "features/browser/data/services/browser_vault_repository_ports.h"
#include "features/browser/installer/companion_browser_installer.h"
#include "features/browser/services/webview_cookie_snapshot_service.h"
#include "features/browser/services/youtube_webview_snapshot_service.h"
#include "features/browser/agent/webview_extension_download_service.h"
#include "features/browser/agent/youtube_browser_recovery.h"
#include "app/wiring/webview_extension_download_wiring.h"
#include "features/browser/ui/browser_preferences.h"
#include "features/browser/ui/browser_tab_notifier.h"
#include "features/clipboard/clipboard_services.h"
#include "features/clipboard/clipboard_preview_coordinator.h"
#include "app/wiring/capture_download_coordinator.h"
#include "app/wiring/capture_runtime.h"
#include "features/capture/domain/auto_launch.h"
#include "features/capture/domain/capture_service.h"
#include "features/capture/domain/floating_window.h"
#include "features/downloads/queue/downloads_notifier.h"
#include "features/capture/domain/capture_output_summary.h"
#include "features/home/domain/preset_display.h"
#include "features/settings/presets/preset_providers.h"
#include "features/player/desktop_pip_window_service.h"
#include "features/download_views/history/download_history_controller.h"
#include "features/download_views/history/download_history_repository.h"
#include "features/download_views/list/download_filter.h"
#include "features/download_views/list/filtered_downloads.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/domain/services/quiet_hours_service.h"
#include "features/downloads/queue/download_selection_providers.h"
#include "features/downloads/queue/downloads_queue_services.h"
#include "app/wiring/source_execution_wiring.h"
#include "app/wiring/following_wiring.h"
#include "app/wiring/source_browse_wiring.h"
#include "app/wiring/tiktok_wiring.h"
#include "features/tiktok/tiktok_providers.h"
#include "features/browse/browse_providers.h"
#include "features/following/following_providers.h"
#include "features/executions/data/playlist_execution_providers.h"
#include "app/wiring/playlist_execution_wiring.h"
#include "app/wiring/accepted_clipboard_links.h"
#include "features/explore/youtube_suggest_service.h"
#include "features/home/clipboard/clipboard_radar_notifier.h"
#include "features/home/clipboard/clipboard_radar_wiring.h"
#include "features/home/domain/url_field_error.h"
#include "features/library/data/library_media_metadata_service.h"
#include "features/library/ui/lan_transfer_controller.h"
#include "features/library/ui/library_providers.h"
#include "core/tools/binary_manager.h"
#include "app/host/main_window.h"
#include "core/desktop/host_channel.h"
#include "features/player/data/ffmpeg_datasource.h"
#include "features/player/desktop_pip_window_service.h"
#include "features/player/ui/picture_in_picture_window.h"
#include "widgets/desktop/window_service.h"
#include "features/player/domain/trim_video_use_case.h"
#include "features/player/playback_services.h"
#include "features/player/playback_surface_coordinator.h"
#include "features/player/player_state_holders.h"
#include "features/player/watch_progress_service.h"
#include "widgets/navigation/navigation_notifier.h"
#include "widgets/navigation/right_panel_notifier.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QUuid>
#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"
#include "core/tools/tool_source_preferences.h"
#include "features/settings/data/settings_repository_impl.h"
#include "features/settings/ui/platform_preferences_notifier.h"
#include "features/settings/ui/settings_notifier.h"
#include "features/settings/presets/builtin_presets_seeder.h"
#include "features/settings/presets/settings_migrations.h"

namespace app::core {

Result<std::unique_ptr<AppContainer>> AppContainer::create(Inputs inputs, Overrides overrides) {
  using R = Result<std::unique_ptr<AppContainer>>;
  const auto missing = [](const char* what) {
    return R::failure(AppException::validation(QStringLiteral("The %1 must be supplied at start-up").arg(QLatin1String(what))));
  };
  if (!inputs.preferences) return missing("preference store");
  if (!inputs.telemetryPolicy) return missing("telemetry policy");
  if (!inputs.telemetryStore) return missing("telemetry switch store");
  if (!inputs.proxySink) return missing("proxy sink");
  return R::success(std::unique_ptr<AppContainer>(new AppContainer(std::move(inputs), std::move(overrides))));
}

AppContainer::AppContainer(Inputs inputs, Overrides overrides)
    : inputs_(std::move(inputs)),
      overrides_(std::move(overrides)),
      playlistLinkOrigin_(overrides_.playlistLinkOrigin.value_or(executions::PlaylistLinkOrigin{})) {}

AppContainer::~AppContainer() {
  // Later entries are built from earlier ones: tear down newest first.
  for (auto it = teardown_.rbegin(); it != teardown_.rend(); ++it) (*it)();
}

template <typename T>
T& AppContainer::keep(std::shared_ptr<T>& slot, std::shared_ptr<T> created) {
  slot = std::move(created);
  teardown_.push_back([&slot] { slot.reset(); });
  return *slot;
}

SecureStorage& AppContainer::secureStorage() {
  if (secureStorage_) return *secureStorage_;
  std::shared_ptr<SecureStorage> storage = overrides_.secureStorage;
  if (!storage) storage = std::make_shared<KeychainSecureStorage>();
  return keep(secureStorage_, std::move(storage));
}

desktop::SecureCredentialStore& AppContainer::credentialStore() { return *sharedCredentialStore(); }

std::shared_ptr<desktop::SecureCredentialStore> AppContainer::sharedCredentialStore() {
  if (!credentialStore_) {
    secureStorage();
    keep(credentialStore_, std::make_shared<desktop::SecureCredentialStore>(inputs_.preferences, secureStorage_));
  }
  return credentialStore_;
}

settings::SettingsLocalDatasource& AppContainer::settingsLocalDatasource() {
  if (settingsLocalDatasource_) return *settingsLocalDatasource_;
  secureStorage();
  return keep(settingsLocalDatasource_, settings::SettingsLocalDatasource::create(inputs_.preferences, secureStorage_));
}

settings::SettingsRepository& AppContainer::settingsRepository() {
  if (settingsRepository_) return *settingsRepository_;
  std::shared_ptr<settings::SettingsRepository> repository = overrides_.settingsRepository;
  if (!repository) {
    settingsLocalDatasource();
    repository = std::make_shared<settings::SettingsRepositoryImpl>(settingsLocalDatasource_);
  }
  return keep(settingsRepository_, std::move(repository));
}

settings::SettingsNotifier& AppContainer::settings() {
  if (settings_) return *settings_;
  settingsRepository();
  settings::SettingsNotifier::FolderResolver resolver = overrides_.downloadFolderResolver;
  if (!resolver) resolver = &settings::SettingsNotifier::resolveFirstLaunchFolder;
  return keep(settings_,
              std::make_shared<settings::SettingsNotifier>(settingsRepository_, inputs_.proxySink, std::move(resolver)));
}

settings::PlatformPreferencesNotifier& AppContainer::platformPreferences() {
  if (platformPreferences_) return *platformPreferences_;
  settingsLocalDatasource();
  return keep(platformPreferences_, std::make_shared<settings::PlatformPreferencesNotifier>(
                                           settingsLocalDatasource_->qualityChoices()));
}

settings::TelemetrySwitchesNotifier& AppContainer::telemetrySwitches() {
  if (telemetrySwitches_) return *telemetrySwitches_;
  return keep(telemetrySwitches_, std::make_shared<settings::TelemetrySwitchesNotifier>(inputs_.telemetryPolicy,
                                                                                       inputs_.telemetryStore));
}

settings::AvailableExtendedPresetsProvider& AppContainer::availablePresets() {
  if (availablePresets_) return *availablePresets_;
  return keep(availablePresets_, std::make_shared<settings::AvailableExtendedPresetsProvider>(inputs_.preferences));
}

settings::FormatPresetsProvider& AppContainer::formatPresets() {
  if (formatPresets_) return *formatPresets_;
  return keep(formatPresets_, std::make_shared<settings::FormatPresetsProvider>(inputs_.preferences));
}

settings::ActivePresetProvider& AppContainer::activePreset() {
  if (activePreset_) return *activePreset_;
  settings::AvailableExtendedPresetsProvider& available = availablePresets();
  return keep(activePreset_, std::make_shared<settings::ActivePresetProvider>(inputs_.preferences, available));
}

ProcessWorkAdmissionGate& AppContainer::workAdmissionGate() {
  if (workAdmissionGate_) return *workAdmissionGate_;
  AppUpdateNotifier& updates = appUpdate();
  ProcessWorkAdmissionGate& gate = keep(workAdmissionGate_, std::make_shared<ProcessWorkAdmissionGate>());
  // An optional update never closes the gate, nor does any update offered to a build that does not
  // know its own version.
  const auto follow = [&gate, &updates] {
    const std::optional<UpdateCheckResponse>& offer = updates.state();
    gate.setUpdateRequired(AppConstants::versionFromPackage() && offer && offer->update_available && offer->is_mandatory);
  };
  follow();
  QObject::connect(&updates, &AppUpdateNotifier::changed, &gate, follow);
  return gate;
}

AppUpdateNotifier& AppContainer::appUpdate() {
  if (appUpdate_) return *appUpdate_;
  return keep(appUpdate_, std::make_shared<AppUpdateNotifier>());
}

AutoUpdateNotifier& AppContainer::autoUpdate() {
  if (autoUpdate_) return *autoUpdate_;
  AutoUpdateNotifier::Dependencies dependencies;
  dependencies.offers = &appUpdate();
  return keep(autoUpdate_, std::make_shared<AutoUpdateNotifier>(std::move(dependencies)));
}

backend::AnnouncementsNotifier& AppContainer::announcements() {
  if (announcements_) return *announcements_;
  return keep(announcements_, std::make_shared<backend::AnnouncementsNotifier>());
}

shell::FollowingAutoAdmissionProvider& AppContainer::followingAutoAdmission() {
  if (followingAutoAdmission_) return *followingAutoAdmission_;
  return keep(followingAutoAdmission_, std::make_shared<shell::FollowingAutoAdmissionProvider>());
}

ProxyRotationService& AppContainer::proxyRotation() {
  const QStringList& list = settings().state().proxyList;
  if (proxyRotation_ && proxyRotationList_ == list) return *proxyRotation_;
  proxyRotationList_ = list;
  if (proxyRotation_) {
    proxyRotation_ = std::make_shared<ProxyRotationService>(list);
    return *proxyRotation_;
  }
  return keep(proxyRotation_, std::make_shared<ProxyRotationService>(list));
}

ProxySnapshotResolver AppContainer::proxySnapshotResolver() {
  settings();
  return [this] {
    if (!settings().state().proxyList.isEmpty()) return proxyRotation().nextProxy();
    const std::optional<QString> single = settings().state().proxyUrl;
    return single ? normalizeProxyUrl(*single) : std::nullopt;
  };
}

std::optional<qint64> resolveSpeedLimitBytes(AppContainer& container, const QDateTime& now) {
  return downloads::QuietHoursService::instance().speedLimitBytes(container.settings().state(), now);
}

BinaryManager& AppContainer::binaryManager() {
  if (binaryManager_) return *binaryManager_;
  std::shared_ptr<BinaryManager> manager = overrides_.binaryManager;
  if (!manager) {
    BinaryManager::Options options;
    options.preferences = inputs_.preferences;
    options.sources = toolSourcesFromPreferences(inputs_.preferences.get());
    manager = std::make_shared<BinaryManager>(std::move(options));
  }
  return keep(binaryManager_, std::move(manager));
}

BinaryUpdateHistoryService& AppContainer::binaryUpdateHistory() {
  if (binaryUpdateHistory_) return *binaryUpdateHistory_;
  return keep(binaryUpdateHistory_, std::make_shared<BinaryUpdateHistoryService>(inputs_.preferences));
}

std::shared_ptr<explore::YouTubeSuggestService> AppContainer::youtubeSuggest() {
  if (!youtubeSuggest_) {
    explore::YouTubeSuggestService::Options options;
    options.endpointRoot = explore::YouTubeSuggestService::endpointRootFromPreferences(inputs_.preferences.get());
    keep(youtubeSuggest_, std::make_shared<explore::YouTubeSuggestService>(std::move(options)));
  }
  return youtubeSuggest_;
}

home::UrlFieldErrorNotifier& AppContainer::urlFieldError() {
  if (urlFieldError_) return *urlFieldError_;
  return keep(urlFieldError_, std::make_shared<home::UrlFieldErrorNotifier>());
}

clipboard::ClipboardServices& AppContainer::clipboard() {
  if (clipboard_) return *clipboard_;
  clipboard::ClipboardServices::Inputs clipboardInputs;
  clipboardInputs.methods = inputs_.clipboardMethodChannel;
  clipboardInputs.events = inputs_.clipboardEventChannel;
  clipboardInputs.preferences = inputs_.preferences;
  clipboardInputs.history = downloads().extractionHistoryProvider();
  return keep(clipboard_, std::make_shared<clipboard::ClipboardServices>(std::move(clipboardInputs)));
}

capture::CaptureRuntime& AppContainer::capture() {
  if (capture_) return *capture_;
  capture::CaptureRuntime::Inputs captureInputs;
  clipboard::ClipboardServices& clipboards = clipboard();
  captureInputs.monitor = &clipboards.monitor();
  clipboard::ClipboardPreviewCoordinator* coordinator = &clipboards.coordinator();
  captureInputs.resolvePreview = [coordinator](QString url) { return coordinator->resolve(std::move(url)); };
  captureInputs.preferences = inputs_.preferences;
  captureInputs.childWindows = inputs_.childWindows;
  captureInputs.mainWindow = desktop::WindowService::window();
  captureInputs.avoidRect = [this]() -> std::optional<QRectF> {
    const std::optional<QRect> bounds = desktopPip().lastBounds();
    if (!bounds) return std::nullopt;
    return QRectF(*bounds);
  };
  // Read afresh each time the popup needs one; a failure leaves the popup without a summary.
  captureInputs.outputSummary = [this]() -> std::optional<QVariantMap> {
    try {
      const settings::SettingsState state = settings().state();
      QList<settings::PlatformQualityPreference> choices;
      for (const auto& [platform, preference] : platformPreferences().state().preferences) {
        settings::PlatformQualityPreference choice = preference;
        choice.platform = platform;
        choices.append(choice);
      }
      const capture::CaptureOutputSummary summary = capture::buildCaptureOutputSummary(
          activePreset().controller().state(), home::PresetDisplayDefaults::fromSettings(state), state.downloadPath,
          capture::CaptureOutputLabels::localized(), std::nullopt, choices,
          shell::captureTikTokProfileSource(*this)->profile());
      return summary.toWire();
    } catch (...) {
      appLogger.warning(QStringLiteral("[Capture] output summary unavailable"), exceptionFromCurrent());
      return std::nullopt;
    }
  };
  capture::CaptureRuntime& runtime = keep(capture_, std::make_shared<capture::CaptureRuntime>(std::move(captureInputs)));
  if (configureCapture_) configureCapture_(runtime);
  return runtime;
}

std::shared_ptr<capture::CaptureDownloadCoordinator> AppContainer::captureCoordinator() {
  if (captureCoordinator_) return captureCoordinator_;
  capture::CaptureRuntime& runtime = capture();
  QPointer<capture::CaptureRuntime> held(&runtime);
  QPointer<capture::DefaultCaptureService> service(&runtime.service());
  const std::weak_ptr<downloads::DownloadsNotifier> notifier = downloads().notifier();
  keep(captureCoordinator_,
       capture::buildCaptureDownloadCoordinator(
                  *this, QPointer<capture::FloatingWindow>(&runtime.floatingWindow()),
                  [service](const QString& link) {
                    if (service) service->allowDownloadRetry(link);
                  },
                  [held, notifier](const QList<downloads::DownloadEntity>& previous,
                                   const QList<downloads::DownloadEntity>& next) {
                    if (!held) return;
                    held->homeDownloadsChanged(previous, next, [notifier](const downloads::DownloadEntity& download) {
                      const std::shared_ptr<downloads::DownloadsNotifier> live = notifier.lock();
                      return live && live->retries().hasPendingAutomaticFailureRecovery(download.id);
                    });
                  }));
  return captureCoordinator_;
}

capture::AutoLaunchController* AppContainer::autoLaunch() {
  if (autoLaunchMade_) return autoLaunch_.get();
  autoLaunchMade_ = true;
  const capture::DesktopAutoLaunchPlatform platform = capture::currentDesktopAutoLaunchPlatform();
  if (platform == capture::DesktopAutoLaunchPlatform::unsupported) return nullptr;
  capture::AutoLaunchController::Inputs launchInputs;
  launchInputs.platform = platform;
  launchInputs.service = capture::createDesktopAutoLaunchService(platform);
  launchInputs.appId = capture::autoLaunchAppId();
  launchInputs.appName = BrandConfig::current().displayName();
  launchInputs.appPath = QCoreApplication::applicationFilePath();
  return &keep(autoLaunch_, std::make_shared<capture::AutoLaunchController>(std::move(launchInputs)));
}

std::shared_ptr<home::ClipboardRadarNotifier> AppContainer::clipboardRadar() {
  if (!clipboardRadar_) {
    clipboard::ClipboardServices& services = clipboard();
    keep(clipboardRadar_, home::createClipboardRadar(services, &settings()));
  }
  return clipboardRadar_;
}

desktop::NotificationCenterService& AppContainer::notificationCenter() {
  if (notificationCenter_) return *notificationCenter_;
  return keep(notificationCenter_, std::make_shared<desktop::NotificationCenterService>(inputs_.preferences));
}

namespace {

QCoro::Task<> containerPresentNotification(QString title, QString body) {
  try {
    co_await desktop::NotificationService::instance().show(std::move(title), std::move(body));
  } catch (const std::exception& error) {
    appLogger.warning(QStringLiteral("[YtDlp] Skipped-subtitles notification failed: ") + QString::fromUtf8(error.what()));
  }
}

}  // namespace

database::AppDatabase& AppContainer::database() {
  if (database_) return *database_;
  std::shared_ptr<database::QueryExecutor> executor = overrides_.databaseExecutor;
  if (!executor) executor = database::openAppDatabaseConnection();
  return keep(database_, std::make_shared<database::AppDatabase>(std::move(executor)));
}

std::shared_ptr<backend::CircuitBreakerService> AppContainer::circuitBreaker() {
  if (!circuitBreaker_) keep(circuitBreaker_, std::make_shared<backend::CircuitBreakerService>());
  return circuitBreaker_;
}

downloads::DownloadsQueueServices& AppContainer::downloads() {
  if (downloads_) return *downloads_;
  downloads::DownloadsQueueInputs inputs;
  inputs.circuits = circuitBreaker();
  database();
  inputs.database = database_;
  inputs.binaryManager = &binaryManager();
  workAdmissionGate();
  inputs.workAdmissionGate = workAdmissionGate_;
  inputs.settings = &settings();
  inputs.activePreset = &activePreset();
  inputs.notificationCenter = [this] { return &notificationCenter(); };
  inputs.presentSystemNotification = [](const QString& title, const QString& body) {
    static_cast<void>(containerPresentNotification(title, body));
  };
  inputs.notificationService = [] { return &desktop::NotificationService::instance(); };
  const std::shared_ptr<settings::PreferenceStore> preferences = inputs_.preferences;
  inputs.preferences = preferences;
  inputs.qualityFallbackEnabled = [preferences] {
    const Result<std::optional<bool>> stored = preferences->getBool(QStringLiteral("quality_fallback_enabled"));
    return stored.isFailure() || stored.dataOrThrow().value_or(true);
  };
  // The installation's rollout seed, made once and kept across every rebuild of the engine.
  const Result<std::optional<QString>> seed = preferences->getString(QStringLiteral("native_youtube_rollout_seed_v1"));
  if (seed.isSuccess() && seed.dataOrThrow().value_or(QString()).size() < 16) {
    static_cast<void>(preferences->setString(QStringLiteral("native_youtube_rollout_seed_v1"),
                                             QUuid::createUuid().toString(QUuid::WithoutBraces)));
  }
  inputs.nextProxy = proxySnapshotResolver();
  inputs.cookieSource = webViewCookieSnapshotService();
  const std::shared_ptr<browser::YouTubeWebViewSnapshotService> youtubeSnapshots = youtubeWebViewSnapshotService();
  inputs.youtubeWebViewSnapshot = [youtubeSnapshots](const QString& url) -> std::optional<QString> {
    const std::optional<browser::YouTubeWebViewSnapshot> snapshot = youtubeSnapshots->forUrl(url);
    if (!snapshot) return std::nullopt;
    return snapshot->html;
  };
  inputs.browserCookieVault = std::make_shared<browser::BrowserSessionCookieVaultPort>(browserSecretStorage());
  inputs.browserDirectRequestVault = std::make_shared<browser::BrowserDirectRequestVaultPort>(browserDirectRequestVault());
  // A restored recipe runs with the intent's session as the cookie vault keeps it, Cookie headers
  // folded into the cookie file for yt-dlp.
  std::shared_ptr<browser::BrowserSecretStorage> browserSecrets = browserSecretStorage();
  inputs.browserRecipeRestorer = home::browserRecipeRestorerOver(
      database_,
      [browserSecrets](QString intentId,
                       QString recipeUrl) -> QCoro::Task<Result<std::optional<browser::BrowserRecipeCredentials>>> {
        using Found = Result<std::optional<browser::BrowserRecipeCredentials>>;
        browser::BrowserSessionCookieVault vault(browserSecrets);
        const std::optional<browser::BrowserSessionCredentials> stored = co_await vault.readCredentials(intentId);
        if (!stored) co_return Found::success(std::nullopt);
        const Result<browser::BrowserSessionCredentials> scoped =
            browser::BrowserSessionCookieVault::scopeCookieHeaderForYtDlp(*stored, recipeUrl);
        if (scoped.isFailure()) co_return Found::failure(scoped.exceptionOrNull());
        const browser::BrowserSessionCredentials& credentials = scoped.dataOrThrow();
        co_return Found::success(browser::BrowserRecipeCredentials{credentials.cookies, credentials.sensitiveHeaders,
                                                                   credentials.requestHeaderScopes});
      });
  shell::addSourceExecutionDownloadHooks(inputs, database_);
  if (overrides_.adjustDownloads) overrides_.adjustDownloads(inputs);
  return keep(downloads_, std::make_shared<downloads::DownloadsQueueServices>(std::move(inputs)));
}

std::shared_ptr<backend::RemoteConfigCacheService> AppContainer::remoteConfigCache() {
  if (!remoteConfigCache_) keep(remoteConfigCache_, backend::RemoteConfigCacheService::create(inputs_.preferences, {}));
  return remoteConfigCache_;
}

std::shared_ptr<browser::WebViewExtensionDownloadService> AppContainer::webViewExtensionDownloadService() {
  if (!webViewExtensionDownloadService_) keep(webViewExtensionDownloadService_, home::makeWebViewExtensionDownloadService(*this));
  return webViewExtensionDownloadService_;
}

std::shared_ptr<browser::YouTubeWebViewStreamsNotifier> AppContainer::youtubeWebViewStreams() {
  if (!youtubeWebViewStreams_) keep(youtubeWebViewStreams_, std::make_shared<browser::YouTubeWebViewStreamsNotifier>());
  return youtubeWebViewStreams_;
}

std::shared_ptr<browser::YouTubeBrowserRecoveryNotifier> AppContainer::youtubeBrowserRecovery() {
  if (!youtubeBrowserRecovery_) {
    keep(youtubeBrowserRecovery_, home::makeYouTubeBrowserRecovery(*this, youtubeWebViewStreams().get()));
  }
  return youtubeBrowserRecovery_;
}

std::shared_ptr<browser::YouTubeWebViewSnapshotService> AppContainer::youtubeWebViewSnapshotService() {
  if (!youtubeWebViewSnapshotService_) keep(youtubeWebViewSnapshotService_, std::make_shared<browser::YouTubeWebViewSnapshotService>());
  return youtubeWebViewSnapshotService_;
}

std::shared_ptr<browser::WebViewCookieSnapshotService> AppContainer::webViewCookieSnapshotService() {
  if (!webViewCookieSnapshotService_) {
    keep(webViewCookieSnapshotService_, browser::WebViewCookieSnapshotService::overChannel(inputs_.browserCookieChannel));
  }
  return webViewCookieSnapshotService_;
}

std::shared_ptr<browser::BrowserSecretStorage> AppContainer::browserSecretStorage() {
  if (!browserSecretStorage_) {
    std::shared_ptr<browser::BrowserSecretStorage> storage = overrides_.browserSecretStorage;
    // A container whose secrets live in memory keeps the browser's there too.
    if (!storage) {
      if (auto memory = std::dynamic_pointer_cast<InMemorySecureStorage>(overrides_.secureStorage)) {
        storage = browser::BrowserSecretStorage::inMemory(std::move(memory));
      }
    }
    if (!storage) storage = browser::BrowserSecretStorage::keychain();
    keep(browserSecretStorage_, std::move(storage));
  }
  return browserSecretStorage_;
}

std::shared_ptr<browser::BrowserDirectRequestVault> AppContainer::browserDirectRequestVault() {
  if (!browserDirectRequestVault_) {
    keep(browserDirectRequestVault_, std::make_shared<browser::BrowserDirectRequestVault>(browserSecretStorage()));
  }
  return browserDirectRequestVault_;
}

std::shared_ptr<browser::BrowserNavigationHandOff> AppContainer::browserNavigationHandOff() {
  if (!browserNavigationHandOff_) keep(browserNavigationHandOff_, std::make_shared<browser::BrowserNavigationHandOff>());
  return browserNavigationHandOff_;
}

std::shared_ptr<browser::BrowserTabNotifier> AppContainer::browserTabs() {
  if (!browserTabs_) keep(browserTabs_, std::make_shared<browser::BrowserTabNotifier>());
  return browserTabs_;
}

std::shared_ptr<browser::BrowserPreferences> AppContainer::browserPreferences() {
  if (!browserPreferences_) {
    keep(browserPreferences_, std::make_shared<browser::BrowserPreferences>(
                                  sharedPreferencesHandle(), core::BrandConfig::current().brandWord()));
  }
  return browserPreferences_;
}

browser::BrowserOpenCoordinator AppContainer::browserOpenCoordinator() {
  return browser::BrowserOpenCoordinator(browserNavigationHandOff(), navigation());
}

std::shared_ptr<browser::TarnuBrowserInstallController> AppContainer::browserInstallController() {
  if (!browserInstallController_) {
    keep(browserInstallController_, std::make_shared<browser::TarnuBrowserInstallController>(
                                        std::make_shared<browser::TarnuBrowserInstaller>()));
  }
  return browserInstallController_;
}

std::shared_ptr<browser::BrowserBookmarkService> AppContainer::browserBookmarks() {
  if (!browserBookmarks_) keep(browserBookmarks_, std::make_shared<browser::BrowserBookmarkService>(inputs_.preferences));
  return browserBookmarks_;
}

std::shared_ptr<browser::BrowserHistoryService> AppContainer::browserHistory() {
  if (!browserHistory_) keep(browserHistory_, std::make_shared<browser::BrowserHistoryService>(inputs_.preferences));
  return browserHistory_;
}

std::shared_ptr<navigation::NavigationNotifier> AppContainer::navigation() {
  if (!navigation_) keep(navigation_, std::make_shared<navigation::NavigationNotifier>());
  return navigation_;
}

navigation::RightPanelNotifier& AppContainer::rightPanel() {
  if (rightPanel_) return *rightPanel_;
  return keep(rightPanel_, std::make_shared<navigation::RightPanelNotifier>());
}

QCoro::Task<> AppContainer::prepareStoredSettings() { return prepareStoredSettings(inputs_.preferences); }

QCoro::Task<> AppContainer::prepareStoredSettings(std::shared_ptr<settings::PreferenceStore> preferences) {
  co_await settings::runSettingsMigrations(preferences);
  settings::BuiltinPresetsSeeder seeder(preferences);
  const Result<int> seeded = co_await seeder.ensureSeeded();
  if (seeded.isFailure()) {
    appLogger.error(QStringLiteral("[Settings] Built-in presets could not be seeded"), seeded);
  }
}

// ---- the download list's data ----

downloads::FilterPersistenceService& AppContainer::downloadFilterPersistence() {
  if (downloadFilterPersistence_) return *downloadFilterPersistence_;
  return keep(downloadFilterPersistence_, std::make_shared<downloads::FilterPersistenceService>(inputs_.preferences));
}

downloads::FilterNotifier& AppContainer::downloadFilter() {
  if (downloadFilter_) return *downloadFilter_;
  downloadFilterPersistence();
  return keep(downloadFilter_, std::make_shared<downloads::FilterNotifier>(downloadFilterPersistence_));
}

library::LanTransferProviders& AppContainer::lanTransfer() {
  if (lanTransfer_) return *lanTransfer_;
  return keep(lanTransfer_, std::make_shared<library::LanTransferProviders>());
}

library::LibraryProviders& AppContainer::library() {
  if (library_) return *library_;
  library::LibraryProviders::Dependencies dependencies;
  dependencies.database = &database();
  dependencies.preferences = inputs_.preferences;
  settings::SettingsNotifier& settingsState = settings();
  dependencies.downloadPath = [&settingsState] { return settingsState.state().downloadPath; };
  dependencies.workAdmissionGate = &workAdmissionGate();
  player::PlaybackServicesHolder& players = playback();
  // Read when the policy checks, so a change of playback rebuilds nothing.
  dependencies.playbackOwner = [&players]() -> std::optional<QString> { return players.session().state().ownerId; };
  dependencies.openMediaPath = [&players]() -> std::optional<QString> {
    if (players.session().state().kind == player::PlaybackSurfaceKind::none) return std::nullopt;
    return players.state().currentMedia.value();
  };
  // The probe looks beside the tool manager's ffmpeg, run contained.
  dependencies.metadataOptions = [this] {
    return library::LibraryMediaMetadataService::appOptions(binaryManager(), ContainedProcessSettings{});
  };
  library::LibraryProviders& made = keep(library_, std::make_shared<library::LibraryProviders>(std::move(dependencies)));
  // Everything keyed on the Library Root follows the settings' download path.
  QObject::connect(&settingsState, &settings::SettingsNotifier::changed, &made,
                   [&made, &settingsState, last = settingsState.state().downloadPath]() mutable {
                     if (settingsState.state().downloadPath == last) return;
                     last = settingsState.state().downloadPath;
                     made.libraryRootChanged();
                   });
  return made;
}

player::WatchProgressService& AppContainer::watchProgress() {
  if (watchProgress_) return *watchProgress_;
  // Marking watched goes to the download records without waiting; the road is made on first use.
  auto markWatched = [this](qint64 id) {
    std::shared_ptr<downloads::DownloadRepositoryImpl> repository = downloads().repository();
    runDetached(
        [](std::shared_ptr<downloads::DownloadRepositoryImpl> records, qint64 downloadId) -> QCoro::Task<void> {
          const Result<void> marked = co_await records->rows()->updateIsWatched(downloadId);
          if (marked.isFailure()) appLogger.warning(QStringLiteral("[Player] Cannot mark a download watched"), marked.exceptionOrNull());
        }(std::move(repository), id),
        QStringLiteral("[Player]"));
  };
  return keep(watchProgress_, std::make_shared<player::WatchProgressService>(inputs_.preferences, std::move(markWatched)));
}

player::PlaybackServicesHolder& AppContainer::playback() {
  if (playback_) return *playback_;
  return keep(playback_, std::make_shared<player::PlaybackServicesHolder>(inputs_.preferences));
}

player::PlaybackSurfaceCoordinator& AppContainer::playbackSurfaceCoordinator() {
  if (playbackSurfaceCoordinator_) return *playbackSurfaceCoordinator_;
  player::PlaybackSurfaceCoordinatorDependencies dependencies;
  dependencies.playback = &playback();
  dependencies.watchProgress = &watchProgress();
  dependencies.desktopPip = &desktopPip();
  return keep(playbackSurfaceCoordinator_, std::make_shared<player::PlaybackSurfaceCoordinator>(std::move(dependencies)));
}

namespace {

player::FFmpegDatasource::PathSource ffmpegPathOf(BinaryManager* tools) {
  return [tools]() -> QCoro::Task<std::optional<QString>> { co_return co_await tools->getBinaryPath(BinaryType::ffmpeg); };
}

}  // namespace

std::shared_ptr<player::FFmpegDatasource> AppContainer::playerFfmpeg() {
  if (!playerFfmpeg_) keep(playerFfmpeg_, std::make_shared<player::FFmpegDatasource>(ffmpegPathOf(&binaryManager())));
  return playerFfmpeg_;
}

std::shared_ptr<player::TrimVideoUseCase> AppContainer::trimVideoUseCase() {
  if (!trimVideoUseCase_)
    keep(trimVideoUseCase_, std::make_shared<player::TrimVideoUseCase>(playerFfmpeg(), ffmpegPathOf(&binaryManager())));
  return trimVideoUseCase_;
}

player::DesktopPipWindowService& AppContainer::desktopPip() {
  if (desktopPip_) return *desktopPip_;
  const QString prefix = host::channelPrefix();
  auto service = std::make_shared<player::DesktopPipWindowService>(player::DesktopPipWindowService::Facility{}, prefix);
  QPointer<player::DesktopPipWindowService> held(service.get());
  player::DesktopPipWindowService::Facility facility = player::desktopPipWindowFacility(
      [] { return desktop::WindowService::window(); },
      [](QWidget& child, const QString& type) -> host::HostMessenger* {
        auto* main = qobject_cast<host::MainWindow*>(desktop::WindowService::window());
        return main ? &main->createChildMessenger(child, type) : nullptr;
      },
      prefix, [held] {
        if (held) held->notifyWindowsChanged();
      });
  service->setFacility(std::move(facility));
  return keep(desktopPip_, std::move(service));
}

std::shared_ptr<backend::AnalyticsService> AppContainer::analytics() {
  if (!analytics_) {
    std::shared_ptr<settings::TelemetrySwitchPolicy> policy = inputs_.telemetryPolicy;
    keep(analytics_, std::shared_ptr<backend::AnalyticsService>(std::make_shared<backend::LocalAnalyticsService>(
                         [policy] { return !policy || policy->usageEnabled(); })));
  }
  return analytics_;
}

downloads::FilteredDownloadsProvider& AppContainer::filteredDownloads() {
  if (filteredDownloads_) return *filteredDownloads_;
  downloads::FilteredDownloadsProvider::Sources sources;
  sources.downloads = downloads().notifier();
  sources.memberships = downloads().userPlaylistMembershipsProvider();
  sources.userPlaylists = downloads().userPlaylistsProvider();
  downloadFilter();
  sources.filter = downloadFilter_;
  watchProgress();
  sources.watchProgress = watchProgress_;
  return keep(filteredDownloads_, std::make_shared<downloads::FilteredDownloadsProvider>(std::move(sources)));
}

executions::PlaylistExecutionProviders& AppContainer::playlistExecutions() {
  if (playlistExecutions_) return *playlistExecutions_;
  return keep(playlistExecutions_, shell::makePlaylistExecutionProviders(*this, playlistLinkOrigin_));
}

std::shared_ptr<home::YouTubePlaylistNotifier> AppContainer::youtubePlaylist() {
  if (!youtubePlaylist_) youtubePlaylist_ = shell::makeYouTubePlaylistNotifier(*this);
  return youtubePlaylist_;
}

home::AcceptedClipboardLinks& AppContainer::acceptedClipboardLinks() {
  if (acceptedClipboardLinks_) return *acceptedClipboardLinks_;
  return keep(acceptedClipboardLinks_,
              std::make_shared<home::AcceptedClipboardLinks>(database(), downloads().extractionHistoryProvider()));
}

const shell::SourceExecutionServices& AppContainer::sourceExecutions() {
  if (sourceExecutions_) return *sourceExecutions_;
  return keep(sourceExecutions_, std::make_shared<shell::SourceExecutionServices>(shell::makeSourceExecutionServices(*this)));
}

following::FollowingProviders& AppContainer::following() {
  if (following_) return *following_;
  return keep(following_, shell::makeFollowingProviders(*this));
}

browse::SourceBrowseProviders& AppContainer::sourceBrowse() {
  if (sourceBrowse_) return *sourceBrowse_;
  return keep(sourceBrowse_, shell::makeSourceBrowseProviders(*this));
}

tiktok::TikTokProviders& AppContainer::tiktok() {
  if (tiktok_) return *tiktok_;
  return keep(tiktok_, shell::makeTikTokProviders(*this));
}

namespace {

QCoro::Task<Result<void>> refreshHistoryAfterDeletion(
    std::weak_ptr<downloads::history::DownloadHistoryController> weak) {
  if (auto controller = weak.lock()) co_return co_await controller->refreshAfterDeletion();
  co_return Result<void>::success();
}

}  // namespace

downloads::history::DownloadHistoryRepository& AppContainer::downloadHistoryRepository() {
  if (downloadHistoryRepository_) return *downloadHistoryRepository_;
  return keep(downloadHistoryRepository_, std::make_shared<downloads::history::DownloadHistoryRepository>(database()));
}

std::unique_ptr<downloads::history::DownloadHistoryRevisionWatch> AppContainer::watchDownloadHistoryRevision() {
  return downloadHistoryRepository().watchRevision();
}

downloads::history::DownloadHistoryQueryProvider& AppContainer::downloadHistoryQuery() {
  if (downloadHistoryQuery_) return *downloadHistoryQuery_;
  return keep(downloadHistoryQuery_,
              std::make_shared<downloads::history::DownloadHistoryQueryProvider>(downloadFilter(), watchProgress()));
}

std::shared_ptr<downloads::history::DownloadHistoryController> AppContainer::downloadHistoryController() {
  if (auto live = downloadHistoryController_.lock()) return live;
  auto binding = std::make_shared<downloads::history::DownloadHistoryControllerBinding>(
      downloadHistoryRepository(), downloadHistoryQuery(), downloads().batchSelectionProvider());
  // The controller shares the binding's life: the binding goes with the last holder.
  std::shared_ptr<downloads::history::DownloadHistoryController> controller(binding, &binding->controller());
  downloadHistoryController_ = controller;
  return controller;
}

std::function<QCoro::Task<Result<void>>()> AppContainer::downloadHistoryRefreshAfterDeletion() {
  if (overrides_.downloadHistoryDeletionCallback) return overrides_.downloadHistoryDeletionCallback;
  std::weak_ptr<downloads::history::DownloadHistoryController> weak = downloadHistoryController_;
  if (weak.expired()) return {};
  // A plain function, so that the coroutine keeps its own copy of the pointer.
  return [weak] { return refreshHistoryAfterDeletion(weak); };
}

}  // namespace app::core
