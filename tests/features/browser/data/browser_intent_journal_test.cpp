// The intent journal on a real database file with an injected clock: claims, the attempt as a
// fencing token, the in-progress window, the bounded attempts and the sweep, a race of two claims,
// and a hand-off whose process is killed between its claim and its queueing.

#include "features/browser/data/browser_intent_journal.h"

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/queries/browser_intent_journal_queries.h"
#include "core/database/query_executor.h"
#include "core/database/schema/typed_statements.h"
#include "support/await_task.h"
#include "support/child_runs.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>

#include <algorithm>
#include <csignal>

namespace app::browser {
namespace {

using database::BrowserIntentJournalEntry;
using Status = BrowserIntentClaimStatus;
using app::testing::awaitTask;

constexpr qint64 kStart = 1'800'000'000;
constexpr char kIntent[] = "intent_0123456789abcdef01234567";
constexpr char kOtherIntent[] = "intent_ffffffffffffffffffffffff";
// The same text serves every intent id in these tests: seedRow stores it for other intents, and
// claims on those ids are still answered normally. What matters to a claim is that it repeats the
// text already stored for its intent.
constexpr char kEnvelope[] = R"({"intent":{"intentId":"intent_0123456789abcdef01234567"},"recipe":{}})";

// These two variables are how runKilled talks to its child process. The first names the scenario,
// and its mere presence switches the child test on; the second is the path of the database file
// the child has to open.
constexpr char kKillScenario[] = "TARNU_INTENT_JOURNAL_KILL_SCENARIO";
constexpr char kKillDatabase[] = "TARNU_INTENT_JOURNAL_KILL_DB";

QDateTime atSecond(qint64 seconds) { return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC); }

QString failureText(const core::ExceptionPtr& error) { return error ? error->toString() : QStringLiteral("(none)"); }

// An empty intentId leaves browserIntentId unset in the companion, so the download belongs to no
// intent. A failed insert records a test failure and returns 0, and the calling test carries on
// with that id.
qint64 insertIntentDownload(database::GeneratedAppDatabase& db, const QString& intentId) {
  database::DownloadsCompanion others;
  if (!intentId.isEmpty()) others.browserIntentId = intentId;
  auto id = awaitTask(database::insertInto(
      db.downloads(),
      database::DownloadsCompanion::insert(QStringLiteral("https://example.test/v"), QStringLiteral("v.mp4"),
                                           QStringLiteral("/tmp"), QStringLiteral("queued"), others)));
  EXPECT_TRUE(id.isSuccess()) << failureText(id.exceptionOrNull()).toStdString();
  return id.isSuccess() ? id.dataOrThrow() : 0;
}

// The child of the kill tests: claims the intent, maybe creates its download, and dies before it
// marks the row queued.
TEST(BrowserIntentJournalKillChild, Run) {
  // The same binary also runs this test in an ordinary run of the suite. Without the skip, the
  // SIGKILL below would end that whole run.
  if (!qEnvironmentVariableIsSet(kKillScenario)) GTEST_SKIP() << "runs only as the child of a kill test";
  database::AppDatabase db(
      database::LazyExecutor::forFile(qEnvironmentVariable(kKillDatabase), database::holdWalIndexInProcess));
  // The child's clock stands still at kStart, so the row it leaves behind is dated kStart. The
  // parent's offsets of 899 and 900 seconds are counted from that claim.
  BrowserIntentJournal journal(db, [] { return atSecond(kStart); });
  auto claimed = awaitTask(
      journal.claim(QString::fromLatin1(kEnvelope), QStringLiteral("request-1"), 2, QString::fromLatin1(kIntent)));
  // A failed assertion returns from the test before the kill, so the child exits normally.
  // runKilled sees that as not killed and prints the child's output.
  ASSERT_TRUE(claimed.isSuccess());
  ASSERT_EQ(claimed.dataOrThrow().status, Status::acquired);
  // Only this scenario creates the download. Any other text, such as "before-start", goes straight
  // to the kill and leaves a claimed row with no download.
  if (qEnvironmentVariable(kKillScenario) == QLatin1String("after-start")) {
    insertIntentDownload(db, QString::fromLatin1(kIntent));
  }
  ::raise(SIGKILL);
}

// Owns one database file per test and a journal on top of it. Both can be closed and reopened in
// the middle of a test, while path_ and clock_ carry over, which is what lets the kill tests look
// at the file after another process has used it.
class BrowserIntentJournalTest : public app::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    path_ = tempDir().filePath(QStringLiteral("app.db"));
    open();
  }
  void TearDown() override { close(); }

  void open() {
    db_ = std::make_unique<database::AppDatabase>(
        database::LazyExecutor::forFile(path_, database::holdWalIndexInProcess));
    // The clock is read through this on each call, so a test moves time by assigning clock_ and
    // needs no new journal.
    journal_ = std::make_unique<BrowserIntentJournal>(*db_, [this] { return atSecond(clock_); });
  }
  void close() {
    // The journal was built on *db_, so it goes first. Members are destroyed in reverse order of
    // declaration, which gives the same order if close never ran.
    journal_.reset();
    // The close is awaited before the object is dropped, because runKilled starts a second process
    // on the same file right after this. The check on db_ lets close run when nothing is open.
    if (db_) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
    db_.reset();
  }

  // Claims with version 2 and, unless told otherwise, the same hand-off, intent and envelope, so
  // two plain calls are a true replay. An error is recorded as a test failure and comes back as a
  // default claim.
  BrowserIntentClaim claim(const QString& handoff = QStringLiteral("request-1"), const char* intent = kIntent,
                           const char* envelope = kEnvelope) {
    auto claimed = awaitTask(journal_->claim(QString::fromLatin1(envelope), handoff, 2, QString::fromLatin1(intent)));
    EXPECT_TRUE(claimed.isSuccess()) << failureText(claimed.exceptionOrNull()).toStdString();
    return claimed.isSuccess() ? claimed.dataOrThrow() : BrowserIntentClaim{};
  }
  // False means the journal refused the change, not that the call broke: an error fails the EXPECT
  // here as well. markFailed below follows the same rule, so a test can assert on a refusal alone.
  bool markQueued(qint64 download, qint64 attempt, const char* intent = kIntent) {
    auto marked = awaitTask(journal_->markQueued(QString::fromLatin1(intent), download, attempt));
    EXPECT_TRUE(marked.isSuccess());
    return marked.isSuccess() && marked.dataOrThrow();
  }
  bool markFailed(qint64 attempt, const QString& error = QStringLiteral("start failed"), const char* intent = kIntent) {
    auto marked = awaitTask(journal_->markFailed(QString::fromLatin1(intent), error, attempt));
    EXPECT_TRUE(marked.isSuccess());
    return marked.isSuccess() && marked.dataOrThrow();
  }
  // Reads through the queries instead of the journal, so looking at a row neither claims nor
  // sweeps anything. A missing row gives nullopt; a failed read does too, but also fails the test.
  std::optional<BrowserIntentJournalEntry> row(const char* intent = kIntent) {
    database::BrowserIntentJournalQueries rows(*db_);
    auto found = awaitTask(rows.getEntry(QString::fromLatin1(intent)));
    EXPECT_TRUE(found.isSuccess());
    return found.isSuccess() ? found.dataOrThrow() : std::nullopt;
  }
  // Writes a row directly, which gives a test states, attempt counts and ages that it could not
  // easily reach through claims. The hand-off id is derived from the intent, so several seeded
  // rows never share one, and the version is 3 where the claim helper sends 2.
  void seedRow(const char* intent, const QString& state, qint64 attempts, qint64 updatedAt) {
    database::BrowserIntentJournalEntriesCompanion others;
    others.attempts = attempts;
    others.createdAt = atSecond(updatedAt);
    others.updatedAt = atSecond(updatedAt);
    auto inserted = awaitTask(database::insertInto(
        db_->browserIntentJournalEntries(),
        database::BrowserIntentJournalEntriesCompanion::insert(QString::fromLatin1(intent),
                                                               QStringLiteral("handoff-") + QString::fromLatin1(intent),
                                                               3, QString::fromLatin1(kEnvelope), state, others)));
    // ASSERT returns from this helper only. The test is marked failed but continues without the
    // row.
    ASSERT_TRUE(inserted.isSuccess()) << failureText(inserted.exceptionOrNull()).toStdString();
  }

  // The fields are status, download id and attempt. Comparing whole claims therefore also checks
  // that an acquired claim names no download and that a refused one hands out no attempt.
  static BrowserIntentClaim acquired(qint64 attempt) { return {Status::acquired, std::nullopt, attempt}; }
  static BrowserIntentClaim only(Status status) { return {status, std::nullopt, std::nullopt}; }

  QString path_;
  qint64 clock_ = kStart;
  std::unique_ptr<database::AppDatabase> db_;
  std::unique_ptr<BrowserIntentJournal> journal_;
};

TEST_F(BrowserIntentJournalTest, FirstClaimAcquiresAndReplaysStartNothing) {
  EXPECT_EQ(claim(), acquired(1));
  // Kept whole, so that the last line of the test can show that none of the refused claims changed
  // a field, updatedAt included.
  const auto first = row();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->state, QStringLiteral("processing"));
  EXPECT_EQ(first->attempts, 1);
  EXPECT_EQ(first->handoffId, QStringLiteral("request-1"));
  EXPECT_EQ(first->handoffVersion, 2);
  EXPECT_EQ(first->envelopeJson, QString::fromLatin1(kEnvelope));
  EXPECT_EQ(first->createdAt.toSecsSinceEpoch(), kStart);

  clock_ += 60;
  // Sixty seconds is well inside the window of 900. A new hand-off id with the same envelope is
  // still the same intent, so it is told to wait and gets no conflict.
  EXPECT_EQ(claim(QStringLiteral("request-2")), only(Status::inProgress));
  // The first attempt is still running here, yet the answer is conflict and not inProgress: a
  // different envelope for a known intent is refused before the window counts.
  EXPECT_EQ(claim(QStringLiteral("request-2"), kIntent, R"({"intent":{},"recipe":{"kind":"hls"}})"),
            only(Status::conflict));
  // A hand-off id names one intent only: nothing is written for the second.
  EXPECT_EQ(claim(QStringLiteral("request-1"), kOtherIntent), only(Status::conflict));
  EXPECT_EQ(row(kOtherIntent), std::nullopt);
  // Refused claims leave the row as it was.
  EXPECT_EQ(row(), first);
}

TEST_F(BrowserIntentJournalTest, AttemptsAreFencingTokensAndBounded) {
  ASSERT_EQ(claim(), acquired(1));
  EXPECT_TRUE(markFailed(1));
  EXPECT_FALSE(markFailed(1)) << "a failed row is no longer processing";
  EXPECT_EQ(row()->state, QStringLiteral("failed"));

  // The clock has not moved since the failure. A failed row can be claimed again at once, without
  // waiting out the window, and the attempt goes from 1 to 2.
  EXPECT_EQ(claim(), acquired(2));
  // Claiming again clears the "start failed" text the first attempt left.
  EXPECT_EQ(row()->lastError, std::nullopt);
  // The superseded attempt can neither fail nor queue the newer one.
  EXPECT_FALSE(markFailed(1));
  // Inserted only after the stale markFailed above. Once the intent has a download, markFailed is
  // refused for that reason alone, and the check would no longer prove anything about the attempt
  // number.
  const qint64 download = insertIntentDownload(*db_, QString::fromLatin1(kIntent));
  // The download is the right one and the row is processing, so the old attempt number is the only
  // thing that can cause this refusal. The same call with attempt 2 succeeds.
  EXPECT_FALSE(markQueued(download, 1));
  EXPECT_EQ(row()->state, QStringLiteral("processing"));
  EXPECT_TRUE(markQueued(download, 2));
  EXPECT_EQ(row()->state, QStringLiteral("queued"));
  EXPECT_EQ(row()->downloadId, download);
}

TEST_F(BrowserIntentJournalTest, ThreeFailedAttemptsExhaustTheIntent) {
  for (qint64 attempt = 1; attempt <= 3; ++attempt) {
    ASSERT_EQ(claim(), acquired(attempt));
    // Three rounds of 5 seconds add up to 15, far below the window, so the refusal after the loop
    // comes from the attempt count and not from the time.
    clock_ += 5;
    ASSERT_TRUE(markFailed(attempt));
  }
  // The fourth claim is refused without being counted: attempts stays at 3 and the state stays
  // failed.
  EXPECT_EQ(claim(), only(Status::exhausted));
  EXPECT_EQ(row()->attempts, 3);
  EXPECT_EQ(row()->state, QStringLiteral("failed"));
}

TEST_F(BrowserIntentJournalTest, TheInProgressWindowIsStrict) {
  ASSERT_EQ(claim(), acquired(1));
  // 899 seconds after the claim it still holds; at exactly 900 another claim may take over. Taking
  // over uses up an attempt and dates the row anew, so the next window runs from kStart + 900.
  clock_ = kStart + 899;
  EXPECT_EQ(claim(), only(Status::inProgress));
  clock_ = kStart + 900;
  EXPECT_EQ(claim(), acquired(2));
  EXPECT_EQ(row()->updatedAt.toSecsSinceEpoch(), kStart + 900);
}

TEST_F(BrowserIntentJournalTest, TheIntentsDownloadAnswersEveryReplay) {
  // Without a row: answered with the download, and nothing is written.
  const qint64 download = insertIntentDownload(*db_, QString::fromLatin1(kIntent));
  // The download alone is enough for the answer. No attempt number is handed out, so the caller
  // has nothing to start or to mark.
  EXPECT_EQ(claim(), (BrowserIntentClaim{Status::alreadyQueued, download, std::nullopt}));
  EXPECT_EQ(row(), std::nullopt);

  // With a row: the row becomes queued with it, whatever its state.
  seedRow(kOtherIntent, QStringLiteral("processing"), 1, kStart);
  const qint64 other = insertIntentDownload(*db_, QString::fromLatin1(kOtherIntent));
  // Hand-off id and version both differ from the seeded row, and the row is processing and zero
  // seconds old. The existing download still decides the answer, ahead of the window.
  auto replayed = awaitTask(
      journal_->claim(QString::fromLatin1(kEnvelope), QStringLiteral("again"), 2, QString::fromLatin1(kOtherIntent)));
  ASSERT_TRUE(replayed.isSuccess());
  EXPECT_EQ(replayed.dataOrThrow(), (BrowserIntentClaim{Status::alreadyQueued, other, std::nullopt}));
  EXPECT_EQ(row(kOtherIntent)->state, QStringLiteral("queued"));
  EXPECT_EQ(row(kOtherIntent)->downloadId, other);
}

TEST_F(BrowserIntentJournalTest, QueueingAndFailingNeedTheIntentsOwnDownload) {
  ASSERT_EQ(claim(), acquired(1));
  const qint64 stranger = insertIntentDownload(*db_, QString());
  EXPECT_FALSE(markQueued(stranger, 1)) << "not the intent's download";
  const qint64 download = insertIntentDownload(*db_, QString::fromLatin1(kIntent));
  // The id after the newest download belongs to no row, so a download that does not exist is
  // refused just like one that belongs to someone else.
  EXPECT_FALSE(markQueued(download + 1, 1));
  // Once the download exists the intent is owned by it: a failure changes nothing.
  const auto before = row();
  EXPECT_FALSE(markFailed(1));
  EXPECT_EQ(row(), before);
  // The clock moves only now, so the new updatedAt can come only from the call that succeeds.
  clock_ += 3;
  EXPECT_TRUE(markQueued(download, 1));
  EXPECT_EQ(row()->updatedAt.toSecsSinceEpoch(), kStart + 3);
  EXPECT_FALSE(markQueued(download, 1)) << "already queued";

  auto reconciled = awaitTask(journal_->reconcileQueuedDownload(QString::fromLatin1(kIntent)));
  ASSERT_TRUE(reconciled.isSuccess());
  EXPECT_EQ(reconciled.dataOrThrow(), download);
  // An intent without a download is a successful empty answer, not an error.
  auto none = awaitTask(journal_->reconcileQueuedDownload(QString::fromLatin1(kOtherIntent)));
  ASSERT_TRUE(none.isSuccess());
  EXPECT_EQ(none.dataOrThrow(), std::nullopt);
}

TEST_F(BrowserIntentJournalTest, ErrorTextsAreCutToTheirFirst1024CodePoints) {
  struct Case {
    const char* name;
    QString error;
    QString stored;
  };
  const QString a1024(1024, u'a');
  const QString emoji = QString::fromUtf8("\xF0\x9F\x8E\xAC");  // one code point, two UTF-16 units
  QString emoji1024;
  for (int i = 0; i < 1024; ++i) emoji1024 += emoji;
  // The limit counts code points, not UTF-16 units. The third case keeps 1024 emoji, which are
  // 2048 units. The fourth keeps 1023 letters and one emoji, 1025 units in all; a cut after 1024
  // units would leave half a surrogate pair.
  const Case cases[] = {
      {"1024 characters stay", a1024, a1024},
      {"1025 characters", a1024 + QStringLiteral("b"), a1024},
      {"code points beyond the BMP", emoji1024 + emoji, emoji1024},
      {"a pair across the cut", QString(1023, u'a') + emoji + QStringLiteral("z"), QString(1023, u'a') + emoji},
  };
  for (const Case& item : cases) {
    const auto claimed = claim();
    ASSERT_EQ(claimed.status, Status::acquired) << item.name;
    ASSERT_TRUE(markFailed(*claimed.attempt, item.error)) << item.name;
    EXPECT_EQ(row()->lastError, item.stored) << item.name;
    // Start each case from a fresh first attempt.
    database::BrowserIntentJournalEntriesCompanion reset;
    // Only attempts is set, so the row stays failed and the next claim becomes attempt 1 again.
    // Without this the three allowed attempts would be used up before the fourth case. The empty
    // condition matches every row, and this test has just one.
    reset.attempts = 0;
    ASSERT_TRUE(
        awaitTask(database::updateTable(db_->browserIntentJournalEntries(), reset, database::SqlWhere())).isSuccess());
  }
}

TEST_F(BrowserIntentJournalTest, SweepKeepsOnlyWhatCanStillBeClaimed) {
  constexpr qint64 kWeek = 604800;
  const char* const queuedOld = "intent_000000000000000000000001";
  const char* const queuedRecent = "intent_000000000000000000000002";
  const char* const failedOpen = "intent_000000000000000000000003";
  const char* const failedExhausted = "intent_000000000000000000000004";
  const char* const unknownExhausted = "intent_000000000000000000000005";
  const char* const unknownOpen = "intent_000000000000000000000006";
  const char* const unknownRecent = "intent_000000000000000000000007";
  // One second past a week is swept, exactly a week is kept: the age limit is strict.
  seedRow(queuedOld, QStringLiteral("queued"), 1, kStart - kWeek - 1);
  seedRow(queuedRecent, QStringLiteral("queued"), 1, kStart - kWeek);
  // Fifty weeks old but with only two attempts used, so a third claim is still possible and age
  // alone does not remove it.
  seedRow(failedOpen, QStringLiteral("failed"), 2, kStart - 50 * kWeek);
  seedRow(failedExhausted, QStringLiteral("failed"), 3, kStart - kWeek - 1);
  // An unfamiliar state follows the rules for failed rows: with three attempts it is swept after a
  // week, with one attempt it stays however old it is.
  seedRow(unknownExhausted, QStringLiteral("paused"), 3, kStart - kWeek - 1);
  seedRow(unknownOpen, QStringLiteral("paused"), 1, kStart - 50 * kWeek);
  // Exhausted but only ten seconds old, so the sweep must leave it. The last claim of the test
  // depends on it.
  seedRow(unknownRecent, QStringLiteral("paused"), 3, kStart - 10);

  // Any claim sweeps.
  ASSERT_EQ(claim(), acquired(1));
  EXPECT_EQ(row(queuedOld), std::nullopt);
  EXPECT_NE(row(queuedRecent), std::nullopt);
  EXPECT_NE(row(failedOpen), std::nullopt);
  EXPECT_EQ(row(failedExhausted), std::nullopt);
  EXPECT_EQ(row(unknownExhausted), std::nullopt);
  EXPECT_NE(row(unknownOpen), std::nullopt);

  // A row of an unknown state counts as a failed attempt, and still as one of at most three.
  auto reclaimed = awaitTask(journal_->claim(QString::fromLatin1(kEnvelope),
                                             QStringLiteral("handoff-") + QString::fromLatin1(unknownOpen), 3,
                                             QString::fromLatin1(unknownOpen)));
  ASSERT_TRUE(reclaimed.isSuccess());
  EXPECT_EQ(reclaimed.dataOrThrow(), acquired(2));
  auto refused = awaitTask(
      journal_->claim(QString::fromLatin1(kEnvelope), QStringLiteral("x"), 3, QString::fromLatin1(unknownRecent)));
  ASSERT_TRUE(refused.isSuccess());
  // This also shows that the row survived the sweeps: had it been removed, the claim would have
  // found nothing and acquired attempt 1.
  EXPECT_EQ(refused.dataOrThrow(), only(Status::exhausted));
}

// Two hand-offs of one intent at the same moment: the transactions keep one out of the other.
TEST_F(BrowserIntentJournalTest, TwoRacingClaimsAcquireOnce) {
  QList<BrowserIntentClaim> results;
  // The lambda captures nothing, and the hand-off id is copied into the coroutine. The journal and
  // the list are references, so they have to outlive both tasks. A failed claim still appends a
  // default entry, which lets the wait below end.
  auto claimOne = [](BrowserIntentJournal& journal, QString handoff, QList<BrowserIntentClaim>& out) -> QCoro::Task<> {
    auto claimed = co_await journal.claim(QString::fromLatin1(kEnvelope), handoff, 2, QString::fromLatin1(kIntent));
    out.append(claimed.isSuccess() ? claimed.dataOrThrow() : BrowserIntentClaim{});
  };
  // A QCoro task starts running when it is called, so both claims are under way before either
  // result is awaited.
  QCoro::Task<> first = claimOne(*journal_, QStringLiteral("page-request"), results);
  QCoro::Task<> second = claimOne(*journal_, QStringLiteral("inbox-entry"), results);
  app::testing::runUntil([&] { return results.size() == 2; }, std::chrono::seconds(30));
  ASSERT_EQ(results.size(), 2);
  // Either claim may win, so the test counts results and does not rely on their order.
  const auto acquiredCount = std::count(results.begin(), results.end(), acquired(1));
  EXPECT_EQ(acquiredCount, 1);
  EXPECT_TRUE(results.contains(only(Status::inProgress)));
  EXPECT_EQ(row()->attempts, 1);
}

class BrowserIntentJournalKillTest : public BrowserIntentJournalTest {
 protected:
  // Runs the child with the database closed here; answers whether SIGKILL ended it.
  bool runKilled(const QString& scenario) {
    // The child opens the same file, so this process lets go of it first.
    close();
    QProcessEnvironment environment = app::testing::childTestEnvironment();
    environment.insert(QString::fromLatin1(kKillScenario), scenario);
    environment.insert(QString::fromLatin1(kKillDatabase), path_);
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Starts this same test binary again, narrowed to the one child test.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=BrowserIntentJournalKillChild.Run")});
    EXPECT_TRUE(child.waitForFinished(120000));
    // QProcess reports death by a signal as CrashExit. A child that skipped or failed an assertion
    // exits normally and is told apart by this.
    const bool killed = child.exitStatus() == QProcess::CrashExit;
    EXPECT_TRUE(killed) << child.readAll().toStdString();
    // Reopened whatever the outcome, so the test body and TearDown find a database again.
    open();
    return killed;
  }
};

TEST_F(BrowserIntentJournalKillTest, AClaimWhoseProcessDiedIsTakenAgainAfterTheWindow) {
  ASSERT_TRUE(runKilled(QStringLiteral("before-start")));
  // The claim was stored before the process died, so the row is still there and still processing,
  // with nobody left to finish it.
  const auto left = row();
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(left->state, QStringLiteral("processing"));
  clock_ = kStart + 899;
  EXPECT_EQ(claim(QStringLiteral("inbox-replay")), only(Status::inProgress));
  clock_ = kStart + 900;
  const BrowserIntentClaim again = claim(QStringLiteral("inbox-replay"));
  EXPECT_EQ(again, acquired(2));
  const qint64 download = insertIntentDownload(*db_, QString::fromLatin1(kIntent));
  // The dead process held attempt 1; the takeover holds 2 and finishes the intent in the usual
  // way.
  EXPECT_TRUE(markQueued(download, 2));
}

TEST_F(BrowserIntentJournalKillTest, AClaimWhoseProcessDiedAfterTheStartIsReconciledWithItsDownload) {
  ASSERT_TRUE(runKilled(QStringLiteral("after-start")));
  // The child never reached markQueued, so the row knows nothing of the download that already
  // exists for its intent.
  EXPECT_EQ(row()->state, QStringLiteral("processing"));
  // Within the window the replay is already answered with the download the dead attempt made.
  clock_ = kStart + 30;
  // Only 30 of the 900 seconds have passed. Answering inProgress would make the sender wait for a
  // dead process, and starting again would create a second download.
  const BrowserIntentClaim replay = claim(QStringLiteral("page-resend"));
  EXPECT_EQ(replay.status, Status::alreadyQueued);
  ASSERT_TRUE(replay.downloadId.has_value());
  EXPECT_EQ(row()->state, QStringLiteral("queued"));
  EXPECT_EQ(row()->downloadId, replay.downloadId);
  auto reconciled = awaitTask(journal_->reconcileQueuedDownload(QString::fromLatin1(kIntent)));
  ASSERT_TRUE(reconciled.isSuccess());
  EXPECT_EQ(reconciled.dataOrThrow(), replay.downloadId);
}

}  // namespace
}  // namespace app::browser
