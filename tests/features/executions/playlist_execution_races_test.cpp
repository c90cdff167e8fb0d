// Playlist executions under contention and crashes: two repositories on two connections racing for
// the same items, and a process killed in the middle of writing items or reconciling them.

#include "features/executions/playlist_execution_store_fixture.h"

#include "support/child_runs.h"

#include <QCoro/QCoroTimer>
#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>
#include <QtCore/QThread>

#include <csignal>

namespace app::executions {
namespace {

using State = PlaylistExecutionItemState;

// Names of the two environment variables that runAndKill() sets for the child process. The first
// also decides whether PlaylistExecutionCrashChild.Run does anything or skips.
constexpr char kCrashScenario[] = "TARNU_EXECUTIONS_CRASH_SCENARIO";
constexpr char kCrashDatabase[] = "TARNU_EXECUTIONS_CRASH_DB";
// Items per materialised execution. The check in AKilledMaterializationLeavesAllItemsOrNone spells
// 5000 out in its SQL, so the two have to change together.
constexpr int kCrashSeeds = 5000;
// 50 executions of 200 items give 10,000 items, each with one download of its own, numbered 1 to
// 10,000.
constexpr int kCrashExecutions = 50;
constexpr int kCrashItemsPerExecution = 200;

QList<PlaylistExecutionItemSeed> crashSeeds() {
  QList<PlaylistExecutionItemSeed> seeds;
  for (int i = 0; i < kCrashSeeds; ++i) seeds.append(executionSeed(QStringLiteral("v%1").arg(i), i));
  return seeds;
}

// Covers exactly the download ids the reconcile test seeds. The loop starts at 1 and includes the
// upper bound, because the last item (e = 49, i = 199) has id 49 * 200 + 199 + 1 = 10,000.
QHash<qint64, State> crashMap(State state) {
  QHash<qint64, State> map;
  for (qint64 id = 1; id <= kCrashExecutions * kCrashItemsPerExecution; ++id) map.insert(id, state);
  return map;
}

// The child of the crash tests: writes until it is killed.
TEST(PlaylistExecutionCrashChild, Run) {
  if (!qEnvironmentVariableIsSet(kCrashScenario)) GTEST_SKIP() << "runs only as the child of a crash test";
  database::AppDatabase db(database::LazyExecutor::forFile(qEnvironmentVariable(kCrashDatabase)));
  PlaylistExecutionRepository repo(db);
  const bool materialize = qEnvironmentVariable(kCrashScenario) == QLatin1String("materialize");
  const QList<PlaylistExecutionItemSeed> seeds = crashSeeds();
  // The parent starts its kill delay when it reads this word. The seeds are built before it, so
  // that time does not eat into the delay.
  app::testing::sayToParent("writing");
  // No exit on purpose: the loop ends with the kill, or with a failed assertion, after which the
  // child exits normally and the parent's CrashExit check fails.
  for (int round = 0;; ++round) {
    if (materialize) {
      // Rounds count from 0 without gaps, so the parent can name the newest execution from the
      // number of sessions: with 12 of them it is crash-11.
      const QString id = QStringLiteral("crash-%1").arg(round);
      // Accepting and materialising are two calls. A kill between them leaves a session without
      // items, which is one of the two outcomes the parent allows.
      ASSERT_TRUE(app::testing::awaitTask(repo.accept(executionCommand(id))).isSuccess());
      ASSERT_TRUE(app::testing::awaitTask(repo.materializeItems(id, seeds, 0)).isSuccess());
    } else {
      // The target state alternates, so each round has to change every item again. A call that was
      // committed halfway would show as two different states in the table.
      ASSERT_TRUE(app::testing::awaitTask(
                      repo.reconcileDownloadStates(crashMap(round % 2 == 0 ? State::completed : State::downloading)))
                      .isSuccess());
    }
  }
}

class PlaylistExecutionRacesTest : public ExecutionStoreTest {
protected:
  // Runs the child against the closed file and kills it once it has written for a while.
  void runAndKill(const char* scenario, int afterMs) {
    // Closes both connections before the child opens the file. path_ stays set, and the fixture's
    // own TearDown can run again later because it skips null connections.
    TearDown();
    QProcessEnvironment environment = app::testing::childTestEnvironment();
    environment.insert(QString::fromLatin1(kCrashScenario), QString::fromLatin1(scenario));
    environment.insert(QString::fromLatin1(kCrashDatabase), path_);
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Starts this same test binary again, narrowed to the one test that acts as the child.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=PlaylistExecutionCrashChild.Run")});
    ASSERT_TRUE(child.waitForStarted(30000));
    // Output is collected across reads because the word may arrive split. The loop also ends when
    // 60 seconds pass without output or the child has gone, and the assertion then shows what was
    // said.
    QByteArray said;
    while (!said.contains("writing") && child.waitForReadyRead(60000)) said += child.readAll();
    ASSERT_TRUE(said.contains("writing")) << said.toStdString();
    QThread::msleep(static_cast<unsigned long>(afterMs));
    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(30000));
    // SIGKILL cannot be caught, so a child that was still writing is reported as CrashExit. A
    // normal exit means it had stopped by itself before the kill.
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAll().toStdString();

    // Opens the file again as SetUp does, with the same test clock. The schema is already in the
    // file, so the order of the two connections no longer matters for creating it.
    db_ = std::make_unique<database::AppDatabase>(database::LazyExecutor::forFile(path_));
    repo_ = std::make_unique<PlaylistExecutionRepository>(*db_, [this] { return clockTime(); });
    other_ = std::make_unique<database::AppDatabase>(database::LazyExecutor::forFile(path_));
    // SQLite answers with the single text "ok" when it finds the file intact, and with a
    // description of the damage otherwise.
    EXPECT_EQ(cell(QStringLiteral("PRAGMA integrity_check")).toText(), QStringLiteral("ok"));
  }
};

TEST_F(PlaylistExecutionRacesTest, TwoConnectionsClaimEveryItemOnce) {
  seedSession(QStringLiteral("e1"), QStringLiteral("preparing"));
  QList<PlaylistExecutionItemSeed> seeds;
  for (int i = 0; i < 1000; ++i) seeds.append(executionSeed(QStringLiteral("v%1").arg(i), i));
  // materializeItems() is meant to find a session that is still enumerating, so the seeded state
  // is set back before the call.
  exec(QStringLiteral("UPDATE playlist_execution_sessions SET state = 'enumerating' WHERE id = 'e1'"));
  ASSERT_TRUE(executionValue(awaitTask(repo().materializeItems(QStringLiteral("e1"), seeds, 0))));

  PlaylistExecutionRepository second(*other_);
  // What one worker saw. Each is written by its own coroutine only; the first worker also reads
  // the other's list to know when to go on.
  struct Worker {
    QStringList claimed;
    int errors = 0;
  };
  Worker a;
  Worker b;
  // Both race from their second claim on; the first waits until the other has claimed once, so that a
  // loaded machine that gives one connection the database's lock every time still has both claim.
  bool otherDone = false;
  // The lambda captures nothing and gets its owner by value, so the coroutine keeps what it needs
  // after the call returns. The references and pointers lead to locals of the test, which outlive
  // both awaits.
  auto work = [](PlaylistExecutionRepository& repository, QString owner, Worker& out, const Worker* waitFor,
                 const bool* waitedDone, bool* done) -> QCoro::Task<> {
    for (int attempt = 0;; ++attempt) {
      // Every attempt has its own token, owner-a-0, owner-a-1 and so on, while the owner name
      // stays the same.
      auto claim = co_await repository.claimNextForPreparation(QStringLiteral("e1"),
                                                               owner + QStringLiteral("-%1").arg(attempt), owner);
      // A failed claim is retried, but the 51st failure ends the worker, so a lasting error fails
      // the count below and does not loop forever.
      if (claim.isFailure()) {
        ++out.errors;
        if (out.errors > 50) break;
        continue;
      }
      // A success without an item means that nothing is left to claim.
      if (!claim.dataOrThrow()) break;
      out.claimed.append(claim.dataOrThrow()->videoId);
      // Holds only after exactly one claim. The done flag frees this worker if the other one
      // leaves without having claimed, and the sleep returns to the event loop so that the other
      // can run at all.
      while (waitFor && out.claimed.size() == 1 && waitFor->claimed.isEmpty() && !*waitedDone)
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    }
    if (done) *done = true;
  };
  // A QCoro task starts running when it is created, so both workers are under way before the first
  // await.
  QCoro::Task<> first = work(repo(), QStringLiteral("owner-a"), a, &b, &otherDone, nullptr);
  QCoro::Task<> other = work(second, QStringLiteral("owner-b"), b, nullptr, nullptr, &otherDone);
  app::testing::awaitTask(std::move(first), std::chrono::minutes(5));
  app::testing::awaitTask(std::move(other), std::chrono::minutes(5));

  EXPECT_EQ(a.errors + b.errors, 0);
  EXPECT_EQ(a.claimed.size() + b.claimed.size(), 1000);
  // The sum counts an item claimed by both workers twice, the set counts it once. Only when both
  // are 1000 was each item claimed, and by one worker alone.
  QSet<QString> all(a.claimed.begin(), a.claimed.end());
  all.unite(QSet<QString>(b.claimed.begin(), b.claimed.end()));
  EXPECT_EQ(all.size(), 1000) << "no item claimed twice";
  EXPECT_GT(a.claimed.size(), 0);
  EXPECT_GT(b.claimed.size(), 0);
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM playlist_execution_items WHERE attempt_count = 1 "
                                 "AND state = 'enriching'")),
            1000);

  // The owner that lost an item cannot write to it.
  ASSERT_FALSE(a.claimed.isEmpty());
  const QString video = a.claimed.first();
  seedDownload(7, QStringLiteral("queued"));
  // owner-b-0 is the token of the second worker's own first attempt, so the refusal concerns this
  // item and not a made-up token. It comes as a successful result holding false, not as a failure.
  EXPECT_FALSE(executionValue(awaitTask(second.linkDownloads({7}, QStringLiteral("e1"), video, QStringLiteral("owner-b"),
                                                             QStringLiteral("owner-b-0")))));
  EXPECT_FALSE(executionValue(awaitTask(second.updateItemState(QStringLiteral("e1"), video, QStringLiteral("owner-b"),
                                                               QStringLiteral("owner-b-0"), State::failed))));
  EXPECT_EQ(itemText(QStringLiteral("e1"), video, "state"), QStringLiteral("enriching"));
  EXPECT_EQ(itemText(QStringLiteral("e1"), video, "download_id"), QStringLiteral("(null)"));
  EXPECT_EQ(itemText(QStringLiteral("e1"), video, "runtime_owner_id"), QStringLiteral("owner-a"));
}

TEST_F(PlaylistExecutionRacesTest, AKilledMaterializationLeavesAllItemsOrNone) {
  runAndKill("materialize", 700);
  const qint64 sessions = count(QStringLiteral("SELECT COUNT(*) FROM playlist_execution_sessions"));
  EXPECT_GT(sessions, 0);
  // Counts the sessions in a state between the two allowed ones: accepted and still empty, or
  // complete with its total stored. A session holding 2,300 of its 5,000 items would be counted
  // here.
  EXPECT_EQ(count(QStringLiteral(
                "SELECT COUNT(*) FROM playlist_execution_sessions s WHERE NOT ("
                "(s.state = 'enumerating' AND s.resolved_total IS NULL AND "
                "(SELECT COUNT(*) FROM playlist_execution_items i WHERE i.execution_id = s.id) = 0) OR "
                "(s.state = 'preparing' AND s.resolved_total = 5000 AND "
                "(SELECT COUNT(*) FROM playlist_execution_items i WHERE i.execution_id = s.id) = 5000))")),
            0);
  // The repository goes on with the file as it was left.
  const QString last = QStringLiteral("crash-%1").arg(sessions - 1);
  // The kill hit before this execution's items were committed. The same seeds must then go in as
  // if nothing had been tried; if the session is already preparing, there is nothing to repeat.
  if (sessionText(last, "state") == QStringLiteral("enumerating")) {
    EXPECT_TRUE(executionValue(awaitTask(repo().materializeItems(last, crashSeeds(), 0))));
    EXPECT_EQ(itemCount(last), kCrashSeeds);
  }
}

TEST_F(PlaylistExecutionRacesTest, AKilledReconciliationLeavesAllItemsOrNone) {
  std::vector<database::SqlValues> downloads;
  for (qint64 id = 1; id <= kCrashExecutions * kCrashItemsPerExecution; ++id) {
    downloads.push_back(database::sqlArgs(id, QStringLiteral("u"), QStringLiteral("f"), QStringLiteral("/tmp"),
                                          QStringLiteral("queued")));
  }
  std::vector<database::BatchedStatement> batch;
  batch.emplace_back(QStringLiteral("INSERT INTO downloads (id, url, filename, save_path, status) VALUES (?, ?, ?, ?, ?)"),
                     std::move(downloads));
  std::vector<database::SqlValues> items;
  for (int e = 0; e < kCrashExecutions; ++e) {
    seedSession(QStringLiteral("r%1").arg(e), QStringLiteral("active"));
    for (int i = 0; i < kCrashItemsPerExecution; ++i) {
      // Numbers the items across all executions, starting at 1: e = 1, i = 0 gives 201. The same
      // id is used for the download and, as "[201]", for the item's list.
      const qint64 id = e * kCrashItemsPerExecution + i + 1;
      items.push_back(database::sqlArgs(QStringLiteral("r%1").arg(e), QStringLiteral("v%1").arg(i), QStringLiteral("u"), i,
                                        id, QStringLiteral("[%1]").arg(id)));
    }
  }
  batch.emplace_back(QStringLiteral("INSERT INTO playlist_execution_items (execution_id, video_id, canonical_url, position, "
                                    "state, download_id, download_ids_json) VALUES (?, ?, ?, ?, 'queued', ?, ?)"),
                     std::move(items));
  executionDone(awaitTask(db_->runBatch(std::move(batch), {})));

  runAndKill("reconcile", 1500);
  // The seeded state is queued for every item, so one distinct state means that either no call was
  // committed or the last committed one reached all 10,000.
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(DISTINCT state) FROM playlist_execution_items")), 1)
      << "every item of one call or none";
  const QString state = cell(QStringLiteral("SELECT state FROM playlist_execution_items LIMIT 1")).toText().value_or(QString());
  // Items and their sessions have to change together: if the items are completed, all 50 sessions
  // must have ended too.
  if (state == QStringLiteral("completed")) {
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM playlist_execution_sessions WHERE state = 'completed'")),
              kCrashExecutions);
  } else {
    EXPECT_TRUE(state == QStringLiteral("queued") || state == QStringLiteral("downloading")) << state.toStdString();
  }
}

}  // namespace
}  // namespace app::executions
