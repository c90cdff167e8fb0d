/*
 * Tests the download queries against a real database, with emphasis on what one call changes in
 * several tables and on which stored statuses allow a write. Rows come either from the insert
 * under test, which also creates the media identity and asset, or from a raw helper that leaves
 * those out, so a test can see whether a later call adds them. Expected values are mostly read
 * back with plain SQL, independent of the methods under test. Recognisable old values are often
 * planted first, so that a refused write can be told from one that took place.
 */
#include "core/database/queries/download_queries.h"

#include "core/database/database_errors.h"
#include "core/database/queries/download_queries_test_support.h"
#include "core/database/schema/invalid_data_exception.h"

#include <gtest/gtest.h>

namespace app::database {
namespace {

using core::Result;
using testing::awaitTask;
using testing::failureOf;

class DownloadQueriesTest : public testing::QueryTest {
protected:
  void SetUp() override {
    QueryTest::SetUp();
    queries_ = std::make_unique<DownloadQueries>(*db_);
  }

  // A status that is not text reads as an empty string, which matches none of the expected names.
  QString statusOf(qint64 id) { return single(QStringLiteral("SELECT status FROM downloads WHERE id = ?1"), sqlArgs(id)).toText().value_or(QString()); }

  std::unique_ptr<DownloadQueries> queries_;
};

TEST_F(DownloadQueriesTest, InsertCreatesTheRowWithItsMediaIdentity) {
  struct Case {
    const char* status;
    const char* availability;
  };
  // The status at insertion decides the availability of the asset: a row that starts as completed
  // has its file already, a queued one is still waiting for it.
  for (const Case& c : {Case{"queued", "pending"}, Case{"completed", "available"}}) {
    SCOPED_TRACE(c.status);
    DownloadsCompanion values = DownloadsCompanion::insert(QStringLiteral("https://example.test/a"),
                                                           QStringLiteral("a.mp4"), QStringLiteral("/media/out"),
                                                           QString::fromLatin1(c.status));
    values.totalBytes = qint64{2048};
    auto inserted = awaitTask(queries_->insertDownload(std::move(values)));
    ASSERT_TRUE(inserted.isSuccess()) << failureOf(inserted);
    const qint64 id = inserted.dataOrThrow();

    auto row = awaitTask(queries_->getDownloadById(id)).dataOrThrow();
    ASSERT_TRUE(row.has_value());
    // Both identities are derived from the row id, which exists only after the row is inserted.
    // Download 7 would get media_download_7 and asset_download_7, so the insert has to take
    // several steps.
    EXPECT_EQ(row->mediaItemId, QStringLiteral("media_download_%1").arg(id));
    EXPECT_TRUE(row->historyVisible);
    EXPECT_FALSE(row->isVaulted);
    const QueryResult asset = select(
        QStringLiteral("SELECT id, path, filename, size_bytes, availability FROM physical_assets WHERE media_item_id = ?1"),
        sqlArgs(*row->mediaItemId));
    ASSERT_EQ(asset.rows.size(), 1u);
    EXPECT_EQ(asset.rows[0].at(0), SqlValue(QStringLiteral("asset_download_%1").arg(id)));
    EXPECT_EQ(asset.rows[0].at(1), SqlValue("/media/out"));
    EXPECT_EQ(asset.rows[0].at(2), SqlValue("a.mp4"));
    EXPECT_EQ(asset.rows[0].at(3), SqlValue(qint64{2048}));
    EXPECT_EQ(asset.rows[0].at(4), SqlValue(c.availability));
  }
}

TEST_F(DownloadQueriesTest, RefusedInsertLeavesNothing) {
  // Only the url is set. The other required values are missing, and the refusal comes as
  // InvalidDataException instead of an SQLite error.
  DownloadsCompanion incomplete;
  incomplete.url = QStringLiteral("https://example.test/a");
  auto refused = awaitTask(queries_->insertDownload(std::move(incomplete)));
  ASSERT_TRUE(refused.isFailure());
  EXPECT_NE(dynamic_cast<const InvalidDataException*>(refused.exceptionOrNull().get()), nullptr);

  // The row insert succeeds but the identity step fails (a taken media item id): both go.
  const qint64 first = rawDownload(QStringLiteral("queued"));
  // Planted with raw SQL, so the id is taken in downloads while media_items stays empty. That lets
  // the final count of 0 show that the failed insert left no media item either.
  exec(QStringLiteral("UPDATE downloads SET media_item_id = 'shared' WHERE id = ?1"), sqlArgs(first));
  DownloadsCompanion clash = DownloadsCompanion::insert(QStringLiteral("u"), QStringLiteral("f"), QStringLiteral("p"),
                                                        QStringLiteral("queued"));
  clash.mediaItemId = QStringLiteral("shared");
  EXPECT_TRUE(awaitTask(queries_->insertDownload(std::move(clash))).isFailure());
  // The one row left is the planted one. A second would mean that the insert and the identity step
  // do not share a transaction.
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM downloads")), 1);
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM media_items")), 0);
}

TEST_F(DownloadQueriesTest, StatusWritesFollowTheCancellationGuard) {
  struct Case {
    const char* from;
    const char* to;
    bool changes;
  };
  // Cancelled is left for no other status here, and a failed or completed download can no longer
  // be cancelled. Both can still be started again, and cancelled to cancelled counts as a write,
  // which refreshes message and time.
  const std::vector<Case> cases{
      {"cancelled", "failed", false},   {"cancelled", "completed", false}, {"cancelled", "downloading", false},
      {"failed", "cancelled", false},   {"completed", "cancelled", false}, {"paused", "cancelled", true},
      {"waitingForNetwork", "cancelled", true}, {"cancelled", "cancelled", true}, {"failed", "queued", true},
      {"completed", "downloading", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    const qint64 id = rawDownload(QString::fromLatin1(c.from));
    // The old message and the time 1000 are marks: if they survive, the guard refused the whole
    // write and not just the status.
    exec(QStringLiteral("UPDATE downloads SET error_message = 'old', updated_at = 1000 WHERE id = ?1"), sqlArgs(id));
    auto written = awaitTask(queries_->updateDownloadStatus(id, QString::fromLatin1(c.to), QStringLiteral("new")));
    // A refused change is still a success. The caller learns of it only by reading the row.
    ASSERT_TRUE(written.isSuccess()) << failureOf(written);
    const QueryResult row =
        select(QStringLiteral("SELECT status, error_message, updated_at FROM downloads WHERE id = ?1"), sqlArgs(id));
    EXPECT_EQ(row.rows[0].at(0), SqlValue(c.changes ? c.to : c.from));
    EXPECT_EQ(row.rows[0].at(1), SqlValue(c.changes ? "new" : "old"));
    // The time must move exactly when the change is allowed, so both sides are compared as
    // booleans.
    EXPECT_EQ(row.rows[0].at(2).toInteger() != 1000, c.changes);
  }

  // An absent message clears the column.
  const qint64 id = rawDownload(QStringLiteral("downloading"));
  exec(QStringLiteral("UPDATE downloads SET error_message = 'old' WHERE id = ?1"), sqlArgs(id));
  ASSERT_TRUE(awaitTask(queries_->updateDownloadStatus(id, QStringLiteral("paused"))).isSuccess());
  EXPECT_TRUE(single(QStringLiteral("SELECT error_message FROM downloads WHERE id = ?1"), sqlArgs(id)).isNull());
}

TEST_F(DownloadQueriesTest, StatusCompletedMarksTheAssetAvailable) {
  // A row without identity (written before identities existed) gets one on completion.
  const qint64 id = rawDownload(QStringLiteral("queued"));
  // Path, name and size are changed before completion, because the asset has to be built from what
  // the row holds at that moment.
  exec(QStringLiteral("UPDATE downloads SET save_path = '/media/final', filename = 'done.mkv', total_bytes = 777 "
                      "WHERE id = ?1"),
       sqlArgs(id));
  ASSERT_TRUE(awaitTask(queries_->updateDownloadStatus(id, QStringLiteral("completed"))).isSuccess());
  const QueryResult asset =
      select(QStringLiteral("SELECT path, filename, size_bytes, availability FROM physical_assets WHERE media_item_id = ?1"),
             sqlArgs(MediaQueries::mediaItemIdOfDownload(id)));
  ASSERT_EQ(asset.rows.size(), 1u);
  EXPECT_EQ(asset.rows[0].values(), sqlArgs("/media/final", "done.mkv", qint64{777}, "available"));
}

TEST_F(DownloadQueriesTest, StatusCompletedIsUndoneWhenTheAssetWriteFails) {
  auto inserted = awaitTask(queries_->insertDownload(
      DownloadsCompanion::insert(QStringLiteral("u"), QStringLiteral("f"), QStringLiteral("p"), QStringLiteral("merging"))));
  const qint64 id = inserted.dataOrThrow();
  // The insert above has already created the asset, so completing must update it and runs into
  // this trigger. RAISE(ABORT) reaches the caller as a constraint error.
  exec(QStringLiteral("CREATE TRIGGER refuse_asset BEFORE UPDATE ON physical_assets BEGIN SELECT RAISE(ABORT, "
                      "'asset refused'); END"));
  auto completed = awaitTask(queries_->updateDownloadStatus(id, QStringLiteral("completed")));
  ASSERT_TRUE(completed.isFailure());
  EXPECT_TRUE(hasSqliteCode(completed.exceptionOrNull(), sqlite_code::constraint)) << failureOf(completed);
  EXPECT_EQ(statusOf(id), QStringLiteral("merging"));

  // The second way to complete has to undo its status write in the same manner.
  auto active = awaitTask(queries_->completeDownloadIfActive(id, 10, 10));
  EXPECT_TRUE(active.isFailure());
  EXPECT_EQ(statusOf(id), QStringLiteral("merging"));
}

TEST_F(DownloadQueriesTest, CompletionIsTakenOnlyFromCompletableStatuses) {
  struct Case {
    const char* from;
    bool completes;
  };
  // Completion needs a download that is under way or paused. Queued and waitingForNetwork are
  // refused here although they still accept progress, so the two status lists must not be merged.
  // An already completed row answers false, so a repeated completion can be told from the first.
  for (const Case& c : {Case{"queued", false}, Case{"waitingForNetwork", false}, Case{"cancelled", false},
                        Case{"failed", false}, Case{"completed", false}, Case{"paused", true}, Case{"pending", true},
                        Case{"converting", true}}) {
    SCOPED_TRACE(c.from);
    const qint64 id = rawDownload(QString::fromLatin1(c.from));
    auto done = awaitTask(queries_->completeDownloadIfActive(id, 900, 1000, QStringLiteral("final.mp4")));
    ASSERT_TRUE(done.isSuccess()) << failureOf(done);
    EXPECT_EQ(done.dataOrThrow(), c.completes);
    const QueryResult row = select(
        QStringLiteral("SELECT status, downloaded_bytes, total_bytes, filename FROM downloads WHERE id = ?1"), sqlArgs(id));
    if (c.completes) {
      EXPECT_EQ(row.rows[0].values(), sqlArgs("completed", qint64{900}, qint64{1000}, "final.mp4"));
      EXPECT_EQ(single(QStringLiteral("SELECT availability FROM physical_assets WHERE media_item_id = ?1"),
                       sqlArgs(MediaQueries::mediaItemIdOfDownload(id))),
                SqlValue("available"));
    } else {
      // A refused row keeps what the raw helper wrote: no bytes, a total of 4096 and the name
      // clip.mp4. It gets no asset either.
      EXPECT_EQ(row.rows[0].values(), sqlArgs(c.from, qint64{0}, qint64{4096}, "clip.mp4"));
      EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM physical_assets WHERE media_item_id = ?1"),
                      sqlArgs(MediaQueries::mediaItemIdOfDownload(id))),
                0);
    }
  }
}

TEST_F(DownloadQueriesTest, CompletionWithoutTotalKeepsTheStoredTotalAndName) {
  const qint64 id = rawDownload(QStringLiteral("downloading"));
  exec(QStringLiteral("UPDATE downloads SET speed = 55, error_message = 'x' WHERE id = ?1"), sqlArgs(id));
  // A total of 0 means that the size is not known. The stored 4096 stays although 4000 bytes were
  // reported, and without a name argument the stored name stays too.
  ASSERT_TRUE(awaitTask(queries_->completeDownloadIfActive(id, 4000, 0)).dataOrThrow());
  const QueryResult row = select(
      QStringLiteral("SELECT total_bytes, filename, speed, error_message FROM downloads WHERE id = ?1"), sqlArgs(id));
  // Completing also sets the speed to 0 and clears the old error.
  EXPECT_EQ(row.rows[0].values(), sqlArgs(qint64{4096}, "clip.mp4", qint64{0}, nullptr));
  // The size of the asset follows the total kept in the row, not the 4000 downloaded bytes.
  EXPECT_EQ(single(QStringLiteral("SELECT size_bytes FROM physical_assets WHERE media_item_id = ?1"),
                   sqlArgs(MediaQueries::mediaItemIdOfDownload(id))),
            SqlValue(qint64{4096}));
}

TEST_F(DownloadQueriesTest, CompletingAVaultedRowBringsNoIdentityBack) {
  const qint64 id = rawDownload(QStringLiteral("downloading"));
  // A vaulted row has lost its plain name and path. An asset made from it would bring the download
  // back into the open library, so completion may change the status only.
  exec(QStringLiteral("UPDATE downloads SET is_vaulted = 1, filename = 'vaulted', save_path = '' WHERE id = ?1"),
       sqlArgs(id));
  ASSERT_TRUE(awaitTask(queries_->completeDownloadIfActive(id, 1, 1)).dataOrThrow());
  // Runs the other way to complete on the same row, which must also refrain from creating an
  // identity.
  ASSERT_TRUE(awaitTask(queries_->updateDownloadStatus(id, QStringLiteral("completed"))).isSuccess());
  EXPECT_EQ(statusOf(id), QStringLiteral("completed"));
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM media_items")), 0);
  EXPECT_TRUE(single(QStringLiteral("SELECT media_item_id FROM downloads WHERE id = ?1"), sqlArgs(id)).isNull());
}

TEST_F(DownloadQueriesTest, CompareAndSetWritesOnlyFromTheListedStatuses) {
  const qint64 id = rawDownload(QStringLiteral("downloading"));
  exec(QStringLiteral("UPDATE downloads SET downloaded_bytes = 10, speed = 5, error_message = 'e' WHERE id = ?1"),
       sqlArgs(id));

  // An empty list of allowed statuses matches no row, so nothing is written. The answer is false
  // and not an error, just as for a status that is not listed.
  EXPECT_FALSE(awaitTask(queries_->transitionDownloadStatusIfCurrent(id, {}, QStringLiteral("paused"))).dataOrThrow());
  EXPECT_FALSE(awaitTask(queries_->transitionDownloadStatusIfCurrent(id, {QStringLiteral("queued")},
                                                                     QStringLiteral("paused")))
                   .dataOrThrow());
  EXPECT_EQ(statusOf(id), QStringLiteral("downloading"));

  // One matching entry in the list is enough. The absent message clears the old one, while bytes
  // and speed stay at 10 and 5 because no reset was asked for.
  ASSERT_TRUE(awaitTask(queries_->transitionDownloadStatusIfCurrent(
                            id, {QStringLiteral("queued"), QStringLiteral("downloading")}, QStringLiteral("paused")))
                  .dataOrThrow());
  EXPECT_EQ(select(QStringLiteral("SELECT status, downloaded_bytes, speed, error_message FROM downloads WHERE id = ?1"),
                   sqlArgs(id))
                .rows[0]
                .values(),
            sqlArgs("paused", qint64{10}, qint64{5}, nullptr));

  // The last argument asks for the reset: bytes and speed fall to 0 in the same write that sets
  // status and message.
  ASSERT_TRUE(awaitTask(queries_->transitionDownloadStatusIfCurrent(id, {QStringLiteral("paused")},
                                                                    QStringLiteral("completed"), QStringLiteral("why"),
                                                                    true))
                  .dataOrThrow());
  EXPECT_EQ(select(QStringLiteral("SELECT status, downloaded_bytes, speed, error_message FROM downloads WHERE id = ?1"),
                   sqlArgs(id))
                .rows[0]
                .values(),
            sqlArgs("completed", qint64{0}, qint64{0}, "why"));
  // No asset is touched, whatever the new status.
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM physical_assets")), 0);
}

TEST_F(DownloadQueriesTest, ProgressIsWrittenOnlyWhileActive) {
  struct Case {
    const char* status;
    bool takes;
  };
  for (const Case& c : {Case{"paused", false}, Case{"completed", false}, Case{"cancelled", false},
                        Case{"failed", false}, Case{"queued", true}, Case{"waitingForNetwork", true}}) {
    // Both ways of writing progress must accept the same statuses. The checkpoint has its own SQL
    // text, so its status list could drift from that of the typed update.
    for (bool checkpoint : {false, true}) {
      SCOPED_TRACE(std::string(c.status) + (checkpoint ? " checkpoint" : " typed"));
      const qint64 id = rawDownload(QString::fromLatin1(c.status));
      auto written = checkpoint ? awaitTask(queries_->checkpointDownloadProgress(id, 300, 30))
                                : awaitTask(queries_->updateDownloadProgress(id, 300, 30));
      // Progress that arrives too late, after a pause or cancellation for instance, is dropped
      // without a failure.
      ASSERT_TRUE(written.isSuccess()) << failureOf(written);
      EXPECT_EQ(select(QStringLiteral("SELECT downloaded_bytes, speed FROM downloads WHERE id = ?1"), sqlArgs(id))
                    .rows[0]
                    .values(),
                c.takes ? sqlArgs(qint64{300}, qint64{30}) : sqlArgs(qint64{0}, qint64{0}));
    }
  }
}

TEST_F(DownloadQueriesTest, CheckpointWakesNoWatcherWhileTypedProgressDoes) {
  // Pins the text, since the statement is written by hand and a renamed column or status would not
  // be caught by the compiler.
  EXPECT_EQ(DownloadQueries::checkpointStatementSql(),
            QStringLiteral("UPDATE downloads SET downloaded_bytes = ?1, speed = ?2, updated_at = ?3 WHERE id = ?4 AND "
                           "status IN ('pending', 'queued', 'downloading', 'postProcessing', 'merging', 'remuxing', "
                           "'converting', 'waitingForNetwork')"));
  const qint64 id = rawDownload(QStringLiteral("downloading"));
  // The watch delivers its first result by itself, so the list holds one entry before any progress
  // is written.
  auto list = startWatch(db_->watch(queries_->visibleDownloads(QStringLiteral("created_at DESC")),
                                    {QStringLiteral("downloads")}));

  ASSERT_TRUE(awaitTask(queries_->checkpointDownloadProgress(id, 100, 10)).isSuccess());
  // That nothing arrives can only be shown by waiting. The value is read from the table
  // afterwards, to prove that the checkpoint was written and merely not announced.
  pumpFor(std::chrono::milliseconds(100));
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(single(QStringLiteral("SELECT downloaded_bytes FROM downloads WHERE id = ?1"), sqlArgs(id)),
            SqlValue(qint64{100}));

  // The typed update announces the change to downloads, so the same watch delivers a second
  // result.
  ASSERT_TRUE(awaitTask(queries_->updateDownloadProgress(id, 200, 10)).isSuccess());
  EXPECT_TRUE(pumpUntilTrue([&] { return list.size() == 2; }));
}

TEST_F(DownloadQueriesTest, ListingsSkipVaultedAndHiddenRows) {
  // The vaulted and the hidden row are the newest, so they would stand at the top of a listing
  // that failed to leave them out.
  const qint64 older = rawDownload(QStringLiteral("failed"), QStringLiteral("a"), 100);
  const qint64 newer = rawDownload(QStringLiteral("queued"), QStringLiteral("b"), 200);
  const qint64 vaulted = rawDownload(QStringLiteral("queued"), QStringLiteral("c"), 300);
  const qint64 hidden = rawDownload(QStringLiteral("queued"), QStringLiteral("d"), 400);
  exec(QStringLiteral("UPDATE downloads SET is_vaulted = 1 WHERE id = ?1"), sqlArgs(vaulted));
  exec(QStringLiteral("UPDATE downloads SET history_visible = 0 WHERE id = ?1"), sqlArgs(hidden));

  auto ids = [](const std::vector<Download>& rows) {
    std::vector<qint64> out;
    for (const Download& row : rows) out.push_back(row.id);
    return out;
  };
  EXPECT_EQ(ids(awaitTask(queries_->getAllDownloads()).dataOrThrow()), (std::vector<qint64>{newer, older}));
  // Creation times are whole seconds: of two rows of the same second the later one comes first.
  const qint64 sameSecond = rawDownload(QStringLiteral("failed"), QStringLiteral("e"), 200);
  EXPECT_EQ(ids(awaitTask(queries_->getAllDownloads()).dataOrThrow()), (std::vector<qint64>{sameSecond, newer, older}));
  // The extra row has served the ordering check. It is removed so that the following lists hold
  // only the four rows from the start.
  exec(QStringLiteral("DELETE FROM downloads WHERE id = ?1"), sqlArgs(sameSecond));
  EXPECT_EQ(ids(awaitTask(queries_->getDownloadsByStatus(QStringLiteral("queued"))).dataOrThrow()),
            (std::vector<qint64>{newer}));
  // Lookups by id still find invisible rows.
  EXPECT_TRUE(awaitTask(queries_->getDownloadById(vaulted)).dataOrThrow().has_value());
  EXPECT_FALSE(awaitTask(queries_->getDownloadById(9999)).dataOrThrow().has_value());

  // The repeated id and the repeated status must not yield a row twice. The row "older" is left
  // out because it has failed, while the vaulted and hidden ones are found, as this lookup does
  // not filter by visibility.
  auto byIds = awaitTask(queries_->getDownloadsByIdsAndStatuses({older, newer, vaulted, hidden, hidden},
                                                               {QStringLiteral("queued"), QStringLiteral("queued")}));
  // Sorted here so that the test does not depend on the order in which the rows are returned.
  std::vector<qint64> found = ids(byIds.dataOrThrow());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<qint64>{newer, vaulted, hidden}));
}

TEST_F(DownloadQueriesTest, IdsAndStatusesWithAnEmptyListRunNoStatement) {
  const qint64 id = rawDownload(QStringLiteral("queued"));
  // Forgets the statements counted so far, so that the check below sees only those of the two
  // calls with an empty list.
  counter_->selects.clear();
  EXPECT_TRUE(awaitTask(queries_->getDownloadsByIdsAndStatuses({}, {QStringLiteral("queued")})).dataOrThrow().empty());
  EXPECT_TRUE(awaitTask(queries_->getDownloadsByIdsAndStatuses({id}, {})).dataOrThrow().empty());
  EXPECT_TRUE(counter_->selects.isEmpty());

  // Long id lists are bound in runs.
  std::vector<qint64> many(900);
  // The ids run from 1 to 900 and include that of the single row, so exactly one row is found
  // although the ids are spread over several statements.
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<qint64>(i + 1);
  EXPECT_EQ(awaitTask(queries_->getDownloadsByIdsAndStatuses(many, {QStringLiteral("queued")})).dataOrThrow().size(), 1u);
  // 900 ids in three statements means that a run holds from 300 to 449 of them, if the runs are of
  // equal length. A change of that length has to keep within this range or adapt the number here.
  EXPECT_EQ(counter_->countContaining(QStringLiteral("FROM \"downloads\"")), 3);
}

TEST_F(DownloadQueriesTest, SourceReferenceFindsTheNewestLiveRow) {
  const QString ref = QStringLiteral("https://example.test/watch?v=1");
  // The failed and the cancelled row are newer than those added below. They are not only passed
  // over in favour of others: even alone they give no result.
  rawDownload(QStringLiteral("failed"), ref, 900);
  rawDownload(QStringLiteral("cancelled"), ref, 901);
  EXPECT_FALSE(awaitTask(queries_->getDownloadBySourceReference(ref)).dataOrThrow().has_value());

  const qint64 byUrl = rawDownload(QStringLiteral("completed"), ref, 100);
  const qint64 bySource = rawDownload(QStringLiteral("queued"), QStringLiteral("https://cdn.test/x"), 200);
  // This row matches through source_url instead of url. It is also vaulted and hidden, which does
  // not matter here, so a download outside the listings is still recognised as present.
  exec(QStringLiteral("UPDATE downloads SET source_url = ?1, is_vaulted = 1, history_visible = 0 WHERE id = ?2"),
       sqlArgs(ref, bySource));
  auto found = awaitTask(queries_->getDownloadBySourceReference(ref)).dataOrThrow();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->id, bySource);
  // Moves the other row from 100 to 300, past the 200 of the first hit. Creation time alone
  // decides, not which of the two columns matched.
  exec(QStringLiteral("UPDATE downloads SET created_at = 300 WHERE id = ?1"), sqlArgs(byUrl));
  EXPECT_EQ(awaitTask(queries_->getDownloadBySourceReference(ref)).dataOrThrow()->id, byUrl);
}

TEST_F(DownloadQueriesTest, SingleColumnWritesStampUpdatedAt) {
  const qint64 id = rawDownload(QStringLiteral("queued"));
  const QDateTime when = QDateTime::fromSecsSinceEpoch(1'800'000'000);
  // The column name is put into the SELECT that reads the value back, so it must be a real column
  // of downloads.
  struct Step {
    const char* name;
    std::function<QCoro::Task<Result<void>>()> run;
    const char* column;
    SqlValue expected;
  };
  // The steps run in this order on one row and build on each other: a value is set before it is
  // cleared, and the retry count goes to 1 before it is reset. Marking as watched twice shows that
  // the call sets the flag and does not toggle it.
  const std::vector<Step> steps{
      {"temp", [&] { return queries_->updateTempDirPath(id, QStringLiteral("/tmp/w")); }, "temp_dir_path", "/tmp/w"},
      {"temp cleared", [&] { return queries_->updateTempDirPath(id, std::nullopt); }, "temp_dir_path", nullptr},
      {"url", [&] { return queries_->updateUrl(id, QStringLiteral("https://n")); }, "url", "https://n"},
      {"scheduled", [&] { return queries_->updateScheduledAt(id, when); }, "scheduled_at", qint64{1'800'000'000}},
      {"scheduled cleared", [&] { return queries_->updateScheduledAt(id, std::nullopt); }, "scheduled_at", nullptr},
      {"rule", [&] { return queries_->updateRecurrenceRuleJson(id, QStringLiteral("{}")); }, "recurrence_rule_json", "{}"},
      {"rule cleared", [&] { return queries_->updateRecurrenceRuleJson(id, std::nullopt); }, "recurrence_rule_json", nullptr},
      {"watched", [&] { return queries_->updateIsWatched(id); }, "is_watched", qint64{1}},
      {"watched again", [&] { return queries_->updateIsWatched(id); }, "is_watched", qint64{1}},
      {"retry", [&] { return queries_->incrementRetryCount(id); }, "retry_count", qint64{1}},
      {"retry reset", [&] { return queries_->resetRetryCount(id); }, "retry_count", qint64{0}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Put back before each step, so that every write has to stamp the time itself and cannot
    // profit from the step before.
    exec(QStringLiteral("UPDATE downloads SET updated_at = 5 WHERE id = ?1"), sqlArgs(id));
    auto done = awaitTask(step.run());
    ASSERT_TRUE(done.isSuccess()) << failureOf(done);
    const QueryResult row = select(QStringLiteral("SELECT %1, updated_at FROM downloads WHERE id = ?1")
                                       .arg(QLatin1String(step.column)),
                                   sqlArgs(id));
    EXPECT_EQ(row.rows[0].at(0), step.expected);
    EXPECT_NE(row.rows[0].at(1), SqlValue(qint64{5}));
  }
  // The recurrence writes took the vault capacity lock.
  EXPECT_EQ(single(QStringLiteral("SELECT revision FROM vault_capacity_locks WHERE id = 1")), SqlValue(qint64{2}));
  // A missing row is no failure.
  EXPECT_TRUE(awaitTask(queries_->incrementRetryCount(4242)).isSuccess());
}

TEST_F(DownloadQueriesTest, ConcurrentRetryIncrementsAreAllCounted) {
  const qint64 id = rawDownload(QStringLiteral("queued"));
  // All three are started before the first is awaited. If the count were read and written back in
  // separate steps, two of them could read the same value and the result would fall short of 3.
  auto first = queries_->incrementRetryCount(id);
  auto second = queries_->incrementRetryCount(id);
  auto third = queries_->incrementRetryCount(id);
  EXPECT_TRUE(awaitTask(std::move(first)).isSuccess());
  EXPECT_TRUE(awaitTask(std::move(second)).isSuccess());
  EXPECT_TRUE(awaitTask(std::move(third)).isSuccess());
  EXPECT_EQ(single(QStringLiteral("SELECT retry_count FROM downloads WHERE id = ?1"), sqlArgs(id)), SqlValue(qint64{3}));
}

TEST_F(DownloadQueriesTest, HidingKeepsRowsFilesAndIdentity) {
  auto inserted = awaitTask(queries_->insertDownload(DownloadsCompanion::insert(
      QStringLiteral("u"), QStringLiteral("f"), QStringLiteral("p"), QStringLiteral("completed"))));
  const qint64 id = inserted.dataOrThrow();
  // One session stands for this download alone, the other for a group that contains it. The second
  // argument is what tells them apart below.
  execution(QStringLiteral("single"), QStringLiteral("item"), {id});
  execution(QStringLiteral("group"), QStringLiteral("group"), {id});
  exec(QStringLiteral("UPDATE downloads SET updated_at = 5 WHERE id = ?1"), sqlArgs(id));

  // With false only the row is hidden and both sessions stay. With true, in the next call, the
  // session of the single item goes too, while the group remains because it is an entry of its
  // own.
  ASSERT_TRUE(awaitTask(queries_->hideDownloadFromHistory(id, false)).isSuccess());
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM playlist_execution_sessions")), 2);
  ASSERT_TRUE(awaitTask(queries_->hideDownloadFromHistory(id, true)).isSuccess());
  // The time is still the planted 5: hiding does not count as a change of the download, unlike the
  // single-column writes above. The media identity stays as well.
  EXPECT_EQ(select(QStringLiteral("SELECT history_visible, updated_at, media_item_id FROM downloads WHERE id = ?1"),
                   sqlArgs(id))
                .rows[0]
                .values(),
            sqlArgs(qint64{0}, qint64{5}, MediaQueries::mediaItemIdOfDownload(id)));
  EXPECT_EQ(single(QStringLiteral("SELECT group_concat(id) FROM playlist_execution_sessions")), SqlValue("group"));
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM physical_assets")), 1);
}

TEST_F(DownloadQueriesTest, ClearingFailedAndCompletedHidesTheMatchingRows) {
  const qint64 failedKept = rawDownload(QStringLiteral("failed"));
  const qint64 failedGone = rawDownload(QStringLiteral("failed"));
  const qint64 failedVaulted = rawDownload(QStringLiteral("failed"));
  const qint64 completed = rawDownload(QStringLiteral("completed"));
  const qint64 completedVaulted = rawDownload(QStringLiteral("completed"));
  const qint64 queued = rawDownload(QStringLiteral("queued"));
  exec(QStringLiteral("UPDATE downloads SET is_vaulted = 1 WHERE id IN (?1, ?2)"),
       sqlArgs(failedVaulted, completedVaulted));
  execution(QStringLiteral("single-failed"), QStringLiteral("item"), {failedGone});
  execution(QStringLiteral("single-kept"), QStringLiteral("item"), {failedKept});

  auto visible = [&](qint64 id) {
    return single(QStringLiteral("SELECT history_visible FROM downloads WHERE id = ?1"), sqlArgs(id)) == SqlValue(qint64{1});
  };
  // Hides two rows, failedGone and failedVaulted. Despite its name the method removes no download,
  // and being vaulted does not protect a failed one.
  auto hiddenFailed = awaitTask(queries_->deleteFailedDownloads({failedKept}));
  EXPECT_EQ(hiddenFailed.dataOrThrow(), 2);
  EXPECT_TRUE(visible(failedKept));
  EXPECT_FALSE(visible(failedGone));
  EXPECT_FALSE(visible(failedVaulted));
  EXPECT_EQ(single(QStringLiteral("SELECT group_concat(id) FROM playlist_execution_sessions")), SqlValue("single-kept"));
  // Rows that are already hidden are not counted again, and the kept one is still spared.
  EXPECT_EQ(awaitTask(queries_->deleteFailedDownloads({failedKept})).dataOrThrow(), 0);
  // An empty keep list keeps none.
  EXPECT_EQ(awaitTask(queries_->deleteFailedDownloads({})).dataOrThrow(), 1);

  // Here a vaulted row is left alone, unlike in the clearing of failed ones. That leaves one row
  // to hide out of two completed ones.
  EXPECT_EQ(awaitTask(queries_->deleteCompletedDownloads()).dataOrThrow(), 1);
  EXPECT_FALSE(visible(completed));
  EXPECT_TRUE(visible(completedVaulted));
  EXPECT_TRUE(visible(queued));
  EXPECT_EQ(awaitTask(queries_->deleteCompletedDownloads()).dataOrThrow(), 0);
  // All six rows are still stored, since clearing changes only their visibility.
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM downloads")), 6);
}

TEST_F(DownloadQueriesTest, InsertJoinsTheCallersTransaction) {
  auto outcome = awaitTask(db_->transaction([&](QueryScope tx) -> QCoro::Task<Result<void>> {
    DownloadsCompanion values =
        DownloadsCompanion::insert(QStringLiteral("u"), QStringLiteral("f"), QStringLiteral("p"), QStringLiteral("queued"));
    // Passing the scope makes the insert part of the transaction around it. Its own steps succeed,
    // but they last only if the caller's transaction does.
    auto inserted = co_await queries_->insertDownload(std::move(values), tx);
    EXPECT_TRUE(inserted.isSuccess());
    // A returned failure is enough to roll back, without an exception. The download and its media
    // item must then both be gone, as the insert may not commit on its own.
    co_return Result<void>::failure(StateError(QStringLiteral("caller_gave_up")));
  }));
  EXPECT_TRUE(outcome.isFailure());
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM downloads")), 0);
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM media_items")), 0);
}

}  // namespace
}  // namespace app::database
