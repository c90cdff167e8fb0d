/*
 * Brings up the application window in one coroutine: the native bridge first, then the preferences
 * and the saved language, then the check for missing media tools. It ends with the main page, the
 * bridge failure page or the tool set-up screen in the window. A services object parented to the
 * window holds the tools, the update watch and the container, so they live on after the coroutine
 * has finished. The window may be destroyed during a wait, so its guarded pointer is tested after
 * each co_await in openFirstScreen before it is used.
 */
#include "core/startup/app_startup.h"

#include "bridge/native_bridge.h"
#include "core/config/brand_config.h"
#include "core/constants/app_constants.h"
#include "core/l10n/language_setup.h"
#include "core/logging/app_logger.h"
#include "core/network/tool_http_client.h"
#include "core/setup/binary_setup_environment.h"
#include "core/setup/binary_setup_screen.h"
#include "core/startup/native_bridge_failure_screen.h"
#include "core/tools/binary_manager.h"
#include "core/tools/binary_update_history.h"
#include "core/tools/tool_source_preferences.h"
#include "core/tools/update_schedule_service.h"
#include "core/tools/ytdlp_update_bindings.h"
#include "core/tools/ytdlp_update_coordinator.h"
#include "core/tools/ytdlp_update_watch.h"
#include "core/tools/ytdlp_version_service.h"
#include "core/di/app_container.h"
#include "features/downloads/data/services/media_engine_switches.h"
#include "features/downloads/queue/downloads_queue_startup.h"
#include "features/settings/data/preference_store.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QPointer>
#include <QtWidgets/QMainWindow>

#include <exception>

namespace app::core {
namespace {

QCoro::Task<StartupOutcome> runStartupSteps() {
  StartupOutcome outcome;
  const QString release = BrandConfig::current().brandWord() + QLatin1Char('@') + AppConstants::appVersion();
  QCoro::Task<Result<void>> starting = bridge::initNativeBridge(nativePanicDirectory(), release);
  const Result<void> bridgeReady = co_await starting;
  if (bridgeReady.isFailure()) {
    outcome.nativeBridgeFailure = bridgeReady.exceptionOrNull();
    appLogger.error(QStringLiteral("[Startup] The native core is unavailable: downloads and search will not work"),
                    outcome.nativeBridgeFailure);
  }
  co_return outcome;
}

// The media tools and their update watch, for the window's life.
class StartupToolServices final : public QObject {
 public:
  // Builds the parts from the bottom up: the manager first, then the coordinator working on it,
  // then the watch whose callbacks reach both. Each options struct is moved into its owner, so
  // anything needed later has to be taken out before that.
  StartupToolServices(std::shared_ptr<settings::PreferenceStore> preferences, QObject* parent)
      : QObject(parent), preferences_(std::move(preferences)) {
    downloads::keepMediaEngineSwitchesIn(preferences_);
    BinaryManager::Options options;
    options.preferences = preferences_;
    options.sources = toolSourcesFromPreferences(preferences_.get());
    tools_ = std::make_shared<BinaryManager>(std::move(options));

    YtDlpVersionService::Options versionOptions;
    versionOptions.releaseApiRoot = toolSourcesFromPreferences(preferences_.get()).releaseApiRoot;
    YtdlpUpdateCoordinator::Options coordinatorOptions;
    coordinatorOptions.tools = YtdlpUpdateOperations::fromManager(*tools_);
    coordinatorOptions.versions = std::make_shared<YtDlpVersionService>(std::move(versionOptions));
    coordinatorOptions.schedule = std::make_shared<UpdateScheduleService>(preferences_);
    coordinatorOptions.history = std::make_shared<BinaryUpdateHistoryService>(preferences_);
    // Taken before the options are moved away, so that the watch below and the coordinator share
    // one history object.
    history_ = coordinatorOptions.history;
    coordinator_ = std::make_unique<YtdlpUpdateCoordinator>(std::move(coordinatorOptions));

    YtdlpUpdateWatch::Operations watchOperations;
    // The callbacks below hold the coordinator and the manager as plain pointers, which relies on
    // the watch being destroyed before both; the history is captured as a shared pointer and needs
    // no such order.
    YtdlpUpdateCoordinator* coordinator = coordinator_.get();
    BinaryManager* tools = tools_.get();
    std::shared_ptr<BinaryUpdateHistoryService> history = history_;
    watchOperations.runUpdate = [coordinator](bool urgent) { return coordinator->run(urgent); };
    watchOperations.readHistory = [history] { return history->getHistoryForType(BinaryType::ytDlp); };
    // The download list reports its active downloads here once it runs downloads.
    watchOperations.anyDownloadActive = [] { return false; };
    watchOperations.autoUpdateEnabled = [] { return std::optional<bool>(true); };
    watchOperations.probeTool = [tools](BinaryType type) { return probeTool(*tools, type); };
    watch_ = std::make_unique<YtdlpUpdateWatch>(std::move(watchOperations));
  }

  BinaryManager& tools() { return *tools_; }

  // Once the main page shows: the container, and the download queue after the first frame.
  void startDownloadQueue() {
    // A second call does nothing. When creation fails the container stays empty, so a later call
    // tries again.
    if (container_) return;
    Result<std::unique_ptr<AppContainer>> created = downloads::createStartupContainer(preferences_, tools_);
    if (created.isFailure()) {
      appLogger.error(QStringLiteral("[Startup] The container could not be created"), created.exceptionOrNull());
      return;
    }
    container_ = std::move(created).dataOrThrow();
    downloads::startDownloadQueueAfterFirstFrame(*container_, this);
  }

  // Once the tools are set up: report their versions and keep yt-dlp current.
  void startUpdateWatch() {
    // Dropping the task does not stop it; the coroutine carries on by itself from the event loop.
    static_cast<void>(runWatchStart(watch_.get()));
  }

 private:
  // Static, so the coroutine works on the watch pointer alone, which must stay valid across both
  // waits. The launch begins only after the version report has finished.
  static QCoro::Task<> runWatchStart(YtdlpUpdateWatch* watch) {
    co_await watch->reportVersions();
    co_await watch->launch();
  }

  // The order of these members matters: they are destroyed from the last to the first, so the
  // watch goes before the coordinator and the manager its callbacks point to.
  std::shared_ptr<settings::PreferenceStore> preferences_;
  std::shared_ptr<BinaryManager> tools_;
  std::shared_ptr<BinaryUpdateHistoryService> history_;
  std::unique_ptr<YtdlpUpdateCoordinator> coordinator_;
  std::unique_ptr<YtdlpUpdateWatch> watch_;
  // Last member: goes first, before the tools it shares.
  std::unique_ptr<AppContainer> container_;
};

// An empty page known by its object name; the parent owns it.
QWidget* mainShellPage(QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setObjectName(QStringLiteral("main-shell"));
  return page;
}

// The QPointer is taken by value, so the coroutine keeps its own copy, which turns null when the
// window is destroyed. `updates` is a plain pointer and must outlive the start-up.
QCoro::Task<> openFirstScreen(QPointer<QMainWindow> window, const AppUpdateNotifier* updates) {
  try {
    QCoro::Task<StartupOutcome> running = runStartupSteps();
    const StartupOutcome outcome = co_await running;
    if (window.isNull()) co_return;
    // Without the native core the start ends here: neither the preferences nor the tools are
    // touched.
    if (outcome.nativeBridgeFailure) {
      window->setCentralWidget(createFirstScreen(outcome, updates, window));
      co_return;
    }

    QCoro::Task<Result<std::shared_ptr<settings::PreferenceStore>>> opening = settings::PreferenceStore::open();
    const Result<std::shared_ptr<settings::PreferenceStore>> preferences = co_await opening;
    if (window.isNull()) co_return;
    // The main page still appears without preferences, but no services object is made, so there is
    // no tool check, update watch or download queue.
    if (preferences.isFailure()) {
      appLogger.error(QStringLiteral("[Startup] The preferences could not be opened"), preferences.exceptionOrNull());
      window->setCentralWidget(createFirstScreen(outcome, updates, window));
      co_return;
    }
    // The saved language, before the first screen that shows texts of it.
    l10n::applyStartLanguage(preferences.dataOrThrow().get());
    // Owned by the window, not by this coroutine. The plain pointer is valid as long as the window
    // is, so the window test after the next wait covers it too.
    auto* services = new StartupToolServices(preferences.dataOrThrow(), window);
    QCoro::Task<QList<BinaryType>> checking = services->tools().getMissingBinaries();
    const QList<BinaryType> missing = co_await checking;
    if (window.isNull()) co_return;
    if (missing.isEmpty()) {
      // The page goes in before the queue is started, because the queue waits for the first frame.
      window->setCentralWidget(createFirstScreen(outcome, updates, window));
      services->startUpdateWatch();
      services->startDownloadQueue();
      co_return;
    }

    // Reached only when at least one tool is missing. The main page, the update watch and the
    // queue are then left to the callback given to the set-up screen.
    setup::BinarySetupEnvironment environment;
    environment.installer = setup::BinarySetupInstaller::fromManager(services->tools());
    environment.refreshAvailability = [services] { refreshBinaryAvailability(services->tools()); };
    environment.proxySummary = [] { return toolProxySummary(); };
    QPointer<QMainWindow> shell = window;
    auto* setupScreen = new setup::BinarySetupScreen(
        std::move(environment),
        [shell, services] {
          // Runs later, long after this coroutine has returned, so the window is tested again.
          // Setting the main page makes the window dispose of the set-up screen it replaces.
          if (shell.isNull()) return;
          shell->setCentralWidget(mainShellPage(shell));
          services->startUpdateWatch();
          services->startDownloadQueue();
        },
        window);
    window->setCentralWidget(setupScreen);
  } catch (const std::exception& error) {
    // Nobody awaits this task, so an exception has to end here; the window keeps whatever page it
    // had.
    appLogger.error(QStringLiteral("[Startup] Start-up failed: ") + QString::fromLocal8Bit(error.what()));
  }
}

}  // namespace

// Only builds the path; the folder is not created here.
QString nativePanicDirectory() { return QDir(applicationSupportDirectory()).filePath(QStringLiteral("native_panics")); }

// Only a bridge failure selects the failure screen. After a preferences failure the outcome
// carries none, so the main page is returned.
QWidget* createFirstScreen(const StartupOutcome& outcome, const AppUpdateNotifier* updates, QWidget* parent) {
  if (outcome.nativeBridgeFailure) {
    NativeBridgeFailureScreenServices services;
    services.updates = updates;
    return new NativeBridgeFailureScreen(outcome.nativeBridgeFailure, std::move(services), parent);
  }
  // The main shell takes this place.
  return mainShellPage(parent);
}

void startApplication(QMainWindow& window, const AppUpdateNotifier* updates) {
  // Detached on purpose: the window runs while start-up goes on; the task catches its own errors.
  static_cast<void>(openFirstScreen(QPointer<QMainWindow>(&window), updates));
}

}  // namespace app::core
