// The library destination popover over 2,000 collections in a real database: its first frame with
// the tree loaded, from before it is asked for (goal: at most 100 ms; an empty QDialog's first
// frame in the same run is the anchor), and the expansion of a branch until it has painted (goal:
// at most 16 ms).

#include "dialogs_bench_application.h"

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "features/library/data/library_local_datasource.h"
#include "features/library/data/library_repository_impl.h"
#include "features/library/public/ui/library_destination_popover.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QListView>

#include <benchmark/benchmark.h>

namespace {

using app::bench::configBenchApplication;
using app::bench::configBenchSettle;
using app::library::LibraryDestinationPopover;

// Lets plain code wait for a coroutine: a small wrapper stores the task's result in out while the
// event loop is pumped here. There is no time limit, so a task that never completes keeps the
// caller in this loop.
template <typename T>
T benchAwait(QCoro::Task<T> task) {
  std::optional<T> out;
  auto run = [](QCoro::Task<T> inner, std::optional<T>& into) -> QCoro::Task<void> { into = co_await std::move(inner); };
  // The wrapper writes to out by reference, so this frame must stay alive until the result is in.
  // The loop below ensures that, and running holds the coroutine meanwhile.
  QCoro::Task<void> running = run(std::move(task), out);
  while (!out) configBenchSettle();
  return std::move(*out);
}

// Twenty top-level collections, ten children each, and so on down to 2,000.
struct PopoverLibrary {
  // Members are declared in dependency order: the database file lies in dir, source refers to db
  // and repository to source. Destruction runs in reverse, so each user goes before what it uses.
  QTemporaryDir dir;
  std::unique_ptr<app::database::AppDatabase> db;
  std::unique_ptr<app::library::LibraryLocalDatasource> source;
  std::unique_ptr<app::library::LibraryRepositoryImpl> repository;
  QWidget window;

  PopoverLibrary() {
    db = std::make_unique<app::database::AppDatabase>(app::database::LazyExecutor::forFile(
        dir.filePath(QStringLiteral("bench.db")), app::database::holdWalIndexInProcess));
    // Row i from 20 up gets parent (i - 20) / 10 in integer division, so a parent's number is
    // always lower than its child's. For example 1500 hangs under 148, 148 under 12, and 12 is
    // top-level.
    const auto filled = benchAwait(db->customStatement(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1999) "
        "INSERT INTO library_collections (id, parent_id, name, name_key, sibling_position) "
        "SELECT 'col_' || i, CASE WHEN i < 20 THEN NULL ELSE 'col_' || ((i - 20) / 10) END, "
        "'Folder ' || i, 'folder ' || i, i FROM n")));
    // Without the rows the timings would describe an empty tree, so the run ends here.
    if (filled.isFailure()) std::abort();
    source = std::make_unique<app::library::LibraryLocalDatasource>(*db);
    repository = std::make_unique<app::library::LibraryRepositoryImpl>(*source, app::library::LibraryRepositoryOptions{});
    window.resize(1200, 800);
    window.show();
    configBenchSettle();
  }

  LibraryDestinationPopover* open() {
    app::library::LibraryDestinationPopoverInputs inputs;
    inputs.libraryRoot = dir.filePath(QStringLiteral("Library"));
    inputs.anchorRect = QRect(900, 20, 200, 40);
    // Three levels down: its ancestors open with it.
    inputs.selectedCollectionId = QStringLiteral("col_1500");
    app::library::LibraryDestinationServices services;
    // The callback captures this, so the library has to outlive every popover it opens.
    services.repository = [this]() -> app::library::LibraryRepository& { return *repository; };
    return new LibraryDestinationPopover(std::move(inputs), std::move(services), &window);
  }
};

// Built on first use and shared by the benchmarks that need it. The application comes first
// because a QWidget cannot exist without one, and the object is never deleted, so no widget is
// destroyed during static teardown.
PopoverLibrary& popoverLibrary() {
  static PopoverLibrary* library = [] {
    configBenchApplication();
    return new PopoverLibrary;
  }();
  return *library;
}

using RowsPainted = app::bench::DialogBenchFirstPaint;

void BM_LibraryDestinationEmptyDialogAnchor(benchmark::State& state) {
  configBenchApplication();
  for (auto _ : state) {
    // The helper gives milliseconds, while SetIterationTime takes seconds.
    state.SetIterationTime(app::bench::dialogShowToFirstFrameMs([] { return new QDialog; }) / 1000.0);
  }
}
BENCHMARK(BM_LibraryDestinationEmptyDialogAnchor)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_LibraryDestinationFirstFrame2000(benchmark::State& state) {
  PopoverLibrary& library = popoverLibrary();
  for (auto _ : state) {
    QElapsedTimer clock;
    // Started before open(), so building the popover counts as well as loading and painting.
    clock.start();
    LibraryDestinationPopover* popover = library.open();
    RowsPainted rows;
    // Installed before the event loop runs again, so the first paint is not missed.
    popover->tree()->viewport()->installEventFilter(&rows);
    while ((!popover->loaded() || !rows.painted) && clock.elapsed() < 5000) configBenchSettle();
    // The paint seen may have come before the tree was loaded. This extra round, still inside the
    // measured time, lets a pending repaint happen.
    configBenchSettle();
    state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    popover->tree()->viewport()->removeEventFilter(&rows);
    popover->finish(std::nullopt);
    configBenchSettle();
    // Processes pending deleteLater() requests now, outside the measured time, so they do not
    // carry over into the next iteration.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}
BENCHMARK(BM_LibraryDestinationFirstFrame2000)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_LibraryDestinationExpandBranch2000(benchmark::State& state) {
  PopoverLibrary& library = popoverLibrary();
  LibraryDestinationPopover* popover = library.open();
  while (!popover->loaded()) configBenchSettle();
  // The first top-level collection that is closed: its ten children come and go.
  const int row = 1;
  RowsPainted rows;
  popover->tree()->viewport()->installEventFilter(&rows);
  for (auto _ : state) {
    // One filter serves all iterations, so a paint from the previous toggle must be cleared before
    // the clock starts.
    rows.painted = false;
    QElapsedTimer clock;
    clock.start();
    // Each iteration toggles once, so openings and closings alternate and the reported mean covers
    // both.
    popover->toggleRow(row);
    while (!rows.painted && clock.elapsed() < 5000) configBenchSettle();
    state.SetIterationTime(clock.nsecsElapsed() / 1e9);
  }
  popover->tree()->viewport()->removeEventFilter(&rows);
  popover->finish(std::nullopt);
  configBenchSettle();
}
BENCHMARK(BM_LibraryDestinationExpandBranch2000)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
