// Link lists as one batch over the application's real road: the container's home screen as the
// window builds it, the real yt-dlp, a loopback server, a real database file.

#include "features/home/handoffs/clear_downloads_dialogs.h"
#include "features/home/home_screen.h"
#include "features/home/home_screen_wiring.h"

#include "core/controls/app_snack_bar.h"
#include "core/controls/snack_toast.h"
#include "core/credentials/in_memory_secure_storage.h"
#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/di/app_container.h"
#include "core/navigation/app_scaffold.h"
#include "core/tools/binary_manager.h"
#include "core/utils/detached_task.h"
#include "features/downloads/data/download_local_data_source.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/list/download_deletion.h"
#include "features/downloads/queue/downloads_queue_services.h"
#include "features/downloads/ui/downloads_notifier.h"
#include "features/settings/settings_test_support.h"
#include "l10n/app_localizations.h"
#include "support/await_task.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QPointer>
#include <QtCore/QStandardPaths>
#include <QtWidgets/QDialog>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <memory>

namespace app::home {
namespace {

class BatchTestPolicy final : public settings::TelemetrySwitchPolicy {
 public:
  bool crashReportsEnabled() const override { return false; }
  bool usageEnabled() const override { return false; }
  void setSwitches(std::optional<bool>, std::optional<bool>) override {}
};

class BatchTestSwitchStore final : public settings::TelemetrySwitchStore {
 public:
  QCoro::Task<core::Result<void>> setUsageEnabled(bool) override { co_return core::Result<void>::success(); }
  QCoro::Task<core::Result<void>> setCrashReportsEnabled(bool) override { co_return core::Result<void>::success(); }
};

class BatchTestProxySink final : public settings::AppProxySink {
 public:
  void useAppProxy(const std::optional<QString>&) override {}
};

class LinkListBatchTest : public app::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (QStandardPaths::findExecutable(QStringLiteral("yt-dlp")).isEmpty()) GTEST_SKIP() << "yt-dlp is not installed";
    folder_ = tempDir().filePath(QStringLiteral("Downloads"));
    ASSERT_TRUE(QDir().mkpath(folder_));
    const QString preferences = tempDir().filePath(QStringLiteral("preferences.json"));
    settings::testing::writeFile(preferences, R"({"settings_auto_retry_enabled": false, "settings_download_path": ")" +
                                                  folder_.toUtf8() + "\"}");
    core::AppContainer::Inputs inputs;
    inputs.preferences = settings::testing::openStore(preferences);
    inputs.telemetryPolicy = std::make_shared<BatchTestPolicy>();
    inputs.telemetryStore = std::make_shared<BatchTestSwitchStore>();
    inputs.proxySink = std::make_shared<BatchTestProxySink>();
    core::AppContainer::Overrides overrides;
    overrides.databaseExecutor = database::LazyExecutor::forFile(tempDir().filePath(QStringLiteral("app.db")),
                                                                 database::holdWalIndexInProcess);
    overrides.secureStorage = std::make_shared<core::InMemorySecureStorage>();
    const QString engineRoot = tempDir().filePath(QStringLiteral("engine"));
    overrides.adjustDownloads = [engineRoot](downloads::DownloadsQueueInputs& road) { road.ytDlpWorkspaceRoot = engineRoot; };
    auto created = core::AppContainer::create(inputs, overrides);
    ASSERT_TRUE(created.isSuccess()) << created.toString().toStdString();
    container_ = std::move(created).dataOrThrow();
    settings::SettingsNotifier* notifier = &container_->settings();
    ASSERT_TRUE(settings::testing::waitUntil([notifier] { return notifier->isLoaded(); }));
    static_cast<void>(app::testing::awaitTask(container_->binaryManager().initialize()));
    screen_ = qobject_cast<HomeScreen*>(createHomeScreen(*container_, navigation::HomeScreenHooks{}, nullptr));
    ASSERT_NE(screen_, nullptr);
    screen_->resize(1100, 760);
    screen_->show();
  }

  void TearDown() override {
    delete screen_.data();
    if (container_) {
      app::testing::runUntil([&] { return !anyActive(); }, std::chrono::seconds(30));
      app::testing::runFor(std::chrono::milliseconds(300));
      EXPECT_TRUE(app::testing::awaitTask(container_->database().close()).isSuccess());
      container_.reset();
    }
  }

  downloads::DownloadsNotifier& downloads() { return *container_->downloads().notifier(); }

  QList<downloads::DownloadEntity> rows() {
    return app::testing::awaitTask(container_->downloads().repository()->getAllDownloads()).dataOrThrow();
  }

  bool anyActive() { return anyActiveIn(rows()); }

  static bool anyActiveIn(const QList<downloads::DownloadEntity>& listed) {
    for (const downloads::DownloadEntity& row : listed) {
      const QString status = downloads::name(row.status);
      if (status != QLatin1String("completed") && status != QLatin1String("failed") &&
          status != QLatin1String("cancelled")) {
        return true;
      }
    }
    return false;
  }

  bool sessionActive() {
    const auto& session = downloads().state().activePlaylist;
    return session && session->isActive;
  }

  // A question the batch should not have needed fails the test instead of waiting for a user.
  bool noDialogOpen() {
    for (QDialog* dialog : screen_->findChildren<QDialog*>()) {
      if (dialog->isVisible()) {
        ADD_FAILURE() << "a dialog opened: " << dialog->windowTitle().toStdString();
        dialog->reject();
        return false;
      }
    }
    return true;
  }

  QString folder_;
  std::unique_ptr<core::AppContainer> container_;
  QPointer<HomeScreen> screen_;
};

TEST_F(LinkListBatchTest, ATrackingCopyFoldsAwayTheGoodLinkCompletesAndTheMissingOneLeavesAFailedRow) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  app::testing::LoopbackHttpServer server(clips.folder);
  const QString good = server.url(QLatin1Char('/') + clips.relativePath(clips.mp4));
  const QString missing = server.url(QStringLiteral("/gone/clip.mp4"));
  server.setStatus(QStringLiteral("/gone/clip.mp4"), 404);

  bool finished = false;
  runDetached([](QPointer<HomeScreen> screen, QStringList links, bool* done) -> QCoro::Task<void> {
    if (screen) co_await screen->handleBatchDownload(std::move(links));
    *done = true;
  }(screen_, {good, good + QStringLiteral("?utm_source=x"), missing}, &finished));
  ASSERT_TRUE(app::testing::runUntil([&] { return finished || !noDialogOpen(); }, std::chrono::seconds(180)));
  ASSERT_TRUE(finished);
  EXPECT_FALSE(sessionActive()) << "the batch ended its session";

  // The summary stays on its toast a moment, amber for the failure.
  controls::SnackToast* toast = controls::AppSnackBar::current(screen_);
  ASSERT_NE(toast, nullptr);
  EXPECT_EQ(toast->message(), l10n::AppLocalizations::playlistBatchSummary(2, 1, 0, 1));
  EXPECT_EQ(toast->accent(), QColor::fromRgba(0xFFB45309u));

  QList<downloads::DownloadEntity> listed;
  ASSERT_TRUE(app::testing::runUntil(
      [&] {
        listed = rows();
        return listed.size() == 2 && !anyActiveIn(listed);
      },
      std::chrono::seconds(120)));
  std::optional<downloads::DownloadEntity> fetched;
  std::optional<downloads::DownloadEntity> failed;
  for (const downloads::DownloadEntity& row : listed) {
    if (row.url == missing) failed = row;
    else fetched = row;
  }
  ASSERT_TRUE(fetched && failed);
  EXPECT_EQ(downloads::name(fetched->status), QStringLiteral("completed")) << fetched->errorMessage.value_or(QString()).toStdString();
  EXPECT_EQ(fetched->url, good) << "the first of the two copies";
  EXPECT_EQ(downloads::name(failed->status), QStringLiteral("failed"));
  EXPECT_TRUE(failed->filename.endsWith(QStringLiteral(".url"))) << failed->filename.toStdString();
  const QString stored = failed->errorMessage.value_or(QString());
  const qsizetype colon = stored.indexOf(QLatin1Char(':'));
  ASSERT_GT(colon, 0) << stored.toStdString();
  EXPECT_FALSE(stored.mid(colon + 1).trimmed().isEmpty()) << "code and detail: " << stored.toStdString();
}

TEST_F(LinkListBatchTest, ClosingTheScreenMidwayEndsTheSessionAndTheNextBatchIsNotRefused) {
  app::testing::LoopbackHttpServer server;
  server.addBody(QStringLiteral("/slow/a"), QByteArray("<html><title>a</title></html>"), "text/html");
  server.setDelay(QStringLiteral("/slow/a"), std::chrono::milliseconds(1500));
  bool finished = false;
  runDetached([](QPointer<HomeScreen> screen, QStringList links, bool* done) -> QCoro::Task<void> {
    if (screen) co_await screen->handleBatchDownload(std::move(links));
    *done = true;
  }(screen_, {server.url(QStringLiteral("/slow/a")), server.url(QStringLiteral("/slow/b"))}, &finished));
  ASSERT_TRUE(app::testing::runUntil([&] { return sessionActive(); }, std::chrono::seconds(10)));
  delete screen_.data();
  ASSERT_TRUE(app::testing::runUntil([&] { return finished; }, std::chrono::seconds(60)));
  EXPECT_FALSE(sessionActive());
  EXPECT_TRUE(downloads().startPlaylistSession(QStringLiteral("next"), 1, QStringLiteral("batch_next"), QStringLiteral("next")));
  downloads().endPlaylistSession(QStringLiteral("next"));
}


TEST_F(LinkListBatchTest, ClearingFailedRowsAsksWithRecordsOnlyFocusedAndNothingToClearOnlySaysSo) {
  for (const QString& link : {QStringLiteral("https://media.example/a"), QStringLiteral("https://media.example/b")}) {
    ASSERT_TRUE(app::testing::awaitTask(
        downloads().recordExtractionFailure(QStringLiteral("HTTP Error 404"), std::nullopt, std::nullopt, std::nullopt, link)));
  }
  auto services = std::make_shared<downloads::DownloadActionServices>();
  services->downloads = container_->downloads().notifier();
  const downloads::DownloadActionContext context{screen_.data(), services};

  app::testing::awaitTask(showClearDownloadsDialog(context, ClearDownloadsKind::completed));
  ASSERT_NE(controls::AppSnackBar::current(screen_), nullptr);
  EXPECT_EQ(controls::AppSnackBar::current(screen_)->message(), l10n::AppLocalizations::homeNoCompletedDownloads());

  bool done = false;
  runDetached([](downloads::DownloadActionContext c, bool* finished) -> QCoro::Task<void> {
    co_await showClearDownloadsDialog(c, ClearDownloadsKind::failed);
    *finished = true;
  }(context, &done));
  downloads::DownloadDeleteDialog* dialog = nullptr;
  ASSERT_TRUE(app::testing::runUntil(
      [&] {
        dialog = screen_->window()->findChild<downloads::DownloadDeleteDialog*>();
        return dialog != nullptr && dialog->isVisible();
      },
      std::chrono::seconds(5)));
  app::testing::runFor(std::chrono::milliseconds(300));
  QDir(app::testing::screenshotDirectory()).mkpath(QStringLiteral("home/handoffs"));
  dialog->grab().save(app::testing::screenshotDirectory() + QStringLiteral("/home/handoffs/clear_failed_dialog.png"));
  EXPECT_TRUE(dialog->keepButton()->hasFocus()) << "records only has the focus";
  EXPECT_EQ(dialog->keepButton()->text(), l10n::AppLocalizations::downloadsDeleteRecordOnly());
  dialog->keepButton()->click();
  ASSERT_TRUE(app::testing::runUntil([&] { return done; }, std::chrono::seconds(10)));
  EXPECT_TRUE(rows().isEmpty());
  EXPECT_EQ(controls::AppSnackBar::current(screen_)->message(), l10n::AppLocalizations::homeCleared(2));
}

// Blocked by the site or outdated by its own words: the system's yt-dlp is verified again, the
// application's own copy goes to the window's engine watch for an urgent check.
TEST_F(LinkListBatchTest, AFailedDownloadAsksTheEngineWatchOnlyForTheApplicationsOwnCopy) {
  int blocked = 0;
  int outdated = 0;
  HomeEngineUpdates engine;
  engine.blocked = [&blocked] { ++blocked; };
  engine.outdated = [&outdated] { ++outdated; };
  QPointer<QWidget> watched = createHomeScreen(*container_, navigation::HomeScreenHooks{}, nullptr, engine);
  ASSERT_NE(watched, nullptr);
  core::BinaryManager& tools = container_->binaryManager();
  const std::optional<QString> systemEngine = tools.cachedPath(core::BinaryType::ytDlp);
  ASSERT_TRUE(systemEngine.has_value());

  downloads::DownloadLocalDataSource source(container_->database());
  const auto failOne = [&](const QString& error) {
    downloads::NewDownloadRow row;
    row.url = QStringLiteral("https://www.youtube.com/watch?v=aaaaaaaaaaa");
    row.filename = QStringLiteral("clip.mp4");
    row.savePath = folder_;
    row.initialStatus = downloads::DownloadStatus::paused;
    row.platform = QStringLiteral("youtube");
    row.downloadMethod = QStringLiteral("ytdlp");
    const qint64 id = app::testing::awaitTask(source.insertDownload(std::move(row))).dataOrThrow();
    EXPECT_TRUE(app::testing::runUntil([&] {
      for (const auto& listed : downloads().state().downloads) {
        if (listed.id == id) return true;
      }
      return false;
    }, std::chrono::seconds(10)));
    EXPECT_TRUE(app::testing::awaitTask(source.updateDownloadStatus(id, downloads::DownloadStatus::failed, error))
                    .isSuccess());
  };

  // The system's copy: the watch is not asked.
  ASSERT_EQ(tools.cachedLocation(core::BinaryType::ytDlp), core::BinaryLocationKind::system);
  failOne(QStringLiteral("botWall:confirm you are not a bot"));
  app::testing::runFor(std::chrono::milliseconds(600));
  EXPECT_EQ(blocked, 0);

  // The application's own copy: one urgent check per failure, of the failure's kind.
  tools.registerBinary(core::BinaryType::ytDlp, *systemEngine, core::BinaryLocationKind::managed);
  failOne(QStringLiteral("botWall:confirm you are not a bot"));
  EXPECT_TRUE(app::testing::runUntil([&] { return blocked == 1; }, std::chrono::seconds(10)));
  failOne(QStringLiteral("extractorOutdated:Please update yt-dlp"));
  EXPECT_TRUE(app::testing::runUntil([&] { return outdated == 1; }, std::chrono::seconds(10)));
  app::testing::runFor(std::chrono::milliseconds(300));
  EXPECT_EQ(blocked, 1);
  delete watched.data();
}

}  // namespace
}  // namespace app::home
