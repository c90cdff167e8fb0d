// The search results list on screen, beside a bare QListView of the same 50 rows and thumbnails.
// - BM_ResultsFirstPaint: from setting 50 results until the list's first frame is painted
//   ("paint_ms"); goal 50 ms. BM_BareListFirstPaint is the anchor.
// - BM_ResultsScroll: one 60 px wheel step, handled and painted ("frame_p99_ms", "frame_max_ms");
//   goal 16 ms a frame. BM_BareListScroll is the anchor.
// - BM_ResultsProgressTick: a reading of the one matched download, through the model
//   ("model_us", goal 1 ms) and the rows announced ("rows_changed", goal 1).
// - BM_ResultsFilterChange: a duration filter over 50 results until the next frame ("frame_ms");
//   goal 5 ms.

#include "app/startup/local_time_zone.h"
#include "features/downloads/public/queue/download_progress_registry.h"
#include "features/downloads/public/queue/download_selection_providers.h"
#include "features/explore/ui/results/youtube_result_delegate.h"
#include "features/explore/ui/results/youtube_results_view.h"
#include "features/explore/ui/youtube_results_model.h"
#include "features/explore/ui/youtube_search_notifier.h"
#include "widgets/controls/download_row_images.h"

#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QStringListModel>
#include <QtGui/QPainter>

#include <QtWidgets/QApplication>
#include <QtWidgets/QListView>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyledItemDelegate>

#include <algorithm>
#include <memory>

namespace {

using namespace app::explore;
using app::downloads::DownloadEntity;
using app::downloads::DownloadStatus;

// Drives real widgets from plain benchmark bodies, without a running event loop. Each benchmark
// builds its own ResultsList or BareList, changes the model or scrolls the view, and reads a
// QElapsedTimer; paintNow() forces the frame where one is measured. The samples become counters at
// the end, so preparation inside an iteration shows up in the library's own time column but not in
// the counters. The fifty records made here are equal on every call, and the bare list shows only
// their titles.
QList<YouTubeSearchResult> benchResults() {
  QList<YouTubeSearchResult> list;
  for (int i = 0; i < 50; ++i) {
    YouTubeSearchResult r;
    r.id = QStringLiteral("vid%1").arg(i, 8, 10, QLatin1Char('0'));
    r.title = QStringLiteral("A result title long enough to wrap onto a second line in most widths, number %1").arg(i);
    r.channel = QStringLiteral("Channel %1").arg(i % 7);
    r.url = QStringLiteral("https://www.youtube.com/watch?v=") + r.id;
    r.durationSeconds = 100 + 37 * i;
    r.viewCount = 1000 * (i + 1);
    r.uploadDate = QStringLiteral("20240101");
    list << r;
  }
  return list;
}

// Frames are counted as the viewport's paint events.
class FrameCounter final : public QObject {
 public:
  int frames = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++frames;
    return false;
  }
};

// repaint() paints a visible widget before it returns, where update() would only queue the work,
// so a timer around this call includes the painting. The events that the change or the paint
// posted run here too and count as well.
void paintNow(QWidget* viewport) {
  viewport->repaint();
  QCoreApplication::processEvents();
}

void percentiles(benchmark::State& state, std::vector<double> times, const char* prefix) {
  // Without samples no counter is set; size() - 1 below would wrap around on an empty vector.
  if (times.empty()) return;
  std::sort(times.begin(), times.end());
  // The position is cut down to a whole index, without interpolation. With 30 samples p50 turns
  // 14.5 into index 14 and p99 turns 28.71 into index 28, the second slowest; the slowest shows
  // only in max.
  const auto at = [&times](double q) { return times[std::min(times.size() - 1, size_t(q * (times.size() - 1)))]; };
  state.counters[std::string(prefix) + "_p50_ms"] = at(0.5);
  state.counters[std::string(prefix) + "_p99_ms"] = at(0.99);
  state.counters[std::string(prefix) + "_max_ms"] = times.back();
}

// The member order matters: the model is built with the registry, and the delegate with the view
// and the images, so those come first. Destruction runs backwards, so the view goes before the
// model and images it uses.
struct ResultsList {
  app::controls::DownloadRowImages images;
  std::shared_ptr<app::downloads::DownloadProgressRegistry> progress =
      std::make_shared<app::downloads::DownloadProgressRegistry>();
  YouTubeResultsModel model{{nullptr, progress, nullptr, nullptr}};
  QListView view;
  YouTubeResultDelegate* delegate;
  ResultsList() : delegate(new YouTubeResultDelegate(&view, &images, &view)) {
    model.setDownloadAction([](const YouTubeSearchResult&) {});
    view.setModel(&model);
    view.setItemDelegate(delegate);
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view.resize(1000, 800);
    view.show();
    QCoreApplication::processEvents();
  }
};

struct BareList {
  QStringListModel model;
  QListView view;
  BareList() {
    view.setModel(&model);
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view.resize(1000, 800);
    view.show();
    QCoreApplication::processEvents();
  }
};

void BM_ResultsFirstPaint(benchmark::State& state) {
  ResultsList list;
  const QList<YouTubeSearchResult> results = benchResults();
  std::vector<double> times;
  for (auto _ : state) {
    // Emptied and painted before the timer starts, so each sample goes from an empty list to a
    // filled one.
    list.model.setResults({});
    paintNow(list.view.viewport());
    QElapsedTimer timer;
    timer.start();
    list.model.setResults(results);
    paintNow(list.view.viewport());
    times.push_back(timer.nsecsElapsed() / 1e6);
  }
  percentiles(state, times, "paint");
}
BENCHMARK(BM_ResultsFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_BareListFirstPaint(benchmark::State& state) {
  BareList list;
  QStringList titles;
  for (const YouTubeSearchResult& r : benchResults()) titles << r.title;
  std::vector<double> times;
  for (auto _ : state) {
    list.model.setStringList({});
    paintNow(list.view.viewport());
    QElapsedTimer timer;
    timer.start();
    list.model.setStringList(titles);
    paintNow(list.view.viewport());
    times.push_back(timer.nsecsElapsed() / 1e6);
  }
  percentiles(state, times, "paint");
}
BENCHMARK(BM_BareListFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(30);

template <typename List>
void scrollFrames(benchmark::State& state, List& list) {
  QScrollBar* bar = list.view.verticalScrollBar();
  std::vector<double> times;
  for (auto _ : state) {
    bar->setValue(0);
    paintNow(list.view.viewport());
    // The bar counts in pixels because both lists use ScrollPerPixel. setValue() stops at the
    // maximum, so the last step can be shorter: with a maximum of 200 the values are 60, 120, 180
    // and 200, four samples. A list that fits its viewport has a maximum of 0 and gives none.
    while (bar->value() < bar->maximum()) {
      QElapsedTimer timer;
      timer.start();
      bar->setValue(bar->value() + 60);
      paintNow(list.view.viewport());
      times.push_back(timer.nsecsElapsed() / 1e6);
    }
  }
  percentiles(state, times, "frame");
  state.counters["frames"] = double(times.size());
}

void BM_ResultsScroll(benchmark::State& state) {
  ResultsList list;
  list.model.setResults(benchResults());
  scrollFrames(state, list);
}
BENCHMARK(BM_ResultsScroll)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BareListScroll(benchmark::State& state) {
  BareList list;
  QStringList titles;
  for (const YouTubeSearchResult& r : benchResults()) titles << r.title;
  list.model.setStringList(titles);
  // The bare rows are one line high; as many rows of the same height as the results list has.
  list.view.setUniformItemSizes(true);
  // Fifty rows of 120 px make 6000 px; a viewport close to 800 px high leaves about 5200 px to
  // scroll, some 87 steps per pass.
  list.view.setStyleSheet(QStringLiteral("QListView::item { height: 120px; }"));
  scrollFrames(state, list);
}
BENCHMARK(BM_BareListScroll)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ResultsProgressTick(benchmark::State& state) {
  ResultsList list;
  const QList<YouTubeSearchResult> results = benchResults();
  list.model.setResults(results);
  DownloadEntity running;
  running.id = 12;
  running.url = results[3].url;
  running.status = DownloadStatus::downloading;
  running.totalBytes = 1 << 30;
  list.model.setDownloads({running});
  int changed = 0;
  // Connected after setResults() and setDownloads(), so their signals aren't counted. The count
  // goes up once per signal, however many rows it spans.
  QObject::connect(&list.model, &QAbstractItemModel::dataChanged, [&changed] { ++changed; });
  qint64 bytes = 0;
  std::vector<double> times;
  for (auto _ : state) {
    changed = 0;
    QElapsedTimer timer;
    timer.start();
    // The bytes rise by 4096 per tick, so no reading equals the one before; 2000 ticks reach
    // 8,192,000, far below the total of 1 << 30.
    list.progress->recordLive({12, bytes += 4096, 1 << 30, 1000});
    times.push_back(timer.nsecsElapsed() / 1e3);
    benchmark::DoNotOptimize(changed);
  }
  std::sort(times.begin(), times.end());
  state.counters["model_us_p99"] = times[size_t(0.99 * (times.size() - 1))];
  state.counters["model_us_max"] = times.back();
  // changed is reset before every tick, so this is the count of the last tick alone.
  state.counters["rows_changed"] = double(changed);
}
BENCHMARK(BM_ResultsProgressTick)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_ResultsFilterChange(benchmark::State& state) {
  ResultsList list;
  const QList<YouTubeSearchResult> results = benchResults();
  list.model.setResults(results);
  paintNow(list.view.viewport());
  YouTubeSearchFilters medium;
  medium.duration = SearchDuration::medium;
  const QDateTime now = QDateTime::currentDateTime();
  std::vector<double> times;
  bool on = false;
  for (auto _ : state) {
    // Odd iterations filter, and the filtering itself is timed; even ones put all fifty rows back.
    // Both directions share the same percentiles, 20 samples each.
    on = !on;
    QElapsedTimer timer;
    timer.start();
    list.model.setResults(on ? applySearchFilters(results, medium, now) : results);
    paintNow(list.view.viewport());
    times.push_back(timer.nsecsElapsed() / 1e6);
  }
  percentiles(state, times, "frame");
}
BENCHMARK(BM_ResultsFilterChange)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

int main(int argc, char** argv) {
  // Must come before QApplication, which picks its platform plugin in the constructor. A value
  // already in the environment is kept, so a run on a real display stays possible.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  app::core::pinLocalTimeZone();
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
