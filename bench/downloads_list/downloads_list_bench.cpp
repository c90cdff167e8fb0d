// The downloads list window over 10,000 downloads read from a seeded database file, against a
// bare QListView of 10,000 strings in the same run (the anchor).
// - BM_DownloadsListFirstPaint / BM_BareListFirstPaint: from setting the downloads (the model)
//   until the viewport has painted once; goal 100 ms.
// - BM_DownloadsListScroll / BM_BareListScroll: top to bottom a page at a time, each frame the
//   scroll step and the repaint of the new page; counters "frame_p50_ms", "frame_p99_ms" and
//   "frame_max_ms"; goal 16 ms a frame.
// - BM_DownloadsListProgressTick: 20 running downloads report progress (registry -> model ->
//   view invalidation) in "tick_ms"; "rows_repainted" counts the rows the next frame paints
//   (only the visible ones of the 20); goal 1 ms.
// - BM_DownloadsListMemoryPerRow / BM_BareListMemoryPerRow: heap and resident growth per row
//   after the list is set and laid out; records are shared with the host, no pictures load
//   (a closed port); goal 2 KiB.

#include "features/download_views/list/downloads_list.h"
#include "features/downloads/public/queue/download_progress_registry.h"

#include "downloads_list_bench_data.h"

#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QStringListModel>
#include <QtWidgets/QApplication>
#include <QtWidgets/QListView>
#include <QtWidgets/QScrollBar>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace {

using namespace app::downloads;
using namespace app::download_views;

constexpr int kListViewBenchRows = app::bench::kDownloadsListBenchRows;
constexpr int kListViewBenchWidth = 1280;
constexpr int kListViewBenchHeight = 900;

using ListViewBenchData = app::bench::DownloadsListBenchData;
using ListViewPaintCounter = app::bench::ViewportPaintCounter;
inline ListViewBenchData& listViewBenchData() { return app::bench::downloadsListBenchData(); }

// Runs the event loop until the view has painted once more; the time it took in ms.
double listViewUntilPainted(ListViewPaintCounter& counter) {
  const int before = counter.paints;
  QElapsedTimer timer;
  timer.start();
  while (counter.paints == before && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents);
  return timer.nsecsElapsed() / 1e6;
}

// Lets a batched layout finish.
void listViewSettle() {
  for (int i = 0; i < 200; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

std::unique_ptr<DownloadsList> listViewBenchList(std::shared_ptr<DownloadProgressRegistry> registry = {}) {
  DownloadsList::Sources sources;
  sources.progress = std::move(registry);
  auto list = std::make_unique<DownloadsList>(std::move(sources));
  list->resize(kListViewBenchWidth, kListViewBenchHeight);
  list->show();
  listViewSettle();
  return list;
}

std::unique_ptr<QListView> listViewBareView(QStringListModel& model) {
  auto view = std::make_unique<QListView>();
  view->setModel(&model);
  view->resize(kListViewBenchWidth, kListViewBenchHeight);
  view->show();
  listViewSettle();
  return view;
}

void BM_DownloadsListFirstPaint(benchmark::State& state) {
  ListViewBenchData& data = listViewBenchData();
  auto list = listViewBenchList();
  ListViewPaintCounter counter(list->view().viewport());
  for (auto _ : state) {
    state.PauseTiming();
    list->setDownloads(QList<DownloadEntity>{}, {});
    listViewSettle();
    state.ResumeTiming();
    QElapsedTimer timer;
    timer.start();
    list->setDownloads(data.filtered, {});
    const double painted = timer.nsecsElapsed() / 1e6 + listViewUntilPainted(counter);
    state.SetIterationTime(painted / 1000.0);
  }
  state.counters["rows"] = list->model().rowCount();
}
BENCHMARK(BM_DownloadsListFirstPaint)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

void BM_BareListFirstPaint(benchmark::State& state) {
  ListViewBenchData& data = listViewBenchData();
  QStringListModel model;
  auto view = listViewBareView(model);
  ListViewPaintCounter counter(view->viewport());
  for (auto _ : state) {
    state.PauseTiming();
    model.setStringList({});
    listViewSettle();
    state.ResumeTiming();
    QElapsedTimer timer;
    timer.start();
    model.setStringList(data.strings);
    const double painted = timer.nsecsElapsed() / 1e6 + listViewUntilPainted(counter);
    state.SetIterationTime(painted / 1000.0);
  }
}
BENCHMARK(BM_BareListFirstPaint)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// Scrolls `view` from top to bottom a page at a time. A frame is the scroll step and the
// synchronous repaint that shows the new page; the events queued after it run outside the frame
// (they find nothing left to paint), so every frame draws rows it has not drawn before.
void listViewScroll(benchmark::State& state, QAbstractItemView& view) {
  QList<double> frames;
  // Paints that happen after a frame, in the queued events: 0 when the frame showed the page.
  ListViewPaintCounter counter(view.viewport());
  int latePaints = 0;
  for (auto _ : state) {
    QScrollBar* bar = view.verticalScrollBar();
    bar->setValue(0);
    listViewSettle();
    while (bar->value() < bar->maximum()) {
      QElapsedTimer timer;
      timer.start();
      bar->setValue(bar->value() + bar->pageStep());
      view.viewport()->repaint();
      frames.append(timer.nsecsElapsed() / 1e6);
      const int painted = counter.paints;
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
      latePaints += counter.paints - painted;
    }
  }
  state.counters["paints_after_frame"] = latePaints;
  std::sort(frames.begin(), frames.end());
  state.counters["frames"] = static_cast<double>(frames.size());
  state.counters["frame_max_ms"] = frames.isEmpty() ? 0 : frames.back();
  state.counters["frame_p50_ms"] = frames.isEmpty() ? 0 : frames[frames.size() / 2];
  state.counters["frame_p99_ms"] =
      frames.isEmpty() ? 0 : frames[std::min<qsizetype>(frames.size() - 1, qsizetype(frames.size() * 0.99))];
}

void BM_DownloadsListScroll(benchmark::State& state) {
  auto list = listViewBenchList();
  list->setDownloads(listViewBenchData().filtered, {});
  listViewSettle();
  listViewScroll(state, list->view());
}
BENCHMARK(BM_DownloadsListScroll)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_BareListScroll(benchmark::State& state) {
  QStringListModel model(listViewBenchData().strings);
  auto view = listViewBareView(model);
  listViewScroll(state, *view);
}
BENCHMARK(BM_BareListScroll)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_DownloadsListProgressTick(benchmark::State& state) {
  ListViewBenchData& data = listViewBenchData();
  auto registry = std::make_shared<DownloadProgressRegistry>();
  auto list = listViewBenchList(registry);
  list->setDownloads(data.filtered, {});
  listViewSettle();
  // 20 downloads of the first 40 rows: about a page of them is on screen.
  QList<qint64> running;
  for (int row = 0; row < list->model().rowCount() && running.size() < 20; row += 2)
    for (DownloadRef d : itemDownloads(list->model().entryAt(row)))
      if (running.size() < 20) running.append(d->id);
  ListViewPaintCounter counter(list->view().viewport());
  qint64 bytes = 0;
  double repainted = 0;
  int ticks = 0;
  int paints = 0;
  for (auto _ : state) {
    bytes += 4096;
    QElapsedTimer timer;
    timer.start();
    for (qint64 id : running) registry->recordLive({id, bytes, 100LL * 1024 * 1024, 1024 * 1024});
    state.SetIterationTime(timer.nsecsElapsed() / 1e9);
    state.PauseTiming();
    list->delegate().frame().begin();
    const int paintsBefore = counter.paints;
    listViewUntilPainted(counter);
    paints += counter.paints - paintsBefore;
    repainted += list->delegate().frame().still().size() + list->delegate().frame().ticking().size();
    ++ticks;
    state.ResumeTiming();
  }
  state.counters["rows_repainted"] = ticks ? repainted / ticks : 0;
  state.counters["frames"] = paints;
  int visibleRunning = 0;
  for (qint64 id : running) {
    const QRect rect = list->view().visualRect(list->model().index(list->model().rowOfDownload(id)));
    if (rect.intersects(list->view().viewport()->rect())) ++visibleRunning;
  }
  state.counters["running_rows_on_screen"] = visibleRunning;
}
BENCHMARK(BM_DownloadsListProgressTick)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(50);

double listViewResidentBytes() {
  QFile statm(QStringLiteral("/proc/self/statm"));
  if (!statm.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> fields = statm.readAll().split(' ');
  return fields.size() > 1 ? fields[1].toDouble() * sysconf(_SC_PAGESIZE) : 0;
}

// Heap and resident growth per row of `fill` over `clear` (run once before, so that fonts,
// glyphs and the view's own buffers are warm and not counted).
template <typename Fill, typename Clear>
void listViewMemory(benchmark::State& state, Fill fill, Clear clear, int rows) {
  fill();
  listViewSettle();
  clear();
  listViewSettle();
  double heap = 0, resident = 0;
  for (auto _ : state) {
    malloc_trim(0);
    const double heap0 = mallinfo2().uordblks;
    const double rss0 = listViewResidentBytes();
    fill();
    listViewSettle();
    heap = mallinfo2().uordblks - heap0;
    resident = listViewResidentBytes() - rss0;
  }
  state.counters["heap_bytes_per_row"] = heap / rows;
  state.counters["resident_bytes_per_row"] = resident / rows;
}

void BM_DownloadsListMemoryPerRow(benchmark::State& state) {
  ListViewBenchData& data = listViewBenchData();
  auto list = listViewBenchList();
  list->setDownloads(data.filtered, {});
  listViewSettle();
  // Per row (entry): a group holds several downloads in one row.
  const int rows = list->model().rowCount();
  listViewMemory(
      state, [&] { list->setDownloads(data.filtered, {}); },
      [&] { list->setDownloads(QList<DownloadEntity>{}, {}); }, rows);
  state.counters["rows"] = rows;
}
BENCHMARK(BM_DownloadsListMemoryPerRow)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_BareListMemoryPerRow(benchmark::State& state) {
  ListViewBenchData& data = listViewBenchData();
  QStringListModel model;
  auto view = listViewBareView(model);
  listViewMemory(
      state,
      [&] {
        QStringList copy;
        for (const QString& s : data.strings) copy.append(QString(s.constData(), s.size()));
        model.setStringList(copy);
      },
      [&] { model.setStringList({}); }, kListViewBenchRows);
}
BENCHMARK(BM_BareListMemoryPerRow)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
