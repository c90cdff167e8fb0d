// The source execution store on a real file with 50 active executions of 200 items and 10,000
// downloads: the activity snapshot (beside the same statements in the sqlite3 shell on the same
// file), the start-up recovery over 10,000 abandoned items, a batch of 20 acceptances of 50 items,
// one live pass without its probe process, and publishing with nothing pending.
// Budgets: 20 ms and 1.2x the shell; 300 ms; 100 ms; 5 ms; 2 ms.

#include "core/database/app_database.h"
#include "core/database/query_executor.h"
#include "features/downloads/records/video_info.h"
#include "features/executions/data/live_metadata_probe.h"
#include "features/executions/public/data/source_execution_repository.h"
#include "features/executions/domain/source_execution_notification_delivery.h"
#include "features/executions/domain/source_live_watch_processor.h"

#include "../downloads/bench_await.h"

#include <QCoro/QCoroTask>
#include <QtCore/QEventLoop>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

namespace {

using namespace app;
using namespace app::executions;

// Builds a new database for every Setup call, so benchmarks that rewrite or add rows can't disturb
// the next one. Setup leaves the open file in the global sourceBench, the bodies call the
// repository or a service built on it, and Teardown releases it. Most bodies also check the
// returned result against the filled data, so that a call that found nothing to do ends the
// process and isn't reported as a fast time. Work that only prepares a round is kept out of the
// timing where the loop pauses it.
constexpr int kExecutions = 50;
// The fill statement for items repeats this 200 as a literal, and the live ids assume 10,000
// downloads, so those places have to change together with this constant.
constexpr int kItemsEach = 200;
constexpr int kShellRepeats = 20;

// Prints the failed step and ends the process; the exception pointer is read only after
// isFailure() has confirmed that there is one.
template <typename T>
void requireSource(const core::Result<T>& result, const char* what) {
  if (result.isFailure()) qFatal("%s failed: %s", what, qPrintable(result.exceptionOrNull()->toString()));
}

// The member order matters: store is built on *db, and db keeps its file in dir. Destruction runs
// in reverse, so the folder is removed last, after everything that uses the file.
struct SourceBenchFile {
  QTemporaryDir dir;
  QString path;
  std::unique_ptr<database::AppDatabase> db;
  std::shared_ptr<SourceExecutionRepository> store;

  void run(const QString& sql) { requireSource(app::bench::awaitInLoop(db->customStatement(sql)), "fill"); }
};

std::unique_ptr<SourceBenchFile> sourceBench;

// Item i belongs to execution i / 200. Item 3 has no download_id and carries '[4]' as its JSON
// list, while item 4 has download_id 5. Item 199 is the live one of execution e0: a skeleton
// without a download, with next_probe_at at 4000000000. Video ids run on across executions, so
// 'v199' names exactly one row.
void openSourceBench(const benchmark::State&) {
  sourceBench = std::make_unique<SourceBenchFile>();
  sourceBench->path = sourceBench->dir.filePath(QStringLiteral("executions.db"));
  sourceBench->db = std::make_unique<database::AppDatabase>(database::LazyExecutor::forFile(sourceBench->path));
  sourceBench->store = std::make_shared<SourceExecutionRepository>(*sourceBench->db);
  // Counts from 0 up to and including %1, so callers pass the row count minus one: 9,999 gives
  // 10,000 rows.
  const QString numbers = QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1) ");
  // 10,000 downloads, four in five finished.
  sourceBench->run(numbers.arg(kExecutions * kItemsEach - 1) +
                   QStringLiteral("INSERT INTO downloads (id, url, filename, save_path, status) SELECT i + 1, "
                                  "'https://example.test/' || i, 'f' || i, '/tmp', CASE WHEN i % 5 = 0 THEN 'downloading' "
                                  "ELSE 'completed' END FROM n"));
  // Yields e0 to e49, the ids that the items below reach through integer division by 200.
  sourceBench->run(numbers.arg(kExecutions - 1) +
                   QStringLiteral("INSERT INTO playlist_execution_sessions (id, source_url, title, state, selection_mode, "
                                  "default_preset_json, submission_id, created_at, updated_at) SELECT 'e' || i, "
                                  "'https://example.test/s', 'S' || i, 'active', 'explicit', '{}', 'sub' || i, i, i FROM n"));
  // Each execution: items linked to downloads, every tenth by download_ids_json, a live one waiting.
  sourceBench->run(numbers.arg(kExecutions * kItemsEach - 1) +
                   QStringLiteral("INSERT INTO playlist_execution_items (execution_id, video_id, canonical_media_id, "
                                  "canonical_url, position, state, download_id, download_ids_json, trigger_kind, "
                                  "next_probe_at, created_at, updated_at) SELECT 'e' || (i / 200), 'v' || i, 'v' || i, "
                                  "'https://example.test/v' || i, i % 200, CASE WHEN i % 200 = 199 THEN 'skeleton' ELSE "
                                  "'downloading' END, CASE WHEN i % 10 = 3 OR i % 200 = 199 THEN NULL ELSE i + 1 END, CASE "
                                  "WHEN i % 10 = 3 THEN '[' || (i + 1) || ']' ELSE NULL END, CASE WHEN i % 200 = 199 THEN "
                                  "'liveWatch' ELSE 'immediate' END, CASE WHEN i % 200 = 199 THEN 4000000000 ELSE NULL "
                                  "END, 1, 1 FROM n"));
}

void closeSourceBench(const benchmark::State&) {
  // The store works on *db, so it is let go before the database is closed. The services built in
  // the benchmarks hold a shared pointer to it too, but they are locals and gone by the time
  // Teardown runs.
  sourceBench->store.reset();
  requireSource(app::bench::awaitInLoop(sourceBench->db->close()), "close");
  sourceBench.reset();
}

// Gives 200 ids: 1, 51, 101 up to 9,951, four per execution. Id 51 comes from item 50, and since
// 50 divides by both 5 and 10, its download is still 'downloading' and linked by download_id and
// not by the JSON list. The same holds for the others.
QSet<qint64> sourceBenchLiveIds() {
  QSet<qint64> ids;
  for (qint64 id = 1; id <= 10000; id += 50) ids.insert(id);
  return ids;
}

// The snapshot's statements as the shell runs them, mean ms each round.
double sourceShellMs(const QString& file, const QStringList& statements) {
  // Result rows are sent to /dev/null so that printing them doesn't weigh on the comparison; the
  // timer lines are what is read back from standard output.
  QString script = QStringLiteral(".output /dev/null\n.timer on\n");
  for (int at = 0; at < kShellRepeats; ++at) {
    for (const QString& sql : statements) script += sql + QStringLiteral(";\n");
  }
  QProcess shell;
  shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), file});
  shell.write(script.toUtf8());
  // The end of input is what makes the shell exit. With the channel left open it would wait for
  // more statements until the timeout below.
  shell.closeWriteChannel();
  // Also false when the program could not be started, so a machine without sqlite3 on its path
  // stops here.
  if (!shell.waitForFinished(120'000)) qFatal("sqlite3 did not finish");
  static const QRegularExpression runTime(QStringLiteral("Run Time: real ([0-9.]+)"));
  double total = 0;
  auto matches = runTime.globalMatch(QString::fromUtf8(shell.readAllStandardOutput()));
  while (matches.hasNext()) total += matches.next().captured(1).toDouble();
  // The timer reports seconds. Twenty rounds of one statement at 0.005 each add up to 0.1, which
  // gives 0.1 * 1000 / 20 = 5 ms. With several statements the result is their sum per round.
  return total * 1000.0 / kShellRepeats;
}

void BM_SourceActivitySnapshot(benchmark::State& state) {
  const QSet<qint64> live = sourceBenchLiveIds();
  for (auto _ : state) {
    auto snapshot = app::bench::awaitInLoop(sourceBench->store->activitySnapshot(live));
    requireSource(snapshot, "snapshot");
    // All 50 executions must count as active, since each has a waiting live item and unfinished
    // downloads. Any other number means that the timed query didn't do the expected work.
    if (snapshot.dataOrThrow().activeExecutionCount != kExecutions) qFatal("unexpected activity");
    benchmark::DoNotOptimize(snapshot);
  }
  // Selects the running sessions that still have an unfinished item: one in an early state, or one
  // whose download, linked directly or through the JSON list, hasn't ended. The nested CASE hands
  // json_each an empty array when the column is NULL, malformed or not an array, because json_each
  // raises an error on malformed text.
  const QString active = QStringLiteral(
      "SELECT DISTINCT s.id FROM playlist_execution_sessions s JOIN playlist_execution_items i ON i.execution_id = s.id "
      "LEFT JOIN downloads d ON d.id = i.download_id WHERE s.state IN ('enumerating', 'preparing', 'queueing', "
      "'active') AND s.control_intent = 'run' AND (s.organization_state IS NULL OR s.organization_state <> "
      "'needs_attention') AND i.state IN ('skeleton', 'enriching', 'extracting', 'queued', 'downloading', "
      "'post_processing') AND (i.state IN ('skeleton', 'enriching', 'extracting') OR (d.id IS NOT NULL AND d.status NOT "
      "IN ('completed', 'failed', 'cancelled')) OR EXISTS (SELECT 1 FROM json_each(CASE WHEN "
      "json_valid(i.download_ids_json) THEN CASE WHEN json_type(i.download_ids_json) = 'array' THEN i.download_ids_json "
      "ELSE '[]' END ELSE '[]' END) j JOIN downloads dj ON dj.id = j.value WHERE j.type = 'integer' AND dj.status NOT IN "
      "('completed', 'failed', 'cancelled')))");
  // A QSet has no fixed order, which is harmless here because the list is only used for membership
  // tests.
  QStringList liveIds;
  for (const qint64 id : live) liveIds.append(QString::number(id));
  // The single quotes belong to the SQL text literal. The ids are plain digits, so nothing needs
  // escaping.
  const QString liveJson = QStringLiteral("'[") + liveIds.join(QLatin1Char(',')) + QStringLiteral("]'");
  // Runs after the timed loop, so the shell's work is not part of the measured time. The arg()
  // call binds to the last literal alone and fills both uses of %1 with the id list.
  const double shell = sourceShellMs(
      sourceBench->path,
      {QStringLiteral("WITH active(id) AS MATERIALIZED (") + active +
       QStringLiteral(") SELECT 'a' AS kind, id AS execution_id, NULL AS download_id, NULL AS download_ids_json FROM "
                      "active UNION ALL SELECT 'w', COUNT(DISTINCT execution_id), NULL, NULL FROM "
                      "playlist_execution_items WHERE execution_id IN active AND trigger_kind = 'liveWatch' AND state = "
                      "'skeleton' AND next_probe_at IS NOT NULL UNION ALL SELECT 'd', NULL, download_id, "
                      "download_ids_json FROM playlist_execution_items i WHERE execution_id IN active AND (download_id IN "
                      "(SELECT value FROM json_each(%1)) OR (download_ids_json IS NOT NULL AND EXISTS (SELECT 1 FROM "
                      "json_each(CASE WHEN json_valid(i.download_ids_json) THEN CASE WHEN json_type(i.download_ids_json) "
                      "= 'array' THEN i.download_ids_json ELSE '[]' END ELSE '[]' END) j WHERE j.type = 'integer' AND "
                      "j.value IN (SELECT value FROM json_each(%1)))))")
           .arg(liveJson)});
  // Milliseconds, like the unit the benchmark is registered with, so the two figures can be
  // compared directly.
  state.counters["sqlite3_ms"] = shell;
}
BENCHMARK(BM_SourceActivitySnapshot)->Setup(openSourceBench)->Teardown(closeSourceBench)->Unit(benchmark::kMillisecond);

void BM_SourceRecoveryOverTenThousandItems(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // Recovery changes these rows, so every round first puts all 10,000 items back to the same
    // abandoned state: extracting, owned by 'app-old', with no download links and a death count of
    // zero.
    sourceBench->run(QStringLiteral("UPDATE playlist_execution_items SET state = 'extracting', runtime_owner_id = "
                                    "'app-old', download_id = NULL, download_ids_json = NULL, abnormal_death_count = 0"));
    state.ResumeTiming();
    auto recovered = app::bench::awaitInLoop(sourceBench->store->recoverAbandonedPreparation());
    requireSource(recovered, "recovery");
    // The reset touches every item, so anything short of 50 * 200 = 10,000 means that part of the
    // work was skipped.
    if (recovered.dataOrThrow().recoveredItems != kExecutions * kItemsEach) qFatal("not every item recovered");
  }
}
// The fixed count bounds the untimed resets, each of which rewrites the whole item table.
BENCHMARK(BM_SourceRecoveryOverTenThousandItems)
    ->Setup(openSourceBench)->Teardown(closeSourceBench)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SourceAcceptBatchOfTwentyTimesFifty(benchmark::State& state) {
  // Goes into every id below, so no round submits an id that an earlier one has used, as in b0-0
  // and then b1-0. It can restart at 0 in each run because Setup supplies a new file.
  int round = 0;
  for (auto _ : state) {
    // The batch is built without pausing the timer, so creating its 1,000 items counts towards the
    // result.
    QList<SourceExecutionAcceptance> batch;
    for (int at = 0; at < 20; ++at) {
      SourceExecutionAcceptance acceptance;
      acceptance.executionId = QStringLiteral("b%1-%2").arg(round).arg(at);
      acceptance.submissionId = QStringLiteral("bs%1-%2").arg(round).arg(at);
      // Shared by the 20 acceptances of a round, while the execution and submission ids differ for
      // each of them.
      acceptance.batchSubmissionId = QStringLiteral("batch%1").arg(round);
      acceptance.sourceKind = SourceKind::fixedCollection;
      acceptance.sourcePlatform = core::VideoPlatform::youtube;
      acceptance.sourceUrl = QStringLiteral("https://example.test/list");
      acceptance.title = QStringLiteral("List");
      acceptance.defaultPresetJson = QStringLiteral("{}");
      for (int item = 0; item < 50; ++item) {
        SourceExecutionAcceptedItem accepted;
        accepted.platform = core::VideoPlatform::youtube;
        // The media ids m0 to m49 repeat in every acceptance, so only the execution tells equal
        // items apart.
        accepted.mediaId = QStringLiteral("m%1").arg(item);
        accepted.rawUrl = QStringLiteral("https://example.test/m%1").arg(item);
        accepted.position = item;
        accepted.title = QStringLiteral("Item %1").arg(item);
        acceptance.items.append(accepted);
      }
      batch.append(acceptance);
    }
    ++round;
    // One call takes the whole batch of 20 * 50 items. Nothing here removes them afterwards, so
    // later rounds work on a larger file.
    auto accepted = app::bench::awaitInLoop(sourceBench->store->acceptExplicitBatch(batch));
    requireSource(accepted, "batch");
  }
}
BENCHMARK(BM_SourceAcceptBatchOfTwentyTimesFifty)
    ->Setup(openSourceBench)->Teardown(closeSourceBench)->Unit(benchmark::kMillisecond);

void BM_SourceLivePassWithoutProbeProcess(benchmark::State& state) {
  SourceLiveWatchProcessor::Dependencies deps;
  deps.repository = sourceBench->store;
  // Stands in for the probe process and answers at once, which leaves the store's and the
  // processor's own work as the measured time.
  deps.probe = std::make_shared<YtDlpLiveMetadataProbe>(
      [](QString, std::chrono::seconds) -> QCoro::Task<core::Result<downloads::VideoInfo>> {
        downloads::VideoInfo info;
        // Has to match the video id made due in the loop, since the answer is the same whatever
        // URL is asked for.
        info.mediaId = QStringLiteral("v199");
        info.liveStatus = QStringLiteral("is_upcoming");
        co_return core::Result<downloads::VideoInfo>::success(info);
      });
  deps.runtimeOwnerId = QStringLiteral("app-bench");
  SourceLiveWatchProcessor watch(deps);
  // The fill leaves source_platform unset; one untimed update before the loop gives it to every
  // item.
  sourceBench->run(QStringLiteral("UPDATE playlist_execution_items SET source_platform = 'youtube'"));
  for (auto _ : state) {
    state.PauseTiming();
    // Makes the live item of execution e0 due, while the other 49 keep 4000000000. It is repeated
    // each round because a pass that ends as scheduled gives the item a new probe time.
    sourceBench->run(QStringLiteral("UPDATE playlist_execution_items SET next_probe_at = 1 WHERE video_id = 'v199'"));
    state.ResumeTiming();
    auto pass = app::bench::awaitInLoop(watch.processOne());
    requireSource(pass, "pass");
    // A pass that finds no due item would be quicker and measure the wrong thing, so only the
    // outcome that follows a probe is accepted.
    if (pass.dataOrThrow().outcome != SourceLiveWatchProcessOutcome::scheduled) qFatal("the pass did not probe");
  }
}
BENCHMARK(BM_SourceLivePassWithoutProbeProcess)
    ->Setup(openSourceBench)->Teardown(closeSourceBench)->Unit(benchmark::kMillisecond);

void BM_SourcePublishPendingWithNothingPending(benchmark::State& state) {
  SourceExecutionNotificationDeliveryService::Dependencies deps;
  deps.repository = sourceBench->store;
  deps.deliveryOwnerId = QStringLiteral("app-bench");
  // Built once outside the loop, so only the repeated check for pending notifications is timed.
  SourceExecutionNotificationDeliveryService delivery(deps);
  for (auto _ : state) {
    const int published = app::bench::awaitInLoop(delivery.publishPending());
    // The fill adds no notifications, so a count other than zero would mean that the loop had
    // timed a delivery.
    if (published != 0) qFatal("something was pending");
  }
}
BENCHMARK(BM_SourcePublishPendingWithNothingPending)
    ->Setup(openSourceBench)->Teardown(closeSourceBench)->Unit(benchmark::kMillisecond);

}  // namespace
