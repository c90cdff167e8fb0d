/*
 * Writes rows to the downloads table, reads them back through the data source and passes them to
 * DownloadMapper, then compares the resulting records with what was stored. One test fills a row
 * and reopens the database before mapping, one runs a list of download method tags through later
 * status and progress writes, and one inserts bare rows to see what missing values turn into.
 * Values that the data source calls do not set here go in as raw SQL, and the stored text is read
 * back by column name where the record alone cannot show it.
 */
#include "features/downloads/public/data/download_mapper.h"

#include "features/downloads/data/download_data_test_support.h"

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

using database::sqlArgs;
using testing::awaitTask;
using testing::failureOf;

// Adds nothing to the shared fixture except a suite name; source_, exec, column, insertRow and
// reopen come from the base class.
class DownloadMapperTest : public testing::DownloadDataTest {};

// A row written by one database object, read back after a restart by another and mapped: every
// field of the record comes from its own column.
TEST_F(DownloadMapperTest, RowWrittenBeforeARestartMapsFieldByField) {
  // A whole number of seconds, so the comparison after the reload does not depend on fractions of
  // a second surviving storage.
  const QDateTime scheduled = QDateTime::fromSecsSinceEpoch(1'800'000'000);
  NewDownloadRow row;
  row.url = QStringLiteral("https://example.test/watch?v=1");
  row.filename = QStringLiteral("Clip [1080p].mp4");
  row.savePath = tempDir().filePath(QStringLiteral("out"));
  row.initialStatus = DownloadStatus::failed;
  row.platform = QStringLiteral("youtube");
  row.downloadMethod = QStringLiteral("ytdlp");
  row.sourceUrl = QStringLiteral("https://example.test/page");
  row.title = QStringLiteral("Clip");
  row.browserIntentId = QStringLiteral("intent_1");
  row.thumbnail = QStringLiteral("https://example.test/t.jpg");
  row.uploader = QStringLiteral("Uploader");
  // 3725 seconds is 1 hour (3600), 2 minutes (120) and 5 seconds, which the formatted duration
  // below must give as 1:02:05.
  row.duration = 3725;
  row.viewCount = 12;
  row.uploadDate = QStringLiteral("20240102");
  row.qualityLabel = QStringLiteral("1080p");
  row.chaptersJson = QStringLiteral("[{\"title\":\"A\",\"startTime\":0,\"endTime\":5}]");
  row.errorMessage = QStringLiteral("networkTimeout: read timed out");
  row.sectionStartMs = 1000;
  row.sectionEndMs = 9000;
  row.executionPlanJson = QStringLiteral("{\"version\":1}");
  row.playlistId = QStringLiteral("batch_x");
  row.playlistTitle = QStringLiteral("Batch");
  row.playlistIndex = 3;
  row.sourceKind = QStringLiteral("batch");
  row.sourceId = QStringLiteral("src");
  row.sourceSelectionId = QStringLiteral("sel");
  row.sourceCollectionUrl = QStringLiteral("https://example.test/list");
  auto inserted = awaitTask(source_->insertDownload(row));
  ASSERT_TRUE(inserted.isSuccess()) << failureOf(inserted);
  const qint64 id = inserted.dataOrThrow();
  // These updates need the id the insert returned. Each is asserted on its own, so a write that
  // failed is not mistaken for a mapping error further down.
  ASSERT_TRUE(awaitTask(source_->fields().updateLocalThumbnailPath(id, QStringLiteral("/cache/t.jpg"))).isSuccess());
  ASSERT_TRUE(awaitTask(source_->fields().updateScheduledAt(id, scheduled)).isSuccess());
  ASSERT_TRUE(awaitTask(source_->fields().updateRecurrenceRuleJson(id, QStringLiteral("{\"type\":\"daily\"}"))).isSuccess());
  ASSERT_TRUE(awaitTask(source_->fields().updateTempDirPath(id, QStringLiteral("/tmp/w"))).isSuccess());
  ASSERT_TRUE(awaitTask(source_->fields().saveUserNote(id, QStringLiteral("keep"))).isSuccess());
  ASSERT_TRUE(awaitTask(source_->fields().updateIsWatched(id)).isSuccess());
  // Negative on purpose: it differs from the default of 0 and shows that the sign survives storage
  // and mapping.
  ASSERT_TRUE(awaitTask(source_->fields().updatePriority(id, -1)).isSuccess());
  ASSERT_TRUE(awaitTask(source_->incrementRetryCount(id)).isSuccess());
  // Runs after the data source calls, so none of them can move updated_at away from the value
  // checked below. The numbers all differ, and the two times are 100 seconds apart, so columns
  // swapped in the mapping would show.
  exec(QStringLiteral("UPDATE downloads SET total_bytes = 4096, downloaded_bytes = 1024, speed = 77, "
                      "queue_position = 4, description = 'About', created_at = 1700000000, updated_at = 1700000100 "
                      "WHERE id = ?1"),
       sqlArgs(id));

  reopen();
  auto read = awaitTask(source_->getDownloadById(id));
  ASSERT_TRUE(read.isSuccess()) << failureOf(read);
  ASSERT_TRUE(read.dataOrThrow().has_value());
  // The dereference relies on the has_value assertion before it: a successful read can still carry
  // no row.
  const DownloadEntity e = DownloadMapper::toDomain(*read.dataOrThrow());

  EXPECT_EQ(e.id, id);
  EXPECT_EQ(e.url, row.url);
  EXPECT_EQ(e.filename, row.filename);
  EXPECT_EQ(e.savePath, row.savePath);
  EXPECT_EQ(e.status, DownloadStatus::failed);
  EXPECT_EQ(e.totalBytes, 4096);
  EXPECT_EQ(e.downloadedBytes, 1024);
  EXPECT_EQ(e.speed, 77);
  EXPECT_EQ(e.thumbnail, row.thumbnail);
  EXPECT_EQ(e.localThumbnailPath, QStringLiteral("/cache/t.jpg"));
  EXPECT_EQ(e.platform, row.platform);
  EXPECT_EQ(e.createdAt, QDateTime::fromSecsSinceEpoch(1'700'000'000));
  EXPECT_EQ(e.updatedAt, QDateTime::fromSecsSinceEpoch(1'700'000'100));
  // Compared with a literal, not with row.errorMessage: the text went in with a space after the
  // colon and comes back without it.
  EXPECT_EQ(e.errorMessage, QStringLiteral("networkTimeout:read timed out"));
  EXPECT_EQ(e.retryCount, 1);
  EXPECT_EQ(e.title, row.title);
  EXPECT_EQ(e.description, QStringLiteral("About"));
  EXPECT_EQ(e.uploader, row.uploader);
  EXPECT_EQ(e.duration, 3725);
  EXPECT_EQ(e.viewCount, 12);
  EXPECT_EQ(e.uploadDate, row.uploadDate);
  // The row holds the text ytdlp, while the record holds the enum value derived from it.
  EXPECT_EQ(e.engine, DownloadEngine::ytdlp);
  EXPECT_EQ(e.qualityLabel, row.qualityLabel);
  EXPECT_EQ(e.chaptersJson, row.chaptersJson);
  EXPECT_EQ(e.userNote, QStringLiteral("keep"));
  EXPECT_TRUE(e.isWatched);
  EXPECT_EQ(e.scheduledAt, scheduled);
  EXPECT_EQ(e.queuePosition, 4);
  EXPECT_EQ(e.sourceUrl, row.sourceUrl);
  EXPECT_EQ(e.priority, -1);
  EXPECT_EQ(e.recurrenceRuleJson, QStringLiteral("{\"type\":\"daily\"}"));
  EXPECT_EQ(e.tempDirPath, QStringLiteral("/tmp/w"));
  EXPECT_EQ(e.playlistId, row.playlistId);
  EXPECT_EQ(e.playlistTitle, row.playlistTitle);
  EXPECT_EQ(e.playlistIndex, 3);
  EXPECT_EQ(e.sectionStartMs, 1000);
  EXPECT_EQ(e.sectionEndMs, 9000);
  EXPECT_EQ(e.browserIntentId, row.browserIntentId);
  EXPECT_EQ(e.executionPlanJson, row.executionPlanJson);
  EXPECT_EQ(e.sourceKind, row.sourceKind);
  EXPECT_EQ(e.sourceId, row.sourceId);
  EXPECT_EQ(e.sourceSelectionId, row.sourceSelectionId);
  EXPECT_EQ(e.sourceCollectionUrl, row.sourceCollectionUrl);

  // Derived properties work on what came back.
  EXPECT_EQ(e.formattedDuration(), QStringLiteral("1:02:05"));
  EXPECT_EQ(e.chapters().size(), 1);
  // The detail is what follows the kind and its colon: "networkTimeout:read timed out" gives "read
  // timed out".
  EXPECT_EQ(e.errorDetail(), QStringLiteral("read timed out"));
}

// The record holds the engine; the column keeps the tag it was written with, through the writes a
// run makes to the row, whatever the tag (one this build does not know included).
TEST_F(DownloadMapperTest, TheRecordHoldsTheEngineOfItsStoredTagAndTheColumnKeepsTheTag) {
  // The last two tags map to the same engine, so the enum cannot tell them apart; only the check
  // of the stored column proves that the unfamiliar tag was kept.
  const struct {
    const char* tag;
    DownloadEngine engine;
  } cases[] = {
      {"ytdlp", DownloadEngine::ytdlp},           {"ytdlp_subtitle", DownloadEngine::ytdlpSubtitle},
      {"ytdlp_post_once", DownloadEngine::ytdlpPostOnce}, {"gallerydl", DownloadEngine::galleryDl},
      {"native", DownloadEngine::native},         {"native_post_once", DownloadEngine::nativePostOnce},
      {"converter", DownloadEngine::converter},   {"api", DownloadEngine::api},
      {"unknown", DownloadEngine::unknown},       {"engine_of_a_later_build", DownloadEngine::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    // The tag is part of the URL too, which gives each row of the loop a URL of its own.
    const qint64 id = insertRow(DownloadStatus::downloading, QStringLiteral("https://example.test/") + QLatin1String(c.tag),
                                [&c](NewDownloadRow& row) { row.downloadMethod = QString::fromLatin1(c.tag); });
    // A status write and a progress write follow the insert, because either would lose the tag if
    // it wrote the method back from the enum.
    ASSERT_TRUE(awaitTask(source_->updateDownloadStatus(id, DownloadStatus::failed, QStringLiteral("boom"))).isSuccess());
    ASSERT_TRUE(awaitTask(source_->updateDownloadProgressWithTotal(id, 10, 1, 100)).isSuccess());
    const std::optional<database::Download> stored = awaitTask(source_->getDownloadById(id)).dataOrThrow();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(DownloadMapper::toDomain(*stored).engine, c.engine);
    EXPECT_EQ(column(id, QStringLiteral("download_method")), QString::fromLatin1(c.tag));
  }
}

// Only four columns are named in the inserts, so the others hold whatever the schema gives them.
// Raw SQL also allows a status text that the DownloadStatus enum could not express.
TEST_F(DownloadMapperTest, RowWithDefaultsAndAnUnknownStatus) {
  exec(QStringLiteral("INSERT INTO downloads (url, filename, save_path, status) VALUES ('u', 'f', 'p', 'Completed')"));
  exec(QStringLiteral("INSERT INTO downloads (url, filename, save_path, status) VALUES ('u2', 'f2', 'p2', 'paused')"));
  auto all = awaitTask(source_->getAllDownloads()).dataOrThrow();
  ASSERT_EQ(all.size(), 2u);
  const QList<DownloadEntity> mapped = DownloadMapper::toDomainList(all);
  ASSERT_EQ(mapped.size(), 2);
  // The list mapping must keep the order of its input, so ids are compared position by position.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(mapped[i].id, all[static_cast<std::size_t>(i)].id);

  // The query's order is not assumed; the row under test is found by its URL.
  const DownloadEntity& unknown = mapped[0].url == QLatin1String("u") ? mapped[0] : mapped[1];
  // A status name in another case is no status name.
  EXPECT_EQ(unknown.status, DownloadStatus::pending);
  // With no method given in the insert, the engine falls back to unknown.
  EXPECT_EQ(unknown.engine, DownloadEngine::unknown);
  EXPECT_EQ(unknown.userNote, QString());
  EXPECT_EQ(unknown.sourceUrl, QString());
  EXPECT_FALSE(unknown.isWatched);
  EXPECT_EQ(unknown.priority, 0);
  EXPECT_EQ(unknown.retryCount, 0);
  // Unlike the note and source URL, which read as empty text, and the counters, which read as 0,
  // title and queue position stay without a value, so "not set" remains distinguishable.
  EXPECT_FALSE(unknown.title.has_value());
  EXPECT_FALSE(unknown.queuePosition.has_value());
  EXPECT_TRUE(unknown.createdAt.isValid());
}

}  // namespace
}  // namespace app::downloads
