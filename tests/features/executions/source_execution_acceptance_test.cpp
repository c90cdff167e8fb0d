// Accepting source executions into a real database file: what is stored, replays and conflicts,
// whole batches or nothing, the refusals of bad input, the same batch from two processes at once,
// and the organisation claims.

#include "core/database/sqlite_connection.h"
#include "features/executions/source_execution_test_support.h"
#include "support/child_runs.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QThread>

namespace app::executions::sourcetest {
namespace {

using Acceptances = QList<SourceExecutionAcceptance>;

// Gives the bare code of a refusal; the error's full text carries the same code after the prefix
// source_execution_acceptance_conflict:, as the conflict test below checks.
QString conflictOf(const core::ExceptionPtr& error) { return acceptanceConflictCode(error); }

TEST_F(SourceExecutionStoreTest, AcceptanceStoresTheRowsOnceAndReplaysTheSamePayload) {
  SourceExecutionAcceptance acceptance = sourceTestAcceptance(QStringLiteral("e1"), 2);
  // A requested collection name of blanks counts as none, while a playlist name of real text
  // counts. That is why the two flags create_folder and create_player_playlist read "01" in the
  // row below.
  acceptance.organization.requestedCollectionName = QStringLiteral("  ");
  acceptance.organization.requestedPlayerPlaylistName = QStringLiteral("Mix");
  // The replaced item sits at position 2, so position 1 stays empty: positions must be distinct
  // and not negative, but they may have gaps.
  acceptance.items[1] = sourceTestItem(QStringLiteral("live1"), 2, SourceExecutionTriggerKind::liveWatch);
  // Times are stored in whole seconds. The clock stands on a full second, so a start 40.7 seconds
  // ahead is read back below as 40: the fraction is dropped, not rounded up.
  acceptance.items[1].scheduledStartAt = now_.addSecs(40).addMSecs(700);
  acceptance.requestedAction = SourceExecutionRequestedAction::watchLive;

  EXPECT_EQ(accept(acceptance), (SourceExecutionAcceptanceResult{QStringLiteral("e1"), false}));
  // One joined string checks the whole row in a single comparison. In SQLite a NULL operand makes
  // the whole concatenation NULL, so an unexpected NULL in one of these columns shows up as
  // "(null)" and fails the test.
  const QString session = QStringLiteral(
      "SELECT state || '|' || selection_mode || '|' || selected_video_ids_json || '|' || history_projection || '|' || "
      "create_folder || create_player_playlist || '|' || requested_action || '|' || organization_state || '|' || "
      "control_intent || '|' || accepted_item_count || '|' || source_playlist_id || '|' || source_kind FROM "
      "playlist_execution_sessions");
  EXPECT_EQ(text(session), QStringLiteral("preparing|explicit|[\"e1-v0\",\"live1\"]|group|01|watch_live|pending|run|2|"
                                          "PLe1|fixed_collection"));
  const qint64 at = now_.toSecsSinceEpoch();
  // Each time is shown as its distance in seconds from the clock, with n for NULL. The immediate
  // item has no times at all. The live item is due for a probe at once (0), may be watched for
  // 604800 seconds, which is 7 days of 86400, and is scheduled 40 seconds ahead. The inner SELECT
  // supplies the order by position.
  EXPECT_EQ(text(QStringLiteral("SELECT group_concat(position || ':' || state || ':' || trigger_kind || ':' || "
                                "IFNULL(next_probe_at - ?1, 'n') || ':' || IFNULL(watch_deadline_at - ?1, 'n') || ':' "
                                "|| IFNULL(scheduled_start_at - ?1, 'n'), ' ') FROM (SELECT * FROM "
                                "playlist_execution_items ORDER BY position)"),
                 database::sqlArgs(at)),
            QStringLiteral("0:skeleton:immediate:n:n:n 2:skeleton:liveWatch:0:604800:40"));

  // The source's title and thumbnail may change in a replay; what was stored stays.
  SourceExecutionAcceptance again = acceptance;
  again.title = QStringLiteral("Renamed");
  again.thumbnail = QStringLiteral("https://example.test/t.jpg");
  // The reported total is left out of the comparison as well, so a source that has grown since the
  // first call is still recognised as the same submission.
  again.reportedTotal = 99;
  // An hour passes between the calls. A watch deadline worked out from the clock would now come
  // out 3600 seconds later, so the match must not depend on times derived at acceptance.
  now_ = now_.addSecs(3600);
  EXPECT_EQ(accept(again), (SourceExecutionAcceptanceResult{QStringLiteral("e1"), true}));
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM playlist_execution_items")), 2);
  EXPECT_EQ(text(QStringLiteral("SELECT title FROM playlist_execution_sessions")), QStringLiteral("Source e1"));

  // An execution that moved on, and a live item the watcher has looked at, still replay.
  exec(QStringLiteral("UPDATE playlist_execution_sessions SET state = 'active', organization_state = 'ready'"));
  exec(QStringLiteral("UPDATE playlist_execution_items SET state = 'downloading' WHERE position = 0"));
  // The stored trigger kind is changed too, although the payload still says liveWatch. A
  // comparison that demanded equal trigger kinds or probe times would refuse this replay of a live
  // item whose download has begun.
  exec(QStringLiteral("UPDATE playlist_execution_items SET next_probe_at = next_probe_at + 600, last_probe_at = ?1, "
                      "live_status = 'is_live', trigger_kind = 'immediate' WHERE position = 2"),
       database::sqlArgs(at));
  EXPECT_EQ(accept(again), (SourceExecutionAcceptanceResult{QStringLiteral("e1"), true}));
}

TEST_F(SourceExecutionStoreTest, ADifferentPayloadUnderAUsedSubmissionIdConflictsAndStoresNothing) {
  const SourceExecutionAcceptance base = sourceTestAcceptance(QStringLiteral("e1"), 3);
  accept(base);
  // Works on a copy of the base, so each case differs from the stored payload in one respect only
  // and still carries submission-e1.
  const auto changed = [&](auto change) {
    SourceExecutionAcceptance acceptance = base;
    change(acceptance);
    return acceptance;
  };
  // The submission id decides what is compared: a new execution id under the same submission is a
  // conflict, not a new execution. The order case swaps only the media ids and leaves positions
  // and URLs where they were. The extra item at position 9 is valid in itself, since gaps are
  // allowed, so its refusal comes from the difference alone.
  const std::vector<std::pair<const char*, SourceExecutionAcceptance>> cases{
      {"execution id", changed([](auto& a) { a.executionId = QStringLiteral("e2"); })},
      {"destination", changed([](auto& a) { a.organization.destinationPath = QStringLiteral("/elsewhere"); })},
      {"item order", changed([](auto& a) { std::swap(a.items[0].mediaId, a.items[1].mediaId); })},
      {"preset", changed([](auto& a) { a.defaultPresetJson = QStringLiteral("{}"); })},
      {"one more", changed([](auto& a) { a.items.append(sourceTestItem(QStringLiteral("x"), 9)); })},
      {"item title", changed([](auto& a) { a.items[2].title = QStringLiteral("Other"); })},
  };
  for (const auto& [label, acceptance] : cases) {
    // Calls the store directly, because the fixture's accept() reports a failed acceptance as a
    // test failure.
    const auto result = awaitTask(store_->acceptExplicit(acceptance));
    ASSERT_TRUE(result.isFailure()) << label;
    EXPECT_EQ(conflictOf(result.exceptionOrNull()), QStringLiteral("submission_id_reused_with_different_payload"))
        << label;
    EXPECT_EQ(result.exceptionOrNull()->toString(),
              QStringLiteral("source_execution_acceptance_conflict:submission_id_reused_with_different_payload"));
  }
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM playlist_execution_sessions")), 1);
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM playlist_execution_items")), 3);

  // A batch whose second acceptance conflicts stores nothing, not even the first.
  SourceExecutionAcceptance fresh = sourceTestAcceptance(QStringLiteral("e3"), 2);
  // Both acceptances carry batch-1 and have different execution and submission ids, so the batch
  // passes the checks on its shape. It fails only when the second one, the changed item title,
  // meets the stored submission-e1.
  const auto batch = awaitTask(store_->acceptExplicitBatch({fresh, cases.back().second}));
  ASSERT_TRUE(batch.isFailure());
  EXPECT_EQ(conflictOf(batch.exceptionOrNull()), QStringLiteral("submission_id_reused_with_different_payload"));
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM playlist_execution_sessions WHERE id = 'e3'")), 0);
}

TEST_F(SourceExecutionStoreTest, BadInputIsRefusedWithItsCodeBeforeAnyWrite) {
  const SourceExecutionAcceptance base = sourceTestAcceptance(QStringLiteral("e1"), 2);
  const auto changed = [&](auto change) {
    SourceExecutionAcceptance acceptance = base;
    change(acceptance);
    return acceptance;
  };
  // The first entry of each pair is both the expected code and the label printed on failure. Ids
  // and media ids made of blanks count as missing. The two duplicate cases share one id each:
  // first the execution id, then the submission id. A batch call needs a batch id even when it
  // holds a single acceptance.
  const std::vector<std::pair<const char*, Acceptances>> cases{
      {"empty_batch", {}},
      {"execution_and_submission_ids_are_required", {changed([](auto& a) { a.executionId = QStringLiteral("  "); })}},
      {"execution_and_submission_ids_are_required", {changed([](auto& a) { a.submissionId.clear(); })}},
      {"empty_selection", {changed([](auto& a) { a.items.clear(); })}},
      {"item_identity_and_url_are_required", {changed([](auto& a) { a.items[1].mediaId = QStringLiteral(" "); })}},
      {"item_identity_and_url_are_required", {changed([](auto& a) { a.items[0].rawUrl.clear(); })}},
      {"duplicate_item_identity", {changed([](auto& a) { a.items[1].mediaId = a.items[0].mediaId; })}},
      {"invalid_or_duplicate_item_position", {changed([](auto& a) { a.items[1].position = 0; })}},
      {"invalid_or_duplicate_item_position", {changed([](auto& a) { a.items[0].position = -1; })}},
      {"duplicate_batch_execution_or_submission_id",
       {base, changed([](auto& a) { a.submissionId = QStringLiteral("other"); })}},
      {"duplicate_batch_execution_or_submission_id",
       {base, changed([](auto& a) { a.executionId = QStringLiteral("other"); })}},
      {"batch_submission_id_must_be_shared", {changed([](auto& a) { a.batchSubmissionId.reset(); })}},
      {"batch_submission_id_must_be_shared",
       {base, [&] {
          // Has its own execution and submission ids, so the only thing wrong with the pair is
          // batch-2 standing next to the base's batch-1.
          SourceExecutionAcceptance other = sourceTestAcceptance(QStringLiteral("e2"), 1);
          other.batchSubmissionId = QStringLiteral("batch-2");
          return other;
        }()}},
  };
  for (const auto& [code, acceptances] : cases) {
    const auto result = awaitTask(store_->acceptExplicitBatch(acceptances));
    ASSERT_TRUE(result.isFailure()) << code;
    EXPECT_EQ(conflictOf(result.exceptionOrNull()), QLatin1String(code));
  }
  // The base is well formed and comes first in several of these batches. No rows at all means that
  // a fault in a later acceptance keeps the earlier ones out too.
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM playlist_execution_sessions")), 0);

  // One acceptance without a batch id is fine alone; positions 0 and 2 stay as given; ids that
  // differ only by blanks around the batch id share it, each kept untrimmed.
  SourceExecutionAcceptance single = changed([](auto& a) {
    // acceptExplicit takes an acceptance without a batch id, whereas acceptExplicitBatch refused
    // the same thing above, even as a list of one.
    a.batchSubmissionId.reset();
    a.items[1].position = 2;
  });
  // It counts as new, not as a replay, because the refused attempts above left submission-e1
  // unused.
  EXPECT_FALSE(accept(single).replayed);
  SourceExecutionAcceptance first = sourceTestAcceptance(QStringLiteral("b1"), 1, QStringLiteral(" shared"));
  SourceExecutionAcceptance second = sourceTestAcceptance(QStringLiteral("b2"), 1, QStringLiteral("shared "));
  const auto batch = awaitTask(store_->acceptExplicitBatch({first, second}));
  ASSERT_TRUE(batch.isSuccess()) << batch.toString().toStdString();
  // The brackets make the blanks around the stored ids visible. Each execution has one item and so
  // gets the projection item, although the batch holds two executions; the two-item execution in
  // the first test got group. The pattern b% would match the execution named big as well, so this
  // query has to run before that one is stored.
  EXPECT_EQ(text(QStringLiteral("SELECT group_concat('[' || batch_submission_id || ']' || history_projection, ',') FROM "
                                "(SELECT * FROM playlist_execution_sessions WHERE id LIKE 'b%' ORDER BY id)")),
            QStringLiteral("[ shared]item,[shared ]item"));

  // Ten thousand items go in one transaction.
  const auto big = awaitTask(store_->acceptExplicit(sourceTestAcceptance(QStringLiteral("big"), 10000)));
  ASSERT_TRUE(big.isSuccess());
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM playlist_execution_items WHERE execution_id = 'big'")), 10000);
}

// ---- the same batch from two processes ----

constexpr char kChildDatabase[] = "SOURCE_EXECUTION_CHILD_DB";

// Each child builds the batch for itself. It is made of fixed values and reads no clock, so both
// processes submit equal payloads and the later one can be recognised as a replay.
Acceptances sourceTwoProcessBatch() {
  return {sourceTestAcceptance(QStringLiteral("p1"), 40), sourceTestAcceptance(QStringLiteral("p2"), 40)};
}

// The application's own open sets the busy time-out before its first statement; a child opened
// without one fails at once on "PRAGMA user_version" while the other process holds a lock on the
// file (setting up the shared index of the log, or checkpointing it as it closes).
core::Result<void> waitForTheOtherProcess(database::SqliteConnection& connection) {
  // SQLite takes this value in milliseconds: a statement that meets a lock keeps trying for up to
  // about five seconds before it reports the database as busy.
  return connection.executeScript(QStringLiteral("PRAGMA busy_timeout = 5000"));
}

TEST(SourceExecutionAcceptanceChild, AcceptsTheSharedBatch) {
  // An ordinary run of the test program comes across this test as well. Without the variable there
  // is no shared file to work on, so it skips; the parent test below sets the variable and selects
  // this test by its filter.
  const QString path = qEnvironmentVariable(kChildDatabase);
  if (path.isEmpty()) GTEST_SKIP() << "only as a child";
  // Both children start their transaction at the same moment.
  app::testing::sayToParent("waiting");
  while (!QFile::exists(path + QStringLiteral(".go"))) QThread::msleep(2);
  // The database object is made only after the go file appears, so neither child can touch the
  // database while the other is still starting up.
  database::AppDatabase db(database::LazyExecutor::forFile(path, waitForTheOtherProcess));
  SourceExecutionRepository store(db);
  const auto accepted = awaitTask(store.acceptExplicitBatch(sourceTwoProcessBatch()));
  if (accepted.isFailure()) {
    app::testing::sayToParent("failed " + accepted.toString().toUtf8());
  } else {
    // The flag of the first result answers for the whole batch, because p1 and p2 are stored
    // together or not at all.
    app::testing::sayToParent(accepted.dataOrThrow().front().replayed ? "replayed" : "fresh");
  }
  EXPECT_TRUE(awaitTask(db.close()).isSuccess());
}

TEST_F(SourceExecutionStoreTest, TheSameBatchFromTwoProcessesIsStoredOnce) {
  exec(QStringLiteral("SELECT 1"));  // creates the schema before the children open it
  // The parent gives up its own connection, so the children compete only with each other for the
  // file.
  close();
  // Destroying a QProcess kills a program that is still running. When an ASSERT leaves the test
  // early, the children therefore end with this vector and do not go on polling for the go file.
  std::vector<std::unique_ptr<QProcess>> children;
  for (int at = 0; at < 2; ++at) {
    auto child = std::make_unique<QProcess>();
    QProcessEnvironment environment = app::testing::childTestEnvironment();
    environment.insert(QString::fromLatin1(kChildDatabase), dbPath());
    child->setProcessEnvironment(environment);
    child->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=SourceExecutionAcceptanceChild.AcceptsTheSharedBatch")});
    ASSERT_TRUE(child->waitForStarted());
    children.push_back(std::move(child));
  }
  // The go comes once both children wait for it.
  std::vector<QByteArray> outputs(children.size());
  // Output can arrive in pieces, so it is collected until the whole line is there. The limit of 60
  // seconds applies to each wait for more data, not to the loop as a whole.
  for (std::size_t at = 0; at < children.size(); ++at) {
    while (!outputs[at].contains("waiting\n")) {
      ASSERT_TRUE(children[at]->waitForReadyRead(60000)) << outputs[at].toStdString();
      outputs[at] += children[at]->readAllStandardOutput();
    }
  }
  // The children look only at whether this file exists, so it stays empty; opening it for writing
  // creates it.
  QFile go(dbPath() + QStringLiteral(".go"));
  ASSERT_TRUE(go.open(QIODevice::WriteOnly));
  go.close();
  QStringList answers;
  for (std::size_t at = 0; at < children.size(); ++at) {
    ASSERT_TRUE(children[at]->waitForFinished(60000));
    outputs[at] += children[at]->readAllStandardOutput();
    const QByteArray& output = outputs[at];
    // The test framework prints its own lines to the same output, so only lines that are one of
    // the answers are picked out.
    for (const QByteArray& line : output.split('\n')) {
      if (line == "fresh" || line == "replayed" || line.startsWith("failed")) answers.append(QString::fromUtf8(line));
    }
  }
  // Either child may get its transaction in first, so the answers are compared in sorted order.
  answers.sort();
  // A failure's answer goes on over more lines (the statement that failed): each child's whole output.
  EXPECT_EQ(answers, (QStringList{QStringLiteral("fresh"), QStringLiteral("replayed")}))
      << outputs.front().toStdString() << "\n---- the other child ----\n"
      << outputs.back().toStdString();
  open();
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM playlist_execution_sessions")), 2);
  // Two executions of 40 items each: 80 rows, where storing the batch twice would have given 160.
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM playlist_execution_items")), 80);
}

// ---- organisation claims ----

TEST_F(SourceExecutionStoreTest, OrganizationClaimsAreGuardedCompareAndSets) {
  accept(sourceTestAcceptance(QStringLiteral("e1"), 2));
  const QString id = QStringLiteral("e1");
  // Shows execution state, organisation state, error, resolved playlist and destination, with a
  // dash for NULL. A slash separates the fields, so a destination of /new appears as "//new".
  const auto org = [&] {
    return text(QStringLiteral("SELECT state || '/' || organization_state || '/' || IFNULL(error_summary, '-') || '/' "
                               "|| IFNULL(resolved_player_playlist_id, '-') || '/' || IFNULL(destination_path, '-') FROM "
                               "playlist_execution_sessions WHERE id = 'e1'"));
  };
  // Completing without a claim is a successful call that answers false: the state was not the one
  // the change requires, and nothing is written. The second claim and the second failure report
  // below are turned down in the same way.
  EXPECT_FALSE(awaitTask(store_->completeOrganizationPreparation(id, QStringLiteral("c"), {}, {})).dataOrThrow());
  EXPECT_TRUE(awaitTask(store_->claimOrganizationPreparation(id)).dataOrThrow());
  EXPECT_FALSE(awaitTask(store_->claimOrganizationPreparation(id)).dataOrThrow());
  EXPECT_EQ(org(), QStringLiteral("preparing/preparing/-/-/-"));
  EXPECT_TRUE(awaitTask(store_->failOrganizationPreparation(id)).dataOrThrow());
  EXPECT_FALSE(awaitTask(store_->failOrganizationPreparation(id)).dataOrThrow());
  EXPECT_EQ(org(), QStringLiteral("needs_attention/needs_attention/organization_preparation_failed/-/-"));
  // A blank reason is bad input, so the call itself fails and does not answer false as a lost
  // claim would.
  EXPECT_TRUE(awaitTask(store_->failOrganizationPreparation(id, QStringLiteral(" "))).isFailure());
  // The retry clears the error, takes the new destination and puts the organisation back to
  // pending, which is the state a claim needs.
  EXPECT_TRUE(awaitTask(store_->retryOrganizationPreparation(id, std::optional<QString>(QStringLiteral("/new"))))
                  .dataOrThrow());
  EXPECT_EQ(org(), QStringLiteral("preparing/pending/-/-//new"));
  EXPECT_TRUE(awaitTask(store_->claimOrganizationPreparation(id)).dataOrThrow());
  EXPECT_TRUE(awaitTask(store_->completeOrganizationPreparation(id, QStringLiteral("c"), QStringLiteral("/c"), {}))
                  .dataOrThrow());
  // The "/c" handed to the completion does not replace the requested destination, and the empty
  // last argument leaves the playlist NULL. The execution itself stays in preparing; only its
  // organisation state becomes ready.
  EXPECT_EQ(org(), QStringLiteral("preparing/ready/-/-//new"));

  accept(sourceTestAcceptance(QStringLiteral("e2"), 2));
  // The organisation of e2 is unclaimed, so the pause alone is what makes the claim below answer
  // false.
  EXPECT_TRUE(awaitTask(store_->setControlIntent(QStringLiteral("e2"), work::SourceExecutionControlIntent::pause))
                  .isSuccess());
  EXPECT_FALSE(awaitTask(store_->claimOrganizationPreparation(QStringLiteral("e2"))).dataOrThrow());
}

}  // namespace
}  // namespace app::executions::sourcetest
