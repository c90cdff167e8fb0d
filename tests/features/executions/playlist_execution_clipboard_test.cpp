// The clipboard history's pending links against playlist executions, through the application's
// container: a copied link that an execution's item covers leaves the pending list.

#include "app/di/app_container.h"
#include "app/wiring/accepted_clipboard_links.h"
#include "core/credentials/in_memory_secure_storage.h"
#include "core/database/app_database.h"
#include "core/database/query_executor.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/downloads/public/analysis/extraction_history.h"
#include "features/executions/public/data/playlist_execution_repository.h"
#include "features/settings/settings_test_support.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "support/await_task.h"
#include "support/quiet_stand_ins.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>

#include <gtest/gtest.h>

namespace app::executions {
namespace {

class PlaylistExecutionClipboardTest : public app::testing::TempDirTest {};

// Runs on a real container: links are remembered through the downloads side, the execution is
// written through a repository on the same database, and the accepted links must follow without
// the test telling them.
TEST_F(PlaylistExecutionClipboardTest, ACopiedLinkThatAnExecutionCoversIsNotPending) {
  const QString folder = tempDir().filePath(QStringLiteral("Downloads"));
  ASSERT_TRUE(QDir().mkpath(folder));
  // The pieces join into one JSON object whose single setting is the folder made above. The file
  // is written before the store is opened on it.
  settings::testing::writeFile(tempDir().filePath(QStringLiteral("preferences.json")),
                               R"({"settings_download_path": ")" + folder.toUtf8() + "\"}");
  core::AppContainer::Inputs inputs;
  inputs.preferences = settings::testing::openStore(tempDir().filePath(QStringLiteral("preferences.json")));
  inputs.telemetryPolicy = std::make_shared<app::testing::QuietTelemetryPolicy>();
  inputs.telemetryStore = std::make_shared<app::testing::QuietTelemetryStore>();
  inputs.proxySink = std::make_shared<app::testing::IgnoringProxySink>();
  // Secrets stay in memory and the database goes into the test's own directory, so runs share no
  // state.
  core::AppContainer::Overrides overrides;
  overrides.secureStorage = std::make_shared<core::InMemorySecureStorage>();
  overrides.databaseExecutor = database::LazyExecutor::forFile(tempDir().filePath(QStringLiteral("app.db")));
  auto created = core::AppContainer::create(inputs, overrides);
  ASSERT_TRUE(created.isSuccess()) << created.toString().toStdString();
  // The container must outlive the references taken from it below and the repository on its
  // database. It is declared before them, so it is destroyed after them.
  std::unique_ptr<core::AppContainer> container = std::move(created).dataOrThrow();
  settings::SettingsNotifier* notifier = &container->settings().notifier();
  // Settings load asynchronously, so the test waits for them before it uses the other services.
  ASSERT_TRUE(settings::testing::waitUntil([notifier] { return notifier->isLoaded(); }));
  downloads::DownloadsQueueServices& road = container->downloads().road();
  home::AcceptedClipboardLinks& accepted = container->capture().acceptedClipboardLinks();

  const QString covered = QStringLiteral("https://www.youtube.com/watch?v=covered1");
  const QString other = QStringLiteral("https://example.test/watch/2");
  app::testing::awaitTask(road.analyses().extractionHistoryProvider()->rememberClipboardUrl(covered));
  app::testing::awaitTask(road.analyses().extractionHistoryProvider()->rememberClipboardUrl(other));
  // The baseline: both links are pending while no execution exists. Without it, the count of one
  // further down could also come from a link that was never remembered.
  ASSERT_TRUE(settings::testing::waitUntil(
      [&] { return road.analyses().pendingExtractionHistoryProvider(accepted.urls()).size() == 2; }));

  // An execution of a playlist that holds the copied video.
  PlaylistExecutionRepository repository(container->database());
  PlaylistExecutionCommand command;
  command.id = QStringLiteral("3f2a0c1e-9b7d-4c11-8e2f-aa00bb11cc22");
  command.sourceUrl = QStringLiteral("https://www.youtube.com/playlist?list=PLx");
  command.title = QStringLiteral("List");
  command.defaultPresetJson = QStringLiteral("{}");
  // The session has to be stored first, since the items are then added under its id.
  ASSERT_TRUE(app::testing::awaitTask(repository.accept(command)).isSuccess());
  PlaylistExecutionItemSeed seed;
  seed.videoId = QStringLiteral("covered1");
  // The item's canonical URL is exactly the copied link, which ties the two together.
  seed.canonicalUrl = covered;
  ASSERT_TRUE(app::testing::awaitTask(repository.materializeItems(command.id, {seed}, 0)).isSuccess());

  // The test only wrote to the database, so the accepted set catches up in its own time and has to
  // be polled.
  ASSERT_TRUE(settings::testing::waitUntil([&] { return accepted.urls().contains(covered); }));
  const QList<downloads::CacheEntry> pending = road.analyses().pendingExtractionHistoryProvider(accepted.urls());
  // Of the two remembered links only the uncovered one is left, 2 - 1 = 1.
  ASSERT_EQ(pending.size(), 1);
  EXPECT_EQ(pending.first().videoInfo.url, other);

  // A link copied later is asked about as well.
  const QString source = command.sourceUrl;
  // This is the playlist's own address, so the session's source URL covers it and not one of its
  // items.
  app::testing::awaitTask(road.analyses().extractionHistoryProvider()->rememberClipboardUrl(source));
  ASSERT_TRUE(settings::testing::waitUntil([&] { return accepted.urls().contains(source); }));
  // The count stays at one: the new link is remembered but accepted, and the uncovered link is
  // still pending.
  EXPECT_EQ(road.analyses().pendingExtractionHistoryProvider(accepted.urls()).size(), 1);
}

}  // namespace
}  // namespace app::executions
