// The link analysis entries of the application's container: one notifier that follows the real
// download list, one history over the container's preferences, and the derived pending list.

#include "app/di/app_container.h"
#include "core/credentials/in_memory_secure_storage.h"
#include "core/database/app_database.h"
#include "core/preferences/preference_store.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/public/domain/usecases/start_download_usecase.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/downloads/public/analysis/extraction_history.h"
#include "features/downloads/public/analysis/extraction_notifier.h"
#include "features/settings/settings_test_support.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "support/await_task.h"
#include "support/quiet_stand_ins.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtTest/QSignalSpy>

#include <algorithm>

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

// Prepares a real container inside a temporary folder. Inputs and overrides are filled in SetUp(),
// and each test builds its own container from them through open().
class DownloadsQueueExtractionTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    folder_ = tempDir().filePath(QStringLiteral("Downloads"));
    ASSERT_TRUE(QDir().mkpath(folder_));
    // The file must exist before the store is opened on it in the next statement. For a folder
    // /tmp/t/Downloads the pieces join to {"settings_download_path": "/tmp/t/Downloads"}.
    settings::testing::writeFile(tempDir().filePath(QStringLiteral("preferences.json")),
                                 R"({"settings_download_path": ")" + folder_.toUtf8() + "\"}");
    inputs_.preferences = settings::testing::openStore(tempDir().filePath(QStringLiteral("preferences.json")));
    inputs_.telemetryPolicy = std::make_shared<app::testing::QuietTelemetryPolicy>();
    inputs_.telemetryStore = std::make_shared<app::testing::QuietTelemetryStore>();
    inputs_.proxySink = std::make_shared<app::testing::IgnoringProxySink>();
    overrides_.secureStorage = std::make_shared<core::InMemorySecureStorage>();
  }

  // The app's container over this test's folder, once its settings are loaded.
  void open(std::unique_ptr<core::AppContainer>& container) {
    // The container comes back through a reference because the ASSERT macros need a function
    // returning void. A fatal failure only leaves open(), so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    auto created = core::AppContainer::create(inputs_, overrides_);
    ASSERT_TRUE(created.isSuccess()) << created.toString().toStdString();
    container = std::move(created).dataOrThrow();
    settings::SettingsNotifier* notifier = &container->settings().notifier();
    // Creation can return before the settings are loaded, so tests go on only once the notifier
    // reports them.
    ASSERT_TRUE(settings::testing::waitUntil([notifier] { return notifier->isLoaded(); }));
  }

  QString folder_;
  core::AppContainer::Inputs inputs_;
  core::AppContainer::Overrides overrides_;
};

TEST_F(DownloadsQueueExtractionTest, TheHandoffEndsWhenTheRowReachesTheListAndTheRowLeavesThePendingList) {
  std::unique_ptr<core::AppContainer> container;
  ASSERT_NO_FATAL_FAILURE(open(container));
  DownloadsQueueServices& road = container->downloads().road();

  const std::shared_ptr<ExtractionNotifier> extraction = road.analyses().extractionProvider();
  // Asking twice must give the same object. With a new notifier per call, the request begun below
  // would be invisible to whoever else asks for it.
  EXPECT_EQ(extraction, road.analyses().extractionProvider());
  const std::shared_ptr<ExtractionHistoryNotifier> history = road.analyses().extractionHistoryProvider();
  EXPECT_EQ(history, road.analyses().extractionHistoryProvider());

  const QString page = QStringLiteral("https://example.test/watch/1");
  app::testing::awaitTask(history->rememberClipboardUrl(page));
  EXPECT_EQ(road.analyses().pendingExtractionHistoryProvider().size(), 1);
  // The page is still pending in the history; naming it in the argument leaves it out of this
  // answer only, so the one entry counted above becomes none.
  EXPECT_TRUE(road.analyses().pendingExtractionHistoryProvider({page}).isEmpty()) << "part of a playlist execution";

  ASSERT_TRUE(extraction->tryBeginRequest(page, QStringLiteral("watch/1"), std::nullopt));
  // The decision is completed against the list as it is now, which has no row for the page yet, so
  // the request has to stay in the handoff state.
  extraction->completeDecision(true, road.notifier()->state().downloads);
  EXPECT_TRUE(extraction->state().isAwaitingHandoff) << "the row is not listed yet";

  CreateDownloadRequest request;
  request.downloadMethod = QStringLiteral("ytdlp");
  request.filename = QStringLiteral("clip.mp4");
  request.platform = QStringLiteral("generic");
  request.savePath = folder_;
  request.url = QStringLiteral("https://cdn.example.test/clip.mp4");
  // The download's own link differs from the page, so only sourceUrl ties the new row to the
  // analysis and to the remembered entry.
  request.sourceUrl = page;
  // The row is created paused, so its arrival in the list has to end the handoff, not any progress
  // of a download.
  request.initialStatus = DownloadStatus::paused;
  ASSERT_TRUE(app::testing::awaitTask(road.repository()->createDownload(request)).isSuccess());
  // The row reaches the list some time after the insert has returned, so the state is polled and
  // not read once.
  EXPECT_TRUE(settings::testing::waitUntil([&] { return !extraction->state().isBusy(); }));
  EXPECT_TRUE(road.analyses().downloadUrlIdentityIndexProvider().contains(page));
  // Nothing was removed from the history by hand: the entry drops out because the list's links now
  // contain its page.
  EXPECT_TRUE(road.analyses().pendingExtractionHistoryProvider().isEmpty());

  const std::shared_ptr<PendingClipboardKeepAfterDownloadNotifier> keep =
      road.analyses().pendingClipboardKeepAfterDownloadProvider();
  app::testing::awaitTask(keep->setKeepAfterDownload(true));
  // The value is read from the store handed to the container, not from the notifier, which shows
  // that the choice was written through to the preferences.
  EXPECT_EQ(inputs_.preferences->getBool(QString::fromLatin1(PendingClipboardKeepAfterDownloadNotifier::kPreferenceKey))
                .dataOrNull(),
            std::optional<bool>(true));

  // The outcome does not matter to this test and is dropped, but the work is awaited so that it
  // has ended before the database closes.
  static_cast<void>(app::testing::awaitTask(container->tools().binaryManager().initialize()));
  EXPECT_TRUE(app::testing::awaitTask(container->database().close()).isSuccess());
}

// The index of the list's links follows a row whose link changes, while the row's other changes
// (its steps) leave it as it was.
TEST_F(DownloadsQueueExtractionTest, TheListsLinksFollowARowWhoseLinkChanges) {
  std::unique_ptr<core::AppContainer> container;
  ASSERT_NO_FATAL_FAILURE(open(container));
  DownloadsQueueServices& road = container->downloads().road();
  const std::shared_ptr<DownloadsNotifier> list = road.notifier();

  const QString page = QStringLiteral("https://example.test/watch/2");
  const QString first = QStringLiteral("https://cdn.example.test/first.mp4");
  const QString second = QStringLiteral("https://cdn.example.test/second.mp4");
  CreateDownloadRequest request;
  request.downloadMethod = QStringLiteral("ytdlp");
  request.filename = QStringLiteral("clip.mp4");
  request.platform = QStringLiteral("generic");
  request.savePath = folder_;
  request.url = first;
  request.sourceUrl = page;
  request.initialStatus = DownloadStatus::paused;
  const core::Result<DownloadEntity> made = app::testing::awaitTask(road.repository()->createDownload(request));
  ASSERT_TRUE(made.isSuccess());
  const qint64 id = made.dataOrThrow().id;
  const auto listedWith = [&](const QString& url) {
    // The returned predicate outlives this call, so it holds its own copies of id and url; list is
    // a local of the test and can be held by reference. The id and the link must match on the same
    // row.
    return [&list, id, url] {
      const QList<DownloadEntity>& rows = list->state().downloads;
      return std::any_of(rows.begin(), rows.end(), [&](const DownloadEntity& row) { return row.id == id && row.url == url; });
    };
  };
  // The index is derived from the list, so it is read only after the row is listed with its first
  // link.
  ASSERT_TRUE(settings::testing::waitUntil(listedWith(first)));
  // A copy is kept as the yardstick for the comparison after the priority change.
  const DownloadUrlIdentityIndex before = road.analyses().downloadUrlIdentityIndexProvider();
  EXPECT_TRUE(before.contains(first));
  EXPECT_TRUE(before.contains(page));

  ASSERT_TRUE(app::testing::awaitTask(road.repository()->rows()->updatePriority(id, 1)).isSuccess());
  // Waiting until the list shows priority 1 gives the next check its worth: before the change
  // arrives, an unchanged index would prove nothing.
  ASSERT_TRUE(settings::testing::waitUntil([&] {
    const QList<DownloadEntity>& rows = list->state().downloads;
    return std::any_of(rows.begin(), rows.end(), [&](const DownloadEntity& row) { return row.id == id && row.priority == 1; });
  }));
  EXPECT_EQ(road.analyses().downloadUrlIdentityIndexProvider(), before);

  ASSERT_TRUE(app::testing::awaitTask(road.repository()->rows()->updateUrl(id, second)).isSuccess());
  // The list must show the new link before the index is read again, or the old links could still
  // be found.
  ASSERT_TRUE(settings::testing::waitUntil(listedWith(second)));
  const DownloadUrlIdentityIndex after = road.analyses().downloadUrlIdentityIndexProvider();
  EXPECT_TRUE(after.contains(second));
  // The index has to drop the old link as well as gain the new one: it goes from first and page to
  // second and page.
  EXPECT_FALSE(after.contains(first));
  EXPECT_TRUE(after.contains(page));

  static_cast<void>(app::testing::awaitTask(container->tools().binaryManager().initialize()));
  EXPECT_TRUE(app::testing::awaitTask(container->database().close()).isSuccess());
}


// The container's start asks the gallery-dl source whether the tool is there, so a gallery quality
// starts where Debian's gallery-dl is installed (./dev installs it).
TEST_F(DownloadsQueueExtractionTest, AGalleryStartFindsTheInstalledGalleryDl) {
  std::unique_ptr<core::AppContainer> container;
  ASSERT_NO_FATAL_FAILURE(open(container));
  // The tools are initialized before the start here, because the start depends on gallery-dl
  // having been found; the other tests do this only at their end.
  static_cast<void>(app::testing::awaitTask(container->tools().binaryManager().initialize()));
  DownloadsQueueServices& road = container->downloads().road();

  StartDownloadRequest request;
  request.info.url = QStringLiteral("https://gallery.example.test/album/1");
  request.info.title = QStringLiteral("Album");
  request.info.downloadMethod = QStringLiteral("gallerydl");
  request.quality.qualityText = QStringLiteral("All");
  request.quality.encryptedUrl = QStringLiteral("gallerydl:all:1");
  request.quality.mediaType = MediaType::image;
  request.savePath = folder_;
  // The request asks for queueing only, so the test judges whether the start is accepted and not
  // whether an album is fetched.
  request.queueOnly = true;
  const core::Result<DownloadEntity> started = app::testing::awaitTask(road.startDownloadUseCase()->call(request));
  // There is no skip for a missing tool: a start refused for that reason fails the test, and the
  // printed result tells why.
  EXPECT_TRUE(started.isSuccess()) << started.toString().toStdString();

  EXPECT_TRUE(app::testing::awaitTask(container->database().close()).isSuccess());
}

}  // namespace
}  // namespace app::downloads
