// Filtering, sorting and grouping the download list over 10,000 downloads read from a seeded
// database file (every status, batches, playlists and their selections, TikTok posts, gallery
// carousels, user playlists). Goal: filter, sort and grouping together within 15 ms.
// BM_DownloadListFilterSortGroup reports "ms" per recompute for several filters;
// BM_DownloadListCounts the tab, platform and status counts; BM_DownloadListEntryMemory the heap
// the filtered list and its entries hold per row ("entry_bytes_per_row") next to the heap of the
// records themselves ("record_bytes_per_row").

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "features/download_views/list/download_list_items.h"
#include "features/download_views/list/filtered_downloads.h"
#include "features/downloads/public/data/download_local_data_source.h"
#include "features/downloads/public/data/download_mapper.h"
#include "support/download_list_seed.h"

#include "bench_await.h"

#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>

#include <malloc.h>

#include <memory>

namespace {

// Seeds one database, reads the downloads, memberships and playlists out of it once, and has three
// benchmarks recompute the list from those in-memory copies. The database is read only during that
// setup, so the timed loops measure computation and not queries. The first benchmark to ask for
// the setup builds it before its loop starts, and later ones share it. Filtering feeds grouping:
// the rows that pass the filter become the list items. The shared lists must stay unmodified, or
// one benchmark would change the input of the next.
constexpr int kListBenchRows = 10000;

class DownloadListBenchSetup {
 public:
  static DownloadListBenchSetup& instance() {
    // Never deleted, so the database and its folder are not torn down during static destruction at
    // exit.
    static DownloadListBenchSetup* setup = new DownloadListBenchSetup();
    return *setup;
  }

  QList<app::downloads::DownloadEntity> downloads;
  QList<app::downloads::UserPlaylistMembership> memberships;
  QList<app::downloads::UserPlaylistSummary> playlists;
  double recordBytesPerRow = 0;

 private:
  DownloadListBenchSetup() {
    db_ = std::make_unique<app::database::AppDatabase>(app::database::LazyExecutor::forFile(
        dir_.filePath(QStringLiteral("bench.db")), app::database::holdWalIndexInProcess));
    app::testing::DownloadListSeedOptions options;
    // With 10,000 rows wanted this asks for 9,962 fillers. The figures below divide by the size of
    // the list actually read, not by the constant.
    options.fillerRows = kListBenchRows - 38;
    options.savePath = dir_.path();
    auto seeded = app::bench::awaitInLoop(app::testing::seedDownloadList(*db_, options));
    // Aborts the whole run, so no figure is reported for a partly seeded list.
    if (seeded.isFailure()) qFatal("seeding failed: %s", qPrintable(seeded.toString()));
    app::downloads::DownloadLocalDataSource source(*db_);
    auto rows = app::bench::awaitInLoop(source.getAllDownloads());
    // Taken once the database rows are in memory, so the difference covers what the mapping to
    // entities adds and not the rows' own heap.
    const std::size_t before = mallinfo2().uordblks;
    downloads = app::downloads::DownloadMapper::toDomainList(rows.dataOrThrow());
    recordBytesPerRow = double(mallinfo2().uordblks - before) / downloads.size();
    auto members = app::bench::awaitInLoop(source.playlists().getUserPlaylistMemberships()).dataOrThrow();
    memberships = QList<app::downloads::UserPlaylistMembership>(members.begin(), members.end());
    auto summaries = app::bench::awaitInLoop(source.playlists().getUserPlaylistSummaries()).dataOrThrow();
    playlists = QList<app::downloads::UserPlaylistSummary>(summaries.begin(), summaries.end());
  }

  // Declared before db_, whose file lives in this folder: members are built in order, so the path
  // exists when the database is set up.
  QTemporaryDir dir_;
  std::unique_ptr<app::database::AppDatabase> db_;
};

// Changes only the fields a variant needs; 0 and any number without a case give the default
// filter. A new variant needs a case here and a wider range at the registration.
app::download_views::FilterState listBenchFilter(int variant) {
  app::download_views::FilterState filter;
  switch (variant) {
    case 1: filter.searchQuery = QStringLiteral("filler 1"); break;
    case 2: filter.sortOption = app::download_views::SortOption::nameAZ; break;
    case 3: filter.selectedTab = app::download_views::FilterTab::playlist; break;
    case 4:
      filter.selectedTab = app::download_views::FilterTab::video;
      filter.statusFilters = {app::downloads::DownloadStatus::completed, app::downloads::DownloadStatus::failed};
      filter.sortOption = app::download_views::SortOption::uploaderAZ;
      break;
    default: break;
  }
  return filter;
}

// 0: all, newest first; 1: a search; 2: by name; 3: the playlist tab; 4: video tab, two statuses,
// by uploader.
void BM_DownloadListFilterSortGroup(benchmark::State& state) {
  DownloadListBenchSetup& setup = DownloadListBenchSetup::instance();
  const app::download_views::FilterState filter = listBenchFilter(static_cast<int>(state.range(0)));
  app::download_views::DownloadFilterContext context;
  // The same memberships go to the filter and to the grouping, so both steps work from one set of
  // playlists.
  context.memberships = setup.memberships;
  double totalMs = 0;
  double groupMs = 0;
  qsizetype entries = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    const app::download_views::FilteredDownloads filtered = app::download_views::computeFilteredDownloads(setup.downloads, filter, context);
    // Splits the pass in two: if filtering ends at 9 ms and grouping at 12 ms, "ms" gains 12 and
    // "group_ms" about 3.
    const qint64 filteredAt = timer.nsecsElapsed();
    const QList<app::download_views::DownloadListItem> items =
        app::download_views::buildDownloadListItems(filtered.downloads, std::nullopt, true, setup.memberships);
    totalMs += timer.nsecsElapsed() / 1e6;
    groupMs += (timer.nsecsElapsed() - filteredAt) / 1e6;
    entries = items.size();
    benchmark::DoNotOptimize(items.data());
  }
  // The sums are divided by the iteration count: 600 ms over 50 iterations reports 12.
  state.counters["ms"] = benchmark::Counter(totalMs, benchmark::Counter::kAvgIterations);
  state.counters["group_ms"] = benchmark::Counter(groupMs, benchmark::Counter::kAvgIterations);
  state.counters["rows"] = setup.downloads.size();
  state.counters["entries"] = entries;
}
// Both ends are included, so this runs five times, once for each variant from 0 to 4.
BENCHMARK(BM_DownloadListFilterSortGroup)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DownloadListCounts(benchmark::State& state) {
  DownloadListBenchSetup& setup = DownloadListBenchSetup::instance();
  const app::download_views::FilterState filter;
  for (auto _ : state) {
    // Must come first, because the available tabs are derived from these counts. The reported time
    // is the sum of all five calls.
    auto counts = app::download_views::computeDownloadCounts(setup.downloads, std::nullopt, setup.memberships, setup.playlists);
    auto tabs = app::download_views::computeAvailableTabs(setup.downloads, counts);
    auto platforms = app::download_views::computePlatformCounts(setup.downloads, filter, {});
    auto statuses = app::download_views::computeStatusCounts(setup.downloads, filter, {});
    auto available = app::download_views::computeAvailablePlatforms(setup.downloads, filter, {});
    benchmark::DoNotOptimize(tabs.data());
    benchmark::DoNotOptimize(platforms.entries.data());
    benchmark::DoNotOptimize(statuses.entries.data());
    benchmark::DoNotOptimize(available.data());
  }
}
BENCHMARK(BM_DownloadListCounts)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DownloadListEntryMemory(benchmark::State& state) {
  DownloadListBenchSetup& setup = DownloadListBenchSetup::instance();
  double entryBytes = 0;
  for (auto _ : state) {
    const std::size_t before = mallinfo2().uordblks;
    // Held on the heap so that the list objects themselves are counted too, along with what they
    // own.
    auto filtered = std::make_unique<app::download_views::FilteredDownloads>(
        app::download_views::computeFilteredDownloads(setup.downloads, app::download_views::FilterState(), {}));
    auto items = std::make_unique<QList<app::download_views::DownloadListItem>>(
        app::download_views::buildDownloadListItems(filtered->downloads, std::nullopt, false, {}));
    // Read while both results are still alive. Dividing by the source rows, not by the items,
    // keeps the figure comparable with the records' bytes per row. Each pass overwrites it, so the
    // last one is reported.
    entryBytes = double(mallinfo2().uordblks - before) / setup.downloads.size();
    benchmark::DoNotOptimize(items->data());
  }
  state.counters["entry_bytes_per_row"] = entryBytes;
  state.counters["record_bytes_per_row"] = setup.recordBytesPerRow;
  // The inline size of one item only; heap memory an item owns shows up in "entry_bytes_per_row"
  // instead.
  state.counters["sizeof_entry"] = sizeof(app::download_views::DownloadListItem);
}
BENCHMARK(BM_DownloadListEntryMemory)->Iterations(3)->UseRealTime();

}  // namespace
