// One link analysis through the analysis use case against the bare `yt-dlp -J` of the same
// loopback page with the same arguments. Goal: the use case's wall time within 5 % of the bare
// tool's. BM_AnalysisOverBareYtDlp runs the two in turn in every iteration (so the machine's load
// of the moment weighs on both alike) and reports "wall_ratio" (use case / bare tool).

#include "bridge/native_bridge.h"
#include "core/tools/binary_manager.h"
#include "features/downloads/public/domain/usecases/extract_video_info_use_case.h"
#include "features/engines/public/ytdlp/ytdlp_command_builder.h"
#include "features/engines/public/ytdlp/ytdlp_data_source.h"

#include "bench_analysis_setup.h"

#include <benchmark/benchmark.h>

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <chrono>


namespace {

using namespace app;

// A page with a clip, served by a separate process, and a use case over an engine with its tools.
class AnalysisBenchSetup {
 public:
  static AnalysisBenchSetup& instance() {
    static AnalysisBenchSetup* setup = new AnalysisBenchSetup();
    return *setup;
  }

  bool ok() const { return error_.isEmpty(); }
  const QString& error() const { return error_; }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1/page.html").arg(port_); }
  engines::YtDlpDataSource& source() { return *source_; }
  downloads::ExtractVideoInfoUseCase& useCase() { return *useCase_; }

 private:
  AnalysisBenchSetup() {
    port_ = app::bench::serveBenchClipPage(server_, dir_.filePath(QStringLiteral("media")), error_);
    if (port_ == 0) return;
    if (!app::bench::startBenchYtDlpEngine(dir_.path(), tools_, source_, error_)) return;
    downloads::ExtractVideoInfoUseCase::Dependencies deps;
    deps.ytdlp = source_;
    useCase_ = new downloads::ExtractVideoInfoUseCase(std::move(deps));
  }

  QTemporaryDir dir_;
  QProcess server_;
  int port_ = 0;
  core::BinaryManager* tools_ = nullptr;
  engines::YtDlpDataSource* source_ = nullptr;
  downloads::ExtractVideoInfoUseCase* useCase_ = nullptr;
  QString error_;
};

bool analysisThroughUseCase(AnalysisBenchSetup& setup) {
  QEventLoop loop;
  bool ok = false;
  bool done = false;
  [](downloads::ExtractVideoInfoUseCase& useCase, QString url, bool& success, bool& finished,
     QEventLoop& waiting) -> QCoro::Task<void> {
    const core::Result<downloads::VideoInfo> result = co_await useCase.call(url, std::nullopt);
    success = result.isSuccess();
    finished = true;
    waiting.quit();
  }(setup.useCase(), setup.url(), ok, done, loop);
  if (!done) loop.exec();
  return ok;
}

bool analysisBare(AnalysisBenchSetup& setup) { return app::bench::runBareAnalysis(setup.source(), setup.url()); }

void BM_AnalysisOverBareYtDlp(benchmark::State& state) {
  AnalysisBenchSetup& setup = AnalysisBenchSetup::instance();
  if (!setup.ok()) {
    state.SkipWithError(setup.error().toStdString().c_str());
    return;
  }
  using Clock = std::chrono::steady_clock;
  double useCaseMs = 0;
  double bareMs = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const bool viaUseCase = analysisThroughUseCase(setup);
    const Clock::time_point middle = Clock::now();
    state.PauseTiming();
    const Clock::time_point bareStart = Clock::now();
    const bool bare = analysisBare(setup);
    const Clock::time_point bareEnd = Clock::now();
    if (!viaUseCase || !bare) {
      state.SkipWithError(viaUseCase ? "bare yt-dlp failed" : "the analysis failed");
      return;
    }
    useCaseMs += std::chrono::duration<double, std::milli>(middle - start).count();
    bareMs += std::chrono::duration<double, std::milli>(bareEnd - bareStart).count();
    state.ResumeTiming();
  }
  state.counters["use_case_ms"] = benchmark::Counter(useCaseMs, benchmark::Counter::kAvgIterations);
  state.counters["bare_ms"] = benchmark::Counter(bareMs, benchmark::Counter::kAvgIterations);
  state.counters["wall_ratio"] = bareMs > 0 ? useCaseMs / bareMs : 0;
}
BENCHMARK(BM_AnalysisOverBareYtDlp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
