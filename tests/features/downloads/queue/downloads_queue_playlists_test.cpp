// The download road hands out one playlist library, built over its own notifier and repository.

#include "features/downloads/queue/downloads_queue_services.h"

#include "../data/download_data_test_support.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/queue/playlist_library_providers.h"
#include "features/downloads/ui/downloads_notifier.h"

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

class DownloadsQueuePlaylistsTest : public testing::DownloadDataTest {};

TEST_F(DownloadsQueuePlaylistsTest, TheRoadsLibraryFollowsItsNotifierAndItsUserPlaylists) {
  insertRow(DownloadStatus::completed, QStringLiteral("https://example.test/a"), [](NewDownloadRow& row) {
    row.playlistId = QStringLiteral("yt_PLroad");
    row.playlistTitle = QStringLiteral("Road");
  });
  const qint64 loose = insertRow(DownloadStatus::completed, QStringLiteral("https://example.test/b"));
  // The road opens the same file through its own database object.
  close();
  auto database = std::make_shared<database::AppDatabase>(
      database::LazyExecutor::forFile(dbPath_, database::holdWalIndexInProcess));
  {
    DownloadsQueueInputs inputs;
    inputs.database = database;
    DownloadsQueueServices road(inputs);
    const std::shared_ptr<PlaylistLibraryProvider> library = road.playlistLibraryProvider();
    EXPECT_EQ(road.playlistLibraryProvider(), library);
    EXPECT_EQ(road.activePlaylistContextProvider(), road.activePlaylistContextProvider());
    EXPECT_FALSE(road.activePlaylistContextProvider()->value());

    auto created = testing::awaitTask(road.repository()->addToUserPlaylist({loose}, std::nullopt, QStringLiteral("Mine")));
    ASSERT_TRUE(created.isSuccess());
    const QString mine = QStringLiteral("user:") + created.dataOrThrow().playlistId;
    auto keys = [&library] {
      QStringList out;
      for (const PlaylistLibraryItem& item : library->items()) out.append(item.key());
      return out;
    };
    ASSERT_TRUE(pumpUntilTrue([&] { return keys() == QStringList{QStringLiteral("source:yt_PLroad"), mine}; }))
        << keys().join(QLatin1Char(' ')).toStdString();

    ASSERT_TRUE(road.notifier()->startPlaylistSession(QStringLiteral("r1"), 2, QStringLiteral("batch_r1"), {}));
    EXPECT_EQ(keys(), (QStringList{QStringLiteral("source:yt_PLroad"), QStringLiteral("batch:batch_r1"), mine}));
    ASSERT_TRUE(pumpUntilTrue([&] {
      return road.userPlaylistsProvider()->latest() && road.userPlaylistsProvider()->valueOrEmpty().size() == 1;
    }));
  }
  EXPECT_TRUE(testing::awaitTask(database->close()).isSuccess());
}

}  // namespace
}  // namespace app::downloads
