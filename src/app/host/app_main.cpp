#include "app/host/app_main.h"
#include "app/host/browser_engine_host.h"
#include "app/host/desktop/actions_plugin.h"
#include "app/host/desktop/clipboard_monitor_plugin.h"

#include "app/di/app_container.h"
#include "features/conversion/public/queue/conversion_queue_notifier.h"
#include "app/host/app_delegate.h"
#include "app/host/deep_link_services.h"
#include "app/host/desktop/notification_permission_plugin.h"
#include "app/host/host_spine.h"
#include "app/host/main_window.h"
#include "app/host/child_window_registry.h"
#include "app/shell/route_interfaces.h"
#include "app/wiring/capture_download_coordinator.h"
#include "app/wiring/capture_runtime.h"
#include "app/wiring/crash_signal_hooks_wiring.h"
#include "widgets/dialogs/mandatory_update_gate.h"
#include "widgets/navigation/navigation_notifier.h"
#include "features/settings/public/ui/settings_section.h"
#include "app/wiring/settings_screen_wiring.h"
#include "app/wiring/studio_screen_wiring.h"
#include "app/setup/binary_setup_environment.h"
#include "app/setup/binary_setup_screen.h"
#include "app/setup/binary_setup_telemetry.h"
#include "app/shell/scheduler_wiring_app.h"
#include "app/wiring/explore_screen_wiring.h"
#include "app/shell/shell_routes.h"
#include "app/shell/shell_routes_app.h"
#include "app/shell/window_lifecycle.h"
#include "app/startup/app_quit_flow.h"
#include "app/startup/app_startup.h"
#include "app/startup/browser_vault_upkeep.h"
#include "app/startup/native_bridge_failure_screen.h"
#include "app/startup/session_marker.h"
#include "app/startup/start_gate.h"
#include "app/startup/startup_profiler.h"
#include "app/startup/startup_service.h"
#include "app/startup/startup_update_checks.h"
#include "app/startup/test_crash_trigger.h"
#include "core/reporting/crash_proof.h"
#include "features/crash_signals/public/domain/crash_signals_controller.h"
#include "app/startup/update_install_startup.h"
#include "app/wiring/browser_download_wiring.h"
#include "app/wiring/browser_media_agent_wiring.h"
#include "app/wiring/download_inbox_wiring.h"
#include "app/wiring/following_wiring.h"
#include "app/wiring/downloads_history_screen_wiring.h"
#include "app/wiring/backend_startup_wiring.h"
#include "app/wiring/downloads_queue_startup.h"
#include "app/wiring/history_drawer_wiring.h"
#include "app/wiring/home_screen_wiring.h"
#include "app/wiring/library_screen_wiring.h"
#include "app/wiring/mini_player_wiring.h"
#include "app/wiring/right_panel_item_view_wiring.h"
#include "bridge/native_bridge.h"
#include "core/backend/queued_analytics_service.h"
#include "core/config/brand_config.h"
#include "core/constants/app_constants.h"
#include "core/update/update_install_ack.h"
#include "core/credentials/keychain_secure_storage.h"
#include "core/database/app_database.h"
#include "core/database/sqlite_fault_signal.h"
#include "core/desktop/desktop_utilities.h"
#include "core/desktop/host_channel.h"
#include "core/desktop/notification_service.h"
#include "core/files/stale_credential_temp_sweeper.h"
#include "core/l10n/localization_layer.h"
#include "core/links/pending_website_download_request.h"
#include "core/logging/app_logger.h"
#include "core/network/test_certificate_trust.h"
#include "core/network/tool_http_client.h"
#include "core/platform/freed_memory.h"
#include "core/preferences/preference_store.h"
#include "core/process/process_work_admission_gate.h"
#include "core/reporting/crash_reporting_start.h"
#include "core/reporting/reporter_sinks.h"
#include "core/reporting/telemetry_policy.h"
#include "core/tools/binary_manager.h"
#include "core/tools/binary_update_history.h"
#include "core/tools/tool_source_preferences.h"
#include "core/tools/update_schedule_service.h"
#include "core/tools/ytdlp_update_bindings.h"
#include "core/tools/ytdlp_update_coordinator.h"
#include "core/tools/ytdlp_update_watch.h"
#include "core/tools/ytdlp_version_service.h"
#include "core/update/app_update_notifier.h"
#include "core/utils/detached_task.h"
#include "features/browser/data/services/browser_request_context_record.h"
#include "features/browser/data/services/browser_secret_storage.h"
#include "features/browser/inbox/browser_update_inbox_handler.h"
#include "features/browser/inbox/download_inbox_claim_store.h"
#include "features/browser/installer/companion_browser_installer.h"
#include "features/browser/services/native_cookie_extractor.h"
#include "features/browser/services/platform_cookies.h"
#include "app/wiring/browser_screen_wiring.h"
#include "app/wiring/platform_sign_in_wiring.h"
#include "app/wiring/assistant_wiring.h"
#include "app/wiring/messages_panel_wiring.h"
#include "app/wiring/support_wiring.h"
#include "features/browser/ui/browser_screen.h"
#include "features/download_views/item_view/download_login_retry.h"
#include "features/home/handoffs/failed_download_sign_in.h"
#include "features/browser/ui/browser_destination.h"
#include "features/browser/web/app_web_view_controller.h"
#include "features/browser/web/browser_engine.h"
#include "features/download_views/dialogs/sorting_rules_screen.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/public/queue/download_selection_providers.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/downloads/public/queue/sorting_rules_notifier.h"
#include "features/engines/public/ytdlp/ytdlp_data_source.h"
#include "features/library/ui/library_startup_recovery.h"
#include "features/player/playback_services.h"
#include "features/player/public/player_manager.h"
#include "features/player/public/watch_progress_service.h"
#include "features/settings/public/data/settings_keys.h"
#include "features/settings/public/data/settings_table.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "features/vault/data/vault_startup_maintenance.h"
#include "widgets/desktop/keyboard_service.h"
#include "widgets/desktop/tray_service.h"
#include "widgets/desktop/window_service.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/navigation/app_scaffold.h"
#include "widgets/navigation/drop_handler.h"
#include "widgets/navigation/drop_hover_overlay.h"
#include "widgets/navigation/home_screen_state.h"
#include "widgets/navigation/navigation_constants.h"
#include "widgets/dialogs/mandatory_update_gate.h"
#include "widgets/navigation/navigation_notifier.h"
#include "widgets/navigation/page_layer.h"
#include "widgets/navigation/right_panel.h"
#include "widgets/navigation/right_panel_notifier.h"
#include "widgets/navigation/status_banners.h"
#include "widgets/navigation/status_banners_connectivity.h"
#include "widgets/theme/style_sheet_hold.h"
#include "widgets/theme/app_theme_controller.h"
#include "widgets/theme/desktop_appearance.h"



#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtCore/QDir>
#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#include <exception>
#include <optional>

namespace app::host {

AppLaunchMode parseAppLaunchMode(const QStringList& arguments) {
  for (const QString& argument : arguments) {
    if (argument.trimmed().toLower() == QLatin1String("--background-live-watch")) {
      return AppLaunchMode::backgroundLiveWatch;
    }
  }
  return AppLaunchMode::interactive;
}

namespace {

using namespace std::chrono_literals;

// How long the quit waits for the session's last analytics batch.
constexpr std::chrono::milliseconds kQuitAnalyticsFlushLimit = 3s;
// Before an install's exit the usage events get less: the whole preparation has 3 s, the exit watchdog 5 s.
constexpr std::chrono::milliseconds kInstallExitAnalyticsLimit = 2s;
// How long start-up waits for the first paint of a shown window before it goes on without it (a
// desktop may not expose a window that opens on another workspace).
constexpr std::chrono::milliseconds kFirstPaintWait = 300ms;

// Brings the turn after the watched window's first paint forward to the next turn of the event
// loop: the frame is flushed to the screen before that turn.
class FirstPaintWatch final : public QObject {
 public:
  FirstPaintWatch(QWidget& window, QTimer& turn) : turn_(turn) { window.installEventFilter(this); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      watched->removeEventFilter(this);
      turn_.start(0);
    }
    return false;
  }

 private:
  QTimer& turn_;
};

// The look takes the theme mode from the settings now and whenever they change.
void followThemeSetting(theme::AppThemeController& look, const settings::SettingsNotifier& notifier) {
  // The look is the connection's context: the connection ends with it.
  auto take = [&look, &notifier] {
    switch (notifier.state().themeMode) {
      case settings::ThemeMode::light: look.setThemeMode(theme::ThemeModeChoice::light); break;
      case settings::ThemeMode::dark: look.setThemeMode(theme::ThemeModeChoice::dark); break;
      case settings::ThemeMode::system: look.setThemeMode(theme::ThemeModeChoice::system); break;
    }
  };
  QObject::connect(&notifier, &settings::SettingsNotifier::changed, &look, take);
  take();
}

// The rail's theme toggle writes the theme setting, which the look then follows.
QCoro::Task<bool> chooseThemeMode(QPointer<settings::SettingsNotifier> notifier, bool dark) {
  if (!notifier) co_return false;
  const settings::ThemeMode mode = dark ? settings::ThemeMode::dark : settings::ThemeMode::light;
  co_return co_await notifier->update(settings::table::themeMode, mode);
}

core::StartupProfiler& bootProfile() { return core::StartupProfiler::instance(); }

// The companion browser's update notices: the browser comes to the front and the installer looks
// again. The container outlives the deep-link services.
std::unique_ptr<core::BrowserUpdateInboxHandler> makeBrowserUpdateInbox(core::AppContainer& container) {
  browser::BrowserUpdateInboxHandler::Dependencies dependencies;
  dependencies.inboxDirectories = browser::DownloadInboxClaimStore::candidateDirectories(core::applicationSupportDirectory());
  dependencies.scheme = core::BrandConfig::current().urlScheme();
  dependencies.showBrowser = [&container] {
    container.shell().navigation()->navigateToTab(navigation::AppDestination::browser);
  };
  dependencies.refreshInstaller = [&container]() -> QCoro::Task<void> {
    std::shared_ptr<browser::TarnuBrowserInstallController> controller = container.browser().installController();
    co_await controller->refresh();
  };
  return std::make_unique<browser::BrowserUpdateInboxHandler>(std::move(dependencies));
}

QString bootErrorText(const std::exception& error) { return QString::fromUtf8(error.what()); }

// The yt-dlp update watch over the container's tool registry, for the process's life.
class BootToolUpdates final {
 public:
  BootToolUpdates(core::AppContainer& container) {
    std::shared_ptr<preferences::PreferenceStore> preferences = container.sharedPreferences().shared_from_this();
    core::YtDlpVersionService::Options versionOptions;
    versionOptions.releaseApiRoot = core::toolSourcesFromPreferences(preferences.get()).releaseApiRoot;
    core::YtdlpUpdateCoordinator::Options coordinatorOptions;
    core::BinaryManager& tools = container.tools().binaryManager();
    coordinatorOptions.tools = core::YtdlpUpdateOperations::fromManager(tools);
    coordinatorOptions.versions = std::make_shared<core::YtDlpVersionService>(std::move(versionOptions));
    coordinatorOptions.schedule = std::make_shared<core::UpdateScheduleService>(preferences);
    coordinatorOptions.history = std::make_shared<core::BinaryUpdateHistoryService>(preferences);
    coordinatorOptions.progress = progress_;
    std::shared_ptr<core::BinaryUpdateHistoryService> history = coordinatorOptions.history;

    core::YtdlpUpdateWatch::Operations operations;
    operations.readHistory = [history] { return history->getHistoryForType(core::BinaryType::ytDlp); };
    core::BinaryManager* registry = &tools;
    operations.probeTool = [registry](core::BinaryType type) { return core::probeTool(*registry, type); };
    // The user's setting, and never an update under a running tool.
    core::YtdlpUpdateGuards guards;
    QPointer<settings::SettingsNotifier> settings(&container.settings().notifier());
    guards.autoUpdateSetting = [settings]() -> std::optional<bool> {
      if (!settings || !settings->isLoaded()) return std::nullopt;
      return settings->state().autoUpdateYtdlp;
    };
    guards.gate = &container.tools().workAdmissionGate();
    core::applyUpdateGuards(guards, coordinatorOptions, operations);
    coordinator_ = std::make_shared<core::YtdlpUpdateCoordinator>(std::move(coordinatorOptions));
    core::YtdlpUpdateCoordinator* coordinator = coordinator_.get();
    operations.runUpdate = [coordinator](bool urgent) { return coordinator->run(urgent); };
    watch_ = std::make_unique<core::YtdlpUpdateWatch>(std::move(operations));
  }

  core::YtdlpUpdateWatch& watch() { return *watch_; }
  const std::shared_ptr<core::YtdlpUpdateProgress>& progress() const { return progress_; }
  // The urgent run; nothing once these updates are gone.
  std::function<QCoro::Task<void>()> urgentRun() const {
    return [coordinator = std::weak_ptr<core::YtdlpUpdateCoordinator>(coordinator_)]() -> QCoro::Task<void> {
      if (const std::shared_ptr<core::YtdlpUpdateCoordinator> held = coordinator.lock()) co_await held->run(true);
    };
  }

 private:
  std::shared_ptr<core::YtdlpUpdateProgress> progress_ = std::make_shared<core::YtdlpUpdateProgress>();
  std::shared_ptr<core::YtdlpUpdateCoordinator> coordinator_;
  std::unique_ptr<core::YtdlpUpdateWatch> watch_;
};

// The launch: what start-up found out and made, alive until the process ends.
class ApplicationMain final : public QObject {
 public:
  ApplicationMain(const LibraryStart& start)
      : QObject(&start.window), arguments_(start.arguments), messenger_(&start.messenger), window_(&start.window) {}

  QCoro::Task<> run();

 private:
  QCoro::Task<> startSessionMarker();
  QCoro::Task<> openPreferences();
  QCoro::Task<> startReporting();
  QCoro::Task<> initializeIo();
  QCoro::Task<> startWindowAndBridge(bool hidden);
  QCoro::Task<> startWindowService(bool hidden);
  // Returns on the turn after the main window's first paint; at once when it is not shown.
  QCoro::Task<> firstPaintDone();
  QCoro::Task<> startNativeBridge();
  void applyLook();
  // The capture side effects' main-window handlers, before capture is first created.
  void installCaptureHandlers();
  void showRootView();
  void installQuitHandling();
  void installLifecycleHandler();
  static QCoro::Task<> firstFrameWork(QPointer<ApplicationMain> self);
  QCoro::Task<> runPostFrameStartupWork();
  QCoro::Task<> runPhasedBackgroundStartup();
  QCoro::Task<> initializeDesktopIntegrations();
  QCoro::Task<> requestNotificationPermission();
  void evaluatePreviousSessions();
  void startHomeWork();
  QWidget* buildScaffold(QWidget* parent);
  PlatformLoginEnvironmentSource platformLoginEnvironment();

  QStringList arguments_;
  QPointer<desktop::HostMessenger> messenger_;
  QPointer<MainWindow> window_;
  // The child windows (the capture popup); outlives the container.
  QPointer<ChildWindowRegistry> childWindows_;
  // The capture popup's requests for the main window, shared by the side effects and the routes.
  std::shared_ptr<shell::CapturePendingRequests> capturePending_ = std::make_shared<shell::CapturePendingRequests>();
  std::vector<core::SessionRecord> earlierSessions_;
  std::optional<QCoro::Task<void>> notificationsReady_;
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  std::shared_ptr<core::TelemetryPolicy> policy_;
  std::shared_ptr<reporting::BackendErrorReporter> crashReporter_;
  core::ExceptionPtr bridgeFailure_;
  std::unique_ptr<core::AppContainer> container_;
  // Loads the web engine the first time the browser destination is shown.
  std::unique_ptr<BrowserEngineHost> browserEngine_;
  std::unique_ptr<BootToolUpdates> toolUpdates_;
  std::unique_ptr<core::StartupService> startupService_;
  QPointer<shell::WindowLifecycle> lifecycle_;
  QPointer<DeepLinkServices> deepLinks_;
  QPointer<shell::ShellRoutes> routes_;
  QPointer<core::StartGate> gate_;
  QPointer<theme::AppThemeController> look_;
  QPointer<shell::ShellWork> shellWork_;
  bool homeWorkStarted_ = false;
};

QCoro::Task<> ApplicationMain::startSessionMarker() {
  const QString directory = core::applicationSupportDirectory();
  if (directory.isEmpty()) {
    core::appLogger.debug(QStringLiteral("Session marker unavailable (non-critical): no application-support folder"));
    co_return;
  }
  core::SessionMarker& marker = core::SessionMarker::instance();
  // The boot time goes into the first record: one flushed write of the running record, not two.
  earlierSessions_ = marker.start(core::AppConstants::buildNumber(), directory, core::AppConstants::appVersion(),
                                  core::SessionMarker::systemBootTime());
  marker.startHeartbeat();
  database::SqliteFaultSignal::instance().startSession(earlierSessions_.empty());
  co_return;
}

QCoro::Task<> ApplicationMain::openPreferences() {
  // Only a test build can be told to; it says so, since its connections trust more than a user's.
  if (core::trustTestCertificateAuthorityFromEnvironment())
    core::appLogger.warning(QStringLiteral("[Startup] Trusting the test certificate authority of a test build"));
  QCoro::Task<core::Result<std::shared_ptr<preferences::PreferenceStore>>> opening = preferences::PreferenceStore::open();
  core::Result<std::shared_ptr<preferences::PreferenceStore>> opened = co_await opening;
  // A new profile has stored no browser request context yet: its downloads need not ask the keychain.
  if (opened.isSuccess() && opened.dataOrThrow()->openedWithoutFile()) {
    browser::BrowserRequestContextRecord::startFresh(*opened.dataOrThrow());
  }
  if (opened.isFailure()) {
    // Start-up goes on with defaults held in memory; nothing is written over the unreadable file.
    core::appLogger.error(QStringLiteral("[Startup] The preferences could not be opened"), opened.exceptionOrNull());
    preferences::PreferenceStore::Options memoryOnly;
    memoryOnly.filePath = QString();
    memoryOnly.persist = [](const QString&, const QByteArray&) { return true; };
    QCoro::Task<core::Result<std::shared_ptr<preferences::PreferenceStore>>> fallback =
        preferences::PreferenceStore::open(std::move(memoryOnly));
    opened = co_await fallback;
  }
  preferences_ = std::move(opened).dataOrThrow();

  // The user's proxy for the shared client before anything goes out. The desktop's own proxy
  // settings (a child process) are read after the first frame; every request waits for them.
  const core::Result<std::optional<QString>> proxy = preferences_->getString(QLatin1String(settings::keys::proxyUrl));
  core::useToolAppProxy(proxy.isSuccess() ? proxy.dataOrThrow() : std::nullopt);
}

// What the first frame does not need from the preferences: old records tidied, the reporting
// switches and the crash reporter, all before the container that uses them.
QCoro::Task<> ApplicationMain::startReporting() {
  // Cookie records that earlier versions kept unprotected in the preferences.
  const int legacyKeys = co_await browser::LegacyCookiePreferencesCleaner::clean(preferences_);
  if (legacyKeys > 0) core::appLogger.info(QStringLiteral("[Startup] Removed %1 legacy cookie preference keys").arg(legacyKeys));

  const core::Result<void> cleared = co_await core::TelemetryService::clearLegacyPingState(preferences_);
  if (cleared.isFailure()) core::appLogger.warning(QStringLiteral("[Startup] Legacy reporting state kept: ") + cleared.toString());
  const core::Result<void> migrated = co_await core::TelemetryService::migrate(preferences_);
  if (migrated.isFailure()) core::appLogger.warning(QStringLiteral("[Startup] Reporting switches not migrated: ") + migrated.toString());
  policy_ = std::make_shared<core::TelemetryPolicy>(core::TelemetryService::isCrashReportsEnabledIn(*preferences_),
                                                    core::TelemetryService::isUsageEnabledIn(*preferences_));
  crashReporter_ =
      co_await reporting::startCrashReporting(policy_, core::applicationSupportDirectory(), core::nativePanicDirectory());
  // The web views' page-load breadcrumbs join the reporter's trail.
  browser::setWebViewBreadcrumbSink(reporting::breadcrumbSinkOf(crashReporter_));
}

QCoro::Task<> ApplicationMain::initializeIo() {
  l10n::applyStartLanguage(preferences_.get());
  desktop::MethodChannel* permission =
      messenger_ ? &messenger_->channel(desktop::NotificationPermissionPlugin::methodChannelName()) : nullptr;
  // The notification server's answer is awaited once the window is up: it may have to be started
  // by the bus first, and nothing is announced before the screens exist.
  notificationsReady_ = desktop::NotificationService::instance().initialize(permission);
  desktop::NotificationService::instance().setOnAnyNotificationClick([] {
    [](void) -> QCoro::Task<> {
      try {
        co_await desktop::WindowService::show();
      } catch (const std::exception& error) {
        core::appLogger.error(QStringLiteral("Notification click could not show the window: ") + bootErrorText(error));
      }
    }();
  });
  bootProfile().mark(QStringLiteral("bootstrap_io_ready"));
  co_return;
}

QCoro::Task<> ApplicationMain::startWindowService(bool hidden) {
  desktop::MethodChannel* lifecycle =
      messenger_ ? &messenger_->channel(AppDelegate::lifecycleChannelName(desktop::channelPrefix())) : nullptr;
  desktop::WindowService::attach(window_, preferences_, lifecycle);
  co_await desktop::WindowService::initialize(hidden);
  bootProfile().mark(QStringLiteral("desktop_shell_ready"));
}

QCoro::Task<> ApplicationMain::startNativeBridge() {
  const QString release = core::BrandConfig::current().brandWord() + QLatin1Char('@') + core::AppConstants::appVersion();
  QCoro::Task<core::Result<void>> starting = bridge::initNativeBridge(core::nativePanicDirectory(), release);
  const core::Result<void> started = co_await starting;
  if (started.isFailure()) {
    bridgeFailure_ = started.exceptionOrNull();
    core::appLogger.error(
        QStringLiteral("CRITICAL: native bridge init failed — downloads/search will not work: ") + started.toString());
    co_return;
  }
  bootProfile().mark(QStringLiteral("native_ready"));
}

QCoro::Task<> ApplicationMain::firstPaintDone() {
  if (window_.isNull() || !window_->isVisible()) co_return;
  QTimer turn;
  turn.setSingleShot(true);
  turn.setInterval(kFirstPaintWait);
  FirstPaintWatch watch(*window_, turn);
  turn.start();
  co_await turn;
}

QCoro::Task<> ApplicationMain::startWindowAndBridge(bool hidden) {
  bridgeFailure_.reset();
  // A window already on the screen (a restart of the library in a running host) paints nothing new.
  const bool shownBefore = !window_.isNull() && window_->isVisible();
  QCoro::Task<> window = startWindowService(hidden);
  // The first frame shows the empty window alone: what it does not show starts once it is drawn.
  // The session record's flushed write, the reporting set-up and the native core's loading
  // (libcurl and its TLS stack, on a pool thread) would otherwise compete with that paint.
  if (!shownBefore) co_await firstPaintDone();
  theme::releaseStyleSheet();
  co_await startSessionMarker();
  QCoro::Task<> bridge = startNativeBridge();
  co_await startReporting();
  co_await window;
  co_await bridge;
  bootProfile().mark(QStringLiteral("critical_boot_ready"));
}

QCoro::Task<> ApplicationMain::run() {
  try {
    core::StartupProfiler& profile = bootProfile();
    profile.reset(QStringLiteral("cold_start"));
    profile.mark(QStringLiteral("binding_ready"));
    // The host resolved the brand and read the package version before loading the library.
    profile.mark(QStringLiteral("brand_ready"));
    const AppLaunchMode mode = parseAppLaunchMode(arguments_);
    profile.mark(QStringLiteral("app_constants_ready"));

    co_await openPreferences();
    core::appLogger.info(core::BrandConfig::current().displayName() + QStringLiteral(" starting..."));
    co_await initializeIo();
    // The look before the window shows: its first frame is already in the theme's colours.
    applyLook();

    co_await startWindowAndBridge(mode == AppLaunchMode::backgroundLiveWatch);
    // Expired browser credentials leave the keychain before anything reads it: the services that
    // do come with the container. The window's first frame does not wait for the keychain.
    co_await core::purgeBrowserVaultsAtStartup(browser::BrowserSecretStorage::keychain(
        core::KeychainSecureStorage::defaultServiceName(), std::chrono::seconds(10)));
    // Stored settings of older versions are brought up to date before any screen reads them. The
    // window shows none yet: its first frame does not wait for these writes (a first start makes
    // several).
    co_await core::AppContainer::prepareStoredSettings(preferences_);
    profile.mark(QStringLiteral("v2_format_preset_migration_done"));
    profile.mark(QStringLiteral("v2_savedpref_import_done"));
    if (notificationsReady_) {
      co_await *notificationsReady_;
      notificationsReady_.reset();
    }
    if (window_.isNull()) co_return;

    core::AppContainer::Inputs inputs;
    inputs.preferences = preferences_;
    inputs.telemetryPolicy = policy_;
    inputs.telemetryStore = std::make_shared<core::StoredTelemetrySwitches>(preferences_);
    inputs.proxySink = std::make_shared<core::SharedClientProxySink>();
    inputs.nativeBridgeFailure = bridgeFailure_;
    inputs.crashReporter = crashReporter_;
    // The browser binds its cookie store to this channel on the host side once it exists.
    if (messenger_) inputs.browserCookieChannel = &messenger_->channel(browser::NativeCookieExtractor::channelName());
    if (messenger_) {
      inputs.clipboardMethodChannel = &messenger_->channel(desktop::ClipboardMonitorPlugin::methodChannelName());
      inputs.clipboardEventChannel = &messenger_->channel(desktop::ClipboardMonitorPlugin::eventChannelName());
      // The rows' share entry shows the host's share menu over the main window.
      desktop::NativeShareService::setActionsChannel(&messenger_->channel(desktop::ActionsPlugin::methodChannelName()));
    }
    if (!childWindows_) {
      childWindows_ = new ChildWindowRegistry(window_, this);
      capture::attachCapturePopups(*childWindows_, preferences_);
    }
    inputs.childWindows = childWindows_;
    core::Result<std::unique_ptr<core::AppContainer>> created = core::AppContainer::create(std::move(inputs));
    container_ = std::move(created).dataOrThrow();
    installCaptureHandlers();
    // The theme switch of the rail and the settings screen go through the settings.
    if (look_) followThemeSetting(*look_, container_->settings().notifier());

    DeepLinkServices::Overrides inboxes;
    inboxes.downloadInbox = home::makeDownloadInboxHandler(*container_);
    inboxes.browserUpdateInbox = makeBrowserUpdateInbox(*container_);
    deepLinks_ = new DeepLinkServices(*messenger_, std::move(inboxes), this);
    core::PendingWebsiteDownloadRequest* pending = &deepLinks_->pendingWebsiteRequest();
    // The shell's routes and the browser screen act on it once they exist; until then it is only noted.
    connect(pending, &core::PendingWebsiteDownloadRequest::changed, this, [this, pending] {
      const std::optional<core::WebsiteDownloadDeepLinkRequest>& held = pending->current();
      if (!held || routes_) return;
      core::appLogger.warning(QStringLiteral("[DeepLink] Website download request waits for the download screen: %1, quality %2%3")
                               .arg(held->isValid() ? QStringLiteral("valid link") : QStringLiteral("invalid link"),
                                    core::toString(held->quality.mode),
                                    held->quality.height ? QStringLiteral(", height %1").arg(*held->quality.height)
                                                         : QString()));
    });
    deepLinks_->initialize();

    installQuitHandling();
    showRootView();
    profile.mark(QStringLiteral("run_app_dispatched"));

    // The first frame is drawn on the next turn of the event loop once the window is shown.
    QPointer<ApplicationMain> self(this);
    QTimer::singleShot(0, this, [self] { static_cast<void>(firstFrameWork(self)); });
  } catch (const std::exception& error) {
    core::appLogger.error(QStringLiteral("[Startup] Start-up failed: ") + bootErrorText(error));
    // Whatever the window shows from here on is styled.
    theme::releaseStyleSheet();
  }
}

void ApplicationMain::installCaptureHandlers() {
  core::AppContainer* container = container_.get();
  const std::shared_ptr<shell::CapturePendingRequests> pending = capturePending_;
  container->capture().setHandlers([container, pending](capture::CaptureRuntime& runtime) {
    capture::MainWindowCaptureInputs inputs;
    inputs.pending = pending.get();
    settings::SettingsNotifier* settingsNotifier = &container->settings().notifier();
    inputs.notificationsEnabled = [settingsNotifier] { return settingsNotifier->state().notificationsEnabled; };
    const std::shared_ptr<navigation::NavigationNotifier> navigation = container->shell().navigation();
    inputs.currentDestination = [navigation] { return navigation ? navigation->state() : 0; };
    inputs.openSettingsDestination = [navigation] {
      if (navigation) settings::openCaptureSettings(*navigation);
    };
    capture::DesktopMultiWindowFloatingWindow* window = &runtime.floatingWindow();
    runtime.useHandlers(capture::mainWindowCaptureHandlers(std::move(inputs), [window] { return window; }));
  });
}

void ApplicationMain::applyLook() {
  // One of the four themes by the desktop's dark, contrast and animation preferences, followed live.
  // A window about to show its first frame gets the sheet once that frame is drawn.
  if (!window_.isNull() && !window_->isVisible()) theme::holdStyleSheet();
  auto* desktop = new theme::DesktopAppearance(window_);
  auto* look = new theme::AppThemeController(core::BrandConfig::current().brand(), desktop, window_);
  // The user's choice as stored, until the settings have loaded and are followed.
  const core::Result<std::optional<QString>> stored = preferences_->getString(QLatin1String(settings::keys::themeMode));
  const QString mode = stored.isSuccess() ? stored.dataOrThrow().value_or(QString()) : QString();
  const theme::ThemeModeChoice choice = mode == QLatin1String("dark")    ? theme::ThemeModeChoice::dark
                                        : mode == QLatin1String("light") ? theme::ThemeModeChoice::light
                                                                         : theme::ThemeModeChoice::system;
  // One theme built and applied before the first frame, in the user's mode and language.
  look->useModeAndLanguage(choice, l10n::activeLocaleTag());
  // The tray icon follows the desktop's dark preference, which its panel shares.
  connect(desktop, &theme::DesktopAppearance::changed, this, [](const theme::DesktopPreferences& preferences) {
    desktop::TrayService::instance().setDarkPanel(preferences.prefersDark);
  });
  desktop->start();
  look_ = look;
}

void ApplicationMain::showRootView() {
  toolUpdates_ = std::make_unique<BootToolUpdates>(*container_);
  core::StartGateDependencies gate;
  gate.nativeBridgeFailure = bridgeFailure_;
  gate.reports.captureException = reporting::contextCaptureOf(container_->backend().errorReporter());
  core::BinaryManager* tools = &container_->tools().binaryManager();
  gate.checkTools = [tools] { return core::checkRequiredTools(*tools); };
  core::AppUpdateNotifier* updates = &container_->shell().appUpdate();
  core::AutoUpdateNotifier* downloads = &container_->shell().autoUpdate();
  gate.screens.createBridgeFailureScreen = [updates, downloads](const core::ExceptionPtr& failure,
                                                                QWidget* parent) -> QWidget* {
    core::NativeBridgeFailureScreenServices services;
    services.updates = updates;
    services.downloads = downloads;
    return new core::NativeBridgeFailureScreen(failure, std::move(services), parent);
  };
  // One for the run, so that a retried setup does not count as shown again.
  const std::shared_ptr<backend::QueuedAnalyticsService> analytics = container_->backend().queuedAnalytics();
  auto setupTelemetry = std::make_shared<setup::BinarySetupTelemetry>(
      [analytics](const QString& event, const QMap<QString, QString>& properties) {
        backend::AnalyticsProperties sent;
        for (auto it = properties.constBegin(); it != properties.constEnd(); ++it) sent.emplace_back(it.key(), it.value());
        analytics->track(event, sent);
      },
      [analytics]() -> QCoro::Task<void> { co_await analytics->flush(); });
  gate.screens.createSetupScreen = [tools, setupTelemetry](std::function<void()> done, QWidget* parent) -> QWidget* {
    setup::BinarySetupEnvironment environment;
    environment.telemetry = setupTelemetry;
    environment.installer = setup::BinarySetupInstaller::fromManager(*tools);
    environment.refreshAvailability = [tools] { core::refreshBinaryAvailability(*tools); };
    environment.proxySummary = [] { return core::toolProxySummary(); };
    return new setup::BinarySetupScreen(std::move(environment), std::move(done), parent);
  };
  gate.screens.createScaffold = [this](QWidget* parent) -> QWidget* {
    startHomeWork();
    return buildScaffold(parent);
  };
  gate.reports.reportFirstScreen = [analytics](const QString& screen) {
    bootProfile().mark(QStringLiteral("first_screen"));
    core::appLogger.warning(QStringLiteral("[Startup] First screen: ") + screen);
    const qint64 sinceStart = bootProfile().marks().empty() ? 0 : bootProfile().marks().back().totalMs;
    analytics->track(QStringLiteral("first_screen"), {{QStringLiteral("screen"), screen}, {QStringLiteral("ms_since_start"), sinceStart}});
  };
  core::bindToolUpdateWatch(gate, toolUpdates_->watch());
  gate.setup.messenger = messenger_;
  QPointer<ApplicationMain> self(this);
  gate.setup.onWindowCloseReleased = [self] {
    if (self) self->installLifecycleHandler();
  };
  gate_ = new core::StartGate(std::move(gate));
  // A mandatory update closes over whatever the start gate shows.
  core::MandatoryUpdateGateServices mandatory;
  mandatory.dialog.offers = updates;
  mandatory.dialog.updates = downloads;
  mandatory.track = [analytics](const QString& event, const QVariantMap& properties) {
    backend::AnalyticsProperties flat;
    for (auto it = properties.begin(); it != properties.end(); ++it) flat.emplace_back(it.key(), it.value());
    analytics->track(event, flat);
  };
  mandatory.notApplied = [preferences = preferences_] {
    return core::UpdateInstallAckService::readNotApplied(preferences, core::AppConstants::appVersion());
  };
  window_->setCentralWidget(new core::MandatoryUpdateGate(gate_, std::move(mandatory), window_));
  // The full-window pages go over whatever the gate shows.
  new navigation::PageLayer(window_);
}

// The sign-in dialog's page comes from the browser's engine, its cookies through the cookie channel.
PlatformLoginEnvironmentSource ApplicationMain::platformLoginEnvironment() {
  QPointer<desktop::MethodChannel> cookies =
      messenger_ ? &messenger_->channel(browser::NativeCookieExtractor::channelName()) : nullptr;
  return platformLoginEnvironmentSource(browserEngine_.get(), cookies,
                                        container_ ? container_->browser().remoteConfigCache() : nullptr);
}

QWidget* ApplicationMain::buildScaffold(QWidget* parent) {
  navigation::AppScaffoldDependencies dependencies;
  std::shared_ptr<navigation::NavigationNotifier> destination = container_->shell().navigation();
  dependencies.navigation = destination;
  dependencies.ytdlpUpdateProgress = toolUpdates_->progress();
  dependencies.chooseTheme = [notifier = QPointer<settings::SettingsNotifier>(&container_->settings().notifier())](
                                 bool dark) { return chooseThemeMode(notifier, dark); };
  dependencies.preferences = preferences_;
  dependencies.createHome = [this](const navigation::HomeScreenHooks& hooks, QWidget* page) {
    core::YtdlpUpdateWatch* watch = &toolUpdates_->watch();
    home::HomeEngineUpdates engine;
    engine.blocked = [watch] { core::runDetached(watch->blocked(), QStringLiteral("[Tools]")); };
    engine.outdated = [watch] { core::runDetached(watch->outdated(), QStringLiteral("[Tools]")); };
    std::shared_ptr<home::PlatformSignIn> signIn;
    if (browserEngine_) signIn = homePlatformSignIn(platformLoginEnvironment(), page);
    return home::createHomeScreen(*container_, hooks, page, std::move(signIn), std::move(engine));
  };
  if (!browserEngine_) {
    browserEngine_ = std::make_unique<BrowserEngineHost>(messenger_.data(), desktop::channelPrefix(),
                                                         BrowserEngineHost::defaultStorageFolder(),
                                                         BrowserEngineHost::defaultCacheFolder());
    browserEngine_->bindChannelsOnFirstUse();
  }
  // The built-in browser: the engine is loaded when the destination is first shown, then its
  // screen drives pages through the engine's controllers.
  dependencies.destinations[navigation::AppDestination::browser] = [this, engine = browserEngine_.get()](int, QWidget* page) -> QWidget* {
    return new browser::BrowserDestination(
        [engine] { return engine->prepare(); },
        [container = container_.get(), signIn = platformLoginEnvironment(),
         cookieChannel = QPointer<desktop::MethodChannel>(messenger_ ? &messenger_->channel(browser::NativeCookieExtractor::channelName())
                                                           : nullptr)](browser::BrowserEngine& ready, QWidget* parent) -> QWidget* {
          browser::BrowserSessionDependencies session;
          session.state.tabs = container->browser().tabs();
          session.state.preferences = container->browser().preferences();
          session.state.handOff = container->browser().navigationHandOff();
          session.records.bookmarks = container->browser().bookmarks();
          session.records.history = container->browser().history();
          session.pages.createController = ready.controllerFactory();
          auto* screen = new browser::BrowserScreen(std::move(session), core::BrandConfig::current().brand(), parent);
          installBrowserSessions(*screen, container->browser().webViewCookieSnapshotService(), signIn, cookieChannel);
          installBrowserSuggestionHandOff(*screen);
          installBrowserDownloadOverlay(*screen, *container);
          installBrowserDownloads(*screen, *container, ready, signIn);
          installBrowserMediaAgent(*screen, *container, ready);
          return screen;
        },
        page);
  };
  std::shared_ptr<downloads::SortingRulesNotifier> rules =
      container_->downloads().road().rules().sortingRulesProvider();
  dependencies.destinations[navigation::AppDestination::sortingRules] = [rules](int, QWidget* page) -> QWidget* {
    return new download_views::SortingRulesScreen(rules, page);
  };
  dependencies.fallbackDestination = [this](int, QWidget* page) -> QWidget* {
    return downloads::createDownloadsHistoryScreen(*container_, page);
  };
  // The explore screen's downloads go to the home screen of the scaffold made below.
  auto scaffoldHolder = std::make_shared<QPointer<navigation::AppScaffold>>();
  shell::ExploreDestinationHooks explore;
  explore.home = [scaffoldHolder]() -> navigation::HomeScreenState* {
    return *scaffoldHolder ? (*scaffoldHolder)->homeScreenState() : nullptr;
  };
  explore.admit = [self = QPointer<ApplicationMain>(this)](QString url) -> QCoro::Task<std::optional<qint64>> {
    if (!self || !self->shellWork_) co_return std::nullopt;
    co_return co_await self->shellWork_->scheduling().admitFollowingDownload(std::move(url));
  };
  explore.signIn = [self = QPointer<ApplicationMain>(this)](QWidget* page) -> std::shared_ptr<home::PlatformSignIn> {
    if (!self || !self->browserEngine_) return nullptr;
    return homePlatformSignIn(self->platformLoginEnvironment(), page);
  };
  shell::addExploreDestinations(*container_, core::BrandConfig::current().brand(), dependencies, std::move(explore));
  home::addLibraryDestinations(*container_, core::BrandConfig::current().brand(), dependencies);
  settings::addSettingsDestination(*container_, dependencies);
  shell::addSupportDestination(*container_, dependencies);
  shell::addAssistantDestination(*container_, dependencies);
  studio::addStudioDestination(*container_, dependencies);
  auto* scaffold = new navigation::AppScaffold(std::move(dependencies), parent);
  *scaffoldHolder = scaffold;
  player::installPlayerOverlays(*container_, *scaffold);

  navigation::StatusBannersDependencies banners;
  banners.tools = &container_->tools().binaryManager();
  banners.connectivity = std::make_shared<navigation::MonitorConnectivity>(container_->backend().networkMonitor());
  scaffold->layers().setStatusBanners(new navigation::StatusBanners(std::move(banners)));

  navigation::RightPanelNotifier& panelState = container_->shell().rightPanel();
  auto* panel = new navigation::RightPanelHost(&panelState);
  downloads::installRightPanelItemView(*container_, *panel);
  if (browserEngine_) {
    download_views::LoginRetryCoordinator::Hooks signInHooks;
    signInHooks.signIn = downloadsPlatformSignIn(platformLoginEnvironment());
    download_views::LoginRetryCoordinator::of(*container_->downloads().road().notifier()).setHooks(std::move(signInHooks));
  }
  scaffold->layers().setRightPanel(panel);
  connect(panel, &navigation::RightPanelHost::stackInsetChanged, scaffold,
          &navigation::AppScaffold::setDestinationRightInset);
  connect(panel, &navigation::RightPanelHost::stackExcludedFromFocusChanged, scaffold,
          [scaffold](bool excluded) { scaffold->setDestinationsFocusable(!excluded); });
  panel->setDestination(destination->state());
  connect(destination.get(), &navigation::NavigationNotifier::changed, panel,
          [panel, destination] { panel->setDestination(destination->state()); });
  downloads::BatchSelectionProvider* selection = &container_->downloads().road().lists().batchSelectionProvider();
  panel->setBatchSelectionEmpty(selection->value().isEmpty());
  connect(selection, &downloads::BatchSelectionProvider::changed, panel,
          [panel, selection] { panel->setBatchSelectionEmpty(selection->value().isEmpty()); });
  navigation::closeHistoryDrawerOnRightPanelChange(
      panelState, scaffold, [scaffold] { return scaffold->historyDrawerOpen(); },
      [scaffold] { scaffold->closeHistoryDrawer(); });
  home::installHistoryDrawer(*container_, *scaffold);
  crash_signals::installCrashSignalHooks(*container_, *scaffold);
  shell::installMessagesPanel(*container_, *scaffold);

  // Drops go to the home screen; until it exists they are logged and dropped there.
  QPointer<navigation::AppScaffold> shell(scaffold);
  navigation::DropActions drops;
  drops.navigateToHome = [shell] {
    if (shell) shell->navigateToHome();
  };
  drops.hasHomeScreen = [shell] { return shell && shell->homeScreenState() != nullptr; };
  drops.waitForHomeScreen = [shell]() -> QCoro::Task<bool> {
    if (!shell) co_return false;
    QCoro::Task<navigation::HomeScreenState*> waiting = shell->homeReach().waitForState();
    navigation::HomeScreenState* home = co_await waiting;
    if (!home) core::appLogger.warning(QStringLiteral("[Shell] Dropped links need the home screen, which is not here yet"));
    co_return home != nullptr;
  };
  drops.setUrlAndStart = [shell](QString url) -> QCoro::Task<void> {
    navigation::HomeScreenState* home = shell ? shell->homeScreenState() : nullptr;
    if (home) co_await home->setUrlAndStart(std::move(url));
  };
  drops.showBatchImport = [shell](QString text) -> QCoro::Task<void> {
    navigation::HomeScreenState* home = shell ? shell->homeScreenState() : nullptr;
    if (home) co_await home->showBatchImport(std::move(text));
  };
  drops.studioShown = [destination] { return destination->state() == navigation::AppDestination::converter; };
  auto* dropHandler = new navigation::DropHandler(window_, std::move(drops), scaffold);
  scaffold->setDropHooks({[dropHandler] { dropHandler->dragEntered(); }, [dropHandler] { dropHandler->dragLeft(); },
                          [dropHandler](const QMimeData& data) { dropHandler->dropped(data); }});
  scaffold->layers().setDragOverlay(new navigation::DropHoverOverlay(scaffold));

  // The window's one measure of running work: the close, the tray and the update install use it.
  // The lifecycle is read when measuring, whichever of the two was set up first.
  QPointer<ApplicationMain> owner(this);
  const shell::ActiveWorkMeasure measure = [owner](bool authoritative)
      -> QCoro::Task<core::Result<core::ActiveWorkActivity>> {
    QPointer<shell::WindowLifecycle> lifecycle = owner ? owner->lifecycle_ : nullptr;
    if (!lifecycle) co_return core::Result<core::ActiveWorkActivity>::success(core::ActiveWorkActivity{});
    co_return co_await lifecycle->activeWorkActivity(authoritative);
  };
  // The update install hand-off and the window's background work (the scheduler starts with the queue).
  shellWork_ = shell::ShellWork::install(*container_, *scaffold, measure);
  if (const std::shared_ptr<work::SourceExecutionRepository>& executions = shellWork_->scheduling().executionRepository()) {
    connect(executions.get(), &work::SourceExecutionRepository::activeExecutionCountChanged, scaffold,
            [owner](int count) {
              if (owner && owner->lifecycle_) owner->lifecycle_->setLastExecutionActivityCount(count);
            });
  }

  // The routes into the window (links, capture, tray, keys), once the download queue has started.
  QPointer<ApplicationMain> self(this);
  QTimer::singleShot(0, scaffold, [self, scaffold, measure] {
    if (!self || !self->container_ || self->routes_) return;
    QPointer<shell::ShellWork> work = self->shellWork_;
    self->routes_ = shell::startApplicationShellRoutes(
        *self->container_, *scaffold, self->deepLinks_ ? &self->deepLinks_->pendingWebsiteRequest() : nullptr,
        [self, measure, work, scaffold](shell::ShellRoutesDependencies& routes) {
          routes.tray.measureActiveWork = [measure] { return measure(false); };
          if (self) {
            routes.subsystems.capture = self->capturePending_;
            routes.subsystems.captureWindow = self->container_->capture().runtime().shellWindow();
            routes.subsystems.captureCoordinator = self->container_->capture().coordinator();
          }
          // The shell's close key closes the browser's active tab while the browser is shown.
          routes.context.browserCloseActiveTab = [scaffold = QPointer<QWidget>(scaffold)] {
            browser::BrowserScreen* screen = scaffold ? scaffold->findChild<browser::BrowserScreen*>() : nullptr;
            if (!screen) return false;
            screen->session().closeActiveTab();
            return true;
          };
          // The window's Find key opens find in page while the browser is shown.
          routes.context.browserFindInPage = [scaffold = QPointer<QWidget>(scaffold)] {
            browser::BrowserScreen* screen = scaffold ? scaffold->findChild<browser::BrowserScreen*>() : nullptr;
            if (!screen || !screen->isVisible()) return false;
            screen->toggleFindInPage();
            return true;
          };
          routes.tray.refreshUpdateReadySurfaces = [work](const core::ActiveWorkActivity& activity) {
            if (work) static_cast<void>(work->handoff().refreshUpdateReadySurfaces(activity));
          };
        });
    if (self->shellWork_ && self->routes_) {
      QPointer<shell::ShellRoutes> routes = self->routes_;
      if (const auto& executions = self->shellWork_->scheduling().executionRepository()) {
        connect(executions.get(), &work::SourceExecutionRepository::activeExecutionCountChanged, routes,
                [routes](int count) {
                  if (routes) routes->tray().setActiveExecutionCount(count);
                });
      }
    }
  });
  return scaffold;
}

void ApplicationMain::startHomeWork() {
  if (homeWorkStarted_ || !container_) return;
  homeWorkStarted_ = true;
  // Cookie files that earlier versions left in the temporary folder, after the first frame.
  core::runDetached(
      []() -> QCoro::Task<> {
        const int removed = co_await browser::LegacyCookiePreferencesCleaner::cleanCookieFiles();
        if (removed > 0) core::appLogger.info(QStringLiteral("[Startup] Removed %1 legacy cookie files").arg(removed));
      }(),
      QStringLiteral("[Startup]"));
  QPointer<ApplicationMain> self(this);
  downloads::startDownloadQueueAfterFirstFrame(
      *container_, this,
      [self](std::shared_ptr<downloads::DownloadsNotifier> notifier, core::ProcessWorkAdmissionGate* gate,
             downloads::NetworkConnectivity* connectivity, QObject* owner) -> downloads::DownloadSchedulerService* {
        // The stored list has been read, mapped and recovered: what that took is given back.
        core::returnFreedMemory();
        if (self && self->shellWork_) return self->shellWork_->startScheduler(std::move(notifier), gate, connectivity);
        return downloads::startDownloadScheduler(std::move(notifier), gate, connectivity, owner);
      });
}

void ApplicationMain::installQuitHandling() {
  // The window's close, the tray's quit and the host's quit requests all go through the shell's
  // lifecycle: one negotiation, one flush, one stamp.
  core::AppContainer* container = container_.get();
  QPointer<ApplicationMain> self(this);
  shell::WindowLifecycle::Dependencies lifecycle;
  lifecycle.work.listedDownloads = [container] { return container->downloads().road().notifier()->state().downloads; };
  lifecycle.work.storedDownloads = [container] { return core::readStoredDownloads(container->database()); };
  lifecycle.work.queuedConversions = [container] { return container->tools().conversionQueue().queuedCount(); };
  lifecycle.work.runningConversions = [container] { return container->tools().conversionQueue().activeCount(); };
  lifecycle.work.storedUnfinishedConversions = [container] {
    return core::countStoredUnfinishedConversions(container->database());
  };
  lifecycle.work.nativeActiveDownloads = [container]() -> QCoro::Task<core::Result<int>> {
    const std::shared_ptr<engines::YtDlpDataSource> engine = container->downloads().road().ytDlpDataSource();
    const int active = co_await engine->activeNativeYouTubeDownloads();
    co_return core::Result<int>::success(active);
  };
  // The close, quit and update prompts count running executions from one snapshot of the store.
  lifecycle.work.executionSnapshot =
      [container](QSet<qint64> liveIds) -> QCoro::Task<core::Result<shell::ExecutionActivitySnapshot>> {
    const std::shared_ptr<work::SourceExecutionRepository> store = container->sources().sourceExecutions().repository;
    const core::Result<work::SourceExecutionActivitySnapshot> read = co_await store->getActivitySnapshot(std::move(liveIds));
    if (read.isFailure()) co_return core::Result<shell::ExecutionActivitySnapshot>::failure(read.exceptionOrNull());
    shell::ExecutionActivitySnapshot snapshot;
    snapshot.activeExecutions = read.dataOrThrow().activeExecutions;
    snapshot.waitingLiveExecutions = read.dataOrThrow().liveWatchExecutions;
    snapshot.executionDownloadIds = read.dataOrThrow().executionDownloadIds;
    co_return core::Result<shell::ExecutionActivitySnapshot>::success(std::move(snapshot));
  };
  lifecycle.gate = [container]() -> core::ProcessWorkAdmissionGate* { return &container->tools().workAdmissionGate(); };
  lifecycle.minimizeToTray = [container] { return container->settings().notifier().state().minimizeToTray; };
  lifecycle.flush.stopNativeEngine = [container]() -> QCoro::Task<bool> {
    const std::shared_ptr<engines::YtDlpDataSource> engine = container->downloads().road().ytDlpDataSource();
    const bool stopped = co_await engine->shutdownNativeYouTube();
    // The download monitors write to the database, which closes later in the quit.
    co_await container->downloads().road().repository()->engineRuns().stopNativeMonitors();
    co_await container->downloads().road().repository()->engineRuns().stopGalleryMonitors();
    co_await container->downloads().road().repository()->engineRuns().stopYtdlpRetryMonitors();
    co_return stopped;
  };
  lifecycle.flush.closePictureInPicture = [self]() -> QCoro::Task<void> {
    if (!self || !self->routes_) co_return;
    const std::shared_ptr<shell::DesktopPictureInPicture> pip =
        self->routes_->dependencies().subsystems.pictureInPicture;
    if (pip) co_await pip->closeForQuit();
  };
  // Players keep playing in the background while picture-in-picture is entered or shown, or when
  // the setting says so. (The registry itself follows the application's state.)
  lifecycle.followers.onWindowBlurred = [self, container] {
    std::shared_ptr<shell::DesktopPictureInPicture> pip =
        self && self->routes_ ? self->routes_->dependencies().subsystems.pictureInPicture : nullptr;
    const bool keep =
        pip ? pip->keepsPlayersInBackground() : container->settings().notifier().state().backgroundAudioEnabled;
    container->player().playback().manager().setBackgroundAudio(keep);
  };
  // The session's last events; a backend that does not answer holds the quit a few seconds at most.
  lifecycle.flush.flushAnalytics = [container]() { return core::closeAnalyticsForQuit(*container, kQuitAnalyticsFlushLimit); };
  lifecycle.flush.database = [self]() -> database::DatabaseBase* {
    return self && self->container_ ? &self->container_->database() : nullptr;
  };
  // During tool setup the start gate answers the close itself.
  lifecycle.followers.closeHandledElsewhere = [self] {
    return !self || (self->gate_ && self->gate_->ownsWindowClose());
  };
  lifecycle.followers.openSettings = [] {
    if (desktop::KeyboardService::hooks().onOpenSettingsKey) desktop::KeyboardService::hooks().onOpenSettingsKey();
  };
  lifecycle_ = new shell::WindowLifecycle(std::move(lifecycle), this);
  lifecycle_->watchWindow(window_);

  installLifecycleHandler();
  QPointer<shell::WindowLifecycle> quit = lifecycle_;
  desktop::TrayService::instance().onQuit = [quit]() -> QCoro::Task<void> {
    if (quit) co_await quit->quitNow(core::QuitSources::trayMenu());
  };
}

void ApplicationMain::installLifecycleHandler() {
  if (!messenger_ || !lifecycle_) return;
  lifecycle_->attachLifecycleChannel(&messenger_->channel(AppDelegate::lifecycleChannelName(desktop::channelPrefix())));
}

QCoro::Task<> ApplicationMain::firstFrameWork(QPointer<ApplicationMain> self) {
  if (!self) co_return;
  core::StartupProfiler& profile = bootProfile();
  profile.mark(QStringLiteral("first_frame_presented"));
  profile.logSummary(QStringLiteral("first_frame"));
  core::armTestCrashTrigger();
  self->evaluatePreviousSessions();
  core::startUpdateSmokeIfRequested(self->arguments_, self->container_->shell().appUpdate(),
                                    self->container_->shell().autoUpdate(), self->container_->tools().workAdmissionGate(),
                                    self->container_->database(),
                                    self->container_->sources().sourceExecutions().repository);
  // The start gate has passed: an installer waiting on this start is told so.
  core::runDetached(core::confirmUpdatedStart(self->bridgeFailure_ == nullptr), QStringLiteral("[Updates] start confirmation"));
  co_await self->runPostFrameStartupWork();
}

QCoro::Task<> ApplicationMain::runPostFrameStartupWork() {
  core::StartupProfiler& profile = bootProfile();
  profile.logSummary(QStringLiteral("post_frame"));
  // The system proxy settings and the reachability of the proxies, ready before the first request
  // of the background start-up needs them (a request that comes first waits for them).
  core::runDetached(core::toolProxyReady(), QStringLiteral("[Startup] proxy settings"));
  container_->downloads().road().analyses().extractionHistoryProvider();
  profile.mark(QStringLiteral("extraction_cache_kicked"));
  profile.mark(QStringLiteral("launch_uri_checked"));

  QPointer<ApplicationMain> self(this);
  [](QPointer<ApplicationMain> owner) -> QCoro::Task<> {
    if (!owner) co_return;
    try {
      co_await owner->runPhasedBackgroundStartup();
    } catch (const std::exception& error) {
      core::appLogger.error(QStringLiteral("[Startup] Background start-up failed: ") + bootErrorText(error));
    }
    bootProfile().logSummary(QStringLiteral("background"), true);
  }(self);
  static_cast<void>(initializeDesktopIntegrations());
  static_cast<void>(requestNotificationPermission());
  co_return;
}

QCoro::Task<> ApplicationMain::runPhasedBackgroundStartup() {
  QPointer<ApplicationMain> self(this);
  core::BinaryManager* tools = &container_->tools().binaryManager();
  QCoro::Task<> components = [](core::BinaryManager* registry) -> QCoro::Task<> {
    try {
      QCoro::Task<core::Result<void>> initializing = registry->initialize();
      const core::Result<void> initialized = co_await initializing;
      if (initialized.isFailure()) {
        bootProfile().mark(QStringLiteral("app_components_failed"));
        core::appLogger.warning(QStringLiteral("App component check failed: ") + initialized.toString());
        co_return;
      }
      bootProfile().mark(QStringLiteral("app_components_ready"));
    } catch (const std::exception& error) {
      bootProfile().mark(QStringLiteral("app_components_failed"));
      core::appLogger.warning(QStringLiteral("App component check failed: ") + bootErrorText(error));
    }
  }(tools);
  core::StartupService::Dependencies services;
  services.credentials = container_->settings().sharedCredentialStore();
  core::AppContainer* owner = container_.get();
  services.startTicketPolling = [owner, window = QPointer<QWidget>(window_)] {
    shell::startTicketPolling(*owner, window);
    if (window) shell::startMessagesFeedRefresh(*owner, *window);
  };
  services.startIncidentWatcher = [owner, window = QPointer<QWidget>(window_),
                                   update = toolUpdates_ ? toolUpdates_->urgentRun() : std::function<QCoro::Task<void>()>{}] {
    shell::startIncidentWatcher(*owner, window, update);
  };
  services.startFollowedChannelPolling = [owner] { shell::startFollowedChannelPolling(*owner); };
  services.startFloatingCapture = [owner]() { return owner->capture().runtime().bootFromPreferences(); };
  services.vaultMaintenance = [owner]() { return owner->vault().startupMaintenance()->run(); };
  // The backend is put in use here and only here: a container of a test asks it nothing.
  core::addBackendStartup(*owner, services);
  services.updateChecks = core::createStartupUpdateChecks({.backend = owner->backend().service(),
                                                           .preferences = preferences_,
                                                           .offers = &owner->shell().appUpdate(),
                                                           .updates = &owner->shell().autoUpdate(),
                                                           .analytics = owner->backend().analytics(),
                                                           .network = owner->backend().networkMonitor(),
                                                           .prepareForInstallExit = [owner] {
                                                             return core::prepareForInstallExit(*owner, kInstallExitAnalyticsLimit);
                                                           }});
  // What became of the last update's install; this start ends here while its installer still works.
  core::runDetached(core::reconcilePendingUpdateInstall(
                        preferences_,
                        [analytics = owner->backend().analytics(), notices = &owner->shell().notificationCenter()](
                            const QString& event, const QVariantMap& properties) {
                          if (event == QLatin1String("update_install_not_applied")) {
                            core::notifyUpdateNotApplied(*notices, properties);
                          }
                          if (!analytics) return;
                          backend::AnalyticsProperties flat;
                          for (auto it = properties.begin(); it != properties.end(); ++it) flat.emplace_back(it.key(), it.value());
                          analytics->track(event, flat);
                        }),
                    QStringLiteral("[Updates] pending install"));
  startupService_ = std::make_unique<core::StartupService>(std::move(services));
  QCoro::Task<> backend = [](core::StartupService* service, QStringList arguments) -> QCoro::Task<> {
    try {
      co_await service->initialize(std::move(arguments));
      bootProfile().mark(QStringLiteral("backend_startup_ready"));
    } catch (const std::exception& error) {
      bootProfile().mark(QStringLiteral("backend_startup_failed"));
      core::appLogger.warning(QStringLiteral("Backend startup failed: ") + bootErrorText(error));
    }
  }(startupService_.get(), arguments_);
  co_await components;
  co_await backend;
  if (!self) co_return;

  // The user's files: credential copies left behind by an earlier run.
  QCoro::Task<int> sweeping = core::StaleCredentialTempSweeper::run();
  co_await sweeping;
  QCoro::Task<int> scratch = core::StaleCredentialTempSweeper::runScratch();
  co_await scratch;
  // Hand-off files of the download inbox that no run finished within 15 minutes.
  QCoro::Task<int> inbox = browser::cleanupStaleInbox();
  co_await inbox;
  if (!self) co_return;
  // Watch positions of downloads not opened for a month, and unreadable ones, go.
  try {
    const int pruned = self->container_->player().watchProgress().pruneOldEntries();
    if (pruned > 0) core::appLogger.info(QStringLiteral("[Player] Removed %1 old watch positions").arg(pruned));
  } catch (const std::exception& error) {
    core::appLogger.error(QStringLiteral("Watch progress prune failed: ") + bootErrorText(error));
  }
  // Library work a crash interrupted is finished (only under a confirmed Library Root). A failure
  // is logged and the rest of the start goes on.
  library::LibraryStartupRecoveryLog recoveryLog;
  // Written as the start-up profile lines are, so that the line reaches the log file.
  recoveryLog.info = [](const QString& line) { core::appLogger.warning(line); };
  recoveryLog.error = [](const QString& line) { core::appLogger.error(line); };
  QCoro::Task<bool> recovering =
      library::runLibraryStartupRecovery(self->container_->library().providers(), recoveryLog);
  co_await recovering;
  if (!self) co_return;
  bootProfile().mark(QStringLiteral("user_files_checked"));
  core::returnFreedMemory();
}

QCoro::Task<> ApplicationMain::initializeDesktopIntegrations() {
  QCoro::Task<void> keyboard = desktop::KeyboardService::initialize();
  QCoro::Task<void> tray = desktop::TrayService::instance().initialize();
  co_await keyboard;
  co_await tray;
  bootProfile().mark(QStringLiteral("desktop_integrations_ready"));
}

QCoro::Task<> ApplicationMain::requestNotificationPermission() {
  try {
    QCoro::Task<bool> asking = desktop::NotificationService::instance().requestPermission();
    co_await asking;
  } catch (const std::exception& error) {
    core::appLogger.warning(QStringLiteral("[Startup] Notification permission request failed: ") + bootErrorText(error));
  }
  bootProfile().mark(QStringLiteral("notification_permission_ready"));
}

void ApplicationMain::evaluatePreviousSessions() {
  if (!container_) return;
  const auto toTime = [](const QDateTime& time) {
    return crash_signals::SignalTime(std::chrono::milliseconds(time.toMSecsSinceEpoch()));
  };
  const auto toLaunch = [toTime](const core::SessionRecord& record) {
    crash_signals::LaunchRecord launch;
    launch.state = record.state;
    launch.pid = record.pid;
    launch.version = record.version;
    launch.build = record.build;
    launch.startedAt = toTime(record.startedAt);
    if (record.updatedAt) launch.updatedAt = toTime(*record.updatedAt);
    if (record.bootAt) launch.bootAt = toTime(*record.bootAt);
    launch.activity = core::sessionActivityWire(record.activity);
    return launch;
  };
  std::vector<crash_signals::LaunchRecord> records;
  for (const core::SessionRecord& record : earlierSessions_) records.push_back(toLaunch(record));
  crash_signals::LaunchMarker marker;
  marker.current = [toLaunch]() -> std::optional<crash_signals::LaunchRecord> {
    const std::optional<core::SessionRecord>& current = core::SessionMarker::instance().current();
    if (!current) return std::nullopt;
    return toLaunch(*current);
  };
  marker.acknowledge = [](const crash_signals::LaunchRecord& launch) {
    for (const core::SessionRecord& record : core::SessionMarker::instance().readPending()) {
      if (record.pid == launch.pid && record.startedAt.toMSecsSinceEpoch() * 1000 == launch.startedAt.time_since_epoch().count()) {
        core::SessionMarker::instance().acknowledge({record});
      }
    }
  };
  const reporting::LinuxCrashProofFinder finder =
      reporting::platformCrashProofFinder(core::AppConstants::databaseName(), QString());
  crash_signals::ProofFinder find = [finder](crash_signals::SignalTime until, qint64 pid, crash_signals::SignalTime since,
                                             const reporting::CrashProofRelease& release) {
    return finder.find(until, pid, since, release);
  };
  core::runDetached(
      [](QPointer<crash_signals::CrashSignalsController> signals, crash_signals::ProofFinder find,
         crash_signals::LaunchMarker marker, std::vector<crash_signals::LaunchRecord> records) -> QCoro::Task<> {
        if (!signals) co_return;
        const std::optional<crash_signals::SessionOutcome> outcome =
            co_await signals->evaluateLaunch(std::move(find), std::move(marker), std::move(records));
        if (!outcome) co_return;
        const QString line = QStringLiteral("[Startup] Previous session: ") + crash_signals::sessionOutcomeWire(*outcome);
        // An abnormal end belongs in the log the user may send.
        if (*outcome == crash_signals::SessionOutcome::crashed || *outcome == crash_signals::SessionOutcome::endedBadly) {
          core::appLogger.warning(line);
        } else {
          core::appLogger.info(line);
        }
      }(&container_->backend().crashSignals(), std::move(find), std::move(marker), std::move(records)),
      QStringLiteral("[Startup] Previous session evaluation"));
}

}  // namespace

void runApplicationMain(const LibraryStart& start) {
  auto* main = new ApplicationMain(start);
  static_cast<void>(main->run());
}

}  // namespace app::host
