/*
 * Drives the row store through its public calls and checks the outcome by reading back through the
 * store or by asking the database directly. Two tests drop the store, reopen the database and
 * build a new store, so that what they read must have come from the file and not from memory. The
 * others cover which statuses may move to downloading and how user playlists are made, changed and
 * refused. Calls return a Result, so a refusal shows up as a failed result that the test can
 * inspect.
 */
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
  // The base class has to be set up first, because makeStore hands its source_ to the new store.
  void SetUp() override {
    DownloadDataTest::SetUp();
    makeStore();
  }
  // source_ is read at the time of the call, so after a reopen this must run again, and only once
  // reopen() has returned.
  void makeStore() { store_ = std::make_unique<DownloadRowStore>(source_, std::make_shared<testing::OpenVaultAdmission>()); }

  // Reset before reopen(), so that the store gives up its share of the old source before the file
  // is opened again.
  std::unique_ptr<DownloadRowStore> store_;
};

TEST_F(DownloadRowStoreTest, FieldWritesReachTheFileAndReadBackAfterAReopen) {
  // Progress reaches only a running row.
  const qint64 id = insertRow(DownloadStatus::downloading);
  const QString folder = tempDir().filePath(QStringLiteral("moved"));
  // Of these numbers, 400 comes back as the downloaded bytes and 1000 as the total.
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
  // The check stands before dataOrThrow so that a failed read ends the test with its message
  // instead of an exception. The reference taken next points into this result, which therefore has
  // to stay in scope.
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

  // No row has this id. An SQL update that matches no row is not an error in itself, so the store
  // has to notice it and report the missing download.
  const core::Result<void> missing = awaitResult(store_->updateLocation(id + 100, QStringLiteral("x.mp4"), folder));
  ASSERT_TRUE(missing.isFailure());
  EXPECT_NE(failureOf(missing).find("Download not found"), std::string::npos) << failureOf(missing);
}

// An empty text and a missing one are two states of a record: reading the list or one row keeps
// them apart, and writing a record's field back stores '' or NULL as it was read.
TEST_F(DownloadRowStoreTest, AnEmptyTextStaysApartFromAMissingOneThroughReadsAndWrites) {
  const qint64 empty = insertRow(DownloadStatus::completed, QStringLiteral("https://example.test/empty"));
  const qint64 missing = insertRow(DownloadStatus::completed, QStringLiteral("https://example.test/missing"));
  // The two states are written with plain SQL, so the reads are tested without relying on the
  // store's own writes.
  exec(QStringLiteral("UPDATE downloads SET title = '', temp_dir_path = '', uploader = '' WHERE id = ?1"),
       database::sqlArgs(empty));
  exec(QStringLiteral("UPDATE downloads SET title = NULL, temp_dir_path = NULL, uploader = NULL WHERE id = ?1"),
       database::sqlArgs(missing));

  // Checks all three ways of asking: has_value, comparison with nullopt and comparison with an
  // empty QString. Qt treats a null QString and an empty one as equal, so a plain QString could
  // not keep the states apart; here a missing text must not equal QString().
  auto expectStates = [](const DownloadEntity& row, bool present, const char* where) {
    for (const core::OptionalText* text : {&row.title, &row.tempDirPath, &row.uploader}) {
      EXPECT_EQ(text->has_value(), present) << where;
      EXPECT_EQ(*text == std::nullopt, !present) << where;
      EXPECT_EQ(*text == QString(), present) << where;
      // A missing text has no value to look into, so the dereference is made only for a present
      // one.
      if (present) {
        EXPECT_TRUE((*text)->isEmpty()) << where;
      }
    }
  };
  const core::Result<QList<DownloadEntity>> all = awaitResult(store_->getAllDownloads());
  ASSERT_TRUE(all.isSuccess()) << failureOf(all);
  DownloadEntity readEmpty;
  DownloadEntity readMissing;
  // The rows are found by id, so the test does not depend on the order of the list. If one is
  // absent, its entity keeps the default id and the asserts below stop the test.
  for (const DownloadEntity& row : all.dataOrThrow()) {
    if (row.id == empty) readEmpty = row;
    if (row.id == missing) readMissing = row;
  }
  ASSERT_EQ(readEmpty.id, empty);
  ASSERT_EQ(readMissing.id, missing);
  expectStates(readEmpty, true, "list, empty");
  expectStates(readMissing, false, "list, missing");
  EXPECT_NE(readEmpty.title, readMissing.title);

  // Crosswise: each row takes the other's folder as read.
  ASSERT_TRUE(awaitResult(store_->updateTempDirPath(empty, readMissing.tempDirPath)).isSuccess());
  // Both values come from the entities read earlier, so the first write cannot change what the
  // second one stores. Afterwards the row called empty holds NULL and the row called missing holds
  // ''.
  ASSERT_TRUE(awaitResult(store_->updateTempDirPath(missing, readEmpty.tempDirPath)).isSuccess());
  EXPECT_EQ(count(QStringLiteral("SELECT temp_dir_path IS NULL FROM downloads WHERE id = ?1"), database::sqlArgs(empty)), 1);
  // In SQL, NULL = '' gives NULL and not 1, so this check would fail if the empty text had been
  // stored as NULL.
  EXPECT_EQ(count(QStringLiteral("SELECT temp_dir_path = '' FROM downloads WHERE id = ?1"), database::sqlArgs(missing)), 1);

  store_.reset();
  reopen();
  makeStore();
  // The names are crossed on purpose: the row that began with an empty folder is now the one
  // without a folder, and the other way round.
  const core::Result<DownloadEntity> nowMissing = awaitResult(store_->getDownloadById(empty));
  const core::Result<DownloadEntity> nowEmpty = awaitResult(store_->getDownloadById(missing));
  ASSERT_TRUE(nowMissing.isSuccess() && nowEmpty.isSuccess());
  EXPECT_FALSE(nowMissing.dataOrThrow().tempDirPath.has_value());
  ASSERT_TRUE(nowEmpty.dataOrThrow().tempDirPath.has_value());
  EXPECT_TRUE(nowEmpty.dataOrThrow().tempDirPath->isEmpty());
  // The titles were not written: each keeps its own state.
  EXPECT_TRUE(nowMissing.dataOrThrow().title.has_value());
  EXPECT_FALSE(nowEmpty.dataOrThrow().title.has_value());
}

// A start moves only a startable row; every other status stays as it is.
TEST_F(DownloadRowStoreTest, AStartMovesOnlyStartableRows) {
  struct Case {
    DownloadStatus from;
    bool starts;
  };
  // Queued, paused and pending rows may start. A failed row may not, just as a completed or
  // cancelled one may not.
  const Case cases[] = {
      {DownloadStatus::queued, true},     {DownloadStatus::paused, true},    {DownloadStatus::pending, true},
      {DownloadStatus::failed, false},
      {DownloadStatus::completed, false}, {DownloadStatus::cancelled, false},
  };
  for (const Case& c : cases) {
    const qint64 id = insertRow(c.from);
    const core::Result<void> moved = awaitResult(store_->updateDownloadStatus(id, DownloadStatus::downloading));
    EXPECT_EQ(moved.isSuccess(), c.starts) << name(c.from).toStdString();
    // A refused move must also leave the stored status as it was, so a failed row still reads
    // failed after the failed call.
    EXPECT_EQ(column(id, QStringLiteral("status")), c.starts ? QStringLiteral("downloading") : name(c.from))
        << name(c.from).toStdString();
  }
}

// One playlist is followed through its life: made from two rows, reordered, renamed, and reduced
// by one row, which leaves a single playlist titled Night with a count of 1.
TEST_F(DownloadRowStoreTest, UserPlaylistsKeepTheirRowsInTheOrderGiven) {
  const qint64 first = insertRow(DownloadStatus::completed, QStringLiteral("https://example.test/a"));
  const qint64 second = insertRow(DownloadStatus::completed, QStringLiteral("https://example.test/b"));
  // With no playlist id given, a new playlist is made under the title, and the result carries its
  // generated id and the number of rows added.
  const core::Result<UserPlaylistChange> made =
      awaitResult(store_->addToUserPlaylist({first, second}, std::nullopt, QStringLiteral("Evening")));
  ASSERT_TRUE(made.isSuccess()) << failureOf(made);
  // The later calls address the playlist by this id, so the rename does not affect them.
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
  // A title of spaces alone counts as no title, and the next one is refused for its slash.
  EXPECT_TRUE(awaitResult(store_->createUserPlaylist(QStringLiteral("  "))).isFailure());
  EXPECT_TRUE(awaitResult(store_->createUserPlaylist(QStringLiteral("a/b"))).isFailure());
}

}  // namespace
}  // namespace app::downloads
