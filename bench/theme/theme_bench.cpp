// The look's costs on a gallery of about 300 themed controls in a 1400 x 900 window: a theme switch (goal: within 100 ms
// and within 1.3 times of setting the same style sheet alone, measured in the same run), a toast's
// first paint after the call (goal: within 16 ms) and the frames of the fade-slide (goal: 60 fps).

#include "core/config/brand_config.h"
#include "support/theme_gallery.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/snack_toast.h"
#include "widgets/theme/app_theme.h"
#include "widgets/theme/app_transitions.h"

#include <QtCore/QAbstractAnimation>
#include <QtCore/QElapsedTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollArea>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using app::core::Brand;
using app::theme::AppTheme;
using app::theme::Brightness;

void benchSettle() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

// The gallery in a window of a usual size: every control exists and is styled, the visible part
// is drawn.
std::unique_ptr<QScrollArea> benchGallery() {
  auto window = std::make_unique<QScrollArea>();
  auto* gallery = new app::testing::ThemeGallery(3);
  gallery->resize(1560, 2600);
  window->setWidget(gallery);
  window->resize(1400, 900);
  window->show();
  benchSettle();
  return window;
}

int benchControls(QScrollArea& window) { return static_cast<app::testing::ThemeGallery*>(window.widget())->controlCount(); }

// Building the theme, applying palette, font and sheet, and drawing the gallery once.
void BM_ThemeSwitch(benchmark::State& state) {
  AppTheme::apply(AppTheme::lightTheme(Brand::tarnu));
  auto gallery = benchGallery();
  state.counters["controls"] = benchControls(*gallery);
  bool dark = false;
  for (auto _ : state) {
    dark = !dark;
    AppTheme::apply(AppTheme::themeFor(dark ? Brightness::dark : Brightness::light, false, Brand::tarnu));
    benchSettle();
    benchmark::DoNotOptimize(gallery->grab().cacheKey());
  }
}
BENCHMARK(BM_ThemeSwitch)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The baseline: only the same two style sheets set on the application, the same drawing.
void BM_SameSheetOnly(benchmark::State& state) {
  AppTheme::apply(AppTheme::lightTheme(Brand::tarnu));
  const QString light = AppTheme::lightTheme(Brand::tarnu).styleSheet;
  const QString dark = AppTheme::darkTheme(Brand::tarnu).styleSheet;
  auto gallery = benchGallery();
  bool useDark = false;
  for (auto _ : state) {
    useDark = !useDark;
    qApp->setStyleSheet(useDark ? dark : light);
    benchSettle();
    benchmark::DoNotOptimize(gallery->grab().cacheKey());
  }
}
BENCHMARK(BM_SameSheetOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Watches for the first paint of a toast.
class BenchPaintWatch final : public QObject {
 public:
  qint64 firstPaintNs = -1;
  QElapsedTimer* clock = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && firstPaintNs < 0 && qobject_cast<app::controls::SnackToast*>(watched)) {
      firstPaintNs = clock->nsecsElapsed();
    }
    return QObject::eventFilter(watched, event);
  }
};

void BM_ToastFirstPaint(benchmark::State& state) {
  AppTheme::apply(AppTheme::lightTheme(Brand::tarnu));
  auto gallery = benchGallery();
  QElapsedTimer clock;
  BenchPaintWatch watch;
  watch.clock = &clock;
  qApp->installEventFilter(&watch);
  int n = 0;
  for (auto _ : state) {
    watch.firstPaintNs = -1;
    clock.start();
    app::controls::AppSnackBar::info(gallery.get(), QStringLiteral("Saved to Downloads %1").arg(++n));
    while (watch.firstPaintNs < 0 && clock.elapsed() < 2000) QCoreApplication::processEvents();
    state.SetIterationTime(static_cast<double>(watch.firstPaintNs) / 1e9);
  }
  qApp->removeEventFilter(&watch);
  app::controls::AppSnackBar::dismiss(gallery.get());
}
BENCHMARK(BM_ToastFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond);

// Frames of one 200-ms fade-slide of a page: the frame rate and the longest gap between frames.
class BenchFrames final : public QObject {
 public:
  std::vector<qint64> at;
  QElapsedTimer* clock = nullptr;
  QObject* target = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == target && event->type() == QEvent::Paint) at.push_back(clock->nsecsElapsed());
    return QObject::eventFilter(watched, event);
  }
};

void BM_FadeSlideFrames(benchmark::State& state) {
  AppTheme::apply(AppTheme::lightTheme(Brand::tarnu));
  QWidget window;
  window.resize(1400, 900);
  auto* page = new app::testing::ThemeGallery(1, false, &window);
  page->setGeometry(0, 0, 1400, 900);
  window.show();
  benchSettle();
  double worstGapMs = 0;
  double fps = 0;
  for (auto _ : state) {
    QElapsedTimer clock;
    BenchFrames frames;
    frames.clock = &clock;
    frames.target = page;
    page->installEventFilter(&frames);
    clock.start();
    QAbstractAnimation* animation = app::theme::AppTransitions::fadeSlideIn(page, std::chrono::milliseconds(200));
    bool done = false;
    QObject::connect(animation, &QAbstractAnimation::finished, [&done] { done = true; });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    page->removeEventFilter(&frames);
    const double seconds = clock.nsecsElapsed() / 1e9;
    for (size_t i = 1; i < frames.at.size(); ++i) {
      worstGapMs = std::max(worstGapMs, (frames.at[i] - frames.at[i - 1]) / 1e6);
    }
    fps = frames.at.size() / seconds;
  }
  state.counters["fps"] = fps;
  state.counters["worst_gap_ms"] = worstGapMs;
}
BENCHMARK(BM_FadeSlideFrames)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
