// Mixed batches in the same run: routing 1,000 pasted lines (budget 50 ms), and planning plus
// accepting 20 sources of 50 picked items each in one transaction on a real database file
// (budget 100 ms).

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "features/executions/data/source_execution_repository.h"
#include "features/executions/domain/source_execution_command_service.h"
#include "features/home/batch/batch_acceptance_planner.h"
#include "features/home/batch/batch_draft.h"
#include "features/home/domain/url_classifier_service.h"

#include <benchmark/benchmark.h>

#include <QCoro/QCoroTask>

#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUuid>

#include <memory>
#include <optional>

namespace app::home {
namespace {

template <typename T>
T runBatchTask(QCoro::Task<T> task) {
  QEventLoop loop;
  std::optional<T> value;
  auto runner = [&value, &loop](QCoro::Task<T> inner) -> QCoro::Task<> {
    value.emplace(co_await std::move(inner));
    loop.quit();
  };
  auto running = runner(std::move(task));
  if (!value) loop.exec();
  return std::move(*value);
}

QStringList pastedLines() {
  QStringList lines;
  for (int at = 0; at < 1000; ++at) {
    switch (at % 5) {
      case 0: lines.append(QStringLiteral("https://www.youtube.com/watch?v=%1").arg(at % 300, 11, 10, QLatin1Char('a'))); break;
      case 1: lines.append(QStringLiteral("https://www.youtube.com/watch?v=%1&si=share%2").arg(at % 300, 11, 10, QLatin1Char('a')).arg(at)); break;
      case 2: lines.append(QStringLiteral("cat videos %1").arg(at % 50)); break;
      case 3: lines.append(QStringLiteral("https://www.youtube.com/playlist?list=PL%1").arg(at)); break;
      default: lines.append(at == 999 ? QString(64 * 1024, QLatin1Char('x')) : QStringLiteral("javascript:alert(%1)").arg(at)); break;
    }
  }
  return lines;
}

void BM_RouteThousandLines(benchmark::State& state) {
  const BatchDraftRoutingService routing([](const QString& input) { return UrlClassifierService::instance().classifySource(input); });
  const QStringList lines = pastedLines();
  int entries = 0;
  for (auto _ : state) {
    auto routed = routing.route(lines);
    if (routed.isFailure()) {
      state.SkipWithError("routing failed");
      return;
    }
    entries = static_cast<int>(routed.dataOrThrow().draft.entries().size());
    benchmark::DoNotOptimize(entries);
  }
  state.counters["entries"] = entries;
  state.counters["budget_ms"] = 50;
}
BENCHMARK(BM_RouteThousandLines)->Unit(benchmark::kMillisecond);

BatchDraft twentySources() {
  QList<BatchDraftEntry> entries;
  for (int source = 0; source < 20; ++source) {
    browse::SourceBrowseResult result;
    result.platform = core::VideoPlatform::youtube;
    result.kind = browse::SourceKind::fixedCollection;
    result.rawInput = QStringLiteral("https://www.youtube.com/playlist?list=PL%1").arg(source);
    result.title = QStringLiteral("List %1").arg(source);
    QList<browse::SourceSelectedEntry> picked;
    for (int item = 0; item < 50; ++item) {
      browse::SourceSelectedEntry entry;
      entry.key = {core::VideoPlatform::youtube, QStringLiteral("v%1x%2").arg(source).arg(item)};
      entry.rawUrl = QStringLiteral("https://www.youtube.com/watch?v=") + entry.key.id;
      entry.title = QStringLiteral("Video %1").arg(item);
      picked.append(entry);
    }
    BatchSourceEntry entry;
    entry.id = QStringLiteral("batch-entry-%1").arg(source + 1);
    entry.hint.input = result.rawInput;
    entry.hint.inputKind = browse::SourceInputKind::collection;
    BatchSourceResolution resolution;
    resolution.browseResult = result;
    resolution.selection = browse::SourceExplicitSelection(picked);
    resolution.defaultPresetJson = QStringLiteral(R"({"maxResolution":720})");
    entries.append(entry.resolve(std::move(resolution)));
  }
  return BatchDraft::seed(entries).dataOrThrow();
}

void BM_PlanAndAcceptTwentySourcesOfFifty(benchmark::State& state) {
  QTemporaryDir dir;
  database::AppDatabase db(database::LazyExecutor::forFile(dir.filePath(QStringLiteral("bench.db"))));
  auto store = std::make_shared<executions::SourceExecutionRepository>(db);
  executions::SourceExecutionCommandService::Dependencies deps;
  deps.repository = store;
  executions::SourceExecutionCommandService commands(std::move(deps));
  const BatchDraft draft = twentySources();
  // The first write opens the file and makes the schema: not part of an acceptance.
  {
    BatchExecutionIdentities warm;
    for (const BatchDraftEntry& entry : draft.entries()) warm.insert(batchEntryId(entry), executions::newBatchExecutionIdentity());
    auto plan = BatchAcceptancePlanner::plan(QStringLiteral("warm"), QStringLiteral("{}"), {}, draft, warm, QStringLiteral("Batch"));
    static_cast<void>(runBatchTask(commands.acceptBatch(plan.dataOrThrow())));
  }
  for (auto _ : state) {
    BatchExecutionIdentities identities;
    for (const BatchDraftEntry& entry : draft.entries()) {
      identities.insert(batchEntryId(entry), executions::newBatchExecutionIdentity());
    }
    QElapsedTimer timer;
    timer.start();
    auto plan = BatchAcceptancePlanner::plan(QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("{}"), {},
                                             draft, identities, QStringLiteral("Batch"));
    const auto accepted = runBatchTask(commands.acceptBatch(plan.dataOrThrow()));
    if (accepted.isFailure()) {
      state.SkipWithError("acceptance failed");
      break;
    }
    state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
  }
  state.counters["budget_ms"] = 100;
  static_cast<void>(runBatchTask(db.close()));
}
BENCHMARK(BM_PlanAndAcceptTwentySourcesOfFifty)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace
}  // namespace app::home
