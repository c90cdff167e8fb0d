#include "features/downloads/data/download_row_store.h"

#include "features/downloads/data/download_data_test_support.h"

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

using testing::awaitResult;
using testing::failureOf;

// The row store over a real database file, with nothing of the engines behind it.
class DownloadRowStoreTest : public testing::DownloadDataTest {
 protected:
  void SetUp() override {
    DownloadDataTest::SetUp();
    makeStore();
  }
  void makeStore() { store_ = std::make_unique<DownloadRowStore>(source_, std::make_shared<testing::OpenVaultAdmission>()); }

  std::unique_ptr<DownloadRowStore> store_;
};

TEST_F(DownloadRowStoreTest, FieldWritesReachTheFileAndReadBackAfterAReopen) {
  // Progress reaches only a running row.
  const qint64 id = insertRow(DownloadStatus::downloading);
  const QString folder = tempDir().filePath(QStringLiteral("moved"));
  ASSERT_TRUE(awaitResult(store_->updateDownloadProgress(id, 400, 20, 1000)).isSuccess());
  ASSERT_TRUE(awaitResult(store_->updateTempDirPath(id, QStringLiteral("/tmp/work_1"))).isSuccess());
  ASSERT_TRUE(awaitResult(store_->updateLocation(id, QStringLiteral("clip.mp4"), folder)).isSuccess());
  ASSERT_TRUE(awaitResult(store_->updateDownloadMetadata(id, QStringLiteral("Title"), std::nullopt, QStringLiteral("Uploader"),
                                                         QStringLiteral("720p")))
                  .isSuccess());
  ASSERT_TRUE(awaitResult(store_->saveUserNote(id, QStringLiteral("keep"))).isSuccess());

  store_.reset();
  reopen();
  makeStore();
  const core::Result<DownloadEntity> read = awaitResult(store_->getDownloadById(id));
  ASSERT_TRUE(read.isSuccess()) << failureOf(read);
  const DownloadEntity& row = read.dataOrThrow();
  EXPECT_EQ(row.downloadedBytes, 400);
  EXPECT_EQ(row.totalBytes, 1000);
  EXPECT_EQ(row.tempDirPath, std::optional<QString>(QStringLiteral("/tmp/work_1")));
  EXPECT_EQ(row.filename, QStringLiteral("clip.mp4"));
  EXPECT_EQ(row.savePath, folder);
  EXPECT_EQ(row.title, QStringLiteral("Title"));
  EXPECT_EQ(row.qualityLabel, std::optional<QString>(QStringLiteral("720p")));
  EXPECT_EQ(row.status, DownloadStatus::downloading);

  const core::Result<void> missing = awaitResult(store_->updateLocation(id + 100, QStringLiteral("x.mp4"), folder));
  ASSERT_TRUE(missing.isFailure());
  EXPECT_NE(failureOf(missing).find("Download not found"), std::string::npos) << failureOf(missing);
}

// A start moves only a startable row; every other status stays as it is.
TEST_F(DownloadRowStoreTest, AStartMovesOnlyStartableRows) {
  struct Case {
    DownloadStatus from;
    bool starts;
  };
  const Case cases[] = {
      {DownloadStatus::queued, true},     {DownloadStatus::paused, true},    {DownloadStatus::pending, true},
      {DownloadStatus::failed, false},
      {DownloadStatus::completed, false}, {DownloadStatus::cancelled, false},
  };
  for (const Case& c : cases) {
    const qint64 id = insertRow(c.from);
    const core::Result<void> moved = awaitResult(store_->updateDownloadStatus(id, DownloadStatus::downloading));
    EXPECT_EQ(moved.isSuccess(), c.starts) << name(c.from).toStdString();
    EXPECT_EQ(column(id, QStringLiteral("status")), c.starts ? QStringLiteral("downloading") : name(c.from))
        << name(c.from).toStdString();
  }
}

TEST_F(DownloadRowStoreTest, UserPlaylistsKeepTheirRowsInTheOrderGiven) {
  const qint64 first = insertRow(DownloadStatus::completed, QStringLiteral("https://example.test/a"));
  const qint64 second = insertRow(DownloadStatus::completed, QStringLiteral("https://example.test/b"));
  const core::Result<UserPlaylistChange> made =
      awaitResult(store_->addToUserPlaylist({first, second}, std::nullopt, QStringLiteral("Evening")));
  ASSERT_TRUE(made.isSuccess()) << failureOf(made);
  const QString playlist = made.dataOrThrow().playlistId;
  EXPECT_TRUE(playlist.startsWith(QLatin1String("user_"))) << playlist.toStdString();
  EXPECT_EQ(made.dataOrThrow().addedCount, 2);

  ASSERT_TRUE(awaitResult(store_->reorderUserPlaylist({second, first}, playlist)).isSuccess());
  ASSERT_TRUE(awaitResult(store_->renameUserPlaylist(playlist, QStringLiteral("Night"))).isSuccess());
  ASSERT_TRUE(awaitResult(store_->removeFromUserPlaylist(first, playlist)).isSuccess());
  const core::Result<QList<UserPlaylistSummary>> listed = awaitResult(store_->getUserPlaylists());
  ASSERT_TRUE(listed.isSuccess()) << failureOf(listed);
  ASSERT_EQ(listed.dataOrThrow().size(), 1);
  EXPECT_EQ(listed.dataOrThrow().first().title, QStringLiteral("Night"));
  EXPECT_EQ(listed.dataOrThrow().first().count, 1);

  // Ids that are not the user's, and titles no playlist can carry, are refused.
  EXPECT_TRUE(awaitResult(store_->renameUserPlaylist(QStringLiteral("batch_1"), QStringLiteral("x"))).isFailure());
  EXPECT_TRUE(awaitResult(store_->createUserPlaylist(QStringLiteral("  "))).isFailure());
  EXPECT_TRUE(awaitResult(store_->createUserPlaylist(QStringLiteral("a/b"))).isFailure());
}

}  // namespace
}  // namespace app::downloads
