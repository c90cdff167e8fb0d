// The download road and the source executions meeting in the application's container over a real
// database file: a live item's download reports its start and its deferral to the execution, a
// grouped execution's download gives its own notice away, and a click on an execution's notice
// on a stand-in notification server brings the window to home with that execution to open.

#include "app/di/app_container.h"
#include "app/host/desktop/stand_in_notification_server.h"
#include "app/wiring/source_execution_wiring.h"
#include "core/credentials/in_memory_secure_storage.h"
#include "core/desktop/notification_service.h"
#include "features/downloads/public/domain/usecases/start_download_usecase.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/executions/public/data/playlist_execution_providers.h"
#include "features/executions/source_execution_test_support.h"
#include "features/settings/settings_test_support.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "support/quiet_stand_ins.h"
#include "widgets/navigation/navigation_constants.h"
#include "widgets/navigation/navigation_notifier.h"

#include <QtCore/QDir>

namespace app::executions::sourcetest {
namespace {

using namespace std::chrono_literals;

class SourceExecutionDownloadHooksTest : public app::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    const QString folder = tempDir().filePath(QStringLiteral("Downloads"));
    ASSERT_TRUE(QDir().mkpath(folder));
    settings::testing::writeFile(tempDir().filePath(QStringLiteral("preferences.json")),
                                 R"({"settings_download_path": ")" + folder.toUtf8() + "\"}");
    core::AppContainer::Inputs inputs;
    inputs.preferences = settings::testing::openStore(tempDir().filePath(QStringLiteral("preferences.json")));
    inputs.telemetryPolicy = std::make_shared<app::testing::QuietTelemetryPolicy>();
    inputs.telemetryStore = std::make_shared<app::testing::QuietTelemetryStore>();
    inputs.proxySink = std::make_shared<app::testing::IgnoringProxySink>();
    core::AppContainer::Overrides overrides;
    overrides.secureStorage = std::make_shared<core::InMemorySecureStorage>();
    overrides.databaseExecutor = database::LazyExecutor::forFile(tempDir().filePath(QStringLiteral("app.db")));
    auto created = core::AppContainer::create(inputs, overrides);
    ASSERT_TRUE(created.isSuccess()) << created.toString().toStdString();
    container_ = std::move(created).dataOrThrow();
    settings::SettingsNotifier* notifier = &container_->settings().notifier();
    ASSERT_TRUE(settings::testing::waitUntil([notifier] { return notifier->isLoaded(); }));
  }

  // As the application quits: the database closes (reads of the change streams in flight end)
  // before the container goes.
  void TearDown() override {
    if (container_) EXPECT_TRUE(awaitTask(container_->database().close()).isSuccess());
    container_.reset();
  }

  void exec(const QString& sql) {
    const auto done = awaitTask(container_->database().customStatement(sql, {}, {}));
    ASSERT_TRUE(done.isSuccess()) << sql.toStdString() << ": " << done.toString().toStdString();
  }

  QString text(const QString& sql) {
    const auto found = awaitTask(container_->database().customSelect(sql, {}));
    EXPECT_TRUE(found.isSuccess()) << sql.toStdString();
    if (!found.isSuccess() || found.dataOrThrow().rows.empty()) return QStringLiteral("(none)");
    return found.dataOrThrow().rows.front().at(0).toText().value_or(QStringLiteral("(null)"));
  }

  // Execution e1, grouped, with one finished item and a live item whose download 7 runs; download 8
  // belongs to no execution.
  void seedLiveExecution() {
    SourceExecutionRepository store(container_->database());
    SourceExecutionAcceptance acceptance = sourceTestAcceptance(QStringLiteral("e1"), 1);
    acceptance.items.append(sourceTestItem(QStringLiteral("live1"), 1, SourceExecutionTriggerKind::liveWatch));
    acceptance.requestedAction = SourceExecutionRequestedAction::watchLive;
    const auto accepted = awaitTask(store.acceptExplicit(acceptance));
    ASSERT_TRUE(accepted.isSuccess()) << accepted.toString().toStdString();
    exec(QStringLiteral("UPDATE playlist_execution_sessions SET history_projection = 'group'"));
    for (const int id : {7, 8}) {
      exec(QStringLiteral("INSERT INTO downloads (id, url, filename, save_path, status, downloaded_bytes, speed) VALUES "
                          "(%1, 'https://example.test/v%1', 'v%1.mp4', '/tmp', 'downloading', 100, 5)")
               .arg(id));
    }
    exec(QStringLiteral("UPDATE playlist_execution_items SET state = 'completed' WHERE position = 0"));
    exec(QStringLiteral("UPDATE playlist_execution_items SET download_id = 7, state = 'downloading', trigger_kind = "
                        "'immediate', next_probe_at = NULL, live_status = 'is_live' WHERE video_id = 'live1'"));
  }

  std::unique_ptr<core::AppContainer> container_;
};

TEST_F(SourceExecutionDownloadHooksTest, ALiveDownloadTellsItsExecutionOfItsStartAndOfItsDeferral) {
  seedLiveExecution();
  // The callbacks the start use case hands its runs and monitors.
  const std::shared_ptr<downloads::StartDownloadUseCase> start = container_->downloads().road().startDownloadUseCase();

  // The first data recorded once, for the execution's live-started notice.
  EXPECT_TRUE(awaitTask(start->markLiveDownloadStarted()(7)));
  EXPECT_FALSE(awaitTask(start->markLiveDownloadStarted()(7)));
  EXPECT_FALSE(awaitTask(start->markLiveDownloadStarted()(8)));
  EXPECT_TRUE(text(QStringLiteral("SELECT notification_state_json FROM playlist_execution_sessions"))
                  .contains(QLatin1String("\"liveStartedPending\":true")));

  // The stream had not begun: the item goes back under watch and its download waits paused.
  EXPECT_EQ(awaitTask(start->requeueDeferredLiveStart()(7)), std::optional<bool>(true));
  EXPECT_EQ(text(QStringLiteral("SELECT state || ' ' || trigger_kind || ' ' || archive_fallback_state || ' ' || "
                                "(next_probe_at IS NOT NULL) FROM playlist_execution_items WHERE video_id = 'live1'")),
            QStringLiteral("skeleton liveWatch startup_grace_retry 1"));
  EXPECT_EQ(text(QStringLiteral("SELECT status || ' ' || downloaded_bytes FROM downloads WHERE id = 7")),
            QStringLiteral("paused 0"));
  // A download of no execution is not taken back, so its run fails it.
  EXPECT_EQ(awaitTask(start->requeueDeferredLiveStart()(8)), std::optional<bool>(false));
  EXPECT_EQ(text(QStringLiteral("SELECT status FROM downloads WHERE id = 8")), QStringLiteral("downloading"));
}

TEST_F(SourceExecutionDownloadHooksTest, OnlyAGroupedExecutionsDownloadGivesItsOwnNoticeAway) {
  seedLiveExecution();
  downloads::DownloadsQueueInputs inputs;
  std::shared_ptr<database::AppDatabase> database(&container_->database(), [](database::AppDatabase*) {});
  shell::addSourceExecutionDownloadHooks(inputs, database);
  EXPECT_TRUE(awaitTask(inputs.sourceExecutions.isGroupedSourceExecution(7)));
  EXPECT_FALSE(awaitTask(inputs.sourceExecutions.isGroupedSourceExecution(8)));
  exec(QStringLiteral("UPDATE playlist_execution_sessions SET history_projection = 'individual'"));
  EXPECT_FALSE(awaitTask(inputs.sourceExecutions.isGroupedSourceExecution(7)));
  // Once the database is gone every hook answers no, without touching it.
  database.reset();
  EXPECT_FALSE(awaitTask(inputs.sourceExecutions.isGroupedSourceExecution(7)));
  EXPECT_FALSE(awaitTask(inputs.sourceExecutions.markLiveDownloadStarted(7)));
  EXPECT_FALSE(awaitTask(inputs.sourceExecutions.requeueDeferredLiveStart(7)));
}

TEST_F(SourceExecutionDownloadHooksTest, ClickingAnExecutionsNoticeBringsHomeWithThatExecutionToOpen) {
  app::testing::StandInNotificationServer server;
  ASSERT_TRUE(server.registered());
  desktop::NotificationService& notifications = desktop::NotificationService::instance();
  awaitTask(notifications.initialize(nullptr));
  ASSERT_TRUE(notifications.initialized());
  seedLiveExecution();
  const std::shared_ptr<downloads::StartDownloadUseCase> start = container_->downloads().road().startDownloadUseCase();
  ASSERT_TRUE(awaitTask(start->markLiveDownloadStarted()(7)));

  const std::shared_ptr<navigation::NavigationNotifier> navigation = container_->shell().navigation();
  navigation->navigateToTab(navigation::AppDestination::settings);
  ASSERT_EQ(navigation->state(), navigation::AppDestination::settings);
  PendingPlaylistExecutionOpen& pending = container_->sources().playlistExecutions().pendingOpen();
  EXPECT_FALSE(pending.value().has_value());

  // No window has focus: the live-started notice goes to the system's server.
  EXPECT_EQ(awaitTask(container_->sources().sourceExecutions().notifications->publishPending()), 1);
  ASSERT_TRUE(app::testing::runUntil([&] { return server.notices().size() == 1; }, 30s));
  EXPECT_EQ(server.notices().front().first, QStringLiteral("Source e1"));
  EXPECT_FALSE(pending.value().has_value());

  ASSERT_TRUE(server.invoke(1));
  ASSERT_TRUE(app::testing::runUntil([&] { return pending.value().has_value(); }, 30s));
  EXPECT_EQ(pending.value(), std::optional<QString>(QStringLiteral("e1")));
  EXPECT_EQ(navigation->state(), navigation::AppDestination::home);
}

}  // namespace
}  // namespace app::executions::sourcetest
