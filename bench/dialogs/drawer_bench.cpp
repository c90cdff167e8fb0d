// The extraction history drawer over 1,000 entries: from the open request until its list has
// painted in the main window's area (goal: at most 50 ms), and building the panel alone. The
// quick sheet's bench in the same run shows an empty QDialog's first frame, the anchor.

#include "dialogs_bench_application.h"

// The drawer's header reads a label it only declares.
#include <QtWidgets/QLabel>

#include "features/home/drawer/extraction_history_drawer.h"
#include "features/home/drawer/history_drawer_list.h"
#include "features/home/drawer/history_drawer_wrapper.h"

#include <QtCore/QElapsedTimer>
#include <QtWidgets/QWidget>

#include <benchmark/benchmark.h>

namespace {

QList<app::downloads::CacheEntry> drawerBenchEntries(int count) {
  QList<app::downloads::CacheEntry> entries;
  entries.reserve(count);
  for (int i = 0; i < count; ++i) {
    app::downloads::CacheEntry entry;
    switch (i % 3) {
      case 0: entry.videoInfo.url = QStringLiteral("https://www.youtube.com/watch?v=clip%1").arg(i); break;
      case 1: entry.videoInfo.url = QStringLiteral("https://www.youtube.com/playlist?list=PL%1").arg(i); break;
      default: entry.videoInfo.url = QStringLiteral("https://www.tiktok.com/@maker%1").arg(i); break;
    }
    entry.videoInfo.title = QStringLiteral("Entry number %1 with a longer title to elide").arg(i);
    entries.append(entry);
  }
  return entries;
}

app::home::ExtractionHistoryDrawerServices drawerBenchServices(const QList<app::downloads::CacheEntry>& entries) {
  app::home::ExtractionHistoryDrawerServices services;
  services.entries = [entries] { return entries; };
  return services;
}

// Notes the first paint of one widget.
class DrawerBenchPaint final : public QObject {
 public:
  bool painted = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return QObject::eventFilter(watched, event);
  }
};

void BM_HistoryDrawerOpen1000(benchmark::State& state) {
  app::bench::configBenchApplication();
  const QList<app::downloads::CacheEntry> entries = drawerBenchEntries(1000);
  QWidget window;
  window.resize(1400, 900);
  auto* frame = new app::home::HistoryDrawerWrapper(
      [services = drawerBenchServices(entries)](QWidget* parent) {
        return new app::home::ExtractionHistoryDrawer(services, {}, parent);
      },
      {}, false, &window);
  frame->setGeometry(window.rect());
  window.show();
  app::bench::configBenchSettle();
  double total = 0;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    frame->setOpen(true);
    DrawerBenchPaint paint;
    QWidget* viewport = frame->drawer()->list()->viewport();
    viewport->installEventFilter(&paint);
    while (!paint.painted && clock.elapsed() < 5000) app::bench::configBenchSettle();
    const double ms = clock.nsecsElapsed() / 1e6;
    viewport->removeEventFilter(&paint);
    total += ms;
    state.SetIterationTime(ms / 1000.0);
    // Closed without the slide, so the next opening builds a fresh panel.
    state.PauseTiming();
    frame->setOpen(false);
    while (frame->phase() != app::home::HistoryDrawerWrapper::Phase::closed) app::bench::configBenchSettle();
    app::bench::configBenchSettle();
    state.ResumeTiming();
  }
  state.counters["first_frame_ms"] = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_HistoryDrawerOpen1000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// Building the panel over 1,000 entries, without showing it.
void BM_HistoryDrawerBuild1000(benchmark::State& state) {
  app::bench::configBenchApplication();
  const app::home::ExtractionHistoryDrawerServices services = drawerBenchServices(drawerBenchEntries(1000));
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    auto* drawer = new app::home::ExtractionHistoryDrawer(services, {});
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    delete drawer;
  }
}
BENCHMARK(BM_HistoryDrawerBuild1000)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
