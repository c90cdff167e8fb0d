/*
 * Exercises the download data source against a real database file, checking results both through
 * its own reads and through raw SQL. The tests insert rows, often bend columns directly into a
 * state the public calls would not produce, run one operation and read the row back. Many guarded
 * writes report success or false rather than an error when they change nothing, so the stored
 * columns are checked along with the result. Later tests cover lists, watching, playlists, vault
 * reservations, daemon links and transactions. Each test starts with an empty database of its own.
 */
#include "features/downloads/public/data/download_local_data_source.h"

#include "core/database/database_errors.h"
#include "features/downloads/data/download_data_test_support.h"

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

using database::sqlArgs;
using testing::awaitTask;
using testing::failureOf;
using testing::messageOf;

// Adds short readers for the columns checked most. They return text, so a NULL column reads as
// "null" and differs from an empty one.
class DownloadLocalDataSourceTest : public testing::DownloadDataTest {
protected:
  QString statusOf(qint64 id) { return column(id, QStringLiteral("status")); }
  QString errorOf(qint64 id) { return column(id, QStringLiteral("error_message")); }
  void setStatus(qint64 id, const QString& status) {
    exec(QStringLiteral("UPDATE downloads SET status = ?1 WHERE id = ?2"), sqlArgs(status, id));
  }
};

// Every path that writes a status with an error text applies the same rule: a failure row always
// carries a code, other rows keep the text as given.
TEST_F(DownloadLocalDataSourceTest, ErrorTextsOfFailureRowsAreStoredWithACode) {
  // The status and text handed to a writer, and the error_message column expected afterwards.
  struct Case {
    DownloadStatus status;
    std::optional<QString> text;
    QString stored;
  };
  // Failure texts are trimmed and given the form code:text. Without a known code the prefix is
  // "unknown", and of two leading codes the outer one stays: "networkTimeout:serverError: socket
  // closed" becomes "networkTimeout:socket closed". The paused row keeps even its outer spaces. A
  // present but empty text gets no code, and an absent one leaves the column NULL.
  const std::vector<Case> cases{
      {DownloadStatus::failed, QStringLiteral("  HTTP Error 500: oops  "), QStringLiteral("unknown:HTTP Error 500: oops")},
      {DownloadStatus::waitingForNetwork, QStringLiteral("rateLimited: slow down"),
       QStringLiteral("rateLimited:slow down")},
      {DownloadStatus::failed, QStringLiteral("networkTimeout:serverError: socket closed"),
       QStringLiteral("networkTimeout:socket closed")},
      {DownloadStatus::paused, QStringLiteral("  HTTP Error 500: oops  "), QStringLiteral("  HTTP Error 500: oops  ")},
      {DownloadStatus::failed, QString(), QString()},
      {DownloadStatus::failed, std::nullopt, QStringLiteral("null")},
  };
  using Writer = std::function<void(qint64, const Case&)>;
  // Each writer wraps one public path behind the same signature, so that every path meets every
  // case: 3 writers by 6 cases give 18 rows. They return void because a fatal gtest assertion can
  // only be used in such a function.
  const std::vector<std::pair<const char*, Writer>> writers{
      {"updateDownloadStatus",
       [&](qint64 id, const Case& c) {
         ASSERT_TRUE(awaitTask(source_->updateDownloadStatus(id, c.status, c.text)).isSuccess());
       }},
      {"transitionDownloadStatusIfCurrent",
       [&](qint64 id, const Case& c) {
         // The expected set names the status every row is inserted with, so the guard lets the
         // write through.
         auto moved = awaitTask(
             source_->transitionDownloadStatusIfCurrent({DownloadStatus::downloading}, id, c.status, c.text));
         ASSERT_TRUE(moved.isSuccess() && moved.dataOrThrow()) << failureOf(moved);
       }},
      {"projectDaemonDownload",
       [&](qint64 id, const Case& c) {
         // Command and job ids are derived from the row id, which keeps the links of different
         // cases apart in the one database.
         const QString command = QStringLiteral("cmd_%1").arg(id);
         const QString job = QStringLiteral("job_%1").arg(id);
         // A projection finds its download through the job id, so the link must be prepared and
         // then confirmed first. The revision confirmed here, 1, is the one the projection has to
         // quote.
         ASSERT_TRUE(awaitTask(source_->links().prepareDaemonOwnership(command, id)).isSuccess());
         ASSERT_TRUE(awaitTask(source_->links().confirmDaemonOwnership(command, job, 1)).dataOrThrow());
         auto written = awaitTask(source_->projectDaemonDownload(10, job, 1, c.text, 0, c.status, 0));
         ASSERT_TRUE(written.isSuccess() && written.dataOrThrow()) << failureOf(written);
       }},
  };
  for (const auto& [writer, write] : writers) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(writer) + " " + name(c.status).toStdString() + " " +
                   c.text.value_or(QStringLiteral("<none>")).toStdString());
      // A fresh row per pair, since the previous write may have moved its row out of downloading.
      const qint64 id = insertRow(DownloadStatus::downloading);
      write(id, c);
      EXPECT_EQ(statusOf(id), name(c.status));
      EXPECT_EQ(errorOf(id), c.stored);
    }
  }

  // The insert and the failure write follow the rule too.
  const qint64 inserted = insertRow(DownloadStatus::failed, QStringLiteral("https://example.test/f"),
                                    [](NewDownloadRow& row) { row.errorMessage = QStringLiteral(" gone "); });
  // The spaces around "gone" are trimmed and the missing code is filled in, although no status
  // update ran.
  EXPECT_EQ(errorOf(inserted), QStringLiteral("unknown:gone"));
  const qint64 failed = insertRow(DownloadStatus::downloading);
  // This path takes no status argument; it sets failed by itself and applies the same text rule.
  ASSERT_TRUE(awaitTask(source_->failDownload(QStringLiteral("diskFull: no space"), failed)).isSuccess());
  EXPECT_EQ(statusOf(failed), QStringLiteral("failed"));
  EXPECT_EQ(errorOf(failed), QStringLiteral("diskFull:no space"));
}

// Covers two kinds of guard: the plain update, which ignores a forbidden change yet reports
// success, and the conditional transition, which tells the caller whether it took place.
TEST_F(DownloadLocalDataSourceTest, StatusWritesRespectTheirGuards) {
  // A cancelled row only becomes cancelled again; cancelling needs a cancellable status.
  const qint64 cancelled = insertRow(DownloadStatus::cancelled);
  // Success only means that the statement ran, so the status has to be read back to see that the
  // row did not move.
  ASSERT_TRUE(awaitTask(source_->updateDownloadStatus(cancelled, DownloadStatus::downloading)).isSuccess());
  EXPECT_EQ(statusOf(cancelled), QStringLiteral("cancelled"));
  // Completed is not a cancellable status, so a late cancel cannot undo a finished download.
  const qint64 completed = insertRow(DownloadStatus::completed);
  ASSERT_TRUE(awaitTask(source_->updateDownloadStatus(completed, DownloadStatus::cancelled)).isSuccess());
  EXPECT_EQ(statusOf(completed), QStringLiteral("completed"));

  // Compare-and-set: nothing expected, or another current status, changes nothing.
  const qint64 paused = insertRow(DownloadStatus::paused);
  // Values other than zero are planted so that the reset at the end of the test can be told from
  // columns that were zero all along.
  exec(QStringLiteral("UPDATE downloads SET downloaded_bytes = 70, speed = 9 WHERE id = ?1"), sqlArgs(paused));
  // An empty set of expected statuses matches nothing; it does not mean that any status will do.
  EXPECT_FALSE(awaitTask(source_->transitionDownloadStatusIfCurrent({}, paused, DownloadStatus::queued)).dataOrThrow());
  EXPECT_FALSE(awaitTask(source_->transitionDownloadStatusIfCurrent({DownloadStatus::downloading}, paused,
                                                                    DownloadStatus::queued))
                   .dataOrThrow());
  EXPECT_EQ(statusOf(paused), QStringLiteral("paused"));
  // One match in the set is enough. The final argument asks for a transfer reset, which takes the
  // 70 bytes and the speed of 9 back to 0 along with the status change.
  EXPECT_TRUE(awaitTask(source_->transitionDownloadStatusIfCurrent({DownloadStatus::queued, DownloadStatus::paused},
                                                                   paused, DownloadStatus::queued, std::nullopt, true))
                  .dataOrThrow());
  EXPECT_EQ(statusOf(paused), QStringLiteral("queued"));
  EXPECT_EQ(column(paused, QStringLiteral("downloaded_bytes")), QStringLiteral("0"));
  EXPECT_EQ(column(paused, QStringLiteral("speed")), QStringLiteral("0"));
}

// Progress reports can arrive after a row has been paused or finished, so the write is tied to the
// current status.
TEST_F(DownloadLocalDataSourceTest, ProgressOnlyMovesActiveRows) {
  struct Case {
    DownloadStatus status;
    bool written;
  };
  // Waiting for the network still counts as active, while paused does not.
  for (const Case& c : {Case{DownloadStatus::downloading, true}, Case{DownloadStatus::waitingForNetwork, true},
                        Case{DownloadStatus::paused, false}, Case{DownloadStatus::completed, false}}) {
    SCOPED_TRACE(name(c.status).toStdString());
    const qint64 id = insertRow(c.status);
    // The call succeeds in all four cases; only the stored byte count tells a written report from
    // an ignored one.
    ASSERT_TRUE(awaitTask(source_->updateDownloadProgress(id, 512, 64)).isSuccess());
    EXPECT_EQ(column(id, QStringLiteral("downloaded_bytes")), c.written ? QStringLiteral("512") : QStringLiteral("0"));
  }

  // With a total: 0 keeps the stored total; a new total lands even where the progress may not.
  const qint64 active = insertRow(DownloadStatus::downloading);
  // A known total is set first, so that the zero passed below could do visible damage.
  exec(QStringLiteral("UPDATE downloads SET total_bytes = 4096 WHERE id = ?1"), sqlArgs(active));
  ASSERT_TRUE(awaitTask(source_->updateDownloadProgressWithTotal(active, 100, 10, 0)).isSuccess());
  EXPECT_EQ(column(active, QStringLiteral("total_bytes")), QStringLiteral("4096"));
  EXPECT_EQ(column(active, QStringLiteral("downloaded_bytes")), QStringLiteral("100"));
  const qint64 cancelled = insertRow(DownloadStatus::cancelled);
  // The two halves of this write have separate guards: on the cancelled row 8192 is stored as the
  // total while the 300 bytes are dropped.
  ASSERT_TRUE(awaitTask(source_->updateDownloadProgressWithTotal(cancelled, 300, 10, 8192)).isSuccess());
  EXPECT_EQ(column(cancelled, QStringLiteral("total_bytes")), QStringLiteral("8192"));
  EXPECT_EQ(column(cancelled, QStringLiteral("downloaded_bytes")), QStringLiteral("0"));
}

// Completion answers with true or false, so a caller can tell whether its result was taken or the
// row had already ended another way.
TEST_F(DownloadLocalDataSourceTest, CompletionIsTakenOnlyFromActiveRows) {
  for (DownloadStatus status : {DownloadStatus::failed, DownloadStatus::cancelled}) {
    SCOPED_TRACE(name(status).toStdString());
    const qint64 id = insertRow(status);
    // With the change time set to 1000, even a write that left the status alone but touched the
    // row would be noticed.
    ageRow(id);
    EXPECT_FALSE(awaitTask(source_->completeDownloadIfActive(id, 10, 10)).dataOrThrow());
    EXPECT_EQ(statusOf(id), name(status));
    EXPECT_FALSE(updatedAtWasStamped(id));
  }
  const qint64 id = insertRow(DownloadStatus::downloading);
  exec(QStringLiteral("UPDATE downloads SET total_bytes = 4096 WHERE id = ?1"), sqlArgs(id));
  // The stored total of 4096 survives, although the completion passes 4000 and 0; the file name
  // given here replaces the one from the insert.
  EXPECT_TRUE(awaitTask(source_->completeDownloadIfActive(id, 4000, 0, QStringLiteral("final.mkv"))).dataOrThrow());
  EXPECT_EQ(statusOf(id), QStringLiteral("completed"));
  EXPECT_EQ(column(id, QStringLiteral("total_bytes")), QStringLiteral("4096"));
  EXPECT_EQ(column(id, QStringLiteral("filename")), QStringLiteral("final.mkv"));
  // Completing also marks the file behind the download as available. Its id is built from the row
  // id, so row 3 would have asset_download_3.
  EXPECT_EQ(single(QStringLiteral("SELECT availability FROM physical_assets WHERE id = ?1"),
                   sqlArgs(QStringLiteral("asset_download_%1").arg(id)))
                .toString(),
            QStringLiteral("available"));
}

TEST_F(DownloadLocalDataSourceTest, SingleFieldWritesStampTheChangeTimeExceptPriority) {
  using Write = std::function<core::Result<void>(qint64)>;
  // Each entry holds a label, the write, the column it should change and that column's expected
  // text. Numbers and times are compared as text too, so the scheduled time of 5000 seconds is
  // expected as "5000".
  const std::vector<std::tuple<const char*, Write, QString, QString>> writes{
      {"updateDownloadMetadata",
       [&](qint64 id) { return awaitTask(source_->fields().updateDownloadMetadata(id, std::nullopt, std::nullopt, QStringLiteral("Up"))); },
       QStringLiteral("uploader"), QStringLiteral("Up")},
      {"updateLocalThumbnailPath",
       [&](qint64 id) { return awaitTask(source_->fields().updateLocalThumbnailPath(id, QStringLiteral("/t.jpg"))); },
       QStringLiteral("local_thumbnail_path"), QStringLiteral("/t.jpg")},
      {"updateTempDirPath", [&](qint64 id) { return awaitTask(source_->fields().updateTempDirPath(id, QStringLiteral("/tmp/w"))); },
       QStringLiteral("temp_dir_path"), QStringLiteral("/tmp/w")},
      {"updateExecutionPlanJson",
       [&](qint64 id) { return awaitTask(source_->fields().updateExecutionPlanJson(id, QStringLiteral("{}"))); },
       QStringLiteral("execution_plan_json"), QStringLiteral("{}")},
      {"updateScheduledAt",
       [&](qint64 id) { return awaitTask(source_->fields().updateScheduledAt(id, QDateTime::fromSecsSinceEpoch(5000))); },
       QStringLiteral("scheduled_at"), QStringLiteral("5000")},
      {"updateRecurrenceRuleJson",
       [&](qint64 id) { return awaitTask(source_->fields().updateRecurrenceRuleJson(id, QStringLiteral("{\"type\":\"daily\"}"))); },
       QStringLiteral("recurrence_rule_json"), QStringLiteral("{\"type\":\"daily\"}")},
      {"updateIsWatched", [&](qint64 id) { return awaitTask(source_->fields().updateIsWatched(id)); }, QStringLiteral("is_watched"),
       QStringLiteral("1")},
      {"updateUrl", [&](qint64 id) { return awaitTask(source_->fields().updateUrl(id, QStringLiteral("https://example.test/n"))); },
       QStringLiteral("url"), QStringLiteral("https://example.test/n")},
      {"saveUserNote", [&](qint64 id) { return awaitTask(source_->fields().saveUserNote(id, QStringLiteral("note"))); },
       QStringLiteral("user_note"), QStringLiteral("note")},
      {"updateTotalBytes", [&](qint64 id) { return awaitTask(source_->updateTotalBytes(id, 77)); },
       QStringLiteral("total_bytes"), QStringLiteral("77")},
      {"resetRetryCount", [&](qint64 id) { return awaitTask(source_->resetRetryCount(id)); },
       QStringLiteral("retry_count"), QStringLiteral("0")},
      {"incrementRetryCount", [&](qint64 id) { return awaitTask(source_->incrementRetryCount(id)); },
       QStringLiteral("retry_count"), QStringLiteral("3")},
      {"updateLocation",
       [&](qint64 id) { return awaitTask(source_->fields().updateLocation(id, QStringLiteral("moved.mp4"), QStringLiteral("/m"))); },
       QStringLiteral("filename"), QStringLiteral("moved.mp4")},
  };
  for (const auto& [label, write, columnName, expected] : writes) {
    SCOPED_TRACE(label);
    // Each write gets its own row, so neither its value nor its time stamp can come from an
    // earlier entry.
    const qint64 id = insertRow(DownloadStatus::completed);
    // Starting at 2 separates the two retry writes: the reset must give 0 and the increment 3.
    exec(QStringLiteral("UPDATE downloads SET retry_count = 2 WHERE id = ?1"), sqlArgs(id));
    // Must come after the insert and directly before the write under test, because the check below
    // only asks whether the time is still 1000.
    ageRow(id);
    auto done = write(id);
    ASSERT_TRUE(done.isSuccess()) << failureOf(done);
    EXPECT_EQ(column(id, columnName), expected);
    EXPECT_TRUE(updatedAtWasStamped(id));
  }

  const qint64 id = insertRow(DownloadStatus::queued);
  ageRow(id);
  // Reordering the queue is not treated as a change of the download, so the priority is stored
  // without a new time.
  ASSERT_TRUE(awaitTask(source_->fields().updatePriority(id, 1)).isSuccess());
  EXPECT_EQ(column(id, QStringLiteral("priority")), QStringLiteral("1"));
  // With no field given there is nothing to change, and the time must stay as it was. The single
  // check below covers this call and the priority write together.
  ASSERT_TRUE(awaitTask(source_->fields().updateDownloadMetadata(id)).isSuccess());
  EXPECT_FALSE(updatedAtWasStamped(id));

  // Clearing works through the same writes; resetting the transfer touches nothing else.
  exec(QStringLiteral("UPDATE downloads SET total_bytes = 9, downloaded_bytes = 8, speed = 7, retry_count = 2 "
                      "WHERE id = ?1"),
       sqlArgs(id));
  // A path is stored first, because clearing a column that was already NULL would prove nothing.
  ASSERT_TRUE(awaitTask(source_->fields().updateLocalThumbnailPath(id, QStringLiteral("/t.jpg"))).isSuccess());
  ASSERT_TRUE(awaitTask(source_->fields().updateLocalThumbnailPath(id, std::nullopt)).isSuccess());
  EXPECT_EQ(column(id, QStringLiteral("local_thumbnail_path")), QStringLiteral("null"));
  ASSERT_TRUE(awaitTask(source_->resetTransferProgress(id)).isSuccess());
  // The total, the bytes and the speed go to 0, while the retry count keeps its 2: starting a
  // transfer over does not forget earlier attempts.
  EXPECT_EQ(select(QStringLiteral("SELECT total_bytes, downloaded_bytes, speed, retry_count FROM downloads WHERE id = ?1"),
                   sqlArgs(id))
                .rows.front()
                .values(),
            (database::SqlValues{qint64{0}, qint64{0}, qint64{0}, qint64{2}}));
}

TEST_F(DownloadLocalDataSourceTest, LocationOfAMissingRowFailsWithItsCode) {
  // The database is empty, so no row has the id 999. Unlike the status update, which passes over a
  // row it may not change, this write reports that it found nothing.
  auto moved = awaitTask(source_->fields().updateLocation(999, QStringLiteral("a.mp4"), QStringLiteral("/a")));
  ASSERT_TRUE(moved.isFailure());
  EXPECT_EQ(messageOf(moved), QStringLiteral("Bad state: download_not_found"));
}

TEST_F(DownloadLocalDataSourceTest, ListsLeaveOutVaultAndHiddenRowsAsEachPromises) {
  // All four rows share one status, so any difference between the lists comes from the vault flag
  // or from hiding alone.
  const qint64 visible = insertRow(DownloadStatus::failed);
  const qint64 vaulted = insertRow(DownloadStatus::failed);
  const qint64 hidden = insertRow(DownloadStatus::failed);
  const qint64 kept = insertRow(DownloadStatus::failed);
  // Set by raw SQL, which marks the row as vaulted without going through a reservation.
  exec(QStringLiteral("UPDATE downloads SET is_vaulted = 1 WHERE id = ?1"), sqlArgs(vaulted));
  ASSERT_TRUE(awaitTask(source_->hideDownloadFromHistory(hidden, false)).isSuccess());

  // Results are compared as sets, so this test makes no statement about the order of the lists.
  auto idsOf = [](const std::vector<database::Download>& rows) {
    QSet<qint64> ids;
    for (const auto& row : rows) ids.insert(row.id);
    return ids;
  };
  EXPECT_EQ(idsOf(awaitTask(source_->getAllDownloads()).dataOrThrow()), (QSet<qint64>{visible, kept}));
  EXPECT_EQ(idsOf(awaitTask(source_->getDownloadsByStatus(DownloadStatus::failed)).dataOrThrow()),
            (QSet<qint64>{visible, kept}));
  // The query by several statuses differs from the two above: it still returns rows hidden from
  // history and leaves out only the vaulted one.
  EXPECT_EQ(idsOf(awaitTask(source_->getDownloadsByStatuses({DownloadStatus::failed, DownloadStatus::queued}))
                      .dataOrThrow()),
            (QSet<qint64>{visible, hidden, kept}));
  // No statuses means no rows, not every row.
  EXPECT_TRUE(awaitTask(source_->getDownloadsByStatuses({})).dataOrThrow().empty());

  // Clearing failed rows keeps the listed ones; the vault row is cleared too.
  EXPECT_EQ(awaitTask(source_->deleteFailedDownloads({kept})).dataOrThrow(), 2);
  // The count of 2 stands for the visible and the vaulted row; the hidden one had already left the
  // history, and the kept one was excluded by id.
  EXPECT_EQ(idsOf(awaitTask(source_->getAllDownloads()).dataOrThrow()), (QSet<qint64>{kept}));
  // Clearing only hides. The row can still be read, with its visible flag at 0; a deleted row
  // would read as "null".
  EXPECT_EQ(column(vaulted, QStringLiteral("history_visible")), QStringLiteral("0"));

  // Deleting for good takes the media identity along.
  ASSERT_TRUE(awaitTask(source_->deleteDurableMediaAndDownload(kept, true)).isSuccess());
  // Here the row itself is gone, in contrast to the clearing above. A lookup that finds nothing is
  // a success holding no value.
  EXPECT_FALSE(awaitTask(source_->getDownloadById(kept)).dataOrThrow().has_value());
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM media_items WHERE id = ?1"),
                  sqlArgs(QStringLiteral("media_download_%1").arg(kept))),
            0);
}

TEST_F(DownloadLocalDataSourceTest, WatchOrdersByQueueThenNewestAndFollowsChanges) {
  // The names say where each row should end up, not when it was inserted: first is inserted after
  // second.
  const qint64 old = insertRow(DownloadStatus::queued, QStringLiteral("https://example.test/old"));
  const qint64 second = insertRow(DownloadStatus::queued, QStringLiteral("https://example.test/second"));
  const qint64 first = insertRow(DownloadStatus::queued, QStringLiteral("https://example.test/first"));
  const qint64 fresh = insertRow(DownloadStatus::queued, QStringLiteral("https://example.test/fresh"));
  // Moves this row far into the past, so that among the rows without a queue position it is
  // clearly older than fresh.
  exec(QStringLiteral("UPDATE downloads SET created_at = 100 WHERE id = ?1"), sqlArgs(old));
  exec(QStringLiteral("UPDATE downloads SET queue_position = 2 WHERE id = ?1"), sqlArgs(second));
  exec(QStringLiteral("UPDATE downloads SET queue_position = 1 WHERE id = ?1"), sqlArgs(first));

  std::unique_ptr<database::WatchedQuery> watch = source_->watchAllDownloads();
  std::vector<std::vector<qint64>> emissions;
  // Connected before start, so that the first emission cannot be missed. Each emission carries a
  // raw query result, which rowsOf turns into typed rows.
  QObject::connect(watch.get(), &database::WatchedQuery::emitted, [&](const core::Result<database::QueryResult>& r) {
    auto rows = source_->rowsOf(r);
    ASSERT_TRUE(rows.isSuccess()) << failureOf(rows);
    std::vector<qint64> ids;
    for (const auto& row : rows.dataOrThrow()) ids.push_back(row.id);
    emissions.push_back(ids);
  });
  watch->start();
  // Emissions arrive through the event loop, which has to be pumped; after ten seconds the wait
  // gives up and the test fails.
  ASSERT_TRUE(pumpUntilTrue([&] { return emissions.size() == 1; }));
  // Positions 1 and 2 lead in ascending order, then the rows without a position follow, newest
  // first.
  EXPECT_EQ(emissions[0], (std::vector<qint64>{first, second, fresh, old}));

  // Nothing asks the watch to run again; the write alone must bring a second emission, now without
  // the hidden row.
  ASSERT_TRUE(awaitTask(source_->hideDownloadFromHistory(fresh, false)).isSuccess());
  ASSERT_TRUE(pumpUntilTrue([&] { return emissions.size() == 2; }));
  EXPECT_EQ(emissions[1], (std::vector<qint64>{first, second, old}));
}

TEST_F(DownloadLocalDataSourceTest, InsertWithACollectionAndPlaylistsIsOneStep) {
  libraryCollection(QStringLiteral("col_1"));
  // Two pending operations on the same collection, differing in kind, show which sort of work an
  // insert into that collection settles.
  exec(QStringLiteral("INSERT INTO library_file_operations (id, kind, collection_id, phase) VALUES "
                      "('op_prep', 'organization_collection_prepare', 'col_1', 'pending'), "
                      "('op_move', 'organization_collection_move', 'col_1', 'pending')"));
  ASSERT_TRUE(awaitTask(source_->playlists().upsertUserPlaylist(QStringLiteral("user_old"), QStringLiteral("Old"))).isSuccess());

  // Both playlist ids: the new playlist is created, the download goes into the given one.
  const qint64 id = insertRow(DownloadStatus::queued, QStringLiteral("https://example.test/c"), [](NewDownloadRow& row) {
    // Everything is requested in the one insert, so the row, its collection and its playlist
    // either all appear or none does.
    row.libraryCollectionId = QStringLiteral("col_1");
    row.userPlaylistId = QStringLiteral("user_old");
    row.newUserPlaylistId = QStringLiteral("user_new");
    row.newUserPlaylistTitle = QStringLiteral("  New list ");
  });
  // The assignment refers to both the media item and the download, so the media identity must be
  // written within the same insert.
  EXPECT_EQ(select(QStringLiteral("SELECT media_item_id, download_id FROM library_collection_assignments "
                                  "WHERE collection_id = 'col_1'"))
                .rows.front()
                .values(),
            (database::SqlValues{QStringLiteral("media_download_%1").arg(id), id}));
  // One of the two operations is gone and the other is left pending, so the insert does not simply
  // clear all work of the collection.
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM library_file_operations")), 1);
  // The title is stored without the spaces around it.
  EXPECT_EQ(single(QStringLiteral("SELECT title FROM user_playlists WHERE id = 'user_new'")).toString(),
            QStringLiteral("New list"));
  auto memberships = awaitTask(source_->playlists().getUserPlaylistMemberships()).dataOrThrow();
  ASSERT_EQ(memberships.size(), 1u);
  // A single membership, in the given playlist and at position 0: the new playlist exists but
  // stays empty.
  EXPECT_EQ(memberships[0], (UserPlaylistMembership{id, QStringLiteral("user_old"), QStringLiteral("Old"), 0}));
}

TEST_F(DownloadLocalDataSourceTest, RefusedPlaylistTitleUndoesTheInsert) {
  libraryCollection(QStringLiteral("col_1"));
  // Built by hand rather than with insertRow, which would record the expected refusal as a test
  // failure.
  NewDownloadRow row;
  row.url = QStringLiteral("https://example.test/x");
  row.filename = QStringLiteral("x.mp4");
  row.savePath = tempDir().path();
  row.libraryCollectionId = QStringLiteral("col_1");
  row.newUserPlaylistId = QStringLiteral("user_new");
  // The title is judged after trimming, so three spaces count as empty.
  row.newUserPlaylistTitle = QStringLiteral("   ");
  auto refused = awaitTask(source_->insertDownload(row));
  ASSERT_TRUE(refused.isFailure());
  // The type is checked besides the message, since callers can tell a malformed value from a
  // database error only by the type.
  EXPECT_NE(dynamic_cast<const database::FormatException*>(refused.exceptionOrNull().get()), nullptr);
  EXPECT_EQ(messageOf(refused), QStringLiteral("FormatException: Playlist title cannot be empty"));
  // The download, its media item and its collection assignment are all absent. A bad title
  // therefore undoes the entire insert and does not leave a download lacking its playlist.
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM downloads")), 0);
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM media_items")), 0);
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM library_collection_assignments")), 0);
}

TEST_F(DownloadLocalDataSourceTest, VaultInsertBindsTheReservationAndJoinsNothingElse) {
  // The helper's defaults give a direct download in the reserved phase, the state the insert
  // accepts.
  vaultReservation(QStringLiteral("res_ok"));
  ASSERT_TRUE(awaitTask(source_->playlists().upsertUserPlaylist(QStringLiteral("user_p"), QStringLiteral("P"))).isSuccess());
  // Asks for a reservation and a playlist at once; the reservation wins and the playlist request
  // is ignored without an error.
  const qint64 id = insertRow(DownloadStatus::queued, QStringLiteral("https://example.test/v"), [](NewDownloadRow& row) {
    row.vaultReservationId = QStringLiteral("res_ok");
    row.userPlaylistId = QStringLiteral("user_p");
  });
  EXPECT_EQ(single(QStringLiteral("SELECT download_id FROM vault_capacity_reservations WHERE id = 'res_ok'")),
            database::SqlValue(id));
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM user_playlist_items")), 0);

  // A reservation that is not a reserved direct download refuses the row.
  vaultReservation(QStringLiteral("res_other"), QStringLiteral("import"));
  // This reservation exists but is of the import kind, so the refusal comes from its kind and not
  // from an unknown id.
  NewDownloadRow refusedRow;
  refusedRow.url = QStringLiteral("https://example.test/r");
  refusedRow.filename = QStringLiteral("r.mp4");
  refusedRow.savePath = tempDir().path();
  refusedRow.vaultReservationId = QStringLiteral("res_other");
  auto refused = awaitTask(source_->insertDownload(refusedRow));
  EXPECT_EQ(messageOf(refused), QStringLiteral("Bad state: vault_reservation_bind_rejected"));
  // The one row is the accepted download from above; the refused insert left nothing behind.
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM downloads")), 1);
}

TEST_F(DownloadLocalDataSourceTest, UserPlaylistsPassThrough) {
  const qint64 a = insertRow(DownloadStatus::completed, QStringLiteral("https://example.test/a"));
  const qint64 b = insertRow(DownloadStatus::completed, QStringLiteral("https://example.test/b"));
  // A playlist made from downloads needs at least one; an empty list is refused as a bad argument
  // before anything else in this test is created.
  auto empty = awaitTask(source_->playlists().createUserPlaylistWithDownloads({}, QStringLiteral("user_e"), QStringLiteral("E")));
  ASSERT_TRUE(empty.isFailure());
  EXPECT_NE(dynamic_cast<const database::ArgumentError*>(empty.exceptionOrNull().get()), nullptr);

  // The result is the number of downloads that were added.
  EXPECT_EQ(awaitTask(source_->playlists().createUserPlaylistWithDownloads({a, b}, QStringLiteral("user_l"), QStringLiteral("L")))
                .dataOrThrow(),
            2);
  // The download is already a member, so adding it again changes nothing and counts as 0 instead
  // of failing.
  EXPECT_EQ(awaitTask(source_->playlists().addDownloadsToUserPlaylist({a}, QStringLiteral("user_l"))).dataOrThrow(), 0);
  // The list names every member in its new order, which turns a, b into b, a.
  ASSERT_TRUE(awaitTask(source_->playlists().reorderUserPlaylist({b, a}, QStringLiteral("user_l"))).isSuccess());
  auto memberships = awaitTask(source_->playlists().getUserPlaylistMemberships()).dataOrThrow();
  ASSERT_EQ(memberships.size(), 2u);
  // Memberships come back in playlist order, so b leads after the reorder.
  EXPECT_EQ(memberships[0].downloadId, b);
  EXPECT_EQ(awaitTask(source_->playlists().getUserPlaylistSummaries()).dataOrThrow(),
            (std::vector<UserPlaylistSummary>{{QStringLiteral("user_l"), QStringLiteral("L"), 2}}));
  // The two removals reach their member by different keys, this one by download id and the next by
  // the media item id derived from it.
  EXPECT_EQ(awaitTask(source_->playlists().removeDownloadFromUserPlaylist(b, QStringLiteral("user_l"))).dataOrThrow(), 1);
  EXPECT_EQ(awaitTask(source_->playlists().removeMediaItemFromUserPlaylist(QStringLiteral("media_download_%1").arg(a),
                                                               QStringLiteral("user_l")))
                .dataOrThrow(),
            1);
  // Both members are gone by now, yet the playlist still exists: the rename and the delete each
  // report one changed playlist.
  EXPECT_EQ(awaitTask(source_->playlists().renameUserPlaylist(QStringLiteral("user_l"), QStringLiteral("M"))).dataOrThrow(), 1);
  EXPECT_EQ(awaitTask(source_->playlists().deleteUserPlaylist(QStringLiteral("user_l"))).dataOrThrow(), 1);
  // Reordering a deleted playlist is an error, while the writes above report their effect as a
  // count.
  auto missing = awaitTask(source_->playlists().reorderUserPlaylist({a}, QStringLiteral("user_l")));
  EXPECT_EQ(messageOf(missing), QStringLiteral("Bad state: user_playlist_not_found"));
}

TEST_F(DownloadLocalDataSourceTest, PausedExecutionsHoldTheirItemsDownloads) {
  // The ids are held under the names of their roles: one is linked directly, one through a JSON
  // list, and one belongs only to sessions that hold nothing.
  const qint64 single = insertRow(DownloadStatus::queued, QStringLiteral("https://example.test/1"));
  const qint64 listed = insertRow(DownloadStatus::queued, QStringLiteral("https://example.test/2"));
  const qint64 running = insertRow(DownloadStatus::queued, QStringLiteral("https://example.test/3"));
  // State and control intent are separate columns, and the query has to look at both to decide
  // whether a session holds its items.
  auto session = [&](const QString& id, const QString& state, const QString& intent) {
    exec(QStringLiteral("INSERT INTO playlist_execution_sessions (id, source_url, title, state, selection_mode, "
                        "default_preset_json, control_intent) VALUES (?1, 'u', 't', ?2, 'all', '{}', ?3)"),
         sqlArgs(id, state, intent));
  };
  // An item can refer to its downloads by a single id, by a JSON list, or by neither. The position
  // also forms the video id, so position 1 gives v1.
  auto item = [&](const QString& execution, int position, std::optional<qint64> download,
                  std::optional<QString> list) {
    exec(QStringLiteral("INSERT INTO playlist_execution_items (execution_id, video_id, canonical_url, position, "
                        "state, download_id, download_ids_json) VALUES (?1, ?2, 'c', ?3, 'queued', ?4, ?5)"),
         sqlArgs(execution, QStringLiteral("v%1").arg(position), position, download, list));
  };
  // Only this session holds its downloads: it is unfinished and its intent is to pause. The next
  // one has the same intent but is completed, and the third is meant to run.
  session(QStringLiteral("paused"), QStringLiteral("running"), QStringLiteral("pause"));
  session(QStringLiteral("done"), QStringLiteral("completed"), QStringLiteral("pause"));
  session(QStringLiteral("live"), QStringLiteral("running"), QStringLiteral("run"));
  item(QStringLiteral("paused"), 0, single, std::nullopt);
  // With a listed id of 2 the stored text would be [2, 4242], where 4242 belongs to no download.
  item(QStringLiteral("paused"), 1, std::nullopt, QStringLiteral("[%1, 4242]").arg(listed));
  // An unreadable list contributes no ids and must not make the whole query fail.
  item(QStringLiteral("paused"), 2, std::nullopt, QStringLiteral("not json"));
  item(QStringLiteral("done"), 0, running, std::nullopt);
  item(QStringLiteral("live"), 0, running, std::nullopt);

  // 4242 is in the result, so ids are passed on as recorded, without a check that a row exists.
  // The running row is missing, although two sessions refer to it.
  EXPECT_EQ(awaitTask(source_->getDownloadIdsHeldByPausedExecutions()).dataOrThrow(),
            (QSet<qint64>{single, listed, 4242}));
}

TEST_F(DownloadLocalDataSourceTest, TempDirRowsIncludeEmptyPaths) {
  // This row never gets a path, so its column stays NULL and it must not be listed.
  const qint64 none = insertRow(DownloadStatus::failed);
  const qint64 empty = insertRow(DownloadStatus::failed);
  const qint64 set = insertRow(DownloadStatus::failed);
  ASSERT_TRUE(awaitTask(source_->fields().updateTempDirPath(empty, QString(""))).isSuccess());
  ASSERT_TRUE(awaitTask(source_->fields().updateTempDirPath(set, QStringLiteral("/tmp/w"))).isSuccess());
  // Collected into a vector, not a set, so the comparison also fixes the order: the row inserted
  // earlier comes first.
  std::vector<qint64> ids;
  for (const auto& row : awaitTask(source_->getDownloadsWithTempDir()).dataOrThrow()) ids.push_back(row.id);
  EXPECT_EQ(ids, (std::vector<qint64>{empty, set}));
  (void)none;
}

// Follows one link through its life: prepared for a command, confirmed with a job, reconciled to a
// newer state, then used to project progress. The steps build on each other, so their order
// matters.
TEST_F(DownloadLocalDataSourceTest, DaemonLinksAdvanceOnlyForward) {
  const qint64 id = insertRow(DownloadStatus::downloading);
  EXPECT_TRUE(awaitTask(source_->links().getDaemonOwnedDownloadIds()).dataOrThrow().isEmpty());
  ASSERT_TRUE(awaitTask(source_->links().prepareDaemonOwnership(QStringLiteral("vrx-1"), id)).isSuccess());
  // A download can have one link at a time, so a second command for it is refused with an error.
  EXPECT_TRUE(awaitTask(source_->links().prepareDaemonOwnership(QStringLiteral("vrx-2"), id)).isFailure());
  // Preparing alone makes the download count as daemon-owned, before any job has confirmed it.
  EXPECT_EQ(awaitTask(source_->links().getDaemonOwnedDownloadIds()).dataOrThrow(), (QSet<qint64>{id}));

  // Binds the job to the command at revision 2, the starting point for the steps below.
  EXPECT_TRUE(awaitTask(source_->links().confirmDaemonOwnership(QStringLiteral("vrx-1"), QStringLiteral("job"), 2)).dataOrThrow());
  // The command already has its job. Another one cannot take over, even with a higher revision,
  // and the answer is false rather than an error.
  EXPECT_FALSE(awaitTask(source_->links().confirmDaemonOwnership(QStringLiteral("vrx-1"), QStringLiteral("other"), 3)).dataOrThrow());
  // The confirmed link can be found from either side, by job and by command.
  EXPECT_EQ(awaitTask(source_->links().getDaemonOwnershipByJobId(QStringLiteral("job"))).dataOrThrow()->downloadId, id);
  EXPECT_EQ(awaitTask(source_->links().getDaemonOwnershipByCommandId(QStringLiteral("vrx-1"))).dataOrThrow()->engineJobId,
            QStringLiteral("job"));

  // Moves the link from revision 2 to 3 with event sequence 5.
  EXPECT_TRUE(awaitTask(source_->links().reconcileDaemonOwnership(QStringLiteral("job"), 3, 5)).dataOrThrow());
  // The revision is the same but sequence 4 is behind the stored 5, so the late report is turned
  // down.
  EXPECT_FALSE(awaitTask(source_->links().reconcileDaemonOwnership(QStringLiteral("job"), 3, 4)).dataOrThrow());

  // A snapshot of another revision is ignored; the current one lands with its total.
  EXPECT_FALSE(awaitTask(source_->projectDaemonDownload(50, QStringLiteral("job"), 2, std::nullopt, 5,
                                                        DownloadStatus::downloading, 100))
                   .dataOrThrow());
  // The link stands at revision 3, so the snapshot quoting 2 wrote none of its 50 bytes.
  EXPECT_EQ(column(id, QStringLiteral("downloaded_bytes")), QStringLiteral("0"));
  EXPECT_TRUE(awaitTask(source_->projectDaemonDownload(50, QStringLiteral("job"), 3, std::nullopt, 5,
                                                       DownloadStatus::downloading, 100))
                  .dataOrThrow());
  EXPECT_EQ(column(id, QStringLiteral("downloaded_bytes")), QStringLiteral("50"));
  EXPECT_EQ(column(id, QStringLiteral("total_bytes")), QStringLiteral("100"));
  // The sequence is still 5: neither the refused 4 nor the projections moved it.
  EXPECT_EQ(awaitTask(source_->links().getDaemonOwnership(id)).dataOrThrow()->lastEventSequence, 5);
}

TEST_F(DownloadLocalDataSourceTest, TransactionGroupsOperationsAndRollsBackOnFailure) {
  const qint64 id = insertRow(DownloadStatus::downloading);
  // The lambda is a coroutine that captures by reference. This works because awaitTask runs it to
  // its end within this statement, while the lambda and id still exist.
  auto outcome = awaitTask(source_->transaction([&](database::QueryScope tx) -> QCoro::Task<core::Result<void>> {
    // The scope is handed to each operation so that it joins this transaction; its write is then
    // undone together with the rest.
    auto paused = co_await source_->updateDownloadStatus(id, DownloadStatus::paused, std::nullopt, tx);
    // Returning a failure is what ends the transaction without keeping its writes; no exception is
    // needed.
    if (paused.isFailure()) co_return paused;
    // No row has this id, so the second step fails after the first has already written paused.
    co_return co_await source_->fields().updateLocation(999, QStringLiteral("x"), QStringLiteral("/x"), tx);
  }));
  ASSERT_TRUE(outcome.isFailure());
  // The row is back to the status it was inserted with, so the successful first step did not
  // survive the failure of the second.
  EXPECT_EQ(statusOf(id), QStringLiteral("downloading"));
}

}  // namespace
}  // namespace app::downloads
