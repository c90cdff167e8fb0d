/*
 * Runs a live watch on the download_tags table against a real database and checks that its map of
 * download id to tags follows inserts and deletes. Rows tagged before start() must show up in the
 * first emission, and later writes go through writeTags(), whose table update lets the watch
 * notice them.
 */
#include "features/downloads/queue/download_tags_map_watch.h"

#include "../data/download_data_test_support.h"

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

class DownloadTagsMapWatchTest : public testing::DownloadDataTest {
protected:
  void TearDown() override {
    // The watch was built on a reference to *db_, so it goes before the base class tears the
    // database down.
    watch_.reset();
    DownloadDataTest::TearDown();
  }

  // The TableUpdate names the table and the kind of change for raw SQL, which the watch depends on
  // to query again.
  void writeTags(const QString& sql, database::SqlValues args, database::TableUpdate update) {
    auto done = testing::awaitTask(db_->customStatement(sql, std::move(args), {std::move(update)}));
    ASSERT_TRUE(done.isSuccess());
  }
  DownloadTagsMap latestTags() const {
    // With no value yet, or a failed one, the map has the single key -1, so dataOrThrow() is not
    // reached.
    if (!watch_->latest() || watch_->latest()->isFailure()) return {{-1, {}}};
    return watch_->latest()->dataOrThrow();
  }

  std::unique_ptr<DownloadTagsMapWatch> watch_;
};

TEST_F(DownloadTagsMapWatchTest, FollowsEveryChangeOfTheTags) {
  const qint64 first = insertRow(DownloadStatus::completed);
  const qint64 second = insertRow(DownloadStatus::queued);
  insertRow(DownloadStatus::queued);  // untagged: no entry
  exec(QStringLiteral("INSERT INTO download_tags (download_id, tag) VALUES (?1, 'travel'), (?1, 'alpha'), (?2, 'x')"),
       database::sqlArgs(first, second));

  watch_ = std::make_unique<DownloadTagsMapWatch>(*db_);
  int emissions = 0;
  QObject::connect(watch_.get(), &DownloadTagsMapWatch::emitted, [&emissions] { ++emissions; });
  watch_->start();
  ASSERT_TRUE(pumpUntilTrue([&] { return emissions == 1; }));
  const DownloadTagsMap initial = latestTags();
  ASSERT_EQ(initial.size(), 2);
  const QStringList firstTags = initial.value(first);
  // Compared as sets, so the order of tags within a download does not matter.
  EXPECT_EQ(QSet<QString>(firstTags.begin(), firstTags.end()),
            (QSet<QString>{QStringLiteral("travel"), QStringLiteral("alpha")}));
  EXPECT_EQ(initial.value(second), QStringList{QStringLiteral("x")});

  // The second download has just one tag, so deleting it removes the whole entry and leaves only
  // the first download.
  writeTags(QStringLiteral("DELETE FROM download_tags WHERE download_id = ?1"), database::sqlArgs(second),
            database::TableUpdate::deleted(QStringLiteral("download_tags")));
  ASSERT_TRUE(pumpUntilTrue([&] { return !latestTags().contains(second); }));
  EXPECT_EQ(latestTags().size(), 1);

  writeTags(QStringLiteral("INSERT INTO download_tags (download_id, tag) VALUES (?1, 'new')"),
            database::sqlArgs(second), database::TableUpdate::inserted(QStringLiteral("download_tags")));
  ASSERT_TRUE(pumpUntilTrue([&] { return latestTags().value(second) == QStringList{QStringLiteral("new")}; }));
}

}  // namespace
}  // namespace app::downloads
