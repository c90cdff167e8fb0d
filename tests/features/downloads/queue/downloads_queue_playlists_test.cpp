// The download road hands out one playlist library, built over its own notifier and repository, and
// reports the downloads the last exit interrupted.

#include "features/downloads/public/queue/downloads_queue_services.h"

#include "../data/download_data_test_support.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/public/queue/download_telemetry.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/public/queue/playlist_library_providers.h"

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

// Each test writes its rows through the fixture's database, closes it, and opens the same file
// again for a DownloadsQueueServices object. One test watches the playlist library change as
// playlists are added, the other reads the events recorded during start-up recovery. The services
// live in an inner block, so they are gone before the test closes the shared database.
class DownloadsQueuePlaylistsTest : public testing::DownloadDataTest {};

TEST_F(DownloadsQueuePlaylistsTest, TheRoadsLibraryFollowsItsNotifierAndItsUserPlaylists) {
  insertRow(DownloadStatus::completed, QStringLiteral("https://example.test/a"), [](NewDownloadRow& row) {
    row.playlistId = QStringLiteral("yt_PLroad");
    row.playlistTitle = QStringLiteral("Road");
  });
  // Has no playlist of its own, so it can reach the library only through the user playlist made
  // below.
  const qint64 loose = insertRow(DownloadStatus::completed, QStringLiteral("https://example.test/b"));
  // The road opens the same file through its own database object.
  close();
  auto database = std::make_shared<database::AppDatabase>(
      database::LazyExecutor::forFile(dbPath_, database::holdWalIndexInProcess));
  {
    DownloadsQueueInputs inputs;
    inputs.shared.database = database;
    DownloadsQueueServices road(inputs);
    const std::shared_ptr<PlaylistLibraryProvider> library = road.lists().playlistLibraryProvider();
    // Asking twice must give the same object, or two screens could follow different libraries.
    EXPECT_EQ(road.lists().playlistLibraryProvider(), library);
    EXPECT_EQ(road.lists().activePlaylistContextProvider(), road.lists().activePlaylistContextProvider());
    EXPECT_FALSE(road.lists().activePlaylistContextProvider()->value());

    // No playlist id is passed, so a new playlist is made and its id is read from the result.
    auto created = testing::awaitTask(road.repository()->rows()->addToUserPlaylist({loose}, std::nullopt, QStringLiteral("Mine")));
    ASSERT_TRUE(created.isSuccess());
    const QString mine = QStringLiteral("user:") + created.dataOrThrow().playlistId;
    // Reads the items afresh on each call, which lets the pump below notice changes.
    auto keys = [&library] {
      QStringList out;
      for (const PlaylistLibraryItem& item : library->items()) out.append(item.key());
      return out;
    };
    ASSERT_TRUE(pumpUntilTrue([&] { return keys() == QStringList{QStringLiteral("source:yt_PLroad"), mine}; }))
        << keys().join(QLatin1Char(' ')).toStdString();

    // The batch key is expected right after this call, with no pumping, and between the source and
    // user playlists.
    ASSERT_TRUE(road.notifier()->ordering().startPlaylistSession(QStringLiteral("r1"), 2, QStringLiteral("batch_r1"), {}));
    EXPECT_EQ(keys(), (QStringList{QStringLiteral("source:yt_PLroad"), QStringLiteral("batch:batch_r1"), mine}));
    ASSERT_TRUE(pumpUntilTrue([&] {
      return road.lists().userPlaylistsProvider()->latest() &&
             road.lists().userPlaylistsProvider()->valueOrEmpty().size() == 1;
    }));
  }
  // Closed only after the block has destroyed the services that use it.
  EXPECT_TRUE(testing::awaitTask(database->close()).isSuccess());
}


// Keeps events in memory in the order they arrive and drops the category. The test holds its own
// shared pointer, so it can read them while the services report.
class RecordedAnalytics final : public DownloadAnalyticsTracker {
 public:
  void track(const QString& event, const TelemetryProperties& properties, TelemetryCategory) override {
    events.emplace_back(event, properties);
  }
  std::vector<std::pair<QString, TelemetryProperties>> events;
};

TEST_F(DownloadsQueuePlaylistsTest, TheRoadsStartUpReportsTheDownloadsTheLastExitInterrupted) {
  const qint64 merging = insertRow(DownloadStatus::merging, QStringLiteral("https://example.test/m"));
  // Gives the interrupted row a known progress, 700 of 1000 bytes, to find again in the event.
  exec(QStringLiteral("UPDATE downloads SET downloaded_bytes = 700, total_bytes = 1000 WHERE id = ?"), {merging});
  insertRow(DownloadStatus::completed, QStringLiteral("https://example.test/done"));
  insertRow(DownloadStatus::paused, QStringLiteral("https://example.test/p"));
  close();
  auto database = std::make_shared<database::AppDatabase>(
      database::LazyExecutor::forFile(dbPath_, database::holdWalIndexInProcess));
  auto analytics = std::make_shared<RecordedAnalytics>();
  {
    DownloadsQueueInputs inputs;
    inputs.shared.database = database;
    inputs.notices.analytics = analytics;
    DownloadsQueueServices road(inputs);
    const std::shared_ptr<DownloadsNotifier> notifier = road.notifier();
    // Recovery runs asynchronously, so the events are complete only once this has been awaited.
    testing::awaitTask(notifier->startupRecovered());
    // One event for three rows: the completed and the paused one are not reported. It is an ASSERT
    // because front() needs a non-empty list.
    ASSERT_EQ(analytics->events.size(), 1u);
    const auto& [event, properties] = analytics->events.front();
    EXPECT_EQ(event, QStringLiteral("download_interrupted"));
    QStringList keys;
    for (const auto& [key, value] : properties) keys << key;
    // The order is checked too, as the values below are read by position.
    EXPECT_EQ(keys, (QStringList{"method", "platform", "download_key", "phase", "attempt_index", "downloaded_bytes",
                                 "total_bytes"}));
    // The key begins with the row id, up to the first colon: for row 7, a value such as 7:x gives
    // 7.
    EXPECT_EQ(properties[2].second.toString().section(QLatin1Char(':'), 0, 0), QString::number(merging));
    EXPECT_EQ(properties[3].second.toString(), QStringLiteral("merging"));
    EXPECT_EQ(properties[5].second.toLongLong(), 700);
    EXPECT_EQ(properties[6].second.toLongLong(), 1000);
  }
  EXPECT_TRUE(testing::awaitTask(database->close()).isSuccess());
}

}  // namespace
}  // namespace app::downloads
