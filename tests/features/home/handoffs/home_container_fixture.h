#pragma once

// The container's home screen as the window builds it, over a real database file, the real
// yt-dlp and a download folder of the test's own.

#include "app/wiring/home_screen_wiring.h"
#include "features/home/ui/home_screen.h"

#include "app/di/app_container.h"
#include "core/credentials/in_memory_secure_storage.h"
#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/tools/binary_manager.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/settings/settings_test_support.h"
#include "support/await_task.h"
#include "support/processes.h"
#include "support/quiet_stand_ins.h"
#include "support/temp_dir.h"
#include "widgets/navigation/app_scaffold.h"

#include <QtCore/QDir>
#include <QtCore/QPointer>
#include <QtCore/QStandardPaths>
#include <QtWidgets/QDialog>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace app::home {

class HomeContainerTest : public app::testing::TempDirTest {
 protected:
  // Set before SetUp by a fixture that needs them.
  std::function<void(downloads::DownloadsQueueInputs&)> adjustDownloads;
  std::function<void(core::AppContainer::Overrides&)> adjustOverrides;
  std::function<void(core::AppContainer::Inputs&)> adjustInputs;
  std::shared_ptr<PlatformSignIn> signIn;
  // What the screen asks; none: its own dialogs.
  std::shared_ptr<intake::IntakeQuestions> questions;
  // More preference members, each with its trailing comma ("\"use_manual_mode\": true, ").
  QByteArray extraPreferences;
  // The profile's folder (preferences, database, downloads) when not the test's own: a second
  // program over the same profile.
  QString profileDir;

  void SetUp() override {
    TempDirTest::SetUp();
    if (QStandardPaths::findExecutable(QStringLiteral("yt-dlp")).isEmpty()) GTEST_SKIP() << "yt-dlp is not installed";
    const QDir profile(profileDir.isEmpty() ? tempDir().path() : profileDir);
    folder_ = profile.filePath(QStringLiteral("Downloads"));
    ASSERT_TRUE(QDir().mkpath(folder_));
    const QString preferences = profile.filePath(QStringLiteral("preferences.json"));
    settings::testing::writeFile(preferences, "{" + extraPreferences +
                                                  R"("settings_auto_retry_enabled": false, "settings_download_path": ")" +
                                                  folder_.toUtf8() + "\"}");
    core::AppContainer::Inputs inputs;
    inputs.preferences = settings::testing::openStore(preferences);
    inputs.telemetryPolicy = std::make_shared<app::testing::QuietTelemetryPolicy>();
    inputs.telemetryStore = std::make_shared<app::testing::QuietTelemetryStore>();
    inputs.proxySink = std::make_shared<app::testing::IgnoringProxySink>();
    core::AppContainer::Overrides overrides;
    overrides.databaseExecutor = database::LazyExecutor::forFile(profile.filePath(QStringLiteral("app.db")),
                                                                 database::holdWalIndexInProcess);
    overrides.secureStorage = std::make_shared<core::InMemorySecureStorage>();
    const QString engineRoot = profile.filePath(QStringLiteral("engine"));
    overrides.adjustDownloads = [engineRoot, adjust = adjustDownloads](downloads::DownloadsQueueInputs& road) {
      road.runs.ytDlpWorkspaceRoot = engineRoot;
      if (adjust) adjust(road);
    };
    if (adjustOverrides) adjustOverrides(overrides);
    if (adjustInputs) adjustInputs(inputs);
    auto created = core::AppContainer::create(inputs, overrides);
    ASSERT_TRUE(created.isSuccess()) << created.toString().toStdString();
    container_ = std::move(created).dataOrThrow();
    settings::SettingsNotifier* notifier = &container_->settings().notifier();
    ASSERT_TRUE(settings::testing::waitUntil([notifier] { return notifier->isLoaded(); }));
    static_cast<void>(app::testing::awaitTask(container_->tools().binaryManager().initialize()));
    screen_ = qobject_cast<HomeScreen*>(createHomeScreen(*container_, navigation::HomeScreenHooks{}, nullptr, signIn, {}, questions));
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
      // Processes started ahead are stopped with the container; what waits for their end goes
      // once they are reaped, which must not be after the test program ended.
      app::testing::runUntil([] { return !app::testing::hasDescendants(true); }, std::chrono::seconds(30));
      app::testing::runFor(std::chrono::milliseconds(50));
    }
  }

  downloads::DownloadsNotifier& downloads() { return *container_->downloads().road().notifier(); }

  QList<downloads::DownloadEntity> rows() {
    return app::testing::awaitTask(container_->downloads().road().repository()->rows()->getAllDownloads())
        .dataOrThrow();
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

  // A question the flow should not have needed fails the test instead of waiting for a user.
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

}  // namespace app::home
