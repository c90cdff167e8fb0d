/*
 * Checks the queries that tie a download to an engine job, and the journal of browser intents,
 * against a real SQLite file. A link is first prepared with a command id, then confirmed with a
 * job id and revision, and from then on advanced by receipts that name the job. Journal entries
 * are written directly with chosen states, attempts and times, and then looked up or swept. The
 * queries read the time from the fixture's clock, so age limits can be tested to the second.
 */
#include "core/database/queries/engine_link_queries.h"

#include "core/database/database_test_support.h"
#include "core/database/schema/schema_test_database.h"
#include "core/database/schema/typed_statements.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace app::database {
namespace {

using testing::awaitTask;
using testing::failureOf;

// A fixed whole second, so stored times compare exactly and ages do not depend on when the test
// runs.
constexpr qint64 kNow = 1'700'000'000;

QDateTime at(qint64 seconds) { return QDateTime::fromSecsSinceEpoch(seconds); }

// Owns the database, the queries that work on it and the clock they read. The helpers wait for
// each task and report database errors themselves, so tests can concentrate on the answers.
class EngineLinkQueriesTest : public app::testing::TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    db_ = std::make_unique<testing::SchemaTestDatabase>(tempDir().filePath(QStringLiteral("links.db")));
    // The clock is read through this on each call, so assigning clock_ moves time for the queries
    // that follow.
    queries_ = std::make_unique<EngineLinkQueries>(*db_, [this] { return clock_; });
  }
  void TearDown() override {
    if (db_ && !db_->isClosed()) {
      EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
    }
  }

  qint64 insertDownload(std::optional<QString> intentId = std::nullopt) {
    DownloadsCompanion others;
    // Without an intent id the field stays unset in the companion instead of being written as an
    // empty text.
    if (intentId) others.browserIntentId = *intentId;
    auto id = awaitTask(insertInto(db_->downloads(),
                                   DownloadsCompanion::insert(QStringLiteral("https://example.test/v"),
                                                              QStringLiteral("v.mp4"), QStringLiteral("/tmp"),
                                                              QStringLiteral("queued"), others)));
    EXPECT_TRUE(id.isSuccess()) << failureOf(id);
    return id.isSuccess() ? id.dataOrThrow() : 0;
  }

  // For tests that expect the link to exist. A missing one is reported and replaced by a default
  // link, so the comparisons that follow fail normally and no empty optional is read.
  DownloadEngineLink link(qint64 downloadId) {
    auto row = awaitTask(queries_->getDownloadEngineLink(downloadId));
    EXPECT_TRUE(row.isSuccess() && row.dataOrThrow().has_value()) << failureOf(row);
    return row.isSuccess() && row.dataOrThrow() ? *row.dataOrThrow() : DownloadEngineLink{};
  }

  // False means that the confirmation was refused. A database error also returns false but marks
  // the test as failed, so EXPECT_FALSE cannot pass on an error unnoticed.
  bool confirm(const QString& command, const QString& job, qint64 revision) {
    auto done = awaitTask(queries_->confirmDownloadDaemonOwnership(command, job, revision));
    EXPECT_TRUE(done.isSuccess()) << failureOf(done);
    return done.isSuccess() && done.dataOrThrow();
  }

  bool reconcile(const QString& job, qint64 revision, qint64 sequence) {
    auto done = awaitTask(queries_->reconcileDownloadEngineLink(job, revision, sequence));
    EXPECT_TRUE(done.isSuccess()) << failureOf(done);
    return done.isSuccess() && done.dataOrThrow();
  }

  // Writes an entry as if it had last changed at updatedAt. A createdAt of 0 means the same time
  // as updatedAt, so 0 itself cannot be used as a creation time.
  void journal(const QString& intent, const QString& state, qint64 attempts, qint64 updatedAt,
               std::optional<qint64> downloadId = std::nullopt, qint64 createdAt = 0) {
    BrowserIntentJournalEntriesCompanion others;
    others.attempts = attempts;
    others.updatedAt = at(updatedAt);
    others.createdAt = at(createdAt != 0 ? createdAt : updatedAt);
    if (downloadId) others.downloadId = *downloadId;
    auto inserted = awaitTask(insertInto(db_->browserIntentJournalEntries(),
                                         BrowserIntentJournalEntriesCompanion::insert(
                                             intent, QStringLiteral("handoff-") + intent, 3,
                                             QStringLiteral("{\"intent\":{},\"recipe\":{}}"), state, others)));
    ASSERT_TRUE(inserted.isSuccess()) << failureOf(inserted);
  }

  // Empty for a missing entry and for a failed read, but the failed read also fails the test.
  std::optional<BrowserIntentJournalEntry> entry(const QString& intent) {
    SqlWhere where{QStringLiteral("\"intent_id\" = ?"), sqlArgs(intent)};
    auto rows = awaitTask(selectFrom(db_->browserIntentJournalEntries(), where));
    EXPECT_TRUE(rows.isSuccess());
    if (!rows.isSuccess() || rows.dataOrThrow().empty()) return std::nullopt;
    return rows.dataOrThrow().front();
  }

  // Tests move this forward by hand; it does not advance on its own.
  QDateTime clock_ = at(kNow);
  std::unique_ptr<testing::SchemaTestDatabase> db_;
  // Declared after db_ and therefore destroyed before it, so the queries do not outlive the
  // database they were built on.
  std::unique_ptr<EngineLinkQueries> queries_;
};

TEST_F(EngineLinkQueriesTest, PreparedLinkIsFoundByDownloadAndCommandOnly) {
  const qint64 download = insertDownload();
  ASSERT_TRUE(awaitTask(queries_->prepareDownloadDaemonOwnership(QStringLiteral("vrx-create-1"), download)).isSuccess());
  const DownloadEngineLink prepared = link(download);
  EXPECT_EQ(prepared.commandId, QStringLiteral("vrx-create-1"));
  EXPECT_EQ(prepared.engineJobId, std::nullopt);
  EXPECT_EQ(prepared.engineRevision, 0);
  EXPECT_EQ(prepared.lastEventSequence, 0);
  EXPECT_EQ(awaitTask(queries_->getDownloadEngineLinkByCommandId(QStringLiteral("vrx-create-1"))).dataOrThrow(),
            prepared);
  // The prepared link has no job id yet. In SQL a NULL column equals nothing, so a lookup without
  // a job must not pick up links that are still waiting for theirs.
  EXPECT_EQ(awaitTask(queries_->getDownloadEngineLinkByJobId(QString())).dataOrThrow(), std::nullopt);

  // One link per download, one download per command.
  auto twice = awaitTask(queries_->prepareDownloadDaemonOwnership(QStringLiteral("vrx-create-2"), download));
  // The command is new here, so only the download can clash. The extended result code shows which
  // kind of key refused the row.
  EXPECT_EQ(testing::sqliteCodeOf(twice), SQLITE_CONSTRAINT_PRIMARYKEY);
  // The reverse case: a fresh download with a command already in use, which breaks the unique key
  // instead.
  auto reused = awaitTask(queries_->prepareDownloadDaemonOwnership(QStringLiteral("vrx-create-1"), insertDownload()));
  EXPECT_EQ(testing::sqliteCodeOf(reused), SQLITE_CONSTRAINT_UNIQUE);
}

TEST_F(EngineLinkQueriesTest, ConfirmationBindsOnceAndNeverGoesBack) {
  const qint64 download = insertDownload();
  ASSERT_TRUE(awaitTask(queries_->prepareDownloadDaemonOwnership(QStringLiteral("cmd"), download)).isSuccess());

  EXPECT_TRUE(confirm(QStringLiteral("cmd"), QStringLiteral("job-1"), 0));
  // Repeating the same confirmation succeeds, so a caller may send it again after losing the
  // answer.
  EXPECT_TRUE(confirm(QStringLiteral("cmd"), QStringLiteral("job-1"), 0));
  // A higher revision does not help a different job: once bound, the link keeps job-1.
  EXPECT_FALSE(confirm(QStringLiteral("cmd"), QStringLiteral("job-2"), 5));
  // For the bound job the revision may rise, here from 0 to 4, but the next call with 3 is refused
  // because it is lower than the stored 4.
  EXPECT_TRUE(confirm(QStringLiteral("cmd"), QStringLiteral("job-1"), 4));
  EXPECT_FALSE(confirm(QStringLiteral("cmd"), QStringLiteral("job-1"), 3));
  EXPECT_FALSE(confirm(QStringLiteral("nobody"), QStringLiteral("job-9"), 9));
  // Reads the row back to show that the refused calls changed neither the job nor the revision.
  const DownloadEngineLink bound = link(download);
  EXPECT_EQ(bound.engineJobId, QStringLiteral("job-1"));
  EXPECT_EQ(bound.engineRevision, 4);
  EXPECT_EQ(awaitTask(queries_->getDownloadEngineLinkByJobId(QStringLiteral("job-1"))).dataOrThrow(), bound);

  // A job id held by another link fails on its key.
  const qint64 other = insertDownload();
  ASSERT_TRUE(awaitTask(queries_->prepareDownloadDaemonOwnership(QStringLiteral("cmd-2"), other)).isSuccess());
  // Called directly and not through confirm(), which would report the expected error as a test
  // failure. Here the clash is a database error, not a plain refusal.
  auto clash = awaitTask(queries_->confirmDownloadDaemonOwnership(QStringLiteral("cmd-2"), QStringLiteral("job-1"), 0));
  EXPECT_EQ(testing::sqliteCodeOf(clash), SQLITE_CONSTRAINT_UNIQUE);
}

TEST_F(EngineLinkQueriesTest, ReceiptsAreMonotonicInRevisionAndSequence) {
  const qint64 download = insertDownload();
  ASSERT_TRUE(awaitTask(queries_->prepareDownloadDaemonOwnership(QStringLiteral("cmd"), download)).isSuccess());
  // Starts the link at revision 2, with the event sequence still at the 0 it was prepared with.
  ASSERT_TRUE(confirm(QStringLiteral("cmd"), QStringLiteral("job"), 2));

  struct Case {
    qint64 revision;
    qint64 sequence;
    bool accepted;
    qint64 storedRevision;
    qint64 storedSequence;
  };
  // The cases run in order on one link, so the stored values in each row are the state left by the
  // rows before it. After 2/10, the receipt 3/9 fails on its sequence and 1/11 on its revision,
  // and both leave 2/10 in place; 5/20 raises both.
  const std::vector<Case> cases = {
      {2, 10, true, 2, 10},  {2, 10, true, 2, 10},   // equal values are accepted
      {3, 9, false, 2, 10},  {1, 11, false, 2, 10},  // either one lower is stale
      {5, 20, true, 5, 20},
  };
  for (const Case& c : cases) {
    // Time moves before each receipt, so the repeated 2/10 must also renew updatedAt. With a
    // standing clock, an accepted receipt that wrote nothing would look the same.
    clock_ = clock_.addSecs(1);
    EXPECT_EQ(reconcile(QStringLiteral("job"), c.revision, c.sequence), c.accepted) << c.revision << "/" << c.sequence;
    const DownloadEngineLink stored = link(download);
    EXPECT_EQ(stored.engineRevision, c.storedRevision);
    EXPECT_EQ(stored.lastEventSequence, c.storedSequence);
    if (c.accepted) {
      EXPECT_EQ(stored.updatedAt, clock_);
    }
  }
  // A job without a link is answered with false and not with an error, however high its numbers
  // are.
  EXPECT_FALSE(reconcile(QStringLiteral("unknown-job"), 99, 99));
}

TEST_F(EngineLinkQueriesTest, DeletingTheDownloadRemovesTheLinkAndKeepsTheJournalEntry) {
  // The intent id is stored on the download as well as in the journal, and the journal entry also
  // points at the download.
  const qint64 download = insertDownload(QStringLiteral("intent-1"));
  ASSERT_TRUE(awaitTask(queries_->prepareDownloadDaemonOwnership(QStringLiteral("cmd"), download)).isSuccess());
  journal(QStringLiteral("intent-1"), QStringLiteral("queued"), 1, kNow, download);

  auto found = awaitTask(queries_->getDownloadByBrowserIntentId(QStringLiteral("intent-1")));
  ASSERT_TRUE(found.isSuccess() && found.dataOrThrow().has_value());
  EXPECT_EQ(found.dataOrThrow()->id, download);
  EXPECT_EQ(awaitTask(queries_->getDownloadByBrowserIntentId(QStringLiteral("intent-x"))).dataOrThrow(), std::nullopt);

  SqlWhere byId{QStringLiteral("\"id\" = ?"), sqlArgs(download)};
  // The two dependants react differently: the link disappears with its download, while the journal
  // entry stays and only loses its download id.
  ASSERT_TRUE(awaitTask(deleteFrom(db_->downloads(), byId)).isSuccess());
  EXPECT_EQ(awaitTask(queries_->getDownloadEngineLink(download)).dataOrThrow(), std::nullopt);
  // Fatal, because the next line reads through the optional.
  ASSERT_TRUE(entry(QStringLiteral("intent-1")).has_value());
  EXPECT_EQ(entry(QStringLiteral("intent-1"))->downloadId, std::nullopt);
}

TEST_F(EngineLinkQueriesTest, JournalLookupByDownloadAnswersTheNewestOfSeveral) {
  const qint64 download = insertDownload();
  // The two times disagree on purpose: this entry was updated later (50 seconds ago against 60)
  // but created earlier (100 against 10). Getting "newer" back shows that creation time decides.
  journal(QStringLiteral("older"), QStringLiteral("queued"), 1, kNow - 50, download, kNow - 100);
  journal(QStringLiteral("newer"), QStringLiteral("queued"), 1, kNow - 60, download, kNow - 10);
  auto found = awaitTask(queries_->getBrowserIntentJournalByDownloadId(download));
  ASSERT_TRUE(found.isSuccess()) << failureOf(found);
  ASSERT_TRUE(found.dataOrThrow().has_value());
  EXPECT_EQ(found.dataOrThrow()->intentId, QStringLiteral("newer"));
  EXPECT_EQ(awaitTask(queries_->getBrowserIntentJournalByDownloadId(download + 1)).dataOrThrow(), std::nullopt);
}

TEST_F(EngineLinkQueriesTest, SweepSettlesExhaustedStaleClaimsAndLaterDeletesThem) {
  const qint64 window = EngineLinkQueries::kIntentClaimWindowSeconds;
  const qint64 week = EngineLinkQueries::kIntentRetentionSeconds;
  // Exactly as old as the claim window with three attempts used, so it is settled. The next entry
  // is one second younger and stays in processing.
  journal(QStringLiteral("stuck"), QStringLiteral("processing"), 3, kNow - window);
  journal(QStringLiteral("stuck-but-recent"), QStringLiteral("processing"), 3, kNow - window + 1);
  // Older than the retention time, yet kept: it has used only two attempts and is still in
  // processing, so the sweep neither settles nor deletes it.
  journal(QStringLiteral("retryable"), QStringLiteral("processing"), 2, kNow - week - 1);
  journal(QStringLiteral("old-queued"), QStringLiteral("queued"), 1, kNow - week - 1);
  // A failed entry is deleted only once its attempts are used up. The next one has the same age
  // but two attempts, and stays.
  journal(QStringLiteral("old-failed-exhausted"), QStringLiteral("failed"), 3, kNow - week - 1);
  journal(QStringLiteral("old-failed-retryable"), QStringLiteral("failed"), 2, kNow - week - 1);
  // Exactly at the retention limit, which is still kept; deletion needs at least one second more,
  // as "old-queued" has.
  journal(QStringLiteral("week-old-queued"), QStringLiteral("queued"), 1, kNow - week);

  auto swept = awaitTask(queries_->sweepBrowserIntentJournal());
  ASSERT_TRUE(swept.isSuccess()) << failureOf(swept);
  // One settled, "stuck", and two deleted, "old-queued" and "old-failed-exhausted".
  EXPECT_EQ(swept.dataOrThrow(), (BrowserIntentJournalSweep{1, 2}));

  const auto stuck = entry(QStringLiteral("stuck"));
  ASSERT_TRUE(stuck.has_value());
  EXPECT_EQ(stuck->state, QStringLiteral("failed"));
  EXPECT_EQ(stuck->lastError, EngineLinkQueries::kAbandonedError);
  // Settling stamps the entry with the current time, so its retention period starts now and not at
  // the old claim.
  EXPECT_EQ(stuck->updatedAt, at(kNow));
  EXPECT_EQ(entry(QStringLiteral("stuck-but-recent"))->state, QStringLiteral("processing"));
  EXPECT_EQ(entry(QStringLiteral("retryable"))->state, QStringLiteral("processing"));
  EXPECT_FALSE(entry(QStringLiteral("old-queued")).has_value());
  EXPECT_FALSE(entry(QStringLiteral("old-failed-exhausted")).has_value());
  EXPECT_TRUE(entry(QStringLiteral("old-failed-retryable")).has_value());
  EXPECT_TRUE(entry(QStringLiteral("week-old-queued")).has_value());

  // A week after it was settled, the abandoned intent is swept like any finished one.
  clock_ = at(kNow + week + 1);
  ASSERT_TRUE(awaitTask(queries_->sweepBrowserIntentJournal()).isSuccess());
  EXPECT_FALSE(entry(QStringLiteral("stuck")).has_value());
}

}  // namespace
}  // namespace app::database
