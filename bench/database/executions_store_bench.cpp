// The playlist execution repository on a real database file with the application's schema: the
// items of a 5,000-entry playlist written in one call beside the same inserts run by the sqlite3
// shell in one transaction (counters "cli_ms" and "ratio"); reconciliation of 10,000 downloads
// against 50 executions of 200 linked items when nothing changes and when one item changes; the
// history summary of those executions, through its watch, beside the same SELECT in the shell; one
// claim, preview, link and finalize cycle; and the heap held by a watched page of 100 items after
// 100 and after 1,100 emissions (counter "heap_growth_kib").
// Targets: materialize <= 1.2x the shell; reconcile <= 20 ms unchanged, <= 30 ms with one change;
// summary <= 10 ms and <= 1.2x the shell; a cycle <= 2 ms; no heap growth with more emissions.

#include "core/database/app_database.h"
#include "core/database/query_executor.h"
#include "features/executions/public/data/playlist_execution_repository.h"
#include "features/executions/data/playlist_execution_store.h"

#include "../downloads/bench_await.h"

#include <QCoro/QCoroTask>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <memory>
#include <optional>

namespace {

using app::core::Result;
using namespace app::executions;
using app::database::AppDatabase;
using app::database::LazyExecutor;

// Times the playlist execution repository on real database files, and sets two of its operations
// beside the same SQL run by the sqlite3 program, which has to be installed. The materialize and
// claim benches each start from a new file. The reconcile, summary and heap benches share one
// linked file that is filled once, so a change made by one is still there for the next. Single
// calls are run to completion through awaitInLoop, while watches deliver their results to a
// callback as the event loop runs.
constexpr int kExecutionsStoreSeeds = 5000;
// The fill statements write these sizes as plain numbers (49, 200, 9999 and 10000), so a change
// here has to be made there as well.
constexpr int kExecutionsStoreSessions = 50;
constexpr int kExecutionsStoreItems = 200;

// Ends the process on a failure, naming the step, so that no figure comes from work that did not
// happen.
template <typename T>
void executionsStoreRequire(const Result<T>& result, const char* what) {
  if (result.isFailure()) qFatal("%s failed: %s", what, qPrintable(result.exceptionOrNull()->toString()));
}

// Static, so the linked file stays available to each bench that uses it until the process exits.
QTemporaryDir& executionsStoreDir() {
  static QTemporaryDir dir;
  return dir;
}

// A new file for each run of a bench (repetitions included).
QString executionsStoreFreshFile(const char* name) {
  // One count serves all names, so the files might be materialize-1.db and then cycle-2.db; no two
  // share a path.
  static int runs = 0;
  return executionsStoreDir().filePath(QStringLiteral("%1-%2.db").arg(QLatin1String(name)).arg(++runs));
}

// The summed "Run Time: real" of every statement of the script, in ms.
double executionsStoreShellMs(const QString& file, const QString& statements, int expectedTimes) {
  QProcess shell;
  shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), file});
  // Query rows are discarded, while the timer lines still reach standard output, where they are
  // read below. Starting the process costs time too, but it is not in the sum, which holds only
  // the times of the statements.
  shell.write((QStringLiteral(".output /dev/null\n.timer on\n") + statements).toUtf8());
  // The end of input is what makes the shell exit; without it the wait below would run into its
  // limit of five minutes.
  shell.closeWriteChannel();
  // Also false when the program could not be started.
  if (!shell.waitForFinished(300'000)) qFatal("sqlite3 did not finish");
  // Captures the seconds only: "Run Time: real 0.012 user ..." gives 0.012.
  static const QRegularExpression runTime(QStringLiteral("Run Time: real ([0-9.]+)"));
  double total = 0;
  int seen = 0;
  auto matches = runTime.globalMatch(QString::fromUtf8(shell.readAllStandardOutput()));
  while (matches.hasNext()) {
    total += matches.next().captured(1).toDouble();
    ++seen;
  }
  // Each statement prints one time. A different number means the sum does not cover the script
  // that was meant, so it is not used.
  if (seen != expectedTimes) {
    qFatal("sqlite3 reported %d of %d times: %s", seen, expectedTimes, shell.readAllStandardError().constData());
  }
  // The shell reports seconds: 0.25 becomes 250 ms.
  return total * 1000.0;
}

// Gives the same list on each call, so the repository and the shell insert equal rows. Video ids
// are padded to five digits, as in video_00042.
QList<PlaylistExecutionItemSeed> executionsStoreSeeds() {
  QList<PlaylistExecutionItemSeed> seeds;
  for (int i = 0; i < kExecutionsStoreSeeds; ++i) {
    PlaylistExecutionItemSeed seed;
    seed.videoId = QStringLiteral("video_%1").arg(i, 5, 10, QLatin1Char('0'));
    seed.canonicalUrl = QStringLiteral("https://www.youtube.com/watch?v=") + seed.videoId;
    seed.position = i;
    seed.flatMetadataJson = QStringLiteral(R"({"title":"Entry %1","author":"Channel"})").arg(i);
    seeds.append(seed);
  }
  return seeds;
}

// Commands differ in their id only, so several executions of one playlist can be stored side by
// side.
PlaylistExecutionCommand executionsStoreCommand(const QString& id) {
  PlaylistExecutionCommand command;
  command.id = id;
  command.sourceUrl = QStringLiteral("https://www.youtube.com/playlist?list=PLbench");
  command.title = QStringLiteral("Bench");
  command.defaultPresetJson = QStringLiteral("{}");
  return command;
}

// Makes an SQL literal for the shell script: no value becomes NULL, and quotes are doubled, so
// it's becomes 'it''s'.
QString executionsStoreQuoted(const std::optional<QString>& text) {
  if (!text) return QStringLiteral("NULL");
  QString escaped = *text;
  escaped.replace(QLatin1Char('\''), QStringLiteral("''"));
  return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

void BM_ExecutionsMaterialize5000(benchmark::State& state) {
  const QString file = executionsStoreFreshFile("materialize");
  AppDatabase db(LazyExecutor::forFile(file));
  PlaylistExecutionRepository repo(db);
  // Built once ahead of the loop, so making the seeds is not part of the measured time.
  const QList<PlaylistExecutionItemSeed> seeds = executionsStoreSeeds();
  int round = 0;
  double oursMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new execution for each round (m-0, m-1 and so on), so the same video ids are inserted anew
    // each time instead of meeting rows that are already there.
    const QString id = QStringLiteral("m-%1").arg(round++);
    executionsStoreRequire(app::bench::awaitInLoop(repo.accept(executionsStoreCommand(id))), "accept");
    state.ResumeTiming();
    // A second clock beside the library's own, because the ratio below needs the repository's mean
    // time inside this function.
    QElapsedTimer timer;
    timer.start();
    executionsStoreRequire(app::bench::awaitInLoop(repo.materializeItems(id, seeds, 0)), "materialize");
    oursMs += static_cast<double>(timer.nsecsElapsed()) / 1e6;
  }
  // The repository's connection is closed before another process writes to the file.
  executionsStoreRequire(app::bench::awaitInLoop(db.close()), "close");

  // The same rows by the shell, into a session of its own on the same file, in one transaction.
  const QString shellId = QStringLiteral("shell");
  {
    // The shell's execution is accepted through the repository, so its items belong to a session
    // made like the others. The block ends this connection before the shell starts.
    AppDatabase again(LazyExecutor::forFile(file));
    PlaylistExecutionRepository accepting(again);
    executionsStoreRequire(app::bench::awaitInLoop(accepting.accept(executionsStoreCommand(shellId))), "accept");
    executionsStoreRequire(app::bench::awaitInLoop(again.close()), "close");
  }
  // Without one surrounding transaction, SQLite would commit each INSERT separately and the
  // comparison would measure commits instead of inserts.
  QString script = QStringLiteral("BEGIN;\n");
  for (const PlaylistExecutionItemSeed& seed : seeds) {
    // The JSON is filled in last, so a percent sign in it could not be taken for a place marker by
    // a later arg().
    script += QStringLiteral("INSERT INTO playlist_execution_items (execution_id, video_id, canonical_url, position, "
                             "state, title, author, thumbnail, flat_metadata_json, created_at, updated_at) VALUES "
                             "('%1', '%2', '%3', %4, 'skeleton', NULL, NULL, NULL, %5, 1800000000, 1800000000);\n")
                  .arg(shellId, seed.videoId, seed.canonicalUrl)
                  .arg(seed.position)
                  .arg(executionsStoreQuoted(seed.flatMetadataJson));
  }
  // The total is written out here and has to match kExecutionsStoreSeeds.
  script += QStringLiteral("UPDATE playlist_execution_sessions SET resolved_total = 5000, state = 'preparing' "
                           "WHERE id = 'shell';\nCOMMIT;\n");
  // The 5,000 inserts plus BEGIN, UPDATE and COMMIT make 5,003 timed statements.
  const double cli = executionsStoreShellMs(file, script, kExecutionsStoreSeeds + 3);
  state.counters["cli_ms"] = cli;
  // Mean repository time over shell time: 300 ms in 10 rounds against 25 ms gives 30 / 25 = 1.2.
  state.counters["ratio"] = round > 0 ? oursMs / round / cli : 0;
}
BENCHMARK(BM_ExecutionsMaterialize5000)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// 50 executions of 200 items, each linked to its own download; ids 1..10,000.
const QString& executionsStoreLinkedFile() {
  // Filled on the first call only; the file is closed before its path is handed out.
  static const QString path = [] {
    const QString file = executionsStoreDir().filePath(QStringLiteral("linked.db"));
    AppDatabase db(LazyExecutor::forFile(file));
    auto run = [&db](const QString& sql) {
      executionsStoreRequire(app::bench::awaitInLoop(db.customStatement(sql)), "fill");
    };
    run(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
                       "INSERT INTO downloads (id, url, filename, save_path, status) "
                       "SELECT i, 'https://example.test/' || i, 'f' || i || '.mp4', '/tmp', 'downloading' FROM n"));
    run(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 49) "
                       "INSERT INTO playlist_execution_sessions (id, source_url, title, state, selection_mode, "
                       "default_preset_json, submission_id, created_at, updated_at) "
                       "SELECT 'x' || i, 'https://example.test/list/' || i, 'List ' || i, 'active', 'explicit', '{}', "
                       "'sub-' || i, 1800000000 + i, 1800000000 FROM n"));
    // Items are grouped by integer division: i = 1450 becomes video v50 of execution x7, linked to
    // download 1451.
    run(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9999) "
                       "INSERT INTO playlist_execution_items (execution_id, video_id, canonical_url, position, state, "
                       "title, download_id, download_ids_json, created_at, updated_at) "
                       "SELECT 'x' || (i / 200), 'v' || (i % 200), 'https://example.test/watch/' || i, i % 200, "
                       "'downloading', 'Title ' || i, i + 1, '[' || (i + 1) || ']', 1800000000, 1800000000 FROM n"));
    // Moves the filled rows from the write-ahead log into the database file and empties the log,
    // so the benches don't start by reading through a large log.
    run(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    run(QStringLiteral("ANALYZE"));
    executionsStoreRequire(app::bench::awaitInLoop(db.close()), "close");
    return file;
  }();
  return path;
}

void BM_ExecutionsReconcile(benchmark::State& state) {
  AppDatabase db(LazyExecutor::forFile(executionsStoreLinkedFile()));
  PlaylistExecutionRepository repo(db);
  QHash<qint64, PlaylistExecutionItemState> map;
  // One entry for each linked download, in the state the fill statements stored, so without the
  // change below there is nothing to write.
  for (qint64 id = 1; id <= kExecutionsStoreSessions * kExecutionsStoreItems; ++id) {
    map.insert(id, PlaylistExecutionItemState::downloading);
  }
  const bool oneChange = state.range(0) == 1;
  int round = 0;
  for (auto _ : state) {
    if (oneChange) {
      // One item flips between two unfinished states, so each call writes exactly one row.
      map.insert(5000, round++ % 2 == 0 ? PlaylistExecutionItemState::queued : PlaylistExecutionItemState::downloading);
    }
    executionsStoreRequire(app::bench::awaitInLoop(repo.reconcileDownloadStates(map)), "reconcile");
  }
  executionsStoreRequire(app::bench::awaitInLoop(db.close()), "close");
}
// The run with 1 can leave download 5000 queued in the shared file. With 0 ahead of it, the
// unchanged case starts from rows that match its map.
BENCHMARK(BM_ExecutionsReconcile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExecutionsHistorySummary(benchmark::State& state) {
  const QString file = executionsStoreLinkedFile();
  AppDatabase db(LazyExecutor::forFile(file));
  PlaylistExecutionRepository repo(db);
  // Opened ahead of the loop, so the first iteration does not pay for it.
  executionsStoreRequire(app::bench::awaitInLoop(db.ensureOpen()), "open");
  for (auto _ : state) {
    // A new watch per iteration, so each one measures the way from start() to the first result.
    PlaylistExecutionWatch<QHash<QString, PlaylistExecutionHistorySummary>> watch = repo.watchHistorySummaries();
    std::optional<qsizetype> size;
    QEventLoop loop;
    watch.start([&](const Result<QHash<QString, PlaylistExecutionHistorySummary>>& result) {
      executionsStoreRequire(result, "summary");
      size = result.dataOrThrow().size();
      loop.quit();
    });
    // The callback may already have run inside start(); its quit() would then be spent and exec()
    // would not return.
    if (!size) loop.exec();
    // An empty optional is unequal to any number, so a missing result fails here too and is
    // printed as -1.
    if (size != kExecutionsStoreSessions) qFatal("summary of %lld executions", static_cast<long long>(size.value_or(-1)));
  }
  executionsStoreRequire(app::bench::awaitInLoop(db.close()), "close");
  const int repeats = 20;
  QString script;
  // The SQL comes from the store instead of being copied here, so the shell's side follows when
  // the query changes. Dividing by the number of repeats evens out single slow runs.
  for (int i = 0; i < repeats; ++i) script += store::historySummarySql() + QStringLiteral(";\n");
  state.counters["cli_ms"] = executionsStoreShellMs(file, script, repeats) / repeats;
}
BENCHMARK(BM_ExecutionsHistorySummary)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExecutionsClaimCycle(benchmark::State& state) {
  const QString file = executionsStoreFreshFile("cycle");
  AppDatabase db(LazyExecutor::forFile(file));
  PlaylistExecutionRepository repo(db);
  const QString id = QStringLiteral("cycle");
  executionsStoreRequire(app::bench::awaitInLoop(repo.accept(executionsStoreCommand(id))), "accept");
  QList<PlaylistExecutionItemSeed> seeds = executionsStoreSeeds();
  // More items than the 2,000 iterations below claim, so a claim finds work each time.
  seeds = seeds.mid(0, 3000);
  executionsStoreRequire(app::bench::awaitInLoop(repo.materializeItems(id, seeds, 0)), "materialize");
  // Gives the link step real rows to point to: downloads 1 to 3000, one for each item.
  executionsStoreRequire(
      app::bench::awaitInLoop(db.customStatement(
          QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                         "INSERT INTO downloads (id, url, filename, save_path, status) "
                         "SELECT i, 'u', 'f', '/tmp', 'queued' FROM n"))),
      "downloads");
  qint64 download = 0;
  for (auto _ : state) {
    // The counter names the attempt before it is raised, so the first cycle is attempt-0 and links
    // download 1.
    const QString attempt = QStringLiteral("attempt-%1").arg(download);
    auto claimed = app::bench::awaitInLoop(repo.claimNextForPreparation(id, attempt, QStringLiteral("owner")));
    executionsStoreRequire(claimed, "claim");
    // A claim may succeed without an item; the next line reads the item, so this case has to stop
    // first.
    if (!claimed.dataOrThrow()) qFatal("nothing left to claim");
    const QString video = claimed.dataOrThrow()->videoId;
    // This write and the link below name the same owner and attempt as the claim they belong to.
    executionsStoreRequire(app::bench::awaitInLoop(repo.updatePreview(id, video, QStringLiteral("owner"), attempt,
                                                                   QStringLiteral("Title"), QStringLiteral("Author"),
                                                                   std::nullopt)),
                           "preview");
    executionsStoreRequire(
        app::bench::awaitInLoop(repo.linkDownloads({++download}, id, video, QStringLiteral("owner"), attempt)), "link");
    executionsStoreRequire(app::bench::awaitInLoop(repo.finalizePreparation(id)), "finalize");
  }
  executionsStoreRequire(app::bench::awaitInLoop(db.close()), "close");
}
// Each cycle uses up an item and a download, so the count is fixed; going past 3,000 needs more of
// both.
BENCHMARK(BM_ExecutionsClaimCycle)->Unit(benchmark::kMillisecond)->Iterations(2000)->UseRealTime();

void BM_ExecutionsWatchedPageHeap(benchmark::State& state) {
  const QString file = executionsStoreLinkedFile();
  AppDatabase db(LazyExecutor::forFile(file));
  PlaylistExecutionRepository repo(db);
  for (auto _ : state) {
    // The first 100 items of execution x7, half of its 200.
    PlaylistExecutionWatch<QList<PlaylistExecutionItem>> page = repo.watchItemsPage(QStringLiteral("x7"), 100, 0);
    int emissions = 0;
    qsizetype rows = 0;
    page.start([&](const Result<QList<PlaylistExecutionItem>>& result) {
      executionsStoreRequire(result, "page");
      rows = result.dataOrThrow().size();
      ++emissions;
    });
    // Each write changes one row of the page and names the items table as updated, which makes the
    // watch query again. If no emission has been counted once the query is idle, the outer loop
    // writes again, so there may be more writes than emissions.
    const auto emitUntil = [&](int wanted) {
      while (emissions < wanted) {
        executionsStoreRequire(app::bench::awaitInLoop(db.customStatement(
                                   QStringLiteral("UPDATE playlist_execution_items SET updated_at = updated_at + 1 "
                                                  "WHERE execution_id = 'x7' AND position = 0"),
                                   {}, app::database::tableUpdates(app::database::TableUpdate::updated(
                                           QStringLiteral("playlist_execution_items"))))),
                               "write");
        // Events are handled for at most about 5 ms at a time, so the running state is checked
        // again soon even if events keep coming.
        QEventLoop loop;
        while (page.query()->isRunning()) loop.processEvents(QEventLoop::AllEvents, 5);
      }
    };
    // The first 100 emissions let caches and buffers reach their usual size, so that they don't
    // count as growth.
    emitUntil(100);
    malloc_trim(0);
    // uordblks counts the bytes in use by the program, so memory that was freed but kept by the
    // allocator does not show up as growth.
    const std::size_t before = mallinfo2().uordblks;
    // The total includes the first 100, so 1,000 more emissions lie between the two readings.
    emitUntil(1100);
    malloc_trim(0);
    const std::size_t after = mallinfo2().uordblks;
    // A page of another size would make the heap figure say nothing about 100 items.
    if (rows != 100) qFatal("page of %lld rows", static_cast<long long>(rows));
    // Growth of 204,800 bytes is reported as 200; the value is negative when less is in use than
    // before, which is why the subtraction is done in double.
    state.counters["heap_growth_kib"] =
        (static_cast<double>(after) - static_cast<double>(before)) / 1024.0;
    state.counters["emissions"] = emissions;
  }
  executionsStoreRequire(app::bench::awaitInLoop(db.close()), "close");
}
// A single iteration is enough, as the counters are the result here; the reported time covers the
// whole run of 1,100 emissions.
BENCHMARK(BM_ExecutionsWatchedPageHeap)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
