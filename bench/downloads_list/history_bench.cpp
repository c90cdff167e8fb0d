// The paged download history over a seeded file of 100,000 downloads and 2,000 executions, each
// measure next to its anchor, a plain "SELECT ... ORDER BY created_at DESC LIMIT 61" on the same
// file (BM_PlainNewest61).
// - BM_HistoryFirstPage: the default view's first page with its count; goal 50 ms.
// - BM_HistorySearch: a first page of a search, debounce excluded; goal 100 ms.
// - BM_HistoryBroadSearch: the first page of a search that nearly every row matches, as the list
//   shows it before its count; counter "budget_ms" 100. BM_HistoryBroadSearchCount: that count,
//   which follows the page.
// - BM_HistoryNameFirstPage: the first page of the name order (A to Z), before its count; counter
//   "budget_ms" 50. BM_HistoryNameCount: that count.
// - BM_HistoryContinuationPage: the second page of the oldest-first order; goal 50 ms.
// - BM_HistoryLifecyclePatch200: refreshing 200 shown entries; goal 20 ms.
// - BM_HistoryModelScroll: 10,000 loaded entries in a bare QListView, top to bottom a page at a
//   time, one synchronous repaint per page; counter "frame_max_ms"; goal 16 ms a frame.

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "features/download_views/history/download_history_list_model.h"
#include "features/download_views/history/download_history_repository.h"
#include "support/download_history_seed.h"

#include "../downloads/bench_await.h"

#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QListView>
#include <QtWidgets/QScrollBar>

#include <algorithm>
#include <memory>

namespace {

namespace history = app::download_views::history;
using history::DownloadHistoryListModel;
using history::DownloadHistoryPage;
using history::DownloadHistoryQuery;
using history::DownloadHistoryRepository;

struct HistoryBenchData {
  QTemporaryDir dir;
  std::unique_ptr<app::database::AppDatabase> db;
  std::unique_ptr<DownloadHistoryRepository> repository;
};

HistoryBenchData& historyBenchData() {
  static HistoryBenchData* data = [] {
    auto* made = new HistoryBenchData;
    made->db = std::make_unique<app::database::AppDatabase>(app::database::LazyExecutor::forFile(
        made->dir.filePath(QStringLiteral("history.db")), app::database::holdWalIndexInProcess));
    app::testing::DownloadHistorySeedOptions options;
    options.downloads = 100000;
    options.executions = 2000;
    auto written = app::bench::awaitInLoop(
        app::testing::writeDownloadHistorySeed(*made->db, app::testing::planDownloadHistorySeed(options)));
    if (written.isFailure()) qFatal("seeding failed: %s", qPrintable(written.toString()));
    made->repository = std::make_unique<DownloadHistoryRepository>(*made->db);
    return made;
  }();
  return *data;
}

DownloadHistoryPage historyBenchPage(const DownloadHistoryQuery& query, bool count = true) {
  auto page = app::bench::awaitInLoop(historyBenchData().repository->loadPage(query, count));
  if (page.isFailure()) qFatal("page failed: %s", qPrintable(page.toString()));
  return page.dataOrThrow();
}

// A first page as a new query meets it, without its count (which the list asks for after it):
// with a repository of its own, so nothing earlier is reused.
DownloadHistoryPage historyBenchFreshPage(const DownloadHistoryQuery& query) {
  DownloadHistoryRepository repository(*historyBenchData().db);
  auto page = app::bench::awaitInLoop(repository.loadPage(query, false));
  if (page.isFailure()) qFatal("page failed: %s", qPrintable(page.toString()));
  return page.dataOrThrow();
}

// The count that follows a new query's first page, with no earlier count kept.
qint64 historyBenchFreshCount(const DownloadHistoryQuery& query) {
  DownloadHistoryRepository repository(*historyBenchData().db);
  auto count = app::bench::awaitInLoop(repository.countMatching(query));
  if (count.isFailure()) qFatal("count failed: %s", qPrintable(count.toString()));
  return count.dataOrThrow();
}

void BM_PlainNewest61(benchmark::State& state) {
  auto& db = *historyBenchData().db;
  for (auto _ : state) {
    auto rows = app::bench::awaitInLoop(
        db.customSelect(QStringLiteral("SELECT * FROM downloads ORDER BY created_at DESC LIMIT 61")));
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_PlainNewest61)->Unit(benchmark::kMillisecond);

void BM_HistoryFirstPage(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(historyBenchPage(DownloadHistoryQuery()));
}
BENCHMARK(BM_HistoryFirstPage)->Unit(benchmark::kMillisecond);

void BM_HistorySearch(benchmark::State& state) {
  DownloadHistoryQuery query;
  query.searchText = QStringLiteral("clip_1");
  for (auto _ : state) benchmark::DoNotOptimize(historyBenchPage(query));
}
BENCHMARK(BM_HistorySearch)->Unit(benchmark::kMillisecond);

void BM_HistoryBroadSearch(benchmark::State& state) {
  DownloadHistoryQuery query;
  // Every link of the seeded file but the gallery ones holds it, and so does every execution's.
  query.searchText = QStringLiteral("media");
  for (auto _ : state) benchmark::DoNotOptimize(historyBenchFreshPage(query));
  state.counters["budget_ms"] = 100;
}
BENCHMARK(BM_HistoryBroadSearch)->Unit(benchmark::kMillisecond);

void BM_HistoryBroadSearchCount(benchmark::State& state) {
  DownloadHistoryQuery query;
  query.searchText = QStringLiteral("media");
  for (auto _ : state) benchmark::DoNotOptimize(historyBenchFreshCount(query));
}
BENCHMARK(BM_HistoryBroadSearchCount)->Unit(benchmark::kMillisecond);

void BM_HistoryNameFirstPage(benchmark::State& state) {
  DownloadHistoryQuery query;
  query.sortOption = QStringLiteral("nameAZ");
  for (auto _ : state) benchmark::DoNotOptimize(historyBenchFreshPage(query));
  state.counters["budget_ms"] = 50;
}
BENCHMARK(BM_HistoryNameFirstPage)->Unit(benchmark::kMillisecond);

void BM_HistoryNameCount(benchmark::State& state) {
  DownloadHistoryQuery query;
  query.sortOption = QStringLiteral("nameAZ");
  for (auto _ : state) benchmark::DoNotOptimize(historyBenchFreshCount(query));
}
BENCHMARK(BM_HistoryNameCount)->Unit(benchmark::kMillisecond);

void BM_HistoryContinuationPage(benchmark::State& state) {
  DownloadHistoryQuery query;
  query.sortOption = QStringLiteral("dateOldest");
  const DownloadHistoryQuery next = query.withCursor(historyBenchPage(query).nextCursor);
  for (auto _ : state) benchmark::DoNotOptimize(historyBenchPage(next, false));
}
BENCHMARK(BM_HistoryContinuationPage)->Unit(benchmark::kMillisecond);

void BM_HistoryLifecyclePatch200(benchmark::State& state) {
  DownloadHistoryQuery query;
  query.sortOption = QStringLiteral("dateOldest");
  DownloadHistoryPage page = historyBenchPage(query);
  QList<history::DownloadHistoryEntry> shown = page.entries;
  while (shown.size() < 200 && page.nextCursor) {
    page = historyBenchPage(query.withCursor(page.nextCursor), false);
    shown << page.entries;
  }
  shown = shown.mid(0, 200);
  for (auto _ : state) {
    auto patch = app::bench::awaitInLoop(historyBenchData().repository->refreshVisibleEntries(shown));
    if (patch.isFailure()) qFatal("patch failed");
    benchmark::DoNotOptimize(patch);
  }
}
BENCHMARK(BM_HistoryLifecyclePatch200)->Unit(benchmark::kMillisecond);

void BM_HistoryModelScroll(benchmark::State& state) {
  QList<history::DownloadHistoryEntry> entries;
  for (int i = 0; i < 10000; ++i) {
    history::DownloadHistoryEntry entry;
    entry.entryKey = history::downloadHistoryDownloadKey(i);
    entry.title = QStringLiteral("Entry %1 of the loaded history").arg(i);
    entry.summary.outputCount = entry.summary.memberCount = 1 + i % 4;
    entries << entry;
  }
  DownloadHistoryListModel model(nullptr);
  model.setEntries(entries);
  QListView view;
  view.setUniformItemSizes(true);
  view.resize(1280, 900);
  view.setModel(&model);
  view.show();
  QCoreApplication::processEvents();
  double frameMax = 0;
  for (auto _ : state) {
    QScrollBar* bar = view.verticalScrollBar();
    bar->setValue(0);
    while (bar->value() < bar->maximum()) {
      QElapsedTimer frame;
      frame.start();
      bar->setValue(std::min(bar->maximum(), bar->value() + bar->pageStep()));
      view.viewport()->repaint();
      frameMax = std::max(frameMax, frame.nsecsElapsed() / 1e6);
    }
  }
  state.counters["frame_max_ms"] = frameMax;
}
BENCHMARK(BM_HistoryModelScroll)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
