// The downloads list's keyboard and row menu over 10,000 downloads read from a seeded database file.
// - BM_DownloadsListArrowWalk: Arrow Down pressed through the list, each press handled and the
//   viewport painted again before the next; counters "press_p50_ms", "press_p99_ms" and
//   "press_max_ms"; goal 16 ms a press.
// - BM_DownloadsListContextMenuOpen: from the secondary click on a row until its menu is shown;
//   "open_max_ms"; goal 50 ms.

#include "features/download_views/list/downloads_list.h"
#include "features/download_views/list/downloads_list_row_actions.h"
#include "features/downloads/public/queue/download_selection_providers.h"

#include "downloads_list_bench_data.h"

#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>

#include <algorithm>
#include <memory>

namespace {

using namespace app::downloads;
using namespace app::download_views;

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
    list->setDownloads(app::bench::downloadsListBenchData().filtered, {});
    for (int i = 0; i < 400; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
    list->view().setFocus();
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
  app::bench::ViewportPaintCounter paints(bench.list->view().viewport());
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
    QMenu* menu = bench.list->rowActions().openMenu();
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
