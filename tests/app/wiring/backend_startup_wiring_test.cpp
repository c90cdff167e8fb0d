/*
 * Runs the app's real container against a loopback backend and checks what start-up, a session and
 * the quit send to it. The fixture writes a profile whose preferences name that backend, sets up
 * the crash outbox and opens the container; a test then runs start-up through addBackendStartup
 * and reads the requests the backend recorded. The stored credentials, the kill switches and the
 * outbox belong to the process, so they are reset around each test. A second fixture adds a
 * database file, the home screen and yt-dlp for a real download. Requests can arrive after the
 * call that caused them has returned, so many checks poll with a time limit.
 */
#include "app/wiring/backend_startup_wiring.h"
#include "app/wiring/home_screen_wiring.h"
#include "app/startup/startup_update_checks.h"
#include "core/update/app_update_notifier.h"
#include "core/update/auto_update_notifier.h"

#include "app/di/app_container.h"
#include "core/backend/analytics_service.h"
#include "core/backend/backend_client.h"
#include "core/backend/device_auth_service.h"
#include "core/backend/engine_kill_switches.h"
#include "core/backend/queued_analytics_service.h"
#include "core/config/brand_config.h"
#include "core/credentials/in_memory_secure_storage.h"
#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/desktop/secure_credential_store.h"
#include "core/errors/exception.h"
#include "core/reporting/backend_error_reporter.h"
#include "core/reporting/crash_outbox.h"
#include "core/reporting/telemetry_policy.h"
#include "core/tools/binary_manager.h"
#include "core/tools/ytdlp_build_switches.h"
#include "core/utils/detached_task.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/public/queue/download_telemetry.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/downloads/records/download_status.h"
#include "features/home/ui/home_screen.h"
#include "features/library/ui/library_root_gate_dialogs.h"
#include "features/settings/settings_test_support.h"
#include "support/await_task.h"
#include "support/loopback_backend.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"
#include "support/processes.h"
#include "support/quiet_stand_ins.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"
#include "widgets/navigation/app_scaffold.h"

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <nlohmann/json.hpp>

namespace app::core {
namespace {

using namespace std::chrono_literals;
using settings::testing::finish;

// The route that receives the usage events in batches.
const QString kEvents = QStringLiteral("/analytics/events");

// The container of the running app over a profile whose backend is the loopback one.
class BackendStartupWiringTest : public app::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // A key or a switch left by an earlier test would change what start-up does here, for example
    // by sparing it the registration.
    desktop::SecureCredentialStore::processMemory()->clear();
    backend::EngineKillSwitches::resetForTesting();
    // Written before the container is opened, because openContainer() loads the preferences from
    // this file.
    settings::testing::writeFile(tempDir().filePath(QStringLiteral("preferences.json")),
                                 R"({"backend_endpoint_root": ")" + backend_.origin().toUtf8() + "\"}");
    // The run's reporter over an outbox of this profile, as start-up makes them.
    reporting::CrashOutbox::instance().configure([] { return true; }, outboxFolder());
    // Made once the outbox has its folder, since its sink writes there. It is kept in a field so
    // that a container opened later in the test reports through the same object.
    reporter_ = makeReporter();
    // Storage in memory keeps the tests away from the keyring of the desktop they run on.
    container_ = openContainer(std::make_shared<InMemorySecureStorage>());
  }
  // Over the profile; without `ownStorage`, over the desktop's keyring as the app has it.
  std::unique_ptr<AppContainer> openContainer(std::shared_ptr<SecureStorage> ownStorage,
                                             AppContainer::Overrides overrides = {}) {
    AppContainer::Inputs inputs;
    inputs.crashReporter = reporter_;
    inputs.preferences = settings::testing::openStore(tempDir().filePath(QStringLiteral("preferences.json")));
    // Both switches are on, as the tests need telemetry to be sent.
    inputs.telemetryPolicy = std::make_shared<TelemetryPolicy>(true, true);
    inputs.telemetryStore = std::make_shared<app::testing::QuietTelemetryStore>();
    inputs.proxySink = std::make_shared<app::testing::IgnoringProxySink>();
    // Replaces any storage already set in `overrides`. A null pointer here is what selects the
    // desktop's keyring.
    overrides.secureStorage = std::move(ownStorage);
    auto created = AppContainer::create(std::move(inputs), std::move(overrides));
    EXPECT_TRUE(created.isSuccess()) << created.toString().toStdString();
    // A failed creation is recorded without stopping the test and gives null, so a caller has to
    // check the pointer before using it.
    return created.isSuccess() ? std::move(created).dataOrThrow() : nullptr;
  }
  // Start-up's backend step on `container`, as the app runs it.
  static void startUp(AppContainer& container) {
    // The services are filled from the container and moved into a StartupService that ends with
    // this call. What start-up changed stays in the container, which is why a test can call this
    // and then go on with the container.
    StartupService::Dependencies services;
    addBackendStartup(container, services);
    StartupService startup(std::move(services));
    finish(startup.initialize({}), 60s);
  }
  void TearDown() override {
    // The container goes while the outbox still has its folder. After that the outbox loses its
    // settings, so a later test cannot write into this profile.
    container_.reset();
    reporting::CrashOutbox::instance().configure({}, QString());
    backend::EngineKillSwitches::resetForTesting();
  }

  // The event types of every batch the backend received, in order.
  QStringList sentEventTypes() const {
    QStringList types;
    for (const nlohmann::ordered_json& body : backend_.bodiesOf(kEvents)) {
      for (const nlohmann::ordered_json& event : body["events"]) types.append(QString::fromStdString(event["event_type"].get<std::string>()));
    }
    return types;
  }

  // Shared by the set-up and by waitingReports(), so both look at the same folder.
  QString outboxFolder() const { return tempDir().filePath(QStringLiteral("pending_crashes")); }
  int waitingReports() const {
    // Counts one .json file per waiting report. A folder that does not exist yet counts as 0.
    return static_cast<int>(QDir(outboxFolder()).entryList({QStringLiteral("*.json")}, QDir::Files).size());
  }
  static std::shared_ptr<reporting::BackendErrorReporter> makeReporter() {
    // Reporters made here share the process-wide outbox, so a report left by one that was never
    // wired can be sent by the container's own.
    return std::make_shared<reporting::BackendErrorReporter>([](int) -> QCoro::Task<QString> { co_return QString(); },
                                                             reporting::BackendErrorReporter::outboxSink(
                                                                 reporting::CrashOutbox::instance()));
  }
  static void capture(reporting::ErrorReporterService& reporter, const QString& message) {
    // Waits for the capture to end, so a test can count the waiting files directly afterwards.
    finish(reporter.captureException(AppException::network(message).clone(), std::nullopt, std::nullopt));
  }

  // Declared first and so destroyed last: the server outlives the container and its clients.
  app::testing::LoopbackBackend backend_;
  std::shared_ptr<reporting::BackendErrorReporter> reporter_;
  std::unique_ptr<AppContainer> container_;
};

// A container that start-up never opened (every in-process test's) asks the backend nothing, even
// when its queue is flushed and closed.
TEST_F(BackendStartupWiringTest, AContainerStartUpNeverOpenedAsksTheBackendNothing) {
  // One event more than the threshold, so the queue's own flush is provoked as well as the
  // explicit flush and the close below.
  for (int n = 0; n < backend::QueuedAnalyticsService::kFlushThreshold + 1; ++n)
    container_->backend().analytics()->track(QStringLiteral("url_pasted"), {});
  EXPECT_FALSE(finish(container_->backend().queuedAnalytics()->flush()));
  finish(closeAnalyticsForQuit(*container_, 10s));
  // Counts requests on all routes, so a registration or a fetch of flags would show up too.
  EXPECT_EQ(backend_.server().requests().size(), 0) << "the backend was asked";
}

// Start-up registers against the backend of the settings, opens the session and fetches the
// flags; the session's events and its close reach the backend at the quit.
TEST_F(BackendStartupWiringTest, StartUpRegistersAndTheSessionsEventsReachTheBackend) {
  // Has to be in place before start-up, which fetches the flags once.
  backend_.setData(QStringLiteral("/config/flags"),
                   nlohmann::ordered_json::parse(R"([{"key": "engine_startup_interruption_requeue_off", "enabled": true}])"));
  StartupService::Dependencies services;
  addBackendStartup(*container_, services);
  StartupService startup(std::move(services));
  finish(startup.initialize({}), 60s);
  EXPECT_EQ(backend_.requestCount(QStringLiteral("/devices/register")), 1);
  EXPECT_EQ(backend_.requestCount(QStringLiteral("/config/flags")), 1);
  // The switch is read from process-wide state, so the fetched flag has gone all the way from the
  // answer to where it is asked for.
  EXPECT_TRUE(backend::EngineKillSwitches::startupInterruptionRequeueOff());
  EXPECT_FALSE(backend_.lastIssuedKey().isEmpty());

  container_->backend().analytics()->track(QStringLiteral("url_pasted"), {{QStringLiteral("source"), QStringLiteral("paste")}});
  // The inner limit of 30 s bounds the sending at the quit. The outer 60 s is longer, so the quit
  // can reach its own limit before the test gives up.
  finish(closeAnalyticsForQuit(*container_, 30s), 60s);
  ASSERT_TRUE(app::testing::runUntil([&] { return sentEventTypes().contains(QStringLiteral("app_close")); }, 30s))
      << sentEventTypes().join(QLatin1Char(' ')).toStdString();
  // The whole list is compared, so an extra, missing or repeated event fails, as does a wrong
  // order.
  EXPECT_EQ(sentEventTypes(), (QStringList{QStringLiteral("app_open"), QStringLiteral("url_pasted"), QStringLiteral("app_close")}));
  // The device's key must not turn up in the body of an event batch.
  for (const app::testing::RecordedRequest& request : backend_.requestsFor(kEvents))
    EXPECT_FALSE(request.body.contains(backend_.lastIssuedKey().toUtf8()));
}

// The exit for an update's install: the install's lifecycle events reach the usage queue under
// their own names, the queue is sent before the process would end, and the database file is
// closed whole (every write in the main file, no journal left beside it).
TEST_F(BackendStartupWiringTest, BeforeAnInstallsExitTheEventsAreSentAndTheDatabaseClosesWhole) {
  // The container from SetUp is dropped first, so that two of them never work on the same profile.
  // The new one keeps its data in a file that can be opened again at the end.
  container_.reset();
  const QString file = tempDir().filePath(QStringLiteral("app.db"));
  AppContainer::Overrides overrides;
  overrides.databaseExecutor = app::database::LazyExecutor::forFile(file, app::database::holdWalIndexInProcess);
  container_ = openContainer(std::make_shared<InMemorySecureStorage>(), std::move(overrides));
  ASSERT_TRUE(container_);
  startUp(*container_);
  // Still valid after the exit is prepared, because the container stays alive until TearDown. That
  // allows the isClosed() check further down.
  database::AppDatabase& database = container_->database();
  // A table and a row written after start-up, to be looked for in the closed file.
  ASSERT_TRUE(finish(database.customStatement(QStringLiteral("CREATE TABLE install_exit_probe(value TEXT)"))).isSuccess());
  ASSERT_TRUE(finish(database.customStatement(QStringLiteral("INSERT INTO install_exit_probe VALUES ('written')"))).isSuccess());

  // A ready update on offer whose install the admission refuses: one lifecycle event.
  AutoUpdateNotifier& updates = container_->shell().autoUpdate();
  // Connected before anything happens to the update, or the events below would not reach the usage
  // queue.
  recordUpdateLifecycleEvents(updates, container_->backend().analytics());
  UpdateCheckResponse offer;
  offer.update_available = true;
  offer.version = QStringLiteral("9.0.0");
  offer.checksum = QString(64, QLatin1Char('a'));
  container_->shell().appUpdate().setAnswer(offer);
  // Repeats the version and the checksum of the offer, so the ready state belongs to the update on
  // offer.
  UpdateState ready;
  ready.status = UpdateStatus::readyToInstall;
  ready.version = offer.version;
  ready.checksum = offer.checksum;
  ready.source = QStringLiteral("dialog_click");
  updates.setState(ready);
  // Its address identifies who set the hooks, so clearHooks() has to be given the same one.
  const int owner = 0;
  // The empty lease means that the install is not admitted. This leads to the
  // update_install_waiting_for_idle event expected below.
  updates.setHooks(&owner, []() -> QCoro::Task<ProcessAdmissionLeasePtr> { co_return ProcessAdmissionLeasePtr{}; }, {});
  finish(updates.installAndRestart());
  // Called directly, since the refused install never gets as far as a handoff.
  updates.recordHandoffStarted();
  updates.clearHooks(&owner);

  finish(prepareForInstallExit(*container_, 30s), 60s);
  ASSERT_TRUE(app::testing::runUntil([&] { return sentEventTypes().contains(QStringLiteral("update_install_handoff_started")); }, 30s))
      << sentEventTypes().join(QLatin1Char(' ')).toStdString();
  // There is no app_close, unlike after closeAnalyticsForQuit(): this exit sends what is queued
  // without adding that event.
  EXPECT_EQ(sentEventTypes(), (QStringList{QStringLiteral("app_open"), QStringLiteral("update_install_waiting_for_idle"),
                                           QStringLiteral("update_install_handoff_started")}));
  bool sawProperties = false;
  for (const nlohmann::ordered_json& body : backend_.bodiesOf(kEvents)) {
    for (const nlohmann::ordered_json& event : body["events"]) {
      if (event["event_type"] != "update_install_handoff_started") continue;
      // Searches the event's whole text, because the properties travel as JSON text inside a
      // string and are not fields of the event.
      sawProperties = event.dump().find("9.0.0") != std::string::npos && event.dump().find("dialog_click") != std::string::npos &&
                      event.dump().find("linux") != std::string::npos;
    }
  }
  EXPECT_TRUE(sawProperties) << "the event lost its version, source or platform";
  EXPECT_TRUE(database.isClosed());
  // An empty journal file may remain. Only one with content would mean that writes are missing
  // from the main file.
  EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral("-wal")) && QFileInfo(file + QStringLiteral("-wal")).size() > 0)
      << "writes were left in the journal";

  sqlite3* reopened = nullptr;
  // Opened with SQLite itself and read-only, so the result depends neither on the app's database
  // layer nor on a repair made while opening.
  ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(file).constData(), &reopened, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  // Gives the first column of the first row. A statement that fails or finds no row gives an empty
  // string, which then shows up as a failed comparison. The text is copied before the finalize,
  // which ends the life of SQLite's pointer.
  auto single = [reopened](const char* sql) {
    sqlite3_stmt* statement = nullptr;
    std::string value;
    if (sqlite3_prepare_v2(reopened, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW) {
      value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    return value;
  };
  EXPECT_EQ(single("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(single("SELECT value FROM install_exit_probe"), "written");
  sqlite3_close(reopened);
}

// The app's session with a real download: the home screen over the container, a real database
// file, the system's yt-dlp and a download folder of the test's own.
class BackendSessionDownloadTest : public BackendStartupWiringTest {
 protected:
  void SetUp() override {
    BackendStartupWiringTest::SetUp();
    // A fatal failure in the base set-up returns only from that method, so it has to be checked
    // for here.
    if (HasFatalFailure()) return;
    if (QStandardPaths::findExecutable(QStringLiteral("yt-dlp")).isEmpty()) GTEST_SKIP() << "yt-dlp is not installed";
    // The preferences and the overrides take effect when a container is created, so the one from
    // the base class is replaced.
    container_.reset();
    folder_ = tempDir().filePath(QStringLiteral("Downloads"));
    ASSERT_TRUE(QDir().mkpath(folder_));
    // Rewrites the whole file, so the backend's address has to be given again. Automatic retries
    // are off, so a failed download stays failed instead of starting anew.
    settings::testing::writeFile(tempDir().filePath(QStringLiteral("preferences.json")),
                                 R"({"backend_endpoint_root": ")" + backend_.origin().toUtf8() +
                                     R"(", "settings_auto_retry_enabled": false, "settings_download_path": ")" +
                                     folder_.toUtf8() + "\"}");
    AppContainer::Overrides overrides;
    overrides.databaseExecutor = app::database::LazyExecutor::forFile(tempDir().filePath(QStringLiteral("app.db")),
                                                                      app::database::holdWalIndexInProcess);
    // Keeps yt-dlp's working files inside the test's folder. The path is captured by value, as the
    // function is stored and called later.
    overrides.adjustDownloads = [root = tempDir().filePath(QStringLiteral("engine"))](downloads::DownloadsQueueInputs& road) {
      road.runs.ytDlpWorkspaceRoot = root;
    };
    container_ = openContainer(std::make_shared<InMemorySecureStorage>(), std::move(overrides));
    ASSERT_TRUE(container_);
    settings::SettingsNotifier* notifier = &container_->settings().notifier();
    // The download folder comes from these settings, so they must have loaded before the home
    // screen is made and used.
    ASSERT_TRUE(settings::testing::waitUntil([notifier] { return notifier->isLoaded(); }));
    static_cast<void>(app::testing::awaitTask(container_->tools().binaryManager().initialize()));
    // The cast gives null if the wiring returns some other widget, which the next check reports.
    screen_ = qobject_cast<app::home::HomeScreen*>(
        app::home::createHomeScreen(*container_, navigation::HomeScreenHooks{}, nullptr));
    ASSERT_NE(screen_, nullptr);
    screen_->resize(1100, 760);
    screen_->show();
  }
  void TearDown() override {
    // The screen was built over the container, so it goes first. Deleting a null pointer does
    // nothing, which covers a set-up that stopped early.
    delete screen_.data();
    if (container_) {
      // Gives running downloads up to 30 s to end, because they still write their rows. The answer
      // is not used, so the tear-down goes on either way.
      app::testing::runUntil([&] { return !sessionRowActive(); }, 30s);
      EXPECT_TRUE(app::testing::awaitTask(container_->database().close()).isSuccess());
      container_.reset();
      // The engine's processes go with the container; wait for them to be reaped.
      app::testing::runUntil([] { return !app::testing::hasDescendants(true); }, 30s);
    }
    BackendStartupWiringTest::TearDown();
  }

  // Reads the stored rows and not what the screen shows, so the tests judge what was saved.
  QList<downloads::DownloadEntity> sessionRows() {
    return app::testing::awaitTask(container_->downloads().road().repository()->rows()->getAllDownloads()).dataOrThrow();
  }
  // The link is compared as a whole, query included. Without a match the result is empty.
  std::optional<downloads::DownloadEntity> sessionRowOf(const QString& url) {
    for (const downloads::DownloadEntity& row : sessionRows()) {
      if (row.url == url) return row;
    }
    return std::nullopt;
  }
  // The library brand asks where its library is before the first download is filed into it: the
  // user keeps the folder it offers (the download folder of the profile). False while no such
  // question is open.
  static bool answerLibraryRootQuestion() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      auto* question = qobject_cast<library::LibraryRootQuestionDialog*>(window);
      if (!question || !question->isVisible() || question->kind() != library::LibraryRootQuestionDialog::root) continue;
      // A button that is missing or not yet enabled leaves the question open, and the caller's
      // next poll tries again.
      QPushButton* keep = question->button(library::LibraryRootQuestionDialog::useThisFolder);
      if (!keep || !keep->isEnabled()) continue;
      QTest::mouseClick(keep, Qt::LeftButton);
      return true;
    }
    return false;
  }

  // A row is active unless it is completed, failed or cancelled, so a paused download counts as
  // active too.
  bool sessionRowActive() {
    for (const downloads::DownloadEntity& row : sessionRows()) {
      if (row.status != downloads::DownloadStatus::completed && row.status != downloads::DownloadStatus::failed &&
          row.status != downloads::DownloadStatus::cancelled)
        return true;
    }
    return false;
  }

  QString folder_;
  // Becomes null if the screen is destroyed elsewhere, so TearDown cannot delete it twice.
  QPointer<app::home::HomeScreen> screen_;
};

// A session as the user has it: start-up, a link pasted on the home screen and downloaded from a
// loopback server, the download paused and resumed, the quit. Its events reach the backend in
// batches of at most 50; no body holds the home folder, an e-mail address, a link's token or the
// device's key, and every event's data is JSON text.
TEST_F(BackendSessionDownloadTest, APausedAndResumedDownloadsSessionReachesTheBackendScrubbed) {
  // Of this size so that, at the slow rate set below, the transfer lasts for some seconds.
  const QByteArray clip = app::testing::noisyMp4Bytes(768 * 1024);
  ASSERT_FALSE(clip.isEmpty()) << "ffmpeg made no clip";
  app::testing::LoopbackHttpServer clips;
  // A slow line, so the download is still running when it is paused.
  app::testing::HttpBehavior slow;
  slow.body = clip;
  slow.contentType = "video/mp4";
  // 768 KiB in pieces of 16 KiB makes 48 pieces. With a pause of 100 ms for each, the transfer
  // takes roughly 4.8 s, which leaves time to pause it.
  slow.throttleBytes = 16 * 1024;
  slow.throttlePause = 100ms;
  clips.setBehavior(QStringLiteral("/media/session.mp4"), slow);
  const QString email = QStringLiteral("jane.doe@example.com");
  const QString token = QStringLiteral("tk-5f2c9d7e1a");
  // The query carries a token and an address, so the link is itself something the events must not
  // repeat.
  const QString link = clips.url(QStringLiteral("/media/session.mp4")) + QStringLiteral("?token=") + token +
                       QStringLiteral("&owner=") + email;

  // Comes before the paste, so that app_open is the first event of the session.
  startUp(*container_);
  ASSERT_EQ(backend_.requestCount(QStringLiteral("/devices/register")), 1);

  QGuiApplication::clipboard()->setText(link);
  // Started without waiting for it, because the library question may come up while it runs, and it
  // is answered only in the loop below.
  core::runDetached(screen_->pasteUrlAndStart(), QStringLiteral("[Test]"));
  const auto statusIs = [&](downloads::DownloadStatus status) {
    const std::optional<downloads::DownloadEntity> row = sessionRowOf(link);
    return row && row->status == status;
  };
  int libraryQuestions = 0;
  ASSERT_TRUE(app::testing::runUntil(
      [&] {
        // Answers the question while polling and counts the answers, so that asking twice is
        // noticed.
        if (answerLibraryRootQuestion()) ++libraryQuestions;
        // Both conditions are needed: the row says that the download is running, and the request
        // says that the server has really been asked.
        return statusIs(downloads::DownloadStatus::downloading) && clips.requestCount(QStringLiteral("/media/session.mp4")) > 0;
      },
      120s))
      << "the pasted link never started";
  EXPECT_EQ(libraryQuestions, core::BrandConfig::current().traits().libraryFiling ? 1 : 0)
      << "only the library brand asks for its library, and once";
  // The wait above ended with a row for this link, so the result is not empty here.
  const qint64 id = sessionRowOf(link)->id;
  downloads::DownloadsNotifier& queue = *container_->downloads().road().notifier();
  ASSERT_TRUE(app::testing::awaitTask(queue.commands().pauseDownload(id)));
  // Checked without polling: once the awaited pause has returned, the row must already be stored
  // as paused.
  EXPECT_TRUE(statusIs(downloads::DownloadStatus::paused));
  ASSERT_TRUE(app::testing::awaitTask(queue.retries().resumeDownload(id)));
  ASSERT_TRUE(app::testing::runUntil([&] { return statusIs(downloads::DownloadStatus::completed); }, 180s))
      << downloads::name(sessionRowOf(link)->status).toStdString();
  // The user quits once the list shows it done, its notice given.
  const auto completionTracked = [&] {
    // The completion may still be queued or may have gone out with a batch already, so both places
    // are searched.
    for (const backend::QueuedAnalyticsService::QueuedEvent& event : container_->backend().queuedAnalytics()->queued())
      if (event.name == QStringLiteral("download_complete")) return true;
    return sentEventTypes().contains(QStringLiteral("download_complete"));
  };
  ASSERT_TRUE(app::testing::runUntil(completionTracked, 30s)) << "the completion was never reported";

  finish(closeAnalyticsForQuit(*container_, 30s), 60s);
  ASSERT_TRUE(app::testing::runUntil([&] { return sentEventTypes().contains(QStringLiteral("app_close")); }, 30s))
      << sentEventTypes().join(QLatin1Char(' ')).toStdString();

  const QList<app::testing::RecordedRequest> batches = backend_.requestsFor(kEvents);
  ASSERT_FALSE(batches.isEmpty());
  const QRegularExpression anyEmail(QStringLiteral(R"([A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,})"));
  // Finds a query parameter with one of these names, as in "?token=" or "&SIG=", even where its
  // value has been replaced.
  const QRegularExpression anyQueryToken(QStringLiteral(R"([?&](token|key|api_key|access_token|sig)=)"),
                                         QRegularExpression::CaseInsensitiveOption);
  QStringList types;
  for (const app::testing::RecordedRequest& batch : batches) {
    const QString text = QString::fromUtf8(batch.body);
    // Searched for literally in the raw body, so a value counts wherever in the batch it stands.
    for (const QString& personal : {QDir::homePath(), tempDir().path(), folder_, token, email, backend_.lastIssuedKey()})
      EXPECT_FALSE(text.contains(personal)) << "a batch holds " << personal.toStdString();
    EXPECT_FALSE(anyEmail.match(text).hasMatch()) << anyEmail.match(text).captured().toStdString();
    EXPECT_FALSE(anyQueryToken.match(text).hasMatch()) << anyQueryToken.match(text).captured().toStdString();
    // With exceptions switched off, a body that is no JSON gives a discarded value. The next check
    // then reports the text instead of the parser throwing.
    const nlohmann::ordered_json body = nlohmann::ordered_json::parse(batch.body.toStdString(), nullptr, false);
    ASSERT_TRUE(body.is_object() && body["events"].is_array()) << batch.body.toStdString();
    EXPECT_LE(body["events"].size(), 50u);
    for (const nlohmann::ordered_json& event : body["events"]) {
      types << QString::fromStdString(event["event_type"].get<std::string>());
      // The data has to be a string that holds JSON, such as "{\"source\":\"paste\"}", and not a
      // nested object.
      ASSERT_TRUE(event["event_data"].is_string()) << event.dump();
      EXPECT_FALSE(nlohmann::ordered_json::parse(event["event_data"].get<std::string>(), nullptr, false).is_discarded())
          << event.dump();
    }
  }
  // Checks for presence only, so other events may stand between these.
  for (const char* expected : {"app_open", "url_pasted", "download_start", "download_pause", "download_resume",
                               "download_complete", "app_close"})
    EXPECT_TRUE(types.contains(QLatin1String(expected))) << expected << " not in " << types.join(u' ').toStdString();
  EXPECT_EQ(types.constFirst(), QStringLiteral("app_open"));
  EXPECT_EQ(types.constLast(), QStringLiteral("app_close")) << types.join(u' ').toStdString();
  // indexOf() would give -1 for a missing type, but the loop above has reported that case already.
  EXPECT_LT(types.indexOf(QStringLiteral("download_pause")), types.indexOf(QStringLiteral("download_resume")));
}

// The flags reach the yt-dlp build's owner too: switched on, kept for the next start, and off
// again when a later answer leaves it out.
TEST_F(BackendStartupWiringTest, TheFlagsSteerTheYtDlpBuild) {
  backend_.setData(QStringLiteral("/config/flags"),
                   nlohmann::ordered_json::parse(R"([{"key": "engine_ytdlp_onedir_off", "enabled": true},
                                                     {"key": "engine_ytdlp_onedir_windows_on", "enabled": true}])"));
  StartupService::Dependencies services;
  addBackendStartup(*container_, services);
  StartupService startup(std::move(services));
  finish(startup.initialize({}), 60s);
  // A reference into the container, so the same object is seen to change at the second start-up
  // below.
  const YtDlpBuildSwitches& build = container_->tools().binaryManager().buildSwitches();
  EXPECT_TRUE(build.ytDlpOneDirOff());
  EXPECT_TRUE(build.windowsOneDirOptIn());
  // Reads the stored switch and not the one in memory. A failed read and a missing value both
  // count as off.
  const auto stored = [&] {
    const Result<std::optional<bool>> value = container_->sharedPreferencesHandle()->getBool(QString::fromLatin1(kYtDlpOneDirOffKey));
    return value.isSuccess() ? value.dataOrNull().value_or(false) : false;
  };
  // The switch may be stored after start-up has returned, hence the polling.
  ASSERT_TRUE(app::testing::runUntil(stored, 30s)) << "the switch was not kept";

  // A second object over the same preferences stands for the next start: what it knows can come
  // only from the store.
  YtDlpBuildSwitches nextStart(container_->sharedPreferencesHandle());
  nextStart.load();
  EXPECT_TRUE(nextStart.ytDlpOneDirOff());

  // Neither flag is in the answer any more. A flag that is left out has to count as switched off,
  // not as unchanged.
  backend_.setData(QStringLiteral("/config/flags"), nlohmann::ordered_json::array());
  // A StartupService of its own for the second run, over the same container and so over the
  // switches set before.
  StartupService::Dependencies again;
  addBackendStartup(*container_, again);
  StartupService later(std::move(again));
  finish(later.initialize({}), 60s);
  EXPECT_FALSE(build.ytDlpOneDirOff());
  EXPECT_FALSE(build.windowsOneDirOptIn());
  ASSERT_TRUE(app::testing::runUntil([&] { return !stored(); }, 30s)) << "the stored switch stayed on";
}

// A download's failure report goes to the backend only once start-up has put it in use, scrubbed.
TEST_F(BackendStartupWiringTest, ADownloadFailureIsReportedOnlyOnceTheBackendIsInUse) {
  const QString route = QStringLiteral("/analytics/download-errors");
  // Contains the home folder, so the last check can show that it was taken out on the way.
  const QString message = QStringLiteral("HTTP Error 403 at ") + QDir::homePath() + QStringLiteral("/Videos/a.mp4");
  // Fetched before start-up and used again after it, so start-up has to put this very object in
  // use.
  const std::shared_ptr<downloads::DownloadFailureReporting> reports = container_->backend().downloadFailureReports();
  const auto submit = [&] {
    return finish(reports->submitDownloadError(QStringLiteral("http_403"), message, QStringLiteral("download"),
                                               QStringLiteral(R"({"status":403})"), QStringLiteral("youtube")),
                  60s);
  };
  // Refused without a request. The count of 1 after the second call shows that the refused report
  // was not kept and sent along later.
  EXPECT_FALSE(submit());
  EXPECT_EQ(backend_.server().requests().size(), 0) << "the backend was asked";

  StartupService::Dependencies services;
  addBackendStartup(*container_, services);
  StartupService startup(std::move(services));
  finish(startup.initialize({}), 60s);
  EXPECT_TRUE(submit());
  ASSERT_EQ(backend_.requestCount(route), 1);
  const nlohmann::ordered_json body = backend_.bodiesOf(route).front();
  EXPECT_EQ(body["error_code"], "http_403");
  EXPECT_EQ(body["platform"], "youtube");
  EXPECT_FALSE(backend_.requestsFor(route).front().body.contains(QDir::homePath().toUtf8()));
}

// Set in the child's environment. It tells the two runs of the same test apart and keeps the child
// from starting another child.
constexpr char kOwnSessionBusChild[] = "BACKEND_STARTUP_OWN_SESSION_BUS_CHILD";

// The device's key in a real keyring, on a session bus of the test's own (the test runs again in
// a child under dbus-run-session): the first start registers and keeps the key there, a restart
// reuses it; with the keyring gone the run still works and the next start registers again.
TEST_F(BackendStartupWiringTest, TheKeyOutlivesARestartInTheKeyringAndOnlyThere) {
  if (!qEnvironmentVariableIsSet(kOwnSessionBusChild)) {
    if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())
      GTEST_SKIP() << "gnome-keyring-daemon is not installed";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kOwnSessionBusChild), QStringLiteral("1"));
    // Used to build a filter that matches this test alone, so the child runs nothing else.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcess child;
    child.setProcessEnvironment(environment);
    // Both output streams arrive as one text, which is printed if the child fails.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("dbus-run-session"),
                {QStringLiteral("--"), QCoreApplication::applicationFilePath(),
                 QStringLiteral("--gtest_filter=%1.%2").arg(QString::fromUtf8(test->test_suite_name()), QString::fromUtf8(test->name()))});
    ASSERT_TRUE(child.waitForStarted(10000));
    // Polls instead of blocking, with 300 s for the child's four container starts.
    ASSERT_TRUE(app::testing::runUntil([&] { return child.state() == QProcess::NotRunning; }, 300s)) << "the child hangs";
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // An exit code of 0 would also come from a filter that matches nothing, so this line has to
    // show that one test ran and passed.
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
    return;
  }

  // The container from SetUp keeps its credentials in memory and would get round the keyring.
  container_.reset();
  app::testing::TempDir keyringHome;
  app::testing::KeyringDaemon keyring;
  // The answer is the reason why the keyring did not start, and it becomes the text of the skip.
  const QString refused = keyring.start(keyringHome.path(), QByteArray("keyring-password"));
  if (!refused.isEmpty()) GTEST_SKIP() << refused.toStdString();
  // The trailing underscore is there because `register` is a C++ keyword.
  const QString register_ = QStringLiteral("/devices/register");
  const auto preferencesText = [&] {
    QFile file(tempDir().filePath(QStringLiteral("preferences.json")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  };

  // No storage of its own, so this container uses the keyring on the child's session bus.
  std::unique_ptr<AppContainer> first = openContainer(nullptr);
  ASSERT_TRUE(first);
  startUp(*first);
  ASSERT_EQ(backend_.requestCount(register_), 1);
  const QString key = backend_.lastIssuedKey();
  ASSERT_FALSE(key.isEmpty());
  // Closed before the memory is cleared, so the old run cannot put its key back.
  first.reset();
  // A new process: nothing of the last run is left in memory.
  desktop::SecureCredentialStore::processMemory()->clear();
  EXPECT_FALSE(preferencesText().contains(key.toUtf8())) << "the key went to the preferences";

  std::unique_ptr<AppContainer> restarted = openContainer(nullptr);
  ASSERT_TRUE(restarted);
  startUp(*restarted);
  // The count stays at 1. With the process memory cleared, the key can have come only from the
  // keyring.
  EXPECT_EQ(backend_.requestCount(register_), 1) << "the restart registered again";
  EXPECT_TRUE(finish(restarted->backend().deviceAuth()->isRegistered()));
  restarted.reset();
  desktop::SecureCredentialStore::processMemory()->clear();

  // From here on nothing can be read from the keyring or kept in it.
  keyring.kill();
  std::unique_ptr<AppContainer> withoutKeyring = openContainer(nullptr);
  ASSERT_TRUE(withoutKeyring);
  startUp(*withoutKeyring);
  // The count goes to 2, and the device still counts as registered, since the key is held in
  // memory for the length of the run.
  EXPECT_EQ(backend_.requestCount(register_), 2) << "without the keyring the device must register for the run";
  EXPECT_TRUE(finish(withoutKeyring->backend().deviceAuth()->isRegistered()));
  withoutKeyring.reset();
  // Clears the one place where that run's key was held, so the next start begins without it.
  desktop::SecureCredentialStore::processMemory()->clear();
  EXPECT_FALSE(preferencesText().contains(backend_.lastIssuedKey().toUtf8())) << "the run's key went to the preferences";

  std::unique_ptr<AppContainer> next = openContainer(nullptr);
  ASSERT_TRUE(next);
  startUp(*next);
  // The third registration shows that the key issued without a keyring did not outlive its run.
  EXPECT_EQ(backend_.requestCount(register_), 3);
}

// An error captured before the backend is wired waits in the outbox; once start-up has registered
// the device it is sent, and later ones go straight to the backend.
TEST_F(BackendStartupWiringTest, AQueuedReportLeavesTheOutboxOnceTheSessionOpens) {
  backend_.setData(QStringLiteral("/crashes"), nlohmann::ordered_json{{"id", "srv-1"}});
  // The same object, not merely an equal one: the container has to use the reporter it was given,
  // or the report would end up elsewhere.
  ASSERT_EQ(container_->backend().errorReporter(), reporter_) << "the container reports elsewhere";
  capture(*container_->backend().errorReporter(), QStringLiteral("queue row could not be saved"));
  // Without a wired backend the report becomes one file in the outbox and sends no request.
  ASSERT_EQ(waitingReports(), 1);
  EXPECT_EQ(backend_.requestCount(QStringLiteral("/crashes")), 0);

  StartupService::Dependencies services;
  addBackendStartup(*container_, services);
  StartupService startup(std::move(services));
  finish(startup.initialize({}), 60s);
  // The outbox may still be emptying when start-up returns, so the files are polled until they are
  // gone.
  ASSERT_TRUE(app::testing::runUntil([&] { return waitingReports() == 0; }, 30s)) << "the report still waits";
  EXPECT_EQ(backend_.requestCount(QStringLiteral("/crashes")), 1);

  capture(*reporter_, QStringLiteral("history row could not be read"));
  // The second report goes through the reporter kept from before start-up, which shows that
  // start-up wired that object and did not replace it.
  ASSERT_TRUE(app::testing::runUntil([&] { return backend_.requestCount(QStringLiteral("/crashes")) == 2; }, 30s));
  EXPECT_EQ(waitingReports(), 0);
}

// A report that came to the outbox while the device's key was refused goes out once the device has
// registered again.
TEST_F(BackendStartupWiringTest, AfterAReRegistrationTheOutboxIsSentAgain) {
  backend_.setData(QStringLiteral("/crashes"), nlohmann::ordered_json{{"id", "srv-1"}});
  StartupService::Dependencies services;
  addBackendStartup(*container_, services);
  StartupService startup(std::move(services));
  finish(startup.initialize({}), 60s);
  ASSERT_EQ(backend_.requestCount(QStringLiteral("/devices/register")), 1);

  // A reporter nobody wired yet (as before start-up) leaves one there.
  capture(*makeReporter(), QStringLiteral("vault index could not be opened"));
  // The report comes from a reporter of its own that shares the outbox but has no backend, so it
  // waits although the session is open.
  ASSERT_EQ(waitingReports(), 1);
  // From now on the backend refuses the key the device holds.
  backend_.revokeKeys();
  // The heartbeat is the request that meets the refusal. It makes the device register again, and
  // the new registration sets off the sending of the outbox.
  finish(container_->backend().deviceAuth()->heartbeat(), 60s);
  ASSERT_EQ(backend_.requestCount(QStringLiteral("/devices/register")), 2) << "the device did not register again";
  ASSERT_TRUE(app::testing::runUntil([&] { return waitingReports() == 0; }, 30s)) << "the report still waits";
  // Sent once: the renewed sending did not deliver the same report twice.
  EXPECT_EQ(backend_.requestCount(QStringLiteral("/crashes")), 1);
}

}  // namespace
}  // namespace app::core
