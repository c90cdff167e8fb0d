// The downloads list's keyboard and row menu over 10,000 downloads read from a seeded database file.
// - BM_DownloadsListArrowWalk: Arrow Down pressed through the list, each press handled and the
//   viewport painted again before the next; counters "press_p50_ms", "press_p99_ms" and
//   "press_max_ms"; goal 16 ms a press.
// - BM_DownloadsListContextMenuOpen: from the secondary click on a row until its menu is shown;
//   "open_max_ms"; goal 50 ms.

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "features/downloads/data/download_local_data_source.h"
#include "features/downloads/data/download_mapper.h"
#include "features/downloads/list/downloads_list.h"
#include "features/downloads/ui/download_selection_providers.h"
#include "support/download_list_seed.h"

#include "../downloads/bench_await.h"

#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>

#include <algorithm>
#include <memory>

namespace {

using namespace app::downloads;

constexpr int kActionsBenchRows = 10000;

struct ActionsBenchData {
  QTemporaryDir dir;
  QList<DownloadEntity> downloads;
  FilteredDownloads filtered;
};

ActionsBenchData& actionsBenchData() {
  static ActionsBenchData* data = [] {
    auto* made = new ActionsBenchData;
    auto db = std::make_unique<app::database::AppDatabase>(app::database::LazyExecutor::forFile(
        made->dir.filePath(QStringLiteral("actions.db")), app::database::holdWalIndexInProcess));
    app::testing::DownloadListSeedOptions options;
    options.fillerRows = kActionsBenchRows - 38;
    options.savePath = made->dir.path();
    auto seeded = app::bench::awaitInLoop(app::testing::seedDownloadList(*db, options));
    if (seeded.isFailure()) qFatal("seeding failed: %s", qPrintable(seeded.toString()));
    DownloadLocalDataSource source(*db);
    made->downloads = DownloadMapper::toDomainList(app::bench::awaitInLoop(source.getAllDownloads()).dataOrThrow());
    for (DownloadEntity& d : made->downloads) {
      d.url = QStringLiteral("http://127.0.0.1:9/v/%1").arg(d.id);
      d.thumbnail.reset();
      d.localThumbnailPath.reset();
    }
    made->filtered = computeFilteredDownloads(made->downloads, FilterState(), {});
    if (app::bench::awaitInLoop(db->close()).isFailure()) qFatal("closing the seeded database failed");
    return made;
  }();
  return *data;
}

struct ActionsBenchList {
  BatchSelectionProvider selection;
  FocusedDownloadItemProvider focusedItem;
  FocusedDownloadIndexProvider focusedIndex;
  std::unique_ptr<DownloadsList> list;

  ActionsBenchList() {
    DownloadsList::Sources sources;
    sources.actions = std::make_shared<const DownloadActionServices>(DownloadActionServices{}.withDefaults());
    sources.selection = &selection;
    sources.focusedItem = &focusedItem;
    sources.focusedIndex = &focusedIndex;
    list = std::make_unique<DownloadsList>(std::move(sources));
    list->resize(1280, 900);
    list->show();
    list->setDownloads(actionsBenchData().filtered, {});
    for (int i = 0; i < 400; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
    list->view().setFocus();
  }
};

// Counts the paints of a viewport.
class ActionsBenchPaints final : public QObject {
 public:
  explicit ActionsBenchPaints(QWidget* viewport) { viewport->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

void actionsBenchCounters(benchmark::State& state, std::vector<double> times, const char* prefix) {
  if (times.empty()) return;
  std::sort(times.begin(), times.end());
  const auto at = [&times](double q) { return times[std::min(times.size() - 1, size_t(q * (times.size() - 1)))]; };
  state.counters[std::string(prefix) + "_p50_ms"] = at(0.5);
  state.counters[std::string(prefix) + "_p99_ms"] = at(0.99);
  state.counters[std::string(prefix) + "_max_ms"] = times.back();
  state.counters["samples"] = static_cast<double>(times.size());
}

void BM_DownloadsListArrowWalk(benchmark::State& state) {
  ActionsBenchList bench;
  ActionsBenchPaints paints(bench.list->view().viewport());
  std::vector<double> times;
  for (auto _ : state) {
    bench.focusedItem.set(std::nullopt);
    bench.focusedIndex.set(std::nullopt);
    const int rows = bench.list->model().rowCount();
    // Every step of the first and last pages, and a stride through the middle by the view's own
    // scroll (a held key moves once; each press is its own event).
    for (int press = 0; press < rows; ++press) {
      QElapsedTimer timer;
      timer.start();
      QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
      QApplication::sendEvent(&bench.list->view(), &down);
      const int before = paints.paints;
      while (paints.paints == before && timer.elapsed() < 1000) QCoreApplication::processEvents(QEventLoop::AllEvents);
      times.push_back(timer.nsecsElapsed() / 1e6);
    }
  }
  actionsBenchCounters(state, std::move(times), "press");
}
BENCHMARK(BM_DownloadsListArrowWalk)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_DownloadsListContextMenuOpen(benchmark::State& state) {
  ActionsBenchList bench;
  std::vector<double> times;
  int row = 0;
  for (auto _ : state) {
    const QRect rect = bench.list->view().visualRect(bench.list->model().index(row % 8));
    QElapsedTimer timer;
    timer.start();
    QContextMenuEvent click(QContextMenuEvent::Mouse, rect.center(), bench.list->view().viewport()->mapToGlobal(rect.center()));
    QApplication::sendEvent(bench.list->view().viewport(), &click);
    QMenu* menu = bench.list->openMenu();
    while (menu && !menu->isVisible() && timer.elapsed() < 1000) QCoreApplication::processEvents(QEventLoop::AllEvents);
    times.push_back(timer.nsecsElapsed() / 1e6);
    if (menu) menu->close();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
    ++row;
  }
  actionsBenchCounters(state, std::move(times), "open");
}
BENCHMARK(BM_DownloadsListContextMenuOpen)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
