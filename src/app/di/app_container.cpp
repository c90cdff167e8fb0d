/*
 * Builds the application's long-lived services on demand and releases them in reverse order. The
 * usual getter returns what its slot holds; on a first call it fetches its dependencies through
 * other getters, builds the service and registers the slot with one shared teardown list, so a
 * dependency fetched first is released later. The service groups reach each other, the start-up
 * inputs and the overrides through a common context. Where two services need each other, one side
 * is reached inside a callback that runs later, because getters calling each other while both
 * slots are empty would recurse without end.
 */
#include "app/di/app_container.h"
#include "app/wiring/browser_handoff_wiring.h"

#include "core/backend/announcements.h"
#include "core/backend/backend_client.h"
#include "core/backend/backend_service.h"
#include "core/backend/circuit_breaker_service.h"
#include "core/backend/device_auth_service.h"
#include "core/backend/network_monitor_service.h"
#include "core/backend/network_reachability_service.h"
#include "core/backend/queued_analytics_service.h"
#include "core/backend/remote_config_cache_service.h"
#include "core/reporting/backend_error_reporter.h"
#include "core/reporting/error_reporter_service.h"
#include "core/reporting/telemetry_policy.h"
#include "core/reporting/crash_outbox.h"
#include "core/support/support_local_store.h"
#include "features/messages/domain/messages_state.h"
#include "features/messages/messages_providers.h"
#include "features/support/public/domain/ticket_poll_service.h"
#include "core/config/brand_config.h"
#include "core/constants/app_constants.h"
#include "core/credentials/in_memory_secure_storage.h"
#include "core/credentials/keychain_secure_storage.h"
#include "core/database/app_database.h"
#include "core/database/database_connection.h"
#include "core/desktop/notification_center_service.h"
#include "core/desktop/notification_service.h"
#include "core/desktop/secret_service_readiness.h"
#include "core/desktop/secure_credential_store.h"
#include "core/links/proxy_url.h"
#include "core/reporting/reporter_sinks.h"
#include "core/process/contained_process_runner.h"
#include "core/update/app_update_notifier.h"
#include "core/update/auto_update_notifier.h"
#include "core/utils/detached_task.h"
#include "core/work/work_interfaces.h"
#include "features/conversion/data/conversion_datasource.h"
#include "features/incidents/domain/failure_advice.h"
#include "features/incidents/domain/incident_feed_notifier.h"
#include "features/incidents/domain/incident_watcher.h"
#include "app/wiring/right_panel_item_view_wiring.h"
#include "app/di/test_crash_status_delay.h"
#include "features/download_views/public/list/download_list_helpers.h"
#include "features/support/domain/support_faq.h"
#include "widgets/navigation/navigation_notifier.h"
#include <nlohmann/json.hpp>
#include "features/conversion/data/conversion_repository_impl.h"
#include "features/conversion/data/deep_filter_service.h"
#include "features/conversion/public/queue/conversion_queue_notifier.h"
#include "features/browser/browser_open_coordinator.h"
#include "features/browser/data/browser_bookmark_service.h"
#include "features/browser/data/browser_history_service.h"
#include "features/browser/data/services/browser_direct_request_vault.h"
#include "features/browser/data/services/browser_request_context_record.h"
#include "features/browser/data/services/browser_secret_storage.h"
#include "features/browser/data/services/browser_session_cookie_vault.h"
#include "features/browser/data/services/browser_vault_repository_ports.h"
#include "features/browser/installer/companion_browser_installer.h"
#include "features/browser/services/webview_cookie_snapshot_service.h"
#include "features/browser/services/youtube_webview_snapshot_service.h"
#include "features/browser/agent/webview_extension_download_service.h"
#include "features/browser/agent/youtube_browser_recovery.h"
#include "app/wiring/webview_extension_download_wiring.h"
#include "features/browser/ui/browser_preferences.h"
#include "features/browser/ui/browser_tab_notifier.h"
#include "features/clipboard/public/clipboard_monitor.h"
#include "features/clipboard/public/clipboard_services.h"
#include "features/clipboard/public/clipboard_preview_coordinator.h"
#include "app/wiring/capture_download_coordinator.h"
#include "app/wiring/capture_runtime.h"
#include "features/capture/domain/auto_launch.h"
#include "features/capture/domain/capture_service.h"
#include "features/capture/domain/floating_window.h"
#include "features/crash_signals/public/domain/crash_signals_controller.h"
#include "features/crash_signals/public/ui/update_fix_block.h"
#include "features/downloads/public/queue/download_telemetry.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/capture/domain/capture_output_summary.h"
#include "features/intake/public/domain/preset_display.h"
#include "features/settings/public/presets/preset_providers.h"
#include "features/player/ui/desktop_pip_window_service.h"
#include "features/download_views/history/download_history_controller.h"
#include "features/download_views/history/download_history_repository.h"
#include "features/download_views/list/download_filter.h"
#include "features/download_views/list/filtered_downloads.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/domain/services/quiet_hours_service.h"
#include "features/downloads/domain/usecases/download_command_usecases.h"
#include "features/downloads/public/queue/download_selection_providers.h"
#include "features/downloads/public/queue/download_telemetry.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "app/wiring/source_execution_wiring.h"
#include "app/wiring/following_wiring.h"
#include "app/wiring/explore_wiring.h"
#include "app/wiring/source_browse_wiring.h"
#include "app/wiring/tiktok_wiring.h"
#include "features/tiktok/tiktok_providers.h"
#include "features/browse/browse_providers.h"
#include "features/following/following_providers.h"
#include "features/executions/public/data/playlist_execution_providers.h"
#include "app/wiring/playlist_execution_wiring.h"
#include "app/wiring/accepted_clipboard_links.h"
#include "features/explore/explore_providers.h"
#include "features/explore/youtube_suggest_service.h"
#include "features/home/clipboard/clipboard_radar_notifier.h"
#include "features/home/clipboard/clipboard_radar_wiring.h"
#include "features/home/domain/url_field_error.h"
#include "features/library/data/library_media_metadata_service.h"
#include "features/studio/domain/studio_providers.h"
#include "features/studio/domain/studio_rnnoise_model.h"
#include "features/library/ui/lan_transfer_controller.h"
#include "features/library/ui/library_providers.h"
#include "core/tools/binary_manager.h"
#include "app/host/main_window.h"
#include "core/desktop/host_channel.h"
#include "features/player/data/embedded_cover_images.h"
#include "features/player/data/ffmpeg_datasource.h"
#include "features/player/ui/desktop_pip_window_service.h"
#include "features/player/ui/picture_in_picture_window.h"
#include "widgets/desktop/window_service.h"
#include "widgets/dialogs/update_dialog.h"
#include "features/player/domain/trim_video_use_case.h"
#include "features/player/playback_services.h"
#include "features/player/playback_surface_coordinator.h"
#include "features/player/public/player_state_holders.h"
#include "features/player/public/watch_progress_service.h"
#include "widgets/navigation/navigation_constants.h"
#include "widgets/navigation/navigation_notifier.h"
#include "widgets/navigation/right_panel_notifier.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QUuid>
#include "core/errors/app_exception.h"
#include "core/errors/exception.h"
#include "core/logging/app_logger.h"
#include "core/tools/tool_source_preferences.h"
#include "core/tools/ytdlp_version_service.h"
#include "features/settings/data/settings_repository_impl.h"
#include "features/settings/ui/platform_preferences_notifier.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "features/settings/presets/builtin_presets_seeder.h"
#include "features/settings/presets/settings_migrations.h"
#include "app/wiring/vault_download_ports.h"
#include "features/engines/public/ytdlp/ytdlp_workspace.h"
#include "features/vault/data/vault_capacity_repository.h"
#include "features/vault/data/vault_contents_service.h"
#include "features/vault/data/vault_direct_download_admission.h"
#include "features/vault/data/vault_direct_download_cleanup.h"
#include "features/vault/data/vault_download_access.h"
#include "features/vault/data/vault_key_service.h"
#include "features/vault/data/vault_move_service.h"
#include "features/vault/data/vault_path_resolver.h"
#include "features/vault/data/vault_reconciliation_service.h"
#include "features/vault/data/vault_repository.h"
#include "features/vault/data/vault_reset_coordinator.h"
#include "features/vault/data/vault_startup_maintenance.h"
#include "features/vault/ui/vault_notifier.h"

namespace app::core {

// Checks the inputs that later getters use without asking again, so a container that exists has a
// preference store, both telemetry parts and a proxy sink. The checks stop at the first gap: with
// neither a preference store nor a proxy sink, the failure names the preference store alone. Other
// inputs, such as the crash reporter, are not checked here.
Result<std::unique_ptr<AppContainer>> AppContainer::create(Inputs inputs, Overrides overrides) {
  using R = Result<std::unique_ptr<AppContainer>>;
  // Puts the name of the absent part into one validation failure, so missing("proxy sink") reads
  // "The proxy sink must be supplied at start-up". The text goes through QLatin1String, so the
  // names have to stay within Latin-1.
  const auto missing = [](const char* what) {
    return R::failure(AppException::validation(QStringLiteral("The %1 must be supplied at start-up").arg(QLatin1String(what))));
  };
  if (!inputs.preferences) return missing("preference store");
  if (!inputs.telemetryPolicy) return missing("telemetry policy");
  if (!inputs.telemetryStore) return missing("telemetry switch store");
  if (!inputs.proxySink) return missing("proxy sink");
  return R::success(std::unique_ptr<AppContainer>(new AppContainer(std::move(inputs), std::move(overrides))));
}

// The groups receive their context while the container is still under construction. A group's
// constructor may store it and read the overrides, as SourceServices does, but must not call a
// getter of another group, which may not exist yet. C++ initialises members in the order the class
// declares them, not in the order listed here, so inputs_ and overrides_ have to be declared ahead
// of the groups.
AppContainer::AppContainer(Inputs inputs, Overrides overrides)
    : inputs_(std::move(inputs)),
      overrides_(std::move(overrides)),
      settings_(context()),
      tools_(context()),
      backend_(context()),
      shell_(context()),
      downloads_(context()),
      player_(context()),
      library_(context()),
      sources_(context()),
      browser_(context()),
      capture_(context()),
      vault_(context()) {}

// The run happens in the destructor's body, while the members are still alive. The registered
// resets refer to slots inside the groups, so leaving this to the members' own destructors would
// make it depend on which member goes first.
AppContainer::~AppContainer() {
  // Later entries are built from earlier ones, also across groups: tear down newest first.
  teardown_.run();
}

// Gives a group access to this container, its inputs, its overrides and its teardown list. Because
// the list is common to the groups, the order of release follows the order in which services were
// really built, whichever group they belong to.
ContainerContext AppContainer::context() { return ContainerContext{*this, inputs_, overrides_, teardown_}; }

// Stores a new service and records how to release it. The recorded step refers to the slot itself,
// not to the object, so the slot must keep its address until run(), and an object put into the
// slot later is released by the same step. Arguments are evaluated before the call, so getters
// used while building `created` have registered their own slots by then. If the database is kept
// first and the conversion queue second, the queue is released first.
template <typename T>
T& ContainerTeardown::keep(std::shared_ptr<T>& slot, std::shared_ptr<T> created) {
  slot = std::move(created);
  resets_.push_back([&slot] { slot.reset(); });
  return *slot;
}

// Walks the list from the newest entry to the oldest. A reset gives up the container's share only;
// an object that somebody else still holds lives on. Nothing that runs from a reset may call a
// getter whose slot is empty: that getter would append to resets_ while this loop walks it, which
// can invalidate the iterators.
void ContainerTeardown::run() {
  for (auto it = resets_.rbegin(); it != resets_.rend(); ++it) (*it)();
}

// Reads the settings at the moment of the call and leaves the decision to the quiet-hours service.
// The caller passes the time in, so the same settings can give different limits for different
// values of `now`.
std::optional<qint64> resolveSpeedLimitBytes(AppContainer& container, const QDateTime& now) {
  return downloads::QuietHoursService::instance().speedLimitBytes(container.settings().notifier().state(), now);
}

namespace {

// The noise-removal engine through its installer, while the installer lives.
QCoro::Task<std::optional<QString>> installedEngine(std::weak_ptr<conversion::DeepFilterService> engines,
                                                    std::function<void(double)> progress, bool install) {
  // The locked pointer is a local of the coroutine, so the installer stays alive across the
  // co_await even if the container lets go of it meanwhile. Once it is gone, the answer is an
  // empty path, the same type of answer a caller handles for an engine that is not there. With
  // `install` false the progress callback is not used.
  const std::shared_ptr<conversion::DeepFilterService> service = engines.lock();
  if (!service) co_return std::nullopt;
  co_return install ? co_await service->ensure(std::move(progress)) : co_await service->existingPath();
}

// Answers false once the installer is gone, so an engine nobody can vouch for is refused. The path
// is taken by value because the coroutine may be suspended after the caller's string has gone.
QCoro::Task<bool> engineVouchedFor(std::weak_ptr<conversion::DeepFilterService> engines, QString path) {
  const std::shared_ptr<conversion::DeepFilterService> service = engines.lock();
  co_return service && co_await service->vouchFor(std::move(path));
}

// The caller discards the returned task, so nobody is left to receive an exception; a failure
// deriving from std::exception is logged here instead. Title and body are taken by value, since
// the coroutine may still run after the caller's strings are gone. A discarded QCoro task does not
// stop its coroutine.
QCoro::Task<> containerPresentNotification(QString title, QString body) {
  try {
    co_await desktop::NotificationService::instance().show(std::move(title), std::move(body));
  } catch (const std::exception& error) {
    appLogger.warning(QStringLiteral("[YtDlp] Skipped-subtitles notification failed: ") +
                      QString::fromUtf8(error.what()));
  }
}

}  // namespace

// Opens the application's database on first use, unless an override supplies the executor, in
// which case no connection is opened here. Services that take the database by reference fetch it
// before they are kept, so it is released after them.
database::AppDatabase& AppContainer::database() {
  if (database_) return *database_;
  std::shared_ptr<database::QueryExecutor> executor = overrides_.databaseExecutor;
  if (!executor) executor = database::openAppDatabaseConnection();
  return teardown_.keep(database_, std::make_shared<database::AppDatabase>(std::move(executor)));
}

std::shared_ptr<database::AppDatabase> AppContainer::sharedDatabase() {
  // Called for its effect: it fills database_, which would otherwise be returned empty on a first
  // call. The other shared getters that call their plain counterpart first do it for the same
  // reason.
  database();
  return database_;
}

// Builds the studio's providers with the platform's folder lookups, then fills in how its engines
// are found. The folder lookups are passed as functions, so this method itself does not look up
// either folder.
studio::StudioProviders& AppContainer::studio() {
  if (studio_) return *studio_;
  studio::StudioOutputDirNotifier::Platform platform;
  platform.downloads = &studio::StudioOutputDirNotifier::xdgDownloadsFolder;
  platform.documents = &studio::StudioOutputDirNotifier::documentsFolder;
  platform.brandWord = core::BrandConfig::current().displayName();
  studio::StudioProviders& made =
      teardown_.keep(studio_, std::make_shared<studio::StudioProviders>(inputs_.preferences, std::move(platform)));
  // deepFilterServiceProvider: the noise-removal tool asks the one installer the engine runs under.
  const std::weak_ptr<conversion::DeepFilterService> engines = tools_.deepFilterService();
  // Looks for an engine that is already there and does not install one: the last argument is
  // false, so installedEngine() takes the existingPath() branch and the empty progress callback
  // stays unused.
  made.engines().deepFilterExistingPath = [engines] { return installedEngine(engines, {}, false); };
  made.engines().deepFilterEnsure = [engines](std::function<void(double)> progress) {
    return installedEngine(engines, std::move(progress), true);
  };
  // rnnoiseModelPathProvider.
  made.engines().rnnoiseModelPath = [] { return studio::rnnoiseModelPath(core::applicationSupportDirectory()); };
  return made;
}

// Runs the stored-settings preparation on the container's own store. The overload does the work
// from the store alone and touches no service, so it does not cause the settings notifier to be
// built.
QCoro::Task<> AppContainer::prepareStoredSettings() { return prepareStoredSettings(inputs_.preferences); }

QCoro::Task<> AppContainer::prepareStoredSettings(std::shared_ptr<preferences::PreferenceStore> preferences) {
  // Migrations finish before seeding starts, so the seeder works on the store as the migrations
  // leave it. Swapping the two would let a migration run over presets that had just been seeded.
  co_await settings::runSettingsMigrations(preferences);
  settings::BuiltinPresetsSeeder seeder(preferences);
  const Result<int> seeded = co_await seeder.ensureSeeded();
  // A failed seeding is logged and goes no further: the task still completes normally, and
  // start-up that awaits it carries on without the built-in presets being ensured.
  if (seeded.isFailure()) {
    appLogger.error(QStringLiteral("[Settings] Built-in presets could not be seeded"), seeded);
  }
}

namespace {

// Looks the path up each time it is asked for instead of fixing it at construction, so a later
// answer of the tool manager is picked up. The raw pointer requires the manager to outlive the
// source; callers fetch the manager while building the service that uses it, which registers it
// first and releases it later.
player::FFmpegDatasource::PathSource ffmpegPathOf(BinaryManager* tools) {
  return
      [tools]() -> QCoro::Task<std::optional<QString>> { co_return co_await tools->getBinaryPath(BinaryType::ffmpeg); };
}

}  // namespace

namespace {

// The queue's failure facts go to the local support store; the report itself stays the queue's.
class SupportFailureRecords final : public downloads::DownloadFailureReporting {
 public:
  // The backend's report goes through `reports`; the device keeps its own record of each failure.
  SupportFailureRecords(std::shared_ptr<downloads::DownloadFailureReporting> reports,
                        std::function<support::SupportLocalNotifier&()> local)
      : reports_(std::move(reports)), local_(std::move(local)) {}
  // Answered from the local support code and not from the wrapped reports, so the proxy state is
  // read when the queue asks.
  bool proxyInUseNow() const override { return support::proxyInUseNow(); }
  QCoro::Task<std::optional<QString>> installedYtDlpVersion() override { return reports_->installedYtDlpVersion(); }
  QCoro::Task<bool> submitDownloadError(QString codeName, QString message, QString phase, QString metadataJson,
                                        QString platform) override {
    return reports_->submitDownloadError(std::move(codeName), std::move(message), std::move(phase), std::move(metadataJson),
                                         std::move(platform));
  }
  // Translates the queue's facts into the support store's own type, field by field; a field added
  // to one type has to be added here too or it is lost on the way. The time is carried as
  // milliseconds since the epoch, so a failure one and a half seconds after the epoch is stored as
  // 1500.
  void recordFailure(const downloads::FailureFacts& facts) override {
    support::FailureFacts stored;
    stored.id = facts.id;
    stored.site = facts.site;
    stored.code = facts.code;
    // An empty phase leaves the stored field at its default, so "no phase known" is not recorded
    // as a phase with an empty name.
    if (!facts.phase.isEmpty()) stored.phase = facts.phase;
    stored.at = support::SupportTime(std::chrono::milliseconds(facts.at.toMSecsSinceEpoch()));
    stored.engine = facts.engine;
    stored.proxy = facts.proxy;
    stored.reported = facts.reported;
    // A failed write is carried by the next one.
    static_cast<void>(local_().recordFailure(std::move(stored)));
  }

 private:
  std::shared_ptr<downloads::DownloadFailureReporting> reports_;
  std::function<support::SupportLocalNotifier&()> local_;
};

// Takes the weak pointer by value, so the coroutine owns a copy for as long as it runs, and the
// locked pointer keeps the controller alive during the refresh. If the controller has gone, there
// is no open history to bring up to date, and that counts as success.
QCoro::Task<Result<void>> refreshHistoryAfterDeletion(
    std::weak_ptr<download_views::history::DownloadHistoryController> weak) {
  if (auto controller = weak.lock()) co_return co_await controller->refreshAfterDeletion();
  co_return Result<void>::success();
}

}  // namespace

// ---- SettingsServices ----

SecureStorage& SettingsServices::secureStorage() {
  if (secureStorage_) return *secureStorage_;
  std::shared_ptr<SecureStorage> storage = context_.overrides.secureStorage;
  if (!storage) storage = std::make_shared<KeychainSecureStorage>();
  return context_.teardown.keep(secureStorage_, std::move(storage));
}

std::shared_ptr<SecureStorage> SettingsServices::sharedSecureStorage() {
  secureStorage();
  return secureStorage_;
}

desktop::SecureCredentialStore& SettingsServices::credentialStore() { return *sharedCredentialStore(); }

// Makes the settings group's own credential store, with breadcrumbs sent to the error reporter.
// BackendServices::credentials() makes a second store over the same preferences and the same
// secure storage, with different options; a change to how one of them is set up does not reach the
// other.
std::shared_ptr<desktop::SecureCredentialStore> SettingsServices::sharedCredentialStore() {
  if (!credentialStore_) {
    // Fills secureStorage_, which is passed as a member below. The getter's result is not needed;
    // without the call the store would be handed an empty pointer whenever this is the first use
    // of secrets.
    secureStorage();
    desktop::SecureCredentialStore::Options options;
    options.breadcrumb = reporting::breadcrumbSinkOf(context_.app.backend().errorReporter());
    context_.teardown.keep(credentialStore_, std::make_shared<desktop::SecureCredentialStore>(
                                                 context_.inputs.preferences, secureStorage_, std::move(options)));
  }
  return credentialStore_;
}

settings::SettingsLocalDatasource& SettingsServices::localDatasource() {
  if (localDatasource_) return *localDatasource_;
  secureStorage();
  return context_.teardown.keep(localDatasource_,
                                settings::SettingsLocalDatasource::create(context_.inputs.preferences, secureStorage_));
}

// An override replaces the whole repository, and then the local data source is not built here.
// Without one, localDatasource() has to run first because the repository is given the member it
// fills.
settings::SettingsRepository& SettingsServices::repository() {
  if (repository_) return *repository_;
  std::shared_ptr<settings::SettingsRepository> repository = context_.overrides.settingsRepository;
  if (!repository) {
    localDatasource();
    repository = std::make_shared<settings::SettingsRepositoryImpl>(localDatasource_);
  }
  return context_.teardown.keep(repository_, std::move(repository));
}

// Holds the live settings that much of the container reads through state(). Callbacks elsewhere
// read that state when they run instead of copying a value, so a changed setting takes effect
// without rebuilding the services that use it. The folder resolver may be overridden so that a
// first launch need not look for a real download folder.
settings::SettingsNotifier& SettingsServices::notifier() {
  if (notifier_) return *notifier_;
  repository();
  settings::SettingsNotifier::FolderResolver resolver = context_.overrides.downloadFolderResolver;
  if (!resolver) resolver = &settings::SettingsNotifier::resolveFirstLaunchFolder;
  return context_.teardown.keep(notifier_, std::make_shared<settings::SettingsNotifier>(
                                               repository_, context_.inputs.proxySink, std::move(resolver)));
}

// Draws on the same quality choices as the local data source, so the data source has to exist
// first and is released afterwards.
settings::PlatformPreferencesNotifier& SettingsServices::platformPreferences() {
  if (platformPreferences_) return *platformPreferences_;
  localDatasource();
  return context_.teardown.keep(platformPreferences_, std::make_shared<settings::PlatformPreferencesNotifier>(
                                                          localDatasource_->qualityChoices()));
}

// Receives both telemetry inputs: the policy that the reporting services consult and the store for
// the switches. create() has refused a container without either, so no check is repeated here.
settings::TelemetrySwitchesNotifier& SettingsServices::telemetrySwitches() {
  if (telemetrySwitches_) return *telemetrySwitches_;
  return context_.teardown.keep(telemetrySwitches_,
                                std::make_shared<settings::TelemetrySwitchesNotifier>(context_.inputs.telemetryPolicy,
                                                                                      context_.inputs.telemetryStore));
}

settings::AvailableExtendedPresetsProvider& SettingsServices::availablePresets() {
  if (availablePresets_) return *availablePresets_;
  return context_.teardown.keep(
      availablePresets_, std::make_shared<settings::AvailableExtendedPresetsProvider>(context_.inputs.preferences));
}

settings::FormatPresetsProvider& SettingsServices::formatPresets() {
  if (formatPresets_) return *formatPresets_;
  return context_.teardown.keep(formatPresets_,
                                std::make_shared<settings::FormatPresetsProvider>(context_.inputs.preferences));
}

settings::ActivePresetProvider& SettingsServices::activePreset() {
  if (activePreset_) return *activePreset_;
  // Fetched before the active preset is built, because that provider receives a reference to it.
  // The order also places the list of presets earlier in the teardown, so the reference stays
  // valid for as long as the slot holds the active preset.
  settings::AvailableExtendedPresetsProvider& available = availablePresets();
  return context_.teardown.keep(
      activePreset_, std::make_shared<settings::ActivePresetProvider>(context_.inputs.preferences, available));
}

// Keeps one rotation for as long as the proxy list stays equal, and makes a new one when the list
// changes. With the list {A, B}, repeated calls return the same object; once the settings hold {A,
// B, C}, the next call builds a new object from the three entries. The returned reference can
// therefore end at any later call, so it should be used at once and not stored.
ProxyRotationService& SettingsServices::proxyRotation() {
  const QStringList& list = notifier().state().proxyList;
  if (proxyRotation_ && proxyRotationList_ == list) return *proxyRotation_;
  proxyRotationList_ = list;
  if (proxyRotation_) {
    // Replaces the object in the slot directly. The slot was registered on the first build and the
    // recorded reset releases whatever the slot holds, so going through keep() again would add one
    // more entry to the teardown list for each change of the list.
    proxyRotation_ = std::make_shared<ProxyRotationService>(list);
    return *proxyRotation_;
  }
  return context_.teardown.keep(proxyRotation_, std::make_shared<ProxyRotationService>(list));
}

// Returns a function that picks a proxy from the settings as they are at each call. The function
// holds this group by pointer and must not be called after the group is gone.
ProxySnapshotResolver SettingsServices::proxySnapshotResolver() {
  // Makes the settings notifier now, so it is registered before the service that receives the
  // resolver and released after it.
  notifier();
  return [this] {
    // A non-empty list wins over the single address. With a list of two and a single address also
    // set, the rotation chooses; with an empty list the single address is normalised and returned;
    // with neither, the result is empty.
    if (!notifier().state().proxyList.isEmpty()) return proxyRotation().nextProxy();
    const std::optional<QString> single = notifier().state().proxyUrl;
    return single ? normalizeProxyUrl(*single) : std::nullopt;
  };
}

// ---- ToolServices ----

ProcessWorkAdmissionGate& ToolServices::workAdmissionGate() {
  if (workAdmissionGate_) return *workAdmissionGate_;
  AppUpdateNotifier& updates = context_.app.shell().appUpdate();
  ProcessWorkAdmissionGate& gate =
      context_.teardown.keep(workAdmissionGate_, std::make_shared<ProcessWorkAdmissionGate>());
  // An optional update never closes the gate, nor does any update offered to a build that does not
  // know its own version.
  const auto follow = [&gate, &updates] {
    // The offer is empty until the notifier has one, and an empty offer leaves the gate open. For
    // a build that knows its version, an offer with update_available and is_mandatory both true
    // closes it; if either turns false at a later change, the same expression opens it again.
    const std::optional<UpdateCheckResponse>& offer = updates.state();
    gate.setUpdateRequired(AppConstants::versionFromPackage() && offer && offer->update_available &&
                           offer->is_mandatory);
  };
  // Applies the offer that may already be present. The signal reports later changes only, so
  // without this call a gate made after a mandatory offer arrived would stay open until the next
  // change.
  follow();
  // The gate is the connection's context object, so Qt drops the connection when the gate is
  // destroyed and the lambda cannot run with a dangling reference to it.
  QObject::connect(&updates, &AppUpdateNotifier::changed, &gate, follow);
  return gate;
}

// Makes the manager of the external tools, or takes the override as it is. The tool sources are
// read from the preferences while the options are filled, so a change of those preferences
// afterwards does not go through this code again.
BinaryManager& ToolServices::binaryManager() {
  if (binaryManager_) return *binaryManager_;
  std::shared_ptr<BinaryManager> manager = context_.overrides.binaryManager;
  if (!manager) {
    BinaryManager::Options options;
    options.preferences = context_.inputs.preferences;
    options.sources = toolSourcesFromPreferences(context_.inputs.preferences.get());
    manager = std::make_shared<BinaryManager>(std::move(options));
  }
  return context_.teardown.keep(binaryManager_, std::move(manager));
}

BinaryUpdateHistoryService& ToolServices::binaryUpdateHistory() {
  if (binaryUpdateHistory_) return *binaryUpdateHistory_;
  return context_.teardown.keep(binaryUpdateHistory_,
                                std::make_shared<BinaryUpdateHistoryService>(context_.inputs.preferences));
}

// Gives shared ownership of the gate to callers that need to hold it, such as the download queue.
// It returns the same object as workAdmissionGate(), so everyone is stopped by the same mandatory
// update.
std::shared_ptr<ProcessWorkAdmissionGate> ToolServices::sharedWorkAdmissionGate() {
  workAdmissionGate();
  return workAdmissionGate_;
}

std::shared_ptr<backend::CircuitBreakerService> ToolServices::circuitBreaker() {
  if (!circuitBreaker_) context_.teardown.keep(circuitBreaker_, std::make_shared<backend::CircuitBreakerService>());
  return circuitBreaker_;
}

// Builds the converter over the tool manager, the admission gate and the noise-removal installer.
// The three are fetched while the data source is being made, so they are registered before the
// repository and released after it.
std::shared_ptr<conversion::ConversionRepository> ToolServices::conversionRepository() {
  if (!conversionRepository_) {
    conversion::ConversionDatasourceOptions options;
    // This is a plain lambda that calls a coroutine, not a coroutine itself. engineVouchedFor()
    // receives its own copy of the weak pointer, so a check still in progress does not depend on
    // the lambda's captures.
    options.engineCheck = [engines = std::weak_ptr<conversion::DeepFilterService>(deepFilterService())](QString path) {
      return engineVouchedFor(engines, std::move(path));
    };
    auto source = conversion::ConversionDatasource::create(conversion::ConversionDatasource::locatorOf(binaryManager()),
                                                           QPointer<ProcessWorkAdmissionGate>(&workAdmissionGate()),
                                                           std::move(options));
    context_.teardown.keep(conversionRepository_, std::shared_ptr<conversion::ConversionRepository>(
                                                      std::make_shared<conversion::ConversionRepositoryImpl>(std::move(source))));
  }
  return conversionRepository_;
}

std::shared_ptr<conversion::DeepFilterService> ToolServices::deepFilterService() {
  if (!deepFilterService_) context_.teardown.keep(deepFilterService_, std::make_shared<conversion::DeepFilterService>());
  return deepFilterService_;
}

conversion::ProbeMediaUseCase& ToolServices::probeMediaUseCase() {
  if (probeMediaUseCase_) return *probeMediaUseCase_;
  // Made after the repository it reads, so the teardown drops it first.
  std::shared_ptr<conversion::ConversionRepository> repository = conversionRepository();
  return context_.teardown.keep(probeMediaUseCase_, std::make_shared<conversion::ProbeMediaUseCase>(*repository));
}

// Builds the conversion queue, which takes the repository, the database and the gate by reference.
// They are fetched before the queue is kept, which puts them earlier in the teardown list, so the
// queue's slot is emptied while they are still there.
conversion::ConversionQueueNotifier& ToolServices::conversionQueue() {
  if (!conversionQueue_) {
    // The engine is kept first, so the queue goes before it at teardown.
    const std::shared_ptr<conversion::ConversionRepository> repository = conversionRepository();
    AppContainer* app = &context_.app;
    conversion::ConversionQueueOptions options;
    options.notifications = &desktop::NotificationService::instance();
    // Held weakly because the callback below is stored in the queue: a click on an old
    // notification after the navigation has gone then does nothing. The call also makes the
    // navigation, if needed, before the queue.
    std::weak_ptr<navigation::NavigationNotifier> navigation = app->shell().navigation();
    context_.teardown.keep(
        conversionQueue_,
        std::make_shared<conversion::ConversionQueueNotifier>(
            *repository, app->database(), conversion::ConversionToolAccess::of(binaryManager()), workAdmissionGate(),
            [app] { return app->settings().notifier().state().notificationsEnabled; },
            [navigation] {
              // The studio's destination.
              if (const std::shared_ptr<navigation::NavigationNotifier> held = navigation.lock()) held->navigateToTab(3);
            },
            std::move(options)));
  }
  return *conversionQueue_;
}

// ---- BackendServices ----

std::shared_ptr<desktop::SecureCredentialStore> BackendServices::credentials() {
  if (!credentials_) {
    desktop::SecureCredentialStore::Options options;
    // A test's own keychain is no desktop keyring to look at.
    if (!context_.overrides.secureStorage) options.keychainReadyWithoutPrompt = [] { return desktop::defaultKeyringOpen(); };
    context_.teardown.keep(credentials_, std::make_shared<desktop::SecureCredentialStore>(
                                             context_.inputs.preferences, context_.app.settings().sharedSecureStorage(),
                                             std::move(options)));
  }
  return credentials_;
}

// Takes the reporter that start-up supplied, or an inert one if none was given. Code that reports
// through it needs no separate path for a run without crash reporting.
std::shared_ptr<reporting::ErrorReporterService> BackendServices::errorReporter() {
  if (!errorReporter_) {
    std::shared_ptr<reporting::ErrorReporterService> live = context_.inputs.crashReporter;
    context_.teardown.keep(errorReporter_, live ? std::move(live) : reporting::inertErrorReporter());
  }
  return errorReporter_;
}

std::shared_ptr<backend::NetworkMonitorService> BackendServices::networkMonitor() {
  if (!networkMonitor_) context_.teardown.keep(networkMonitor_, std::make_shared<backend::NetworkMonitorService>());
  return networkMonitor_;
}

// Shares the network monitor with the backend client, so both judge the connection from the same
// source. The endpoints are read from the preferences once, when the service is built.
std::shared_ptr<backend::NetworkReachabilityService> BackendServices::reachability() {
  if (!reachability_) {
    backend::NetworkReachabilityService::Options options;
    options.monitor = networkMonitor();
    options.endpoints = backend::NetworkReachabilityService::endpointsFrom(context_.inputs.preferences.get());
    context_.teardown.keep(reachability_, std::make_shared<backend::NetworkReachabilityService>(std::move(options)));
  }
  return reachability_;
}

// The one client that the device registration and the backend service both work through. Its base
// address is read from the preferences when it is built, so a changed address needs a new
// container to be picked up here.
std::shared_ptr<backend::BackendClient> BackendServices::client() {
  if (!client_) {
    backend::BackendClient::Options options;
    options.baseUrl = backend::backendBaseUrl(context_.inputs.preferences.get());
    options.store = credentials();
    options.reporter = errorReporter();
    options.monitor = networkMonitor();
    context_.teardown.keep(client_, std::make_shared<backend::BackendClient>(std::move(options)));
  }
  return client_;
}

std::shared_ptr<backend::DeviceAuthService> BackendServices::deviceAuth() {
  if (!deviceAuth_) {
    backend::DeviceAuthService::Options options;
    std::shared_ptr<reporting::TelemetrySwitchPolicy> policy = context_.inputs.telemetryPolicy;
    // The function owns a share of the policy and asks it at each call, so switching crash reports
    // off takes effect without rebuilding the service. A missing policy counts as "not allowed".
    options.crashReportsEnabled = [policy] { return policy && policy->crashReportsEnabled(); };
    context_.teardown.keep(deviceAuth_, std::make_shared<backend::DeviceAuthService>(client(), std::move(options)));
  }
  return deviceAuth_;
}

std::shared_ptr<backend::BackendService> BackendServices::service() {
  if (!service_) context_.teardown.keep(service_, std::make_shared<backend::BackendService>(client(), context_.inputs.telemetryPolicy));
  return service_;
}

// Builds the analytics queue over the backend service, the telemetry policy and the device
// registration. The queue is told to send only once it has been started, so building it through a
// getter does not by itself begin sending.
std::shared_ptr<backend::QueuedAnalyticsService> BackendServices::queuedAnalytics() {
  if (!analytics_) {
    // The queue needs the concrete policy class, while the input is the wider interface. When the
    // cast succeeds, the queue and the rest of the container share one policy object, and a later
    // change of consent reaches the queue through it.
    std::shared_ptr<TelemetryPolicy> policy = std::dynamic_pointer_cast<TelemetryPolicy>(context_.inputs.telemetryPolicy);
    if (!policy) {
      // A test's plain switches: followed as they are now.
      const reporting::TelemetrySwitchPolicy* given = context_.inputs.telemetryPolicy.get();
      // Copies the two switches into a new policy. From here on the copy is independent: changing
      // the given switches later does not change what this queue may send. A null input gives
      // false for both.
      policy = std::make_shared<TelemetryPolicy>(given && given->crashReportsEnabled(), given && given->usageEnabled());
    }
    backend::QueuedAnalyticsService::Options options;
    options.sendOnlyOnceStarted = true;
    std::weak_ptr<backend::DeviceAuthService> auth = deviceAuth();
    // Lets the queue find out whether the device is registered. The locked pointer is a local, so
    // the service cannot vanish during the await. Once the service is gone the answer is true,
    // since waiting for a registration that can no longer happen would hold the queue back for
    // ever.
    options.identityReady = [auth]() -> QCoro::Task<bool> {
      const std::shared_ptr<backend::DeviceAuthService> alive = auth.lock();
      if (!alive) co_return true;
      co_return co_await alive->isRegistered();
    };
    context_.teardown.keep(analytics_, std::make_shared<backend::QueuedAnalyticsService>(service(), std::move(policy), std::move(options)));
  }
  return analytics_;
}

// The same object as queuedAnalytics(), seen through the general interface, so events sent through
// either land in one queue.
std::shared_ptr<backend::AnalyticsService> BackendServices::analytics() { return queuedAnalytics(); }

// Passes the reports a function that reads the shared `opened` flag at each call. The flag is
// captured as a shared pointer, so this object, made before the backend is opened, still sees the
// change when it comes.
std::shared_ptr<downloads::DownloadFailureReporting> BackendServices::downloadFailureReports() {
  if (!downloadFailureReports_) {
    context_.teardown.keep(downloadFailureReports_,
                           std::shared_ptr<downloads::DownloadFailureReporting>(std::make_shared<downloads::BackendDownloadFailureReporting>(
                               service(), [opened = opened_] { return *opened; })));
  }
  return downloadFailureReports_;
}

// A common list of things to do when the support conversation is deleted. supportLocal() hands the
// list to the store, and crashSignals() adds its own step to it, so the store need not know about
// crash receipts.
std::shared_ptr<support::ConversationDeletedHooks> BackendServices::conversationDeletedHooks() {
  if (!conversationHooks_) context_.teardown.keep(conversationHooks_, std::make_shared<support::ConversationDeletedHooks>());
  return conversationHooks_;
}

// Collects what the crash follow-up needs, builds its controller, then connects it to update
// offers, consent changes and the deletion of the support conversation. The connections are made
// once, on the first call, because later calls return at the first line.
crash_signals::CrashSignalsController& BackendServices::crashSignals() {
  if (crashSignals_) return *crashSignals_;
  crash_signals::CrashSignalsController::Dependencies deps;
  deps.appVersion = [] { return AppConstants::appVersion(); };
  deps.appBuild = [] { return AppConstants::buildNumber(); };
  // Holds the service weakly, then takes a full share for the length of the submission. If the
  // backend has been released by then, the caller receives an ordinary network failure and can
  // treat it like any other failed attempt.
  deps.submit = [service = std::weak_ptr<backend::BackendService>(service())](
                    reporting::CrashSubmission submission, bool userChoice) -> QCoro::Task<Result<backend::CrashResponse>> {
    std::shared_ptr<backend::BackendService> held = service.lock();
    if (!held) co_return Result<backend::CrashResponse>::failure(AppException::network(QStringLiteral("Backend gone")));
    co_return co_await reporting::submitCrashSubmission(std::move(held), std::move(submission), userChoice);
  };
  // Files the events under diagnostics, so they fall under that telemetry category and not under
  // usage. An event that arrives after the queue has gone is dropped without an error.
  deps.track = [analytics = std::weak_ptr<backend::QueuedAnalyticsService>(queuedAnalytics())](
                   const QString& event, const QList<QPair<QString, QString>>& properties) {
    const std::shared_ptr<backend::QueuedAnalyticsService> queue = analytics.lock();
    if (!queue) return;
    backend::AnalyticsProperties values;
    for (const auto& [key, value] : properties) values.emplace_back(key, value);
    queue->trackIn(backend::TelemetryCategory::diagnostics, event, values);
  };
  std::shared_ptr<reporting::TelemetrySwitchPolicy> policy = context_.inputs.telemetryPolicy;
  deps.crashReportsEnabled = [policy] { return policy && policy->crashReportsEnabled(); };
  // Fetches the support store when it is asked for, not now, so creating the crash follow-up does
  // not by itself create the support store.
  deps.lines = [this] { return &supportLocal(); };
  deps.store = std::make_shared<crash_signals::CrashSignalsStore>(context_.inputs.preferences);
  deps.outbox = &reporting::CrashOutbox::instance();
  deps.fetchStatus = [service = std::weak_ptr<backend::BackendService>(service())](
                         QStringList crashIds) -> QCoro::Task<Result<QList<backend::CrashStatusItem>>> {
    std::shared_ptr<backend::BackendService> held = service.lock();
    if (!held) co_return Result<QList<backend::CrashStatusItem>>::failure(AppException::network(QStringLiteral("Backend gone")));
    co_return co_await held->getCrashStatus(std::move(crashIds));
  };
  // The delay before the first status request changes only when testCrashStatusDelay() gives a
  // value; otherwise the controller's own default stands.
  if (const std::optional<std::chrono::milliseconds> delay = testCrashStatusDelay()) deps.firstStatusDelay = *delay;
  AppUpdateNotifier& updates = context_.app.shell().appUpdate();
  // Separates "no update" from "an update without details": the result is empty when there is no
  // offer or the offer is not available, so an offer carrying a version but with update_available
  // false yields nothing.
  deps.offeredVersion = [&updates]() -> std::optional<QString> {
    const std::optional<UpdateCheckResponse>& offer = updates.state();
    if (!offer || !offer->update_available) return std::nullopt;
    return offer->version;
  };
  crash_signals::CrashSignalsController& controller =
      context_.teardown.keep(crashSignals_, std::make_shared<crash_signals::CrashSignalsController>(std::move(deps)));
  // A signal handler cannot await, so the check for fixes runs detached, and its log lines carry
  // the given tag. The controller is the context object, which ends the connection together with
  // it.
  QObject::connect(&updates, &AppUpdateNotifier::changed, &controller,
                   [&controller] { core::runDetached(controller.evaluateFixes(), QStringLiteral("[CrashSignals]")); });
  // The block is set on the dialog class, so it stays in place after this controller is gone. The
  // QPointer becomes null in that case, and the block is created with a null controller instead of
  // a dangling one. The new widget is owned by the parent that the dialog passes in.
  UpdateDialog::setFixBlock([signals = QPointer<crash_signals::CrashSignalsController>(&controller)](
                                const QString& version, QWidget* parent) -> QWidget* {
    return new crash_signals::UpdateFixBlock(signals, version, QMargins(0, 8, 0, 0), false, parent);
  });
  // Only the concrete policy class has the signal to connect to. With another implementation of
  // the switches the cast gives null, and a change of consent is seen when crashReportsEnabled is
  // next asked, not announced.
  if (auto* live = dynamic_cast<core::TelemetryPolicy*>(policy.get())) {
    QObject::connect(live, &core::TelemetryPolicy::diagnosticsChanged, &controller,
                     &crash_signals::CrashSignalsController::onConsentChanged);
  }
  // Clears the crash receipts when the user's conversation is deleted, so they do not outlast it.
  // The weak pointer matters because the list of hooks is made by another getter and can live
  // longer than the controller; with the controller gone there is nothing to clear and the step
  // succeeds.
  conversationDeletedHooks()->add([weak = std::weak_ptr<crash_signals::CrashSignalsController>(crashSignals_)]()
                                      -> QCoro::Task<Result<void>> {
    if (const std::shared_ptr<crash_signals::CrashSignalsController> held = weak.lock()) co_await held->clearReceipts();
    co_return Result<void>::success();
  });
  return controller;
}

// The device's own record for support. It is given the deletion hooks at construction, and because
// the hooks are a shared object, a step added later by crashSignals() is still found when a
// conversation is deleted.
support::SupportLocalNotifier& BackendServices::supportLocal() {
  if (supportLocal_) return *supportLocal_;
  return context_.teardown.keep(
      supportLocal_, std::make_shared<support::SupportLocalNotifier>(
                         std::make_shared<support::SupportLocalRepository>(context_.inputs.preferences), conversationDeletedHooks()));
}

incidents::IncidentFeedNotifier& BackendServices::incidentFeed() {
  if (incidentFeed_) return *incidentFeed_;
  // Until the backend is opened, a request fails at once without going out. The flag is read when
  // the fetch runs, so the same function starts to work as soon as the flag turns true.
  auto fetch = [opened = opened_, backend = service()]() -> QCoro::Task<Result<nlohmann::ordered_json>> {
    if (!*opened) co_return Result<nlohmann::ordered_json>::failure(NetworkException(QStringLiteral("backend not in use")));
    co_return co_await backend->getIncidentFeedRaw();
  };
  // The last argument tells the message code whether the server offers the feed. The answer is
  // written to the shared `routes` flag at once, so code reading it sees the new value
  // immediately, while recording it on the message server's notifier runs detached. messages() is
  // fetched as part of the arguments, so it is registered before the feed.
  return context_.teardown.keep(incidentFeed_, std::make_shared<incidents::IncidentFeedNotifier>(
                                                   std::move(fetch), context_.inputs.preferences,
                                                   [routes = messagesRoutes_, server = std::weak_ptr<messages::MessagesServerNotifier>(
                                                                                  messages().server())](bool offered) {
                                                     *routes = offered;
                                                     if (const std::shared_ptr<messages::MessagesServerNotifier> held = server.lock())
                                                       core::runDetached(held->record(offered), QStringLiteral("[Messages]"));
                                                   }));
}

// Wires the watcher that tells the user when a known problem has been fixed. It joins the incident
// feed, the support record, the download list, the tool manager and the system notifications. The
// support record, feed, messages and settings are passed as raw pointers, which is why they are
// fetched before the watcher is kept: their slots are then released after the watcher's.
incidents::IncidentWatcher& BackendServices::incidentWatcher() {
  if (incidentWatcher_) return *incidentWatcher_;
  AppContainer& app = context_.app;
  const std::shared_ptr<downloads::DownloadsNotifier> rows = app.downloads().road().notifier();
  messages::MessagesProviders* state = &messages();
  incidents::IncidentWatcher::Dependencies deps;
  deps.support = &supportLocal();
  deps.feed = &incidentFeed();
  deps.messagesEnabled = [state] { return state->enabled().messagesEnabled(); };
  // Takes the failed rows from the list as it is at the call. When the downloads have gone the
  // answer is an empty list, which reads as "nothing has failed".
  deps.failedRows = [weak = std::weak_ptr(rows)] {
    const std::shared_ptr<downloads::DownloadsNotifier> held = weak.lock();
    return held ? incidents::failedRowsOf(held->state().downloads) : QList<incidents::FailedRow>{};
  };
  // Searches the list from the front for the id. An empty result covers two cases, a download no
  // longer in the list and a list that is gone; a watcher waiting on download 7 in a list holding
  // 5 and 9 gets the empty one.
  deps.downloadStatus = [weak = std::weak_ptr(rows)](qint64 id) -> std::optional<downloads::DownloadStatus> {
    const std::shared_ptr<downloads::DownloadsNotifier> held = weak.lock();
    if (!held) return std::nullopt;
    for (const downloads::DownloadEntity& download : held->state().downloads) {
      if (download.id == id) return download.status;
    }
    return std::nullopt;
  };
  deps.installedEngine = [tools = &app.tools().binaryManager()] { return tools->getVersion(BinaryType::ytDlp); };
  // Nothing is installable over the copy shipped inside the application; otherwise the newest
  // published build is, since the urgent update replaces any other copy with it.
  deps.installableEngine = [tools = QPointer<BinaryManager>(&app.tools().binaryManager()),
                            versions = std::make_shared<YtDlpVersionService>(YtDlpVersionService::Options{
                                .releaseApiRoot = toolSourcesFromPreferences(context_.inputs.preferences.get()).releaseApiRoot})]()
      -> QCoro::Task<std::optional<QString>> {
    // The manager is checked through a QPointer before it is used, so a request after it is gone
    // ends with no version. After the await only `versions` is used, which the stored function
    // shares ownership of.
    if (!tools || co_await tools->isBundled(BinaryType::ytDlp)) co_return std::nullopt;
    co_return co_await versions->fetchLatestVersion();
  };
  // The host is a shared object whose functions are filled in from elsewhere. They are looked up
  // at call time, so the watcher may be built before the window exists; while a function is unset,
  // the request completes and does nothing.
  deps.updateEngine = [host = watcherHost_]() -> QCoro::Task<void> {
    if (host->updateEngine) co_await host->updateEngine();
  };
  deps.notificationsEnabled = [settings = &app.settings().notifier()] { return settings->state().notificationsEnabled; };
  deps.notify = [](QString identifier, QString title, QString body, QStringList actions,
                   std::function<void(int)> onAction, std::function<void()> onOpen) -> QCoro::Task<bool> {
    co_return co_await desktop::NotificationService::instance().showWithActions(
        std::move(identifier), std::move(title), std::move(body), std::move(actions), std::move(onAction), std::move(onOpen));
  };
  deps.showWindow = [host = watcherHost_] {
    if (host->showWindow) host->showWindow();
  };
  deps.openMessagesPanel = [state] { state->panel().open(); };
  // Builds the action context at the moment of the retry, so it uses the view the host holds then.
  // The source value marks the retry as coming from the fix notification, which sets it apart from
  // one started in the list.
  deps.retry = [&app, host = watcherHost_](qint64 id) -> QCoro::Task<bool> {
    download_views::DownloadActionContext context{host->view, downloads::containerActionServices(app)};
    co_return co_await download_views::retryDownloadWithFeedback(std::move(context), id,
                                                            {.source = downloads::RetrySource::fixNotification});
  };
  // Both values come straight from the overrides, so a test can control the time and the wait
  // before the notice.
  deps.clock = context_.overrides.supportClock;
  deps.notificationDelaySeconds = context_.overrides.fixNoticeDelaySeconds;
  incidents::IncidentWatcher& watcher =
      context_.teardown.keep(incidentWatcher_, std::make_shared<incidents::IncidentWatcher>(std::move(deps)));
  // A retry waiting on its download hears of every change of the list.
  QObject::connect(rows.get(), &downloads::DownloadsNotifier::changed, &watcher,
                   &incidents::IncidentWatcher::noteDownloadsChanged);
  return watcher;
}

// Builds the advice shown for failed downloads. It reads published advice from the incident feed
// through a raw pointer, so the feed is fetched here, ahead of the advice, and is released after
// it.
incidents::FailureAdviceNotifier& BackendServices::failureAdvice() {
  if (failureAdvice_) return *failureAdvice_;
  AppContainer& app = context_.app;
  const std::shared_ptr<downloads::DownloadsNotifier> rows = app.downloads().road().notifier();
  incidents::FailureAdviceNotifier::Dependencies deps;
  deps.preferences = context_.inputs.preferences;
  deps.clock = context_.overrides.supportClock;
  deps.appVersion = [] { return AppConstants::appVersion(); };
  deps.feedAdvice = [feed = &incidentFeed()] { return feed->advice(); };
  deps.track = [analytics = std::weak_ptr<backend::AnalyticsService>(this->analytics())](
                   const QString& event, const QList<QPair<QString, QString>>& properties) {
    const std::shared_ptr<backend::AnalyticsService> held = analytics.lock();
    if (!held) return;
    backend::AnalyticsProperties values;
    for (const auto& [name, value] : properties) values.emplace_back(name, value);
    // Recording the event is a side matter: whatever is thrown is caught and logged at debug
    // level, so showing or following advice does not fail because analytics did.
    try {
      held->trackIn(backend::TelemetryCategory::diagnostics, event, values);
    } catch (...) {
      appLogger.debug(QStringLiteral("[Incidents] The advice event could not be recorded"));
    }
  };
  deps.openSupportFaq = [navigation = std::weak_ptr<navigation::NavigationNotifier>(app.shell().navigation())](
                            const QString& faqId) {
    const std::shared_ptr<navigation::NavigationNotifier> held = navigation.lock();
    if (!held) return;
    // The question is set before the tab changes, so the support page finds it already chosen when
    // it opens. In the other order the page could appear first without it.
    support::SupportFaqFocusProvider::of(*held).set(faqId);
    held->navigateToTab(navigation::AppDestination::support);
  };
  incidents::FailureAdviceNotifier& advice =
      context_.teardown.keep(failureAdvice_, std::make_shared<incidents::FailureAdviceNotifier>(std::move(deps)));
  // New published advice is read on the next card; the pending retries are judged on every list.
  QObject::connect(rows.get(), &downloads::DownloadsNotifier::changed, &advice,
                   [&advice, weak = std::weak_ptr(rows)] {
                     if (const std::shared_ptr<downloads::DownloadsNotifier> held = weak.lock())
                       advice.observe(held->state().downloads);
                   });
  return advice;
}

// Builds the check for new support replies, with the notification centre, the system notifications
// and the support record behind it. The two callbacks that capture this group call its getters
// when they run, so neither the support store nor the message providers are built merely because
// polling is set up.
support::TicketPollService& BackendServices::ticketPoll() {
  if (ticketPoll_) return *ticketPoll_;
  support::TicketPollService::Dependencies deps;
  deps.backend = service();
  deps.preferences = context_.inputs.preferences;
  deps.center = &context_.app.shell().notificationCenter();
  deps.notifications = &desktop::NotificationService::instance();
  deps.systemNotificationsEnabled = [settings = &context_.app.settings().notifier()] { return settings->state().notificationsEnabled; };
  // The click handler sits behind a shared pointer so that it can be set after this service was
  // built. The first test asks whether a handler has been set at all; calling an empty
  // std::function would throw.
  deps.onNotificationClick = [click = ticketNoticeClick_](const QString& ticketId) {
    if (*click) (*click)(ticketId);
  };
  deps.conversationExists = [this] { return supportLocal().state().hasConversation; };
  deps.onNewReplies = [this] { core::runDetached(messages().conversation().refresh(), QStringLiteral("[Messages]")); };
  return context_.teardown.keep(ticketPoll_, std::make_shared<support::TicketPollService>(std::move(deps)));
}

// Builds the message panel's providers. incidentFeed() calls this method, so nothing here may call
// incidentFeed() directly: with both slots empty the two getters would call each other without
// end.
messages::MessagesProviders& BackendServices::messages() {
  if (messages_) return *messages_;
  messages::MessagesProviders::Dependencies deps;
  deps.preferences = context_.inputs.preferences;
  deps.loadConversation = [service = std::weak_ptr<backend::BackendService>(service())]()
      -> QCoro::Task<Result<QList<backend::ConversationThreadDto>>> {
    std::shared_ptr<backend::BackendService> held = service.lock();
    if (!held) co_return Result<QList<backend::ConversationThreadDto>>::failure(AppException::network(QStringLiteral("Backend gone")));
    co_return co_await held->getConversation();
  };
  deps.local = &supportLocal();
  deps.toSupport = [navigation = std::weak_ptr<navigation::NavigationNotifier>(context_.app.shell().navigation())] {
    if (const std::shared_ptr<navigation::NavigationNotifier> held = navigation.lock()) held->navigateToTab(navigation::AppDestination::support);
  };
  return context_.teardown.keep(messages_, std::make_shared<messages::MessagesProviders>(std::move(deps)));
}

// Returns a new function on each call and stores nothing in a slot. The function checks the
// `opened` flag each time it runs, so a configuration cache built early gets a plain failure until
// the backend is in use and real answers afterwards.
std::function<QCoro::Task<Result<QList<backend::RemoteConfigResponse>>>()> BackendServices::remoteConfigFetch() {
  return [opened = opened_, fetch = backend::remoteConfigFetchFrom(service())]() -> QCoro::Task<Result<QList<backend::RemoteConfigResponse>>> {
    if (!*opened) co_return Result<QList<backend::RemoteConfigResponse>>::failure(NetworkException(QStringLiteral("backend not in use")));
    co_return co_await fetch();
  };
}

// ---- ShellServices ----

AppUpdateNotifier& ShellServices::appUpdate() {
  if (appUpdate_) return *appUpdate_;
  return context_.teardown.keep(appUpdate_, std::make_shared<AppUpdateNotifier>());
}

AutoUpdateNotifier& ShellServices::autoUpdate() {
  if (autoUpdate_) return *autoUpdate_;
  AutoUpdateNotifier::Dependencies dependencies;
  dependencies.offers = &appUpdate();
  return context_.teardown.keep(autoUpdate_, std::make_shared<AutoUpdateNotifier>(std::move(dependencies)));
}

backend::AnnouncementsNotifier& ShellServices::announcements() {
  if (announcements_) return *announcements_;
  return context_.teardown.keep(announcements_, std::make_shared<backend::AnnouncementsNotifier>());
}

std::shared_ptr<backend::AnnouncementsNotifier> ShellServices::sharedAnnouncements() {
  announcements();
  return announcements_;
}

desktop::NotificationCenterService& ShellServices::notificationCenter() {
  if (notificationCenter_) return *notificationCenter_;
  return context_.teardown.keep(notificationCenter_,
                                std::make_shared<desktop::NotificationCenterService>(context_.inputs.preferences));
}

// Returned as a shared pointer so that callbacks can keep a weak one. Notification clicks, the
// messages panel and the failure advice use it this way and do nothing once the navigation is
// gone.
std::shared_ptr<navigation::NavigationNotifier> ShellServices::navigation() {
  if (!navigation_) context_.teardown.keep(navigation_, std::make_shared<navigation::NavigationNotifier>());
  return navigation_;
}

navigation::RightPanelNotifier& ShellServices::rightPanel() {
  if (rightPanel_) return *rightPanel_;
  return context_.teardown.keep(rightPanel_, std::make_shared<navigation::RightPanelNotifier>());
}


// ---- DownloadServices ----

downloads::DownloadsQueueServices& DownloadServices::road() {
  if (road_) return *road_;
  downloads::DownloadsQueueInputs inputs;
  inputs.runs.circuits = context_.app.tools().circuitBreaker();
  inputs.notices.analytics = std::make_shared<downloads::ServiceDownloadAnalyticsTracker>(context_.app.backend().analytics());
  inputs.notices.errorReporter =
      std::make_shared<downloads::SinkDownloadErrorReporter>(reporting::breadcrumbSinkOf(context_.app.backend().errorReporter()));
  // Wraps the backend's reports so that failures are also recorded on the device. The support
  // store is passed as a function and is first made when a failure is recorded.
  inputs.notices.failureReports = std::make_shared<SupportFailureRecords>(
      context_.app.backend().downloadFailureReports(),
      [this]() -> support::SupportLocalNotifier& { return context_.app.backend().supportLocal(); });
  inputs.runs.reachability = context_.app.backend().reachability();
  const std::shared_ptr<database::AppDatabase> database = context_.app.sharedDatabase();
  inputs.shared.database = database;
  inputs.shared.binaryManager = &context_.app.tools().binaryManager();
  inputs.shared.workAdmissionGate = context_.app.tools().sharedWorkAdmissionGate();
  inputs.shared.settings = &context_.app.settings().notifier();
  inputs.shared.activePreset = &context_.app.settings().activePreset();
  inputs.notices.notificationCenter = [this] { return &context_.app.shell().notificationCenter(); };
  // The task is dropped on purpose, as the queue does not wait for a notification to appear. The
  // coroutine gets copies of both strings, because the references end with this call.
  inputs.notices.presentSystemNotification = [](const QString& title, const QString& body) {
    static_cast<void>(containerPresentNotification(title, body));
  };
  inputs.notices.notificationService = [] { return &desktop::NotificationService::instance(); };
  const std::shared_ptr<preferences::PreferenceStore> preferences = context_.inputs.preferences;
  inputs.shared.preferences = preferences;
  // A deleted download's watch position goes with it, not with the monthly prune.
  inputs.shared.clearWatchProgress = [this](qint64 id) -> QCoro::Task<Result<void>> {
    context_.app.player().watchProgress().clearProgress(id);
    co_return Result<void>::success();
  };
  // Falling back to another quality is on unless it was switched off: a stored false gives false,
  // while a stored true, no stored value and a failed read all give true. The preference is read
  // at each call, so a change applies to the next run.
  inputs.runs.qualityFallbackEnabled = [preferences] {
    const Result<std::optional<bool>> stored = preferences->getBool(QStringLiteral("quality_fallback_enabled"));
    return stored.isFailure() || stored.dataOrThrow().value_or(true);
  };
  // The installation's rollout seed, made once and kept across every rebuild of the engine.
  const Result<std::optional<QString>> seed = preferences->getString(QStringLiteral("native_youtube_rollout_seed_v1"));
  // A stored value shorter than 16 characters, including none at all, is replaced by a new UUID,
  // which has 36 characters without its braces and so passes this test from then on. If the read
  // itself fails nothing is written, so a passing error does not overwrite an existing seed.
  if (seed.isSuccess() && seed.dataOrThrow().value_or(QString()).size() < 16) {
    static_cast<void>(preferences->setString(QStringLiteral("native_youtube_rollout_seed_v1"),
                                             QUuid::createUuid().toString(QUuid::WithoutBraces)));
  }
  inputs.runs.nextProxy = context_.app.settings().proxySnapshotResolver();
  inputs.browser.cookieSource = context_.app.browser().webViewCookieSnapshotService();
  const std::shared_ptr<browser::YouTubeWebViewSnapshotService> youtubeSnapshots =
      context_.app.browser().youtubeWebViewSnapshotService();
  // The queue is given the page's HTML alone, so it does not need the browser's snapshot type. No
  // snapshot for the address gives an empty result.
  inputs.browser.youtubeWebViewSnapshot = [youtubeSnapshots](const QString& url) -> std::optional<QString> {
    const std::optional<browser::YouTubeWebViewSnapshot> snapshot = youtubeSnapshots->forUrl(url);
    if (!snapshot) return std::nullopt;
    return snapshot->html;
  };
  inputs.browser.browserCookieVault =
      std::make_shared<browser::BrowserSessionCookieVaultPort>(context_.app.browser().secretStorage());
  inputs.browser.browserDirectRequestVault =
      std::make_shared<browser::BrowserDirectRequestVaultPort>(context_.app.browser().directRequestVault());
  // A restored recipe runs with the intent's session as the cookie vault keeps it, Cookie headers
  // folded into the cookie file for yt-dlp.
  std::shared_ptr<browser::BrowserSecretStorage> browserSecrets = context_.app.browser().secretStorage();
  // Gives the queue a way to get back the browser session belonging to a stored recipe. The
  // function owns a share of the secret storage, and the vault over it is a local of the
  // coroutine, so the vault lives exactly as long as one lookup.
  inputs.browser.browserRecipeRestorer = home::browserRecipeRestorerOver(
      database,
      [browserSecrets](QString intentId,
                       QString recipeUrl) -> QCoro::Task<Result<std::optional<browser::BrowserRecipeCredentials>>> {
        using Found = Result<std::optional<browser::BrowserRecipeCredentials>>;
        browser::BrowserSessionCookieVault vault(browserSecrets);
        const std::optional<browser::BrowserSessionCredentials> stored = co_await vault.readCredentials(intentId);
        // Nothing stored is a success with an empty value, which the caller can tell apart from a
        // session that exists but could not be scoped to the address; that second case is returned
        // as a failure.
        if (!stored) co_return Found::success(std::nullopt);
        const Result<browser::BrowserSessionCredentials> scoped =
            browser::BrowserSessionCookieVault::scopeCookieHeaderForYtDlp(*stored, recipeUrl);
        if (scoped.isFailure()) co_return Found::failure(scoped.exceptionOrNull());
        const browser::BrowserSessionCredentials& credentials = scoped.dataOrThrow();
        co_return Found::success(browser::BrowserRecipeCredentials{credentials.cookies, credentials.sensitiveHeaders,
                                                                   credentials.requestHeaderScopes});
      });
  VaultServices& vaultServices = context_.app.vault();
  // The road is built before anything asks for the vault's state; it touches it only once built.
  inputs.runs.vault = std::make_shared<vault::VaultDispatchPort>(vaultServices.downloadAccess(), [services = &vaultServices] {
    if (const std::shared_ptr<vault::VaultNotifier> held = services->builtNotifier()) held->touch();
  });
  inputs.runs.vaultAdmission =
      std::make_shared<vault::VaultDownloadAdmissionPort>(vaultServices.directDownloadAdmission(), vaultServices.capacity());
  std::weak_ptr<vault::VaultDownloadAccess> vaultAccess = vaultServices.downloadAccess();
  // Answers false when the vault's access is gone, meaning that the release was not done. The weak
  // pointer avoids the queue keeping the vault's access alive; the locked one holds it while the
  // release runs.
  inputs.runs.releaseVaultAfterFinalStop = [vaultAccess](qint64 id) -> QCoro::Task<bool> {
    const std::shared_ptr<vault::VaultDownloadAccess> access = vaultAccess.lock();
    if (!access) co_return false;
    co_return co_await access->releaseAfterFinalStop(id);
  };
  // Adds the source-execution hooks to inputs that are otherwise filled in by now.
  shell::addSourceExecutionDownloadHooks(inputs, database);
  // The override comes last, so it sees the finished inputs and can replace any part of them.
  // Input set after this line would escape it.
  if (context_.overrides.adjustDownloads) context_.overrides.adjustDownloads(inputs);
  return context_.teardown.keep(road_, std::make_shared<downloads::DownloadsQueueServices>(std::move(inputs)));
}

// ---- the download list's data ----

download_views::FilterPersistenceService& DownloadServices::filterPersistence() {
  if (filterPersistence_) return *filterPersistence_;
  return context_.teardown.keep(filterPersistence_,
                                std::make_shared<download_views::FilterPersistenceService>(context_.inputs.preferences));
}

download_views::FilterNotifier& DownloadServices::filter() {
  if (filter_) return *filter_;
  filterPersistence();
  return context_.teardown.keep(filter_, std::make_shared<download_views::FilterNotifier>(filterPersistence_));
}

// Combines the download list, playlist memberships, the user's playlists, the filter and the watch
// progress into the visible list. Calling filter() before its member is used fills filter_; the
// other sources come straight from getters that return shared pointers.
download_views::FilteredDownloadsProvider& DownloadServices::filtered() {
  if (filtered_) return *filtered_;
  download_views::FilteredDownloadsProvider::Sources sources;
  sources.downloads = road().notifier();
  sources.memberships = road().lists().userPlaylistMembershipsProvider();
  sources.userPlaylists = road().lists().userPlaylistsProvider();
  filter();
  sources.filter = filter_;
  sources.watchProgress = context_.app.player().sharedWatchProgress();
  return context_.teardown.keep(filtered_, std::make_shared<download_views::FilteredDownloadsProvider>(std::move(sources)));
}

download_views::history::DownloadHistoryRepository& DownloadServices::historyRepository() {
  if (historyRepository_) return *historyRepository_;
  return context_.teardown.keep(
      historyRepository_, std::make_shared<download_views::history::DownloadHistoryRepository>(context_.app.database()));
}

std::unique_ptr<download_views::history::DownloadHistoryRevisionWatch> DownloadServices::watchHistoryRevision() {
  return historyRepository().watchRevision();
}

// Takes the filter and the watch progress by reference, so both are fetched as arguments and
// registered ahead of this provider. The history therefore follows the same filter object as the
// download list.
download_views::history::DownloadHistoryQueryProvider& DownloadServices::historyQuery() {
  if (historyQuery_) return *historyQuery_;
  return context_.teardown.keep(historyQuery_, std::make_shared<download_views::history::DownloadHistoryQueryProvider>(
                                                   filter(), context_.app.player().watchProgress()));
}

// Returns the live controller while somebody holds it and builds a new one after the last holder
// has let go. The slot is weak and is not entered in the teardown list, so the container never
// extends the controller's life.
std::shared_ptr<download_views::history::DownloadHistoryController> DownloadServices::historyController() {
  if (auto live = historyController_.lock()) return live;
  auto binding = std::make_shared<download_views::history::DownloadHistoryControllerBinding>(
      historyRepository(), historyQuery(), road().lists().batchSelectionProvider());
  // The controller shares the binding's life: the binding goes with the last holder.
  std::shared_ptr<download_views::history::DownloadHistoryController> controller(binding, &binding->controller());
  historyController_ = controller;
  return controller;
}

// Returns what to run after a deletion, or an empty function when no history is open, so the
// caller has to test it before calling. The controller is the one alive at this moment; if it goes
// before the function runs, the refresh succeeds without doing anything, and a history opened
// later is not covered by it.
std::function<QCoro::Task<Result<void>>()> DownloadServices::historyRefreshAfterDeletion() {
  if (context_.overrides.downloadHistoryDeletionCallback) return context_.overrides.downloadHistoryDeletionCallback;
  std::weak_ptr<download_views::history::DownloadHistoryController> weak = historyController_;
  if (weak.expired()) return {};
  // A plain function, so that the coroutine keeps its own copy of the pointer.
  return [weak] { return refreshHistoryAfterDeletion(weak); };
}

// ---- PlayerServices ----

player::WatchProgressService& PlayerServices::watchProgress() {
  if (watchProgress_) return *watchProgress_;
  // Marking watched goes to the download records without waiting; the road is made on first use.
  auto markWatched = [this](qint64 id) {
    std::shared_ptr<downloads::DownloadRepositoryImpl> repository = context_.app.downloads().road().repository();
    // The coroutine is a lambda without captures and gets the records and the id as parameters,
    // which are copied into its frame. Captures would live in the lambda object, and that
    // temporary is gone once this statement ends, while the coroutine may still be waiting for the
    // database.
    runDetached(
        [](std::shared_ptr<downloads::DownloadRepositoryImpl> records, qint64 downloadId) -> QCoro::Task<void> {
          const Result<void> marked = co_await records->rows()->updateIsWatched(downloadId);
          if (marked.isFailure())
            appLogger.warning(QStringLiteral("[Player] Cannot mark a download watched"), marked.exceptionOrNull());
        }(std::move(repository), id),
        QStringLiteral("[Player]"));
  };
  return context_.teardown.keep(watchProgress_, std::make_shared<player::WatchProgressService>(
                                                    context_.inputs.preferences, std::move(markWatched)));
}

std::shared_ptr<player::WatchProgressService> PlayerServices::sharedWatchProgress() {
  watchProgress();
  return watchProgress_;
}

// Holds the playback services for the whole container. The surface coordinator and the library
// both work from this one holder, so the library sees the same current session that the player
// shows.
player::PlaybackServicesHolder& PlayerServices::playback() {
  if (playback_) return *playback_;
  return context_.teardown.keep(playback_,
                                std::make_shared<player::PlaybackServicesHolder>(context_.inputs.preferences));
}

// Joins the playback, the watch progress and the picture-in-picture window. They are handed over
// as raw pointers and are fetched first, so their slots are released after the coordinator's.
player::PlaybackSurfaceCoordinator& PlayerServices::surfaceCoordinator() {
  if (surfaceCoordinator_) return *surfaceCoordinator_;
  player::PlaybackSurfaceCoordinatorDependencies dependencies;
  dependencies.playback = &playback();
  dependencies.watchProgress = &watchProgress();
  dependencies.desktopPip = &desktopPip();
  return context_.teardown.keep(surfaceCoordinator_,
                                std::make_shared<player::PlaybackSurfaceCoordinator>(std::move(dependencies)));
}

std::shared_ptr<player::FFmpegDatasource> PlayerServices::ffmpeg() {
  if (!ffmpeg_)
    context_.teardown.keep(
        ffmpeg_, std::make_shared<player::FFmpegDatasource>(ffmpegPathOf(&context_.app.tools().binaryManager())));
  return ffmpeg_;
}

// Shares the ffmpeg data source and also gets its own path lookup from the same tool manager, so
// both ask one manager for the program's location.
std::shared_ptr<player::TrimVideoUseCase> PlayerServices::trimVideoUseCase() {
  if (!trimVideoUseCase_)
    context_.teardown.keep(trimVideoUseCase_, std::make_shared<player::TrimVideoUseCase>(
                                                  ffmpeg(), ffmpegPathOf(&context_.app.tools().binaryManager())));
  return trimVideoUseCase_;
}

player::EmbeddedCoverImages& PlayerServices::covers() {
  if (covers_) return *covers_;
  return context_.teardown.keep(covers_, std::make_shared<player::EmbeddedCoverImages>(ffmpeg()));
}

// Builds the picture-in-picture service in two steps. Its facility needs a callback to the
// service, so the service is first made with an empty facility, and the real one is set once there
// is an object to point at.
player::DesktopPipWindowService& PlayerServices::desktopPip() {
  if (desktopPip_) return *desktopPip_;
  const QString prefix = desktop::channelPrefix();
  auto service = std::make_shared<player::DesktopPipWindowService>(player::DesktopPipWindowService::Facility{}, prefix);
  // A guarded pointer, because the service stores the facility that contains the callback. A
  // shared pointer there would make the service own itself and it would never be released.
  QPointer<player::DesktopPipWindowService> held(service.get());
  player::DesktopPipWindowService::Facility facility =
      player::desktopPipWindowFacility([] { return desktop::WindowService::window(); },
                                       [](QWidget& child, const QString& type) -> desktop::HostMessenger* {
                                         // The window is looked up and cast when a messenger is
                                         // needed. If there is no window, or it is of another
                                         // class, the result is null and the child window gets no
                                         // messenger.
                                         auto* main = qobject_cast<host::MainWindow*>(desktop::WindowService::window());
                                         return main ? &main->createChildMessenger(child, type) : nullptr;
                                       },
                                       prefix,
                                       [held] {
                                         if (held) held->notifyWindowsChanged();
                                       });
  service->setFacility(std::move(facility));
  return context_.teardown.keep(desktopPip_, std::move(service));
}

// ---- LibraryServices ----

library::LanTransferProviders& LibraryServices::lanTransfer() {
  if (lanTransfer_) return *lanTransfer_;
  return context_.teardown.keep(lanTransfer_, std::make_shared<library::LanTransferProviders>());
}

// Builds the library's providers from the database, the settings, the gate and the playback. The
// settings, gate and playback are fetched before the library is kept, so the references and
// pointers handed over outlast its slot.
library::LibraryProviders& LibraryServices::providers() {
  if (providers_) return *providers_;
  library::LibraryProviders::Dependencies dependencies;
  dependencies.database = &context_.app.database();
  dependencies.preferences = context_.inputs.preferences;
  settings::SettingsNotifier& settingsState = context_.app.settings().notifier();
  dependencies.downloadPath = [&settingsState] { return settingsState.state().downloadPath; };
  dependencies.workAdmissionGate = &context_.app.tools().workAdmissionGate();
  player::PlaybackServicesHolder& players = context_.app.player().playback();
  // Read when the policy checks, so a change of playback rebuilds nothing.
  dependencies.playbackOwner = [&players]() -> std::optional<QString> { return players.session().state().ownerId; };
  dependencies.openMediaPath = [&players]() -> std::optional<QString> {
    // With no playback surface there is no open file, even if the player state still names a
    // medium. That way a file that is no longer shown does not count as being in use.
    if (players.session().state().kind == player::PlaybackSurfaceKind::none) return std::nullopt;
    return players.state().currentMedia.value();
  };
  // The probe looks beside the tool manager's ffmpeg, run contained.
  dependencies.metadataOptions = [this] {
    return library::LibraryMediaMetadataService::appOptions(context_.app.tools().binaryManager(),
                                                            ContainedProcessSettings{});
  };
  library::LibraryProviders& made =
      context_.teardown.keep(providers_, std::make_shared<library::LibraryProviders>(std::move(dependencies)));
  // Everything keyed on the Library Root follows the settings' download path.
  QObject::connect(&settingsState, &settings::SettingsNotifier::changed, &made,
                   [&made, &settingsState, last = settingsState.state().downloadPath]() mutable {
                     if (settingsState.state().downloadPath == last) return;
                     last = settingsState.state().downloadPath;
                     made.libraryRootChanged();
                   });
  return made;
}

// ---- SourceServices ----

SourceServices::SourceServices(ContainerContext context)
    : context_(context),
      playlistLinkOrigin_(context.overrides.playlistLinkOrigin.value_or(executions::PlaylistLinkOrigin{})) {}

work::FollowingAutoAdmissionProvider& SourceServices::followingAutoAdmission() {
  if (followingAutoAdmission_) return *followingAutoAdmission_;
  return context_.teardown.keep(followingAutoAdmission_, std::make_shared<work::FollowingAutoAdmissionProvider>());
}

executions::PlaylistExecutionProviders& SourceServices::playlistExecutions() {
  if (playlistExecutions_) return *playlistExecutions_;
  return context_.teardown.keep(playlistExecutions_,
                                shell::makePlaylistExecutionProviders(context_.app, playlistLinkOrigin_));
}

// Assigned to the slot directly and not entered in the teardown list, so the container's share of
// it ends with this group, after the teardown run.
std::shared_ptr<home::YouTubePlaylistNotifier> SourceServices::youtubePlaylist() {
  if (!youtubePlaylist_) youtubePlaylist_ = shell::makeYouTubePlaylistNotifier(context_.app);
  return youtubePlaylist_;
}

// The wiring code returns the services by value, and they are moved into a shared object so that
// they can be kept like the rest. The result is const: callers use the set but cannot exchange its
// parts.
const work::SourceExecutionServices& SourceServices::sourceExecutions() {
  if (sourceExecutions_) return *sourceExecutions_;
  return context_.teardown.keep(sourceExecutions_, std::make_shared<work::SourceExecutionServices>(
                                                       shell::makeSourceExecutionServices(context_.app)));
}

following::FollowingProviders& SourceServices::following() {
  if (following_) return *following_;
  return context_.teardown.keep(following_, shell::makeFollowingProviders(context_.app));
}

browse::SourceBrowseProviders& SourceServices::sourceBrowse() {
  if (sourceBrowse_) return *sourceBrowse_;
  return context_.teardown.keep(sourceBrowse_, shell::makeSourceBrowseProviders(context_.app));
}

explore::ExploreProviders& SourceServices::explore() {
  if (explore_) return *explore_;
  return context_.teardown.keep(explore_, shell::makeExploreProviders(context_.app));
}

tiktok::TikTokProviders& SourceServices::tiktok() {
  if (tiktok_) return *tiktok_;
  return context_.teardown.keep(tiktok_, shell::makeTikTokProviders(context_.app));
}

// ---- BrowserServices ----

std::shared_ptr<backend::RemoteConfigCacheService> BrowserServices::remoteConfigCache() {
  if (!remoteConfigCache_)
    context_.teardown.keep(remoteConfigCache_,
                           backend::RemoteConfigCacheService::create(context_.inputs.preferences,
                                                                           context_.app.backend().remoteConfigFetch()));
  return remoteConfigCache_;
}

std::shared_ptr<browser::WebViewExtensionDownloadService> BrowserServices::webViewExtensionDownloadService() {
  if (!webViewExtensionDownloadService_)
    context_.teardown.keep(webViewExtensionDownloadService_, home::makeWebViewExtensionDownloadService(context_.app));
  return webViewExtensionDownloadService_;
}

std::shared_ptr<browser::YouTubeWebViewStreamsNotifier> BrowserServices::youtubeWebViewStreams() {
  if (!youtubeWebViewStreams_)
    context_.teardown.keep(youtubeWebViewStreams_, std::make_shared<browser::YouTubeWebViewStreamsNotifier>());
  return youtubeWebViewStreams_;
}

// Works on the stream notifier through a raw pointer. youtubeWebViewStreams() is called while the
// arguments are made, so the streams are registered first and released after the recovery.
std::shared_ptr<browser::YouTubeBrowserRecoveryNotifier> BrowserServices::youtubeBrowserRecovery() {
  if (!youtubeBrowserRecovery_) {
    context_.teardown.keep(youtubeBrowserRecovery_,
                           home::makeYouTubeBrowserRecovery(context_.app, youtubeWebViewStreams().get()));
  }
  return youtubeBrowserRecovery_;
}

std::shared_ptr<browser::YouTubeWebViewSnapshotService> BrowserServices::youtubeWebViewSnapshotService() {
  if (!youtubeWebViewSnapshotService_)
    context_.teardown.keep(youtubeWebViewSnapshotService_, std::make_shared<browser::YouTubeWebViewSnapshotService>());
  return youtubeWebViewSnapshotService_;
}

std::shared_ptr<browser::WebViewCookieSnapshotService> BrowserServices::webViewCookieSnapshotService() {
  if (!webViewCookieSnapshotService_) {
    context_.teardown.keep(webViewCookieSnapshotService_,
                           browser::WebViewCookieSnapshotService::overChannel(context_.inputs.browserCookieChannel));
  }
  return webViewCookieSnapshotService_;
}

// Chooses where the browser's secrets live, in three steps: an explicit browser override, then the
// memory storage of an overridden secure storage, then the keychain. The cookie vaults and the
// direct-request vault are built over this one object, so they read back what the others wrote.
std::shared_ptr<browser::BrowserSecretStorage> BrowserServices::secretStorage() {
  if (!secretStorage_) {
    std::shared_ptr<browser::BrowserSecretStorage> storage = context_.overrides.browserSecretStorage;
    // A container whose secrets live in memory keeps the browser's there too.
    if (!storage) {
      // The cast gives null both when there is no override and when the override is of another
      // class. In either case the keychain is used below, so a custom secure storage that is not
      // the in-memory one has to come with its own browser override.
      if (auto memory = std::dynamic_pointer_cast<InMemorySecureStorage>(context_.overrides.secureStorage)) {
        storage = browser::BrowserSecretStorage::inMemory(std::move(memory));
      }
    }
    if (!storage) storage = browser::BrowserSecretStorage::keychain();
    context_.teardown.keep(secretStorage_, std::move(storage));
  }
  return secretStorage_;
}

// Stores direct requests over the browser's secret storage, along with a record of request
// contexts kept in the preferences. If there were no preferences, the vault would be given a null
// record.
std::shared_ptr<browser::BrowserDirectRequestVault> BrowserServices::directRequestVault() {
  if (!directRequestVault_) {
    std::shared_ptr<browser::BrowserRequestContextRecord> record;
    if (context_.inputs.preferences) {
      record = std::make_shared<browser::BrowserRequestContextRecord>(context_.inputs.preferences);
    }
    context_.teardown.keep(directRequestVault_, std::make_shared<browser::BrowserDirectRequestVault>(
                                                    secretStorage(), browser::BrowserVaultClock{}, std::move(record)));
  }
  return directRequestVault_;
}

std::shared_ptr<browser::BrowserNavigationHandOff> BrowserServices::navigationHandOff() {
  if (!navigationHandOff_)
    context_.teardown.keep(navigationHandOff_, std::make_shared<browser::BrowserNavigationHandOff>());
  return navigationHandOff_;
}

std::shared_ptr<browser::BrowserTabNotifier> BrowserServices::tabs() {
  if (!tabs_) context_.teardown.keep(tabs_, std::make_shared<browser::BrowserTabNotifier>());
  return tabs_;
}

std::shared_ptr<browser::BrowserPreferences> BrowserServices::preferences() {
  if (!preferences_) {
    context_.teardown.keep(preferences_, std::make_shared<browser::BrowserPreferences>(
                                             context_.inputs.preferences, core::BrandConfig::current().brandWord()));
  }
  return preferences_;
}

// Returns a small new object on each call. What matters is shared underneath: the hand-off and the
// navigation are the container's own, so an address passed through one coordinator is seen by
// whoever reads the same hand-off.
browser::BrowserOpenCoordinator BrowserServices::openCoordinator() {
  return browser::BrowserOpenCoordinator(navigationHandOff(), context_.app.shell().navigation());
}

std::shared_ptr<browser::TarnuBrowserInstallController> BrowserServices::installController() {
  if (!installController_) {
    context_.teardown.keep(installController_, std::make_shared<browser::TarnuBrowserInstallController>(
                                                   std::make_shared<browser::TarnuBrowserInstaller>()));
  }
  return installController_;
}

std::shared_ptr<browser::BrowserBookmarkService> BrowserServices::bookmarks() {
  if (!bookmarks_)
    context_.teardown.keep(bookmarks_, std::make_shared<browser::BrowserBookmarkService>(context_.inputs.preferences));
  return bookmarks_;
}

std::shared_ptr<browser::BrowserHistoryService> BrowserServices::history() {
  if (!history_)
    context_.teardown.keep(history_, std::make_shared<browser::BrowserHistoryService>(context_.inputs.preferences));
  return history_;
}

// ---- CaptureServices ----

std::shared_ptr<explore::YouTubeSuggestService> CaptureServices::youtubeSuggest() {
  if (!youtubeSuggest_) {
    explore::YouTubeSuggestService::Options options;
    options.endpointRoot =
        explore::YouTubeSuggestService::endpointRootFromPreferences(context_.inputs.preferences.get());
    context_.teardown.keep(youtubeSuggest_, std::make_shared<explore::YouTubeSuggestService>(std::move(options)));
  }
  return youtubeSuggest_;
}

home::UrlFieldErrorNotifier& CaptureServices::urlFieldError() {
  if (urlFieldError_) return *urlFieldError_;
  return context_.teardown.keep(urlFieldError_, std::make_shared<home::UrlFieldErrorNotifier>());
}

// Passes the platform channels from start-up and the download queue's extraction history to the
// clipboard code. This makes the download queue if it does not exist yet, so asking for the
// clipboard is not a light call the first time.
clipboard::ClipboardServices& CaptureServices::clipboard() {
  if (clipboard_) return *clipboard_;
  clipboard::ClipboardServices::Inputs clipboardInputs;
  clipboardInputs.methods = context_.inputs.clipboardMethodChannel;
  clipboardInputs.events = context_.inputs.clipboardEventChannel;
  clipboardInputs.preferences = context_.inputs.preferences;
  clipboardInputs.history = context_.app.downloads().road().analyses().extractionHistoryProvider();
  return context_.teardown.keep(clipboard_, std::make_shared<clipboard::ClipboardServices>(std::move(clipboardInputs)));
}

// Assembles the capture popup's surroundings: the clipboard monitor, link previews, child windows,
// the area to keep clear and the output summary. The main window is read once, here, so the
// runtime has to be built after the window is registered for it to receive one.
capture::CaptureRuntime& CaptureServices::runtime() {
  if (runtime_) return *runtime_;
  capture::CaptureRuntime::Inputs captureInputs;
  clipboard::ClipboardServices& clipboards = clipboard();
  captureInputs.monitor = &clipboards.monitor();
  clipboard::ClipboardPreviewCoordinator* coordinator = &clipboards.coordinator();
  captureInputs.resolvePreview = [coordinator](QString url) { return coordinator->resolve(std::move(url)); };
  captureInputs.preferences = context_.inputs.preferences;
  captureInputs.childWindows = context_.inputs.childWindows;
  captureInputs.mainWindow = desktop::WindowService::window();
  // Asks for the last bounds of the picture-in-picture window each time, so the popup can keep
  // away from where it is now. Without known bounds there is no area to avoid.
  captureInputs.avoidRect = [this]() -> std::optional<QRectF> {
    const std::optional<QRect> bounds = context_.app.player().desktopPip().lastBounds();
    if (!bounds) return std::nullopt;
    return QRectF(*bounds);
  };
  // Read afresh each time the popup needs one; a failure leaves the popup without a summary.
  captureInputs.outputSummary = [this]() -> std::optional<QVariantMap> {
    try {
      const settings::SettingsState state = context_.app.settings().notifier().state();
      QList<settings::PlatformQualityPreference> choices;
      // The quality choices are stored as a map from platform to preference, while the summary
      // wants a flat list. The key is copied into each entry so that the platform is not lost with
      // the map.
      for (const auto& [platform, preference] : context_.app.settings().platformPreferences().state().preferences) {
        settings::PlatformQualityPreference choice = preference;
        choice.platform = platform;
        choices.append(choice);
      }
      const capture::CaptureOutputSummary summary = capture::buildCaptureOutputSummary(
          context_.app.settings().activePreset().controller().state(), intake::PresetDisplayDefaults::fromSettings(state),
          state.downloadPath, capture::CaptureOutputLabels::localized(), std::nullopt, choices,
          shell::captureTikTokProfileSource(context_.app)->profile());
      return summary.toWire();
    } catch (...) {
      appLogger.warning(QStringLiteral("[Capture] output summary unavailable"), exceptionFromCurrent());
      return std::nullopt;
    }
  };
  capture::CaptureRuntime& made =
      context_.teardown.keep(runtime_, std::make_shared<capture::CaptureRuntime>(std::move(captureInputs)));
  // The extra configuration runs after the runtime has been kept. If it calls runtime() itself, it
  // gets this object back; run any earlier, such a call would find the slot empty and build a
  // second runtime.
  if (configure_) configure_(made);
  return made;
}

// Connects the capture popup to the download queue. The callbacks hold guarded or weak pointers to
// the runtime, its service and the download list, so a late event after one of them has gone is
// ignored.
std::shared_ptr<capture::CaptureDownloadCoordinator> CaptureServices::coordinator() {
  if (coordinator_) return coordinator_;
  capture::CaptureRuntime& live = runtime();
  QPointer<capture::CaptureRuntime> held(&live);
  QPointer<capture::DefaultCaptureService> service(&live.service());
  const std::weak_ptr<downloads::DownloadsNotifier> notifier = context_.app.downloads().road().notifier();
  context_.teardown.keep(coordinator_,
                         capture::buildCaptureDownloadCoordinator(
                             context_.app, QPointer<capture::FloatingWindow>(&live.floatingWindow()),
                             [service](const QString& link) {
                               if (service) service->allowDownloadRetry(link);
                             },
                             [held, notifier](const QList<downloads::DownloadEntity>& previous,
                                              const QList<downloads::DownloadEntity>& next) {
                               if (!held) return;
                               // Passes the list before and after a change, plus a test for
                               // downloads that are about to be retried automatically. With that
                               // test the popup can tell a failure that is final from one still
                               // being recovered; when the list is gone, the test answers false.
                               held->homeDownloadsChanged(
                                   previous, next, [notifier](const downloads::DownloadEntity& download) {
                                     const std::shared_ptr<downloads::DownloadsNotifier> live = notifier.lock();
                                     return live && live->retries().hasPendingAutomaticFailureRecovery(download.id);
                                   });
                             }));
  return coordinator_;
}

// Returns null on a platform without support for starting at login, so callers have to check. A
// separate flag remembers that the question was settled, because an empty slot is a valid outcome
// here and cannot by itself show whether the work was done.
capture::AutoLaunchController* CaptureServices::autoLaunch() {
  if (autoLaunchMade_) return autoLaunch_.get();
  // Set before the platform is examined, so the early return for an unsupported platform is
  // remembered too and later calls go straight to the stored null.
  autoLaunchMade_ = true;
  const capture::DesktopAutoLaunchPlatform platform = capture::currentDesktopAutoLaunchPlatform();
  if (platform == capture::DesktopAutoLaunchPlatform::unsupported) return nullptr;
  capture::AutoLaunchController::Inputs launchInputs;
  launchInputs.platform = platform;
  launchInputs.service = capture::createDesktopAutoLaunchService(platform);
  launchInputs.appId = capture::autoLaunchAppId();
  launchInputs.appName = BrandConfig::current().displayName();
  launchInputs.appPath = QCoreApplication::applicationFilePath();
  return &context_.teardown.keep(autoLaunch_, std::make_shared<capture::AutoLaunchController>(std::move(launchInputs)));
}

std::shared_ptr<home::ClipboardRadarNotifier> CaptureServices::clipboardRadar() {
  if (!clipboardRadar_) {
    clipboard::ClipboardServices& services = clipboard();
    context_.teardown.keep(clipboardRadar_, home::createClipboardRadar(services, &context_.app.settings().notifier()));
  }
  return clipboardRadar_;
}

// Tracks accepted links with the database and the same extraction history that the clipboard
// services use, so both judge a link by one history.
home::AcceptedClipboardLinks& CaptureServices::acceptedClipboardLinks() {
  if (acceptedClipboardLinks_) return *acceptedClipboardLinks_;
  return context_.teardown.keep(
      acceptedClipboardLinks_,
      std::make_shared<home::AcceptedClipboardLinks>(
          context_.app.database(), context_.app.downloads().road().analyses().extractionHistoryProvider()));
}

// ---- VaultServices ----

const vault::VaultPathResolver& VaultServices::paths() {
  if (paths_) return *paths_;
  const auto& root = context_.overrides.vaultRoot;
  return context_.teardown.keep(paths_, std::make_shared<vault::VaultPathResolver>(
                                            root ? vault::VaultPathResolver(*root) : vault::VaultPathResolver::forAppSupport()));
}

std::shared_ptr<vault::VaultKeyServiceImpl> VaultServices::keyService() {
  if (!keyService_) {
    context_.teardown.keep(keyService_, std::make_shared<vault::VaultKeyServiceImpl>(
                                            paths(), context_.app.settings().sharedSecureStorage()));
  }
  return keyService_;
}

// Works on the database, the vault's paths and the same secure storage as the key service. If the
// two were given different storages, a secret written through one could not be found through the
// other.
std::shared_ptr<vault::VaultRepositoryImpl> VaultServices::repository() {
  if (!repository_) {
    context_.teardown.keep(repository_, std::make_shared<vault::VaultRepositoryImpl>(
                                            context_.app.database(), paths(), context_.app.settings().sharedSecureStorage()));
  }
  return repository_;
}

std::shared_ptr<vault::VaultCapacityRepository> VaultServices::capacity() {
  if (!capacity_) context_.teardown.keep(capacity_, std::make_shared<vault::VaultCapacityRepository>(context_.app.database()));
  return capacity_;
}

std::shared_ptr<vault::VaultDirectDownloadAdmission> VaultServices::directDownloadAdmission() {
  if (!directDownloadAdmission_) {
    // A copy of the resolver, which the lambda below captures by value. The admission then does
    // not depend on the paths_ slot, though it still holds a reference to the capacity, which is
    // fetched first.
    const vault::VaultPathResolver root = paths();
    context_.teardown.keep(directDownloadAdmission_,
                           std::make_shared<vault::VaultDirectDownloadAdmission>(*capacity(), [root] { return root; }));
  }
  return directDownloadAdmission_;
}

// Receives the download tool's workspace root in addition to the vault's paths, as do the
// reconciliation and the reset. The three have to be given the same root, or they would look for
// leftovers in different places.
std::shared_ptr<vault::VaultDirectDownloadCleanupService> VaultServices::directDownloadCleanup() {
  if (!directDownloadCleanup_) {
    context_.teardown.keep(directDownloadCleanup_,
                           std::make_shared<vault::VaultDirectDownloadCleanupService>(
                               context_.app.database(), *capacity(), paths(), engines::YtDlpWorkspace::defaultRootPath()));
  }
  return directDownloadCleanup_;
}

std::shared_ptr<vault::VaultMoveService> VaultServices::moveService() {
  if (!moveService_) {
    context_.teardown.keep(moveService_, std::make_shared<vault::VaultMoveService>(context_.app.database(), *repository(),
                                                                                   *capacity(), paths()));
  }
  return moveService_;
}

// Gives the download queue its view of the vault: the unlocked key, the move into the vault, and
// the clean-up. Key and mover are reached through weak pointers, so a queue that still holds this
// object does not keep the key service alive.
std::shared_ptr<vault::VaultDownloadAccess> VaultServices::downloadAccess() {
  if (!downloadAccess_) {
    std::weak_ptr<vault::VaultKeyServiceImpl> keys = keyService();
    // Fetches the key at each call and stores no copy of it, so a later lock or unlock is
    // reflected in the next answer. A null key is returned when the key service is gone.
    auto unlockedKey = [keys]() -> vault::MasterKey {
      const std::shared_ptr<vault::VaultKeyServiceImpl> held = keys.lock();
      return held ? held->currentMasterKey() : nullptr;
    };
    std::weak_ptr<vault::VaultMoveService> mover = moveService();
    // Turns the outcome of a move into a text code. A missing service has a code of its own, so
    // the caller handles it in the same way as a move that was refused. The key is taken by value
    // and moved on into the move service.
    auto move = [mover](qint64 downloadId, vault::MasterKey key) -> QCoro::Task<QString> {
      const std::shared_ptr<vault::VaultMoveService> service = mover.lock();
      if (!service) co_return QStringLiteral("vault_unavailable");
      co_return vault::vaultMoveOutcomeCode(co_await service->moveToVault(downloadId, std::move(key)));
    };
    context_.teardown.keep(downloadAccess_, std::make_shared<vault::VaultDownloadAccess>(
                                                paths(), *capacity(), *directDownloadCleanup(), std::move(unlockedKey), std::move(move)));
  }
  return downloadAccess_;
}

std::shared_ptr<vault::VaultContentsService> VaultServices::contents() {
  if (!contents_) {
    context_.teardown.keep(contents_, std::make_shared<vault::VaultContentsService>(context_.app.database(), *repository(), paths()));
  }
  return contents_;
}

std::shared_ptr<vault::VaultReconciliationService> VaultServices::reconciliation() {
  if (!reconciliation_) {
    context_.teardown.keep(reconciliation_,
                           std::make_shared<vault::VaultReconciliationService>(context_.app.database(), *repository(), *capacity(), paths(),
                                                                               engines::YtDlpWorkspace::defaultRootPath()));
  }
  return reconciliation_;
}

// Builds the full reset of the vault, which has to reach into the download queue and the browser's
// vaults. These are used inside callbacks only, since road() itself asks for vault services and a
// direct call from here could lead back into a getter that has not finished.
std::shared_ptr<vault::VaultResetCoordinator> VaultServices::resetCoordinator() {
  if (!resetCoordinator_) {
    // Each callback reaches its service when it runs: the download road may not be built yet.
    AppContainer* app = &context_.app;
    vault::VaultResetCoordinator::Callbacks callbacks;
    // Reports whether the download was stopped, reducing the command's result to yes or no. The
    // first call may build the download queue, so it can take longer than the ones that follow.
    callbacks.stopEngine = [app](qint64 downloadId) -> QCoro::Task<bool> {
      auto cancelled = co_await app->downloads().road().commands().cancelDownloadUseCase()->call(downloadId);
      co_return cancelled.isSuccess();
    };
    callbacks.deleteCookieEntry = [app](QString intentId) -> QCoro::Task<bool> {
      // The cookie vault keeps entries under its own intent ids only: another id holds nothing.
      if (!browser::BrowserSessionCookieVault::isBrowserIntentId(intentId)) co_return true;
      browser::BrowserSessionCookieVault cookies(app->browser().secretStorage());
      co_return co_await cookies.deleteForVaultReset(std::move(intentId));
    };
    callbacks.deleteDirectRequestEntry = [app](qint64 downloadId) -> QCoro::Task<bool> {
      co_return co_await app->browser().directRequestVault()->deleteForVaultReset(downloadId);
    };
    vault::VaultResetCoordinator::Options options;
    options.ownedTempRoot = engines::YtDlpWorkspace::defaultRootPath();
    options.keychain = context_.app.settings().sharedSecureStorage();
    context_.teardown.keep(resetCoordinator_, std::make_shared<vault::VaultResetCoordinator>(
                                                  context_.app.database(), paths(), keyService(), *moveService(), *reconciliation(),
                                                  std::move(callbacks), std::move(options)));
  }
  return resetCoordinator_;
}

// Hands two jobs to the start-up maintenance, finishing a reset and reconciling the stored files.
// Each holds its service weakly and reports a failure if it is gone, so a skipped job is not
// mistaken for a finished one.
std::shared_ptr<vault::VaultStartupMaintenance> VaultServices::startupMaintenance() {
  if (!startupMaintenance_) {
    std::weak_ptr<vault::VaultReconciliationService> reconciler = reconciliation();
    auto reconcile = [reconciler]() -> QCoro::Task<core::Result<void>> {
      const std::shared_ptr<vault::VaultReconciliationService> service = reconciler.lock();
      if (!service) co_return core::Result<void>::failure(core::PlainException(QStringLiteral("vault_unavailable")));
      auto report = co_await service->runStartupReconciliation();
      // The content of the report is not passed on here, only whether the run worked. The items
      // left for attention are read separately, through leftForAttention in notifier().
      if (report.isFailure()) co_return core::Result<void>::failure(report.exceptionOrNull());
      co_return core::Result<void>::success();
    };
    std::weak_ptr<vault::VaultResetCoordinator> resetter = resetCoordinator();
    auto finishReset = [resetter]() -> QCoro::Task<core::Result<void>> {
      const std::shared_ptr<vault::VaultResetCoordinator> coordinator = resetter.lock();
      if (!coordinator) co_return core::Result<void>::failure(core::PlainException(QStringLiteral("vault_unavailable")));
      co_return co_await coordinator->reset();
    };
    context_.teardown.keep(startupMaintenance_, std::make_shared<vault::VaultStartupMaintenance>(paths(), std::move(finishReset),
                                                                                               std::move(reconcile)));
  }
  return startupMaintenance_;
}

// Builds the vault's visible state on top of the maintenance, the reset and the reconciliation.
// The download queue does not call this method; it uses builtNotifier(), so the state comes into
// being when the first real user of the vault asks for it.
std::shared_ptr<vault::VaultNotifier> VaultServices::notifier() {
  if (!notifier_) {
    vault::VaultNotifier::Options options;
    std::weak_ptr<vault::VaultStartupMaintenance> maintenance = startupMaintenance();
    options.startupMaintenance = [maintenance]() -> QCoro::Task<core::Result<void>> {
      const std::shared_ptr<vault::VaultStartupMaintenance> held = maintenance.lock();
      if (!held) co_return core::Result<void>::failure(core::PlainException(QStringLiteral("vault_unavailable")));
      co_return co_await held->run();
    };
    std::weak_ptr<vault::VaultResetCoordinator> resetter = resetCoordinator();
    options.reset = [resetter]() -> QCoro::Task<core::Result<void>> {
      const std::shared_ptr<vault::VaultResetCoordinator> coordinator = resetter.lock();
      if (!coordinator) co_return core::Result<void>::failure(core::PlainException(QStringLiteral("vault_unavailable")));
      co_return co_await coordinator->reset();
    };
    std::weak_ptr<vault::VaultReconciliationService> reconciler = reconciliation();
    // Gives the items that the last reconciliation left open, read at the time of the call. With
    // the service gone the list is empty, which shows nothing to attend to.
    options.leftForAttention = [reconciler] {
      const std::shared_ptr<vault::VaultReconciliationService> service = reconciler.lock();
      return service ? service->lastLeftForAttention() : QStringList();
    };
    // Works on the options object itself, so it has to come before the next statement moves the
    // options into the notifier; afterwards it would change a moved-from object.
    vault::VaultNotifier::useDatabase(options, context_.app.database(), moveService());
    context_.teardown.keep(notifier_, std::make_shared<vault::VaultNotifier>(keyService(), paths(), std::move(options)));
  }
  return notifier_;
}

}  // namespace app::core
