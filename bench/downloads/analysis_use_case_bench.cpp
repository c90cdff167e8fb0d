// One link analysis through the analysis use case against the bare `yt-dlp -J` of the same
// loopback page with the same arguments. Goal: the use case's wall time within 5 % of the bare
// tool's. BM_AnalysisOverBareYtDlp runs the two in turn in every iteration (so the machine's load
// of the moment weighs on both alike) and reports "wall_ratio" (use case / bare tool).

#include "bridge/native_bridge.h"
#include "core/tools/binary_manager.h"
#include "features/downloads/data/ytdlp/ytdlp_command_builder.h"
#include "features/downloads/data/ytdlp/ytdlp_data_source.h"
#include "features/downloads/domain/usecases/extract_video_info_use_case.h"

#include "bench_folder_server.h"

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
  downloads::YtDlpDataSource& source() { return *source_; }
  downloads::ExtractVideoInfoUseCase& useCase() { return *useCase_; }

 private:
  AnalysisBenchSetup() {
    const QString media = dir_.filePath(QStringLiteral("media"));
    QDir().mkpath(media);
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc2=size=320x240:rate=25"),
                  QStringLiteral("-t"), QStringLiteral("2"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                  media + QStringLiteral("/clip.mp4")});
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) {
      error_ = QStringLiteral("ffmpeg could not make the clip");
      return;
    }
    QFile page(media + QStringLiteral("/page.html"));
    page.open(QIODevice::WriteOnly);
    page.write("<html><head><title>Bench clip</title></head><body><video src=\"/clip.mp4\"></video></body></html>");
    page.close();
    port_ = app::bench::startFolderServer(server_, media);

    if (bridge::NativeBridge::initialize().isFailure()) {
      error_ = QStringLiteral("the native core did not load");
      return;
    }
    core::BinaryManager::Options toolOptions;
    toolOptions.dataFolder = dir_.filePath(QStringLiteral("appdata"));
    tools_ = new core::BinaryManager(std::move(toolOptions));
    downloads::YtDlpDataSource::Options options;
    options.binaryManager = tools_;
    options.workspaceRoot = dir_.filePath(QStringLiteral("engine"));
    source_ = new downloads::YtDlpDataSource(std::move(options));
    QEventLoop loop;
    [](downloads::YtDlpDataSource* source, QEventLoop& waiting) -> QCoro::Task<void> {
      co_await source->initialize();
      waiting.quit();
    }(source_, loop);
    if (!source_->ytDlpPath()) loop.exec();
    if (!source_->ytDlpPath()) {
      error_ = QStringLiteral("yt-dlp is not installed");
      return;
    }
    downloads::ExtractVideoInfoUseCase::Dependencies deps;
    deps.ytdlp = source_;
    useCase_ = new downloads::ExtractVideoInfoUseCase(std::move(deps));
  }

  QTemporaryDir dir_;
  QProcess server_;
  int port_ = 0;
  core::BinaryManager* tools_ = nullptr;
  downloads::YtDlpDataSource* source_ = nullptr;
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

bool analysisBare(AnalysisBenchSetup& setup) {
  downloads::YtDlpAnalysisRequest request;
  request.url = setup.url();
  const downloads::YtDlpCommand command = downloads::buildAnalysisCommand(request, setup.source().capabilities());
  QProcess process;
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  process.start(*setup.source().ytDlpPath(), command.arguments);
  return process.waitForFinished(120000) && process.exitCode() == 0;
}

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
