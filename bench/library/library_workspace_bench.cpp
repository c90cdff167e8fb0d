// The library workspace over a seeded database of 100,000 items: the first paint of All files
// after the screen is shown, beside a bare QTableView of 200 text rows drawn in the same run
// (counter "anchor_ms"); the worst UI-thread time of a search keystroke and the time until the
// matching page shows; a page change, while the screen's first pass runs (0) and after it (1);
// and one reconciliation pass over a root of files on disk
// beside `find` of the same tree (counter "find_ms", "ratio" of the mean of ours to the mean of
// find, "worst_ratio" of the worst pair).
// Targets: first paint <= 100 ms; a keystroke <= 16 ms on the UI thread and its page <= 100 ms;
// a page change <= 50 ms; the pass <= 1.5x find.

#include "downloads/bench_await.h"

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/preferences/preference_store.h"
#include "features/library/data/library_root_service.h"
#include "features/library/ui/library_content.h"
#include "features/library/ui/library_listing_providers.h"
#include "features/library/ui/library_providers.h"
#include "features/library/ui/library_screen.h"
#include "support/library_seed.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtGui/QStandardItemModel>
#include <QtWidgets/QApplication>
#include <QtWidgets/QTableView>

#include <benchmark/benchmark.h>

namespace {

using namespace app;
using Clock = std::chrono::steady_clock;

double workspaceMsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Paints of a widget's viewport, counted from outside; with a view, only the paints made while
// its model holds rows, so that an empty or loading frame is not taken for the first page.
class PaintCounter final : public QObject {
 public:
  explicit PaintCounter(QObject* target, const QAbstractItemView* view = nullptr) : view_(view) {
    target->installEventFilter(this);
  }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && (!view_ || (view_->model() && view_->model()->rowCount() > 0))) ++paints;
    return false;
  }

 private:
  const QAbstractItemView* view_;
};

struct WorkspaceBenchLibrary {
  QTemporaryDir dir;
  std::unique_ptr<database::AppDatabase> db;
  std::shared_ptr<preferences::PreferenceStore> preferences;
  std::unique_ptr<library::LibraryProviders> providers;
  QString root;

  explicit WorkspaceBenchLibrary(int items, bool seedDatabase) {
    root = dir.filePath(QStringLiteral("Library"));
    QDir().mkpath(root);
    db = std::make_unique<database::AppDatabase>(
        database::LazyExecutor::forFile(dir.filePath(QStringLiteral("bench.db")), database::holdDatabaseForThisProcess));
    if (seedDatabase) {
      testing::LibrarySeedOptions options;
      options.items = items;
      options.root = root;
      const testing::LibrarySeed seed = testing::planLibrarySeed(options);
      (void)bench::awaitInLoop(testing::writeLibrarySeed(*db, seed));
      // Their files too, so that the pass at the screen's start finds the tree as recorded.
      for (const testing::LibrarySeedItem& item : seed.items) {
        QDir().mkpath(item.folder);
        QFile f(item.folder + QLatin1Char('/') + item.fileName);
        if (f.open(QIODevice::WriteOnly)) f.write("x");
      }
    }
    preferences::PreferenceStore::Options store;
    store.filePath = dir.filePath(QStringLiteral("preferences.json"));
    preferences = bench::awaitInLoop(preferences::PreferenceStore::open(store)).dataOrThrow();
    library::LibraryProviders::Dependencies deps;
    deps.database = db.get();
    deps.preferences = preferences;
    deps.downloadPath = [r = root] { return r; };
    deps.homeDirectory = dir.filePath(QStringLiteral("home"));
    providers = std::make_unique<library::LibraryProviders>(std::move(deps));
    (void)bench::awaitInLoop(providers->rootService().confirm(root));
  }

  library::LibraryScreen* screen() {
    library::LibraryScreenState::Dependencies deps;
    deps.providers = providers.get();
    deps.preferences = preferences;
    return new library::LibraryScreen(library::LibraryScreenMode::folders, std::move(deps));
  }
};

// The screen's first pass starts only after the stored preferences and the root check: wait for
// it to have run, and for no other to be running, so that what is measured next or the library's
// end does not meet it halfway.
void settle(library::LibraryScreen& screen) {
  bench::waitInLoopUntil(
      [&] { return screen.state().rootSync().passesRun() > 0 && !screen.state().rootSync().passRunning(); },
      Clock::now() + std::chrono::seconds(120));
}

double bareTableFirstPaint() {
  QStandardItemModel model(200, 4);
  for (int r = 0; r < 200; ++r)
    for (int c = 0; c < 4; ++c) model.setItem(r, c, new QStandardItem(QStringLiteral("row %1 cell %2").arg(r).arg(c)));
  const auto start = Clock::now();
  QTableView view;
  PaintCounter paints(view.viewport());
  view.setModel(&model);
  view.resize(1600, 900);
  view.show();
  bench::waitInLoopUntil([&] { return paints.paints > 0; }, Clock::now() + std::chrono::seconds(10), std::chrono::milliseconds(1));
  return workspaceMsSince(start);
}

void BM_LibraryWorkspaceFirstPaint(benchmark::State& state) {
  WorkspaceBenchLibrary w(100000, true);
  for (auto _ : state) {
    const double anchor = bareTableFirstPaint();
    w.providers->setPage(0);
    const auto start = Clock::now();
    std::unique_ptr<library::LibraryScreen> screen(w.screen());
    QTableView* table = screen->content()->table();
    PaintCounter paints(table->viewport(), table);
    screen->resize(1600, 900);
    screen->show();
    bench::waitInLoopUntil(
        [&] { return paints.paints > 0; },
        Clock::now() + std::chrono::seconds(20), std::chrono::milliseconds(1));
    state.SetIterationTime(workspaceMsSince(start) / 1000.0);
    state.counters["anchor_ms"] = anchor;
    settle(*screen);
  }
  // What the last pass set off after it ended (file checks, counts) still reads the library.
  bench::waitInLoopUntil([] { return false; }, Clock::now() + std::chrono::seconds(2));
}
BENCHMARK(BM_LibraryWorkspaceFirstPaint)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LibraryWorkspaceSearchKeystrokes(benchmark::State& state) {
  WorkspaceBenchLibrary w(100000, true);
  std::unique_ptr<library::LibraryScreen> screen(w.screen());
  screen->resize(1600, 900);
  screen->show();
  bench::waitInLoopUntil([&] { return screen->content()->table()->model()->rowCount() > 0; },
                         Clock::now() + std::chrono::seconds(20));
  for (auto _ : state) {
    double worstKey = 0;
    QString typed;
    Clock::time_point lastKey;
    for (const QChar ch : QStringLiteral("item 12")) {
      typed.append(ch);
      const auto start = Clock::now();
      screen->state().switches().searchChanged(typed);
      worstKey = std::max(worstKey, workspaceMsSince(start));
      lastKey = Clock::now();
      bench::waitInLoopUntil([] { return false; }, Clock::now() + std::chrono::milliseconds(30));
    }
    const QString expected = typed;
    bench::waitInLoopUntil(
        [&] {
          const auto& items = w.providers->listing().items();
          return items && items->isSuccess() && w.providers->viewState().search == expected;
        },
        Clock::now() + std::chrono::seconds(20), std::chrono::milliseconds(1));
    state.SetIterationTime(workspaceMsSince(lastKey) / 1000.0);
    state.counters["worst_key_ms"] = worstKey;
    screen->state().switches().searchChanged(QString());
  }
  settle(*screen);
}
BENCHMARK(BM_LibraryWorkspaceSearchKeystrokes)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// With the argument 1, the screen's first pass over the disk has ended before the first page
// change; with 0 the pages change while that pass (and what its writes set off) still runs.
void BM_LibraryWorkspacePageChange(benchmark::State& state) {
  WorkspaceBenchLibrary w(100000, true);
  std::unique_ptr<library::LibraryScreen> screen(w.screen());
  screen->resize(1600, 900);
  screen->show();
  bench::waitInLoopUntil([&] { return screen->content()->table()->model()->rowCount() > 0; },
                         Clock::now() + std::chrono::seconds(20));
  if (state.range(0) == 1) {
    settle(*screen);
    // The counts and the page its writes woke run again before the first change.
    bench::waitInLoopUntil([] { return false; }, Clock::now() + std::chrono::seconds(1));
  }
  int page = 0;
  for (auto _ : state) {
    ++page;
    const QString before = screen->content()->table()->model()->index(0, 0).data().toString();
    const auto start = Clock::now();
    screen->state().switches().pageChanged(page);
    bench::waitInLoopUntil(
        [&] { return screen->content()->table()->model()->index(0, 0).data().toString() != before; },
        Clock::now() + std::chrono::seconds(20), std::chrono::milliseconds(1));
    state.SetIterationTime(workspaceMsSince(start) / 1000.0);
  }
  settle(*screen);
}
BENCHMARK(BM_LibraryWorkspacePageChange)->Arg(0)->Arg(1)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LibraryWorkspacePassAgainstFind(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  WorkspaceBenchLibrary w(0, false);
  for (int i = 0; i < files; ++i) {
    const QString folder = w.root + QStringLiteral("/f%1").arg(i / 500);
    if (i % 500 == 0) QDir().mkpath(folder);
    QFile f(folder + QStringLiteral("/clip%1.mp4").arg(i));
    if (f.open(QIODevice::WriteOnly)) f.write("x");
  }
  std::unique_ptr<library::LibraryScreen> screen(w.screen());
  // The first pass takes the files in; the measured ones find the tree unchanged.
  (void)bench::awaitInLoop(screen->state().rootSync().reconcileLibrary(false));
  double findTotal = 0;
  double oursTotal = 0;
  double worstRatio = 0;
  for (auto _ : state) {
    const auto findStart = Clock::now();
    QProcess find;
    find.start(QStringLiteral("find"), {w.root});
    find.waitForFinished(-1);
    const double findMs = workspaceMsSince(findStart);
    const auto start = Clock::now();
    (void)bench::awaitInLoop(screen->state().rootSync().reconcileLibrary(false));
    const double ours = workspaceMsSince(start);
    state.SetIterationTime(ours / 1000.0);
    findTotal += findMs;
    oursTotal += ours;
    worstRatio = std::max(worstRatio, ours / std::max(0.001, findMs));
  }
  // Over all the iterations: the mean find, the ratio of the means and the worst pair.
  state.counters["find_ms"] = findTotal / static_cast<double>(state.iterations());
  state.counters["ratio"] = oursTotal / std::max(0.001, findTotal);
  state.counters["worst_ratio"] = worstRatio;
  settle(*screen);
}
BENCHMARK(BM_LibraryWorkspacePassAgainstFind)->Arg(10000)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryWorkspacePassAgainstFind)->Arg(100000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
