// The running side of playlist executions on a real database file: one preparation step of the
// coordinator (claim, preview, the materializer answering at once, the outcome and finalize) with
// 5,000 items stored; and what the home screen does after one status change of the download list
// with 50 executions of 200 linked items and 10,000 downloads (the item states folded back, then
// the executions it may wake read).
// Targets: a step <= 3 ms; the reconciliation <= 10 ms.

#include "core/database/app_database.h"
#include "core/database/query_executor.h"
#include "features/downloads/records/video_preview.h"
#include "features/executions/public/data/playlist_execution_repository.h"
#include "features/executions/public/domain/playlist_execution_coordinator.h"
#include "features/executions/public/domain/playlist_execution_enumerator.h"

#include "../downloads/bench_await.h"

#include <QCoro/QCoroTask>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using app::core::Result;
using namespace app::executions;
using app::database::AppDatabase;
using app::database::LazyExecutor;

// Times one coordinator step, and one reconciliation followed by a read of the recoverable
// sessions, on real database files. All files lie in one temporary directory: the step bench makes
// a new one per run, while the reconcile bench reopens a linked file that is filled once and keeps
// what earlier runs wrote. The coroutines are run to completion one at a time through awaitInLoop.
// Their results pass through this check, which ends the process on a failure so that a broken step
// yields no figure.
template <typename T>
void executionsRunRequire(const Result<T>& result, const char* what) {
  if (result.isFailure()) qFatal("%s failed: %s", what, qPrintable(result.exceptionOrNull()->toString()));
}

// Static, so the files outlast a single bench function and the directory is removed when the
// process exits.
QTemporaryDir& executionsRunDir() {
  static QTemporaryDir dir;
  return dir;
}

void BM_ExecutionsPrepareOneStep(benchmark::State& state) {
  // The library may call this function more than once. A new file each time means the id "bench"
  // is accepted afresh and all 5,000 items are still waiting.
  static int runs = 0;
  const QString file = executionsRunDir().filePath(QStringLiteral("step-%1.db").arg(++runs));
  // Declared before the repository and the coordinator that work on it, so it is destroyed after
  // them.
  AppDatabase db(LazyExecutor::forFile(file));
  auto repo = std::make_shared<PlaylistExecutionRepository>(db);
  PlaylistExecutionCommand command;
  command.id = QStringLiteral("bench");
  command.sourceUrl = QStringLiteral("https://www.youtube.com/playlist?list=PLbench");
  command.title = QStringLiteral("Bench");
  command.defaultPresetJson = QStringLiteral("{}");
  executionsRunRequire(app::bench::awaitInLoop(repo->accept(command)), "accept");
  QList<PlaylistExecutionItemSeed> seeds;
  for (int i = 0; i < 5000; ++i) {
    PlaylistExecutionItemSeed seed;
    // Padded to five digits: 42 becomes video_00042.
    seed.videoId = QStringLiteral("video_%1").arg(i, 5, 10, QLatin1Char('0'));
    seed.canonicalUrl = QStringLiteral("https://www.youtube.com/watch?v=") + seed.videoId;
    seed.position = i;
    seed.flatMetadataJson = QStringLiteral(R"({"title":"Entry %1","author":"Channel"})").arg(i);
    seeds.append(seed);
  }
  // Stored under the id accepted just above, so accept has to come first.
  executionsRunRequire(app::bench::awaitInLoop(repo->materializeItems(command.id, seeds, 0)), "materialize");

  PlaylistExecutionCoordinatorDependencies deps;
  deps.repository = repo;
  // Answers at once without a network call, so the measured time is the coordinator's own work and
  // the database's.
  deps.steps.fetchPreview = [](QString link) -> QCoro::Task<Result<app::downloads::VideoPreview>> {
    app::downloads::VideoPreview preview;
    preview.rawUrl = link;
    preview.title = QStringLiteral("Fetched");
    co_return Result<app::downloads::VideoPreview>::success(preview);
  };
  // Reports the item as skipped, so the step runs through to its outcome without any download
  // being created.
  deps.steps.materializeItem = [](PlaylistExecutionSession, PlaylistExecutionItem,
                                  app::downloads::VideoPreview) -> QCoro::Task<Result<PlaylistMaterializationResult>> {
    PlaylistMaterializationResult skipped;
    skipped.outcome = PlaylistMaterializationOutcome::skipped;
    co_return Result<PlaylistMaterializationResult>::success(skipped);
  };
  deps.downloads.maxMaterializedInFlight = [] { return 100; };
  deps.steps.prepareOrganization = [](PlaylistExecutionSession) -> QCoro::Task<bool> { co_return true; };
  PlaylistExecutionCoordinator coordinator(std::move(deps));
  for (auto _ : state) {
    const auto outcome = app::bench::awaitInLoop(coordinator.prepareOne(command.id));
    executionsRunRequire(outcome, "step");
    // A step that finds nothing to do would be far quicker and pull the average down, so running
    // out of items ends the bench.
    if (outcome.dataOrThrow() != SourcePreparationStepOutcome::moreWork) qFatal("the step found no more work");
  }
  executionsRunRequire(app::bench::awaitInLoop(db.close()), "close");
}
// Each iteration uses up an item, so the count is fixed, well below the 5,000 stored; raise both
// together. Real time is used because CPU time would leave out the waits in the event loop.
BENCHMARK(BM_ExecutionsPrepareOneStep)->Unit(benchmark::kMillisecond)->Iterations(2000)->UseRealTime();

// 50 active executions of 200 items, each linked to its own download; ids 1..10,000.
const QString& executionsRunLinkedFile() {
  // The initializer runs once, on the first call; later calls return the path of the finished,
  // closed file.
  static const QString made = [] {
    const QString file = executionsRunDir().filePath(QStringLiteral("linked.db"));
    AppDatabase db(LazyExecutor::forFile(file));
    auto run = [&db](const QString& sql) { executionsRunRequire(app::bench::awaitInLoop(db.customStatement(sql)), "fill"); };
    run(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
                       "INSERT INTO downloads (id, url, filename, save_path, status) "
                       "SELECT i, 'https://example.test/' || i, 'f' || i || '.mp4', '/tmp', 'downloading' FROM n"));
    run(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 49) "
                       "INSERT INTO playlist_execution_sessions (id, source_url, title, state, selection_mode, "
                       "default_preset_json, created_at, updated_at) "
                       "SELECT 'x' || i, 'https://example.test/list/' || i, 'List ' || i, 'active', 'explicit', '{}', "
                       "1800000000 + i, 1800000000 FROM n"));
    // Integer division groups the items by 200: i = 4999 becomes video v199 of execution x24,
    // linked to download 5000.
    run(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9999) "
                       "INSERT INTO playlist_execution_items (execution_id, video_id, canonical_url, position, state, "
                       "title, download_id, download_ids_json, created_at, updated_at) "
                       "SELECT 'x' || (i / 200), 'v' || (i % 200), 'https://example.test/watch/' || i, i % 200, "
                       "'downloading', 'Title ' || i, i + 1, '[' || (i + 1) || ']', 1800000000, 1800000000 FROM n"));
    // Gives SQLite's query planner statistics on the filled tables.
    run(QStringLiteral("ANALYZE"));
    executionsRunRequire(app::bench::awaitInLoop(db.close()), "close");
    return file;
  }();
  return made;
}

void BM_ExecutionsReconcileAfterStatusChange(benchmark::State& state) {
  AppDatabase db(LazyExecutor::forFile(executionsRunLinkedFile()));
  PlaylistExecutionRepository repo(db);
  QHash<qint64, PlaylistExecutionItemState> map;
  // Covers all 10,000 downloads with the state the fill statements stored, so the call has to
  // compare everything to find the single difference.
  for (qint64 id = 1; id <= 10000; ++id) map.insert(id, PlaylistExecutionItemState::downloading);
  int round = 0;
  for (auto _ : state) {
    // The map is kept between iterations and only download 5000 moves: postProcessing in round 0,
    // downloading in round 1, and so on.
    map.insert(5000, round++ % 2 == 0 ? PlaylistExecutionItemState::postProcessing : PlaylistExecutionItemState::downloading);
    executionsRunRequire(app::bench::awaitInLoop(repo.reconcileDownloadStates(map)), "reconcile");
    // Part of the measured time, since the target covers both the reconciliation and this read.
    const auto woken = app::bench::awaitInLoop(repo.getRecoverableSessions());
    executionsRunRequire(woken, "recoverable");
    benchmark::DoNotOptimize(woken.dataOrThrow().size());
  }
  executionsRunRequire(app::bench::awaitInLoop(db.close()), "close");
}
// Unlike the step bench, an iteration uses nothing up, so the library is free to choose the count.
BENCHMARK(BM_ExecutionsReconcileAfterStatusChange)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
