// First paint of the tool setup screen: building the page, laying it out and drawing it once,
// artwork included. Goal: at most 100 ms.

#include "app/setup/binary_setup_environment.h"
#include "app/setup/binary_setup_screen.h"
#include "core/config/brand_config.h"
#include "core/process/cancellation_signal.h"

#include <QCoro/QCoroTask>

#include <QtWidgets/QApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

// Times building, laying out and drawing the setup screen once per iteration, for two brands. The
// installer's functions are replaced by coroutines that finish without waiting: initialisation
// succeeds, one tool is reported missing, and the install sends nothing to its sink. The program's
// entry point settles the Qt platform and creates the application object before a benchmark builds
// a widget.
QCoro::Task<app::core::Result<void>> benchInitialize() { co_return app::core::Result<void>::success(); }
QCoro::Task<QList<app::core::BinaryType>> benchMissing() { co_return QList<app::core::BinaryType>{app::core::BinaryType::ytDlp}; }
// An install that never reports, so the screen stays as it is first drawn.
QCoro::Task<void> benchInstall(app::core::BinaryManagerSink, app::core::CancellationSignal) { co_return; }
QCoro::Task<void> benchClear() { co_return; }

void BM_SetupScreenFirstPaint(benchmark::State& state, app::core::Brand brand) {
  for (auto _ : state) {
    // Made anew on each pass because the screen takes it by move; this set-up and the screen's
    // destruction are inside the measured time.
    app::setup::BinarySetupEnvironment environment;
    environment.installer.initialize = [] { return benchInitialize(); };
    environment.installer.getMissingBinaries = [] { return benchMissing(); };
    environment.installer.downloadAllMissing = [](app::core::BinaryManagerSink sink, app::core::CancellationSignal cancel) {
      return benchInstall(std::move(sink), std::move(cancel));
    };
    environment.installer.clearOptionalSkipMarks = [] { return benchClear(); };
    environment.installer.requiredBinaries = [] { return app::core::allBinaryTypes(); };
    app::setup::BinarySetupScreen screen(std::move(environment), [] {}, nullptr, app::core::BrandConfig::resolve(brand));
    screen.resize(1200, 800);
    // Grabbing renders the widget into a pixmap without showing a window, so no event loop has to
    // run.
    const QPixmap frame = screen.grab();
    benchmark::DoNotOptimize(frame.cacheKey());
  }
}
BENCHMARK_CAPTURE(BM_SetupScreenFirstPaint, plain, app::core::Brand::tarnu)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SetupScreenFirstPaint, illustrated, app::core::Brand::brantiko)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Has to come before QApplication, which reads the variable when constructed; a value already
  // set by the caller is kept.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  // Initialize strips the flags it knows from argv, so an argument still left here ends the run
  // with 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
