// One download through the yt-dlp engine against the same bare yt-dlp command on the same
// loopback file (about 46 MB). Goals: the engine's wall time within 5 % of the bare tool's, and
// the app's own CPU time under 5 % of the tool's. The counters "app_cpu_ms" (this process) and
// "tool_cpu_ms" (the tool and its children) are per download. BM_EngineOverBareYtDlp runs the two
// in turn in every iteration and reports "wall_ratio" (engine wall time / bare wall time).

#include "bridge/native_bridge.h"
#include "core/tools/binary_manager.h"
#include "features/engines/public/ytdlp/ytdlp_command_builder.h"
#include "features/engines/public/ytdlp/ytdlp_data_source.h"

#include "bench_await.h"
#include "bench_folder_server.h"

#include <benchmark/benchmark.h>

#include <QCoro/QCoroTask>

#include <QtCore/QCoreApplication>
#include <QtWidgets/QApplication>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sys/resource.h>
#include <chrono>

namespace {

using namespace app;

// A clip made once by ffmpeg, served over loopback, and an engine with its tools resolved.
class Setup {
 public:
  static Setup& instance() {
    if (!setup_) setup_ = new Setup();
    return *setup_;
  }
  static bool exists() { return setup_ != nullptr; }
  void stopServer() {
    server_.kill();
    server_.waitForFinished(5000);
  }

  bool ok() const { return error_.isEmpty(); }
  const QString& error() const { return error_; }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1/clip.mp4").arg(port_); }
  QString saveFolder() const { return dir_.filePath(QStringLiteral("save")); }
  QString bareFolder() const { return dir_.filePath(QStringLiteral("bare")); }
  engines::YtDlpDataSource& source() { return *source_; }

 private:
  Setup() {
    QDir().mkpath(saveFolder());
    QDir().mkpath(bareFolder());
    const QString media = dir_.filePath(QStringLiteral("media"));
    QDir().mkpath(media);
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc2=size=1280x720:rate=30"),
                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("sine=frequency=440"), QStringLiteral("-t"), QStringLiteral("20"),
                  QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                  QStringLiteral("ultrafast"),
                  // A constant 18.4 Mbit/s for 20 s: a clip of about 46 MB.
                  QStringLiteral("-b:v"), QStringLiteral("18400k"), QStringLiteral("-minrate"), QStringLiteral("18400k"),
                  QStringLiteral("-maxrate"), QStringLiteral("18400k"), QStringLiteral("-bufsize"), QStringLiteral("4M"),
                  QStringLiteral("-x264-params"), QStringLiteral("nal-hrd=cbr:filler=1"),
                  QStringLiteral("-c:a"), QStringLiteral("aac"),
                  media + QStringLiteral("/clip.mp4")});
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) {
      error_ = QStringLiteral("ffmpeg could not make the clip");
      return;
    }
    port_ = app::bench::startFolderServer(server_, media);

    if (bridge::NativeBridge::initialize().isFailure()) {
      error_ = QStringLiteral("the native core did not load");
      return;
    }
    core::BinaryManager::Options toolOptions;
    toolOptions.dataFolder = dir_.filePath(QStringLiteral("appdata"));
    tools_ = new core::BinaryManager(std::move(toolOptions));
    engines::YtDlpDataSource::Options options;
    options.binaryManager = tools_;
    options.workspaceRoot = dir_.filePath(QStringLiteral("engine"));
    source_ = new engines::YtDlpDataSource(std::move(options));
    app::bench::awaitInLoop(source_->initialize());
    if (!source_->tools().ytDlpPath()) error_ = QStringLiteral("yt-dlp is not installed");
  }

  QTemporaryDir dir_;
  QProcess server_;
  int port_ = 0;
  core::BinaryManager* tools_ = nullptr;
  engines::YtDlpDataSource* source_ = nullptr;
  QString error_;
  static inline Setup* setup_ = nullptr;
};

engines::YtDlpDownloadRequest requestFor(const Setup& setup, qint64 id) {
  engines::YtDlpDownloadRequest request;
  request.url = setup.url();
  request.downloadId = id;
  request.saveFolder = setup.saveFolder();
  request.outputTemplate = QStringLiteral("%(title)s.%(ext)s");
  return request;
}

void clearFolder(const QString& folder) {
  QDir dir(folder);
  dir.removeRecursively();
  QDir().mkpath(folder);
}

// One engine download; false when it did not complete.
bool engineDownload(Setup& setup, qint64 id) {
  QString workspace;
  auto stream = setup.source().downloadWithProgress(requestFor(setup, id),
                                                    [&workspace](const QString& folder) { workspace = folder; });
  bool completed = false;
  app::bench::awaitInLoop([](QCoro::AsyncGenerator<engines::YtDlpProgressEvent> events, bool& ok) -> QCoro::Task<void> {
    auto it = co_await events.begin();
    while (it != events.end()) {
      ok = std::holds_alternative<engines::YtDlpDownloadComplete>(*it);
      co_await ++it;
    }
  }(std::move(stream), completed));
  // Retired as the repository does once the download is recorded.
  if (!workspace.isEmpty()) {
    app::bench::awaitInLoop([](engines::YtDlpDataSource& engine, qint64 download, QString folder) -> QCoro::Task<void> {
      co_await engine.workspace().discardFinishedCheckpoint(download, folder);
    }(setup.source(), id, workspace));
  }
  return completed;
}

// The engine's argument list run by hand into `folder`; false when the tool failed.
bool bareDownload(Setup& setup, const QString& folder) {
  const QString program = *setup.source().tools().ytDlpPath();
  const engines::YtDlpCommand command = engines::buildDownloadCommand(
      requestFor(setup, 1), setup.source().tools().capabilities(), folder, setup.source().tools().ffmpegPath());
  QProcess process;
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  process.start(program, command.arguments);
  return process.waitForFinished(120000) && process.exitCode() == 0;
}

void BM_EngineDownload(benchmark::State& state) {
  Setup& setup = Setup::instance();
  if (!setup.ok()) {
    state.SkipWithError(setup.error().toStdString().c_str());
    return;
  }
  qint64 id = 1000;
  double appCpu = 0;
  double toolCpu = 0;
  for (auto _ : state) {
    const double selfBefore = app::bench::cpuMs(RUSAGE_SELF);
    const double childrenBefore = app::bench::cpuMs(RUSAGE_CHILDREN);
    const bool completed = engineDownload(setup, ++id);
    appCpu += app::bench::cpuMs(RUSAGE_SELF) - selfBefore;
    toolCpu += app::bench::cpuMs(RUSAGE_CHILDREN) - childrenBefore;
    if (!completed) {
      state.SkipWithError("the engine did not complete the download");
      return;
    }
    state.PauseTiming();
    clearFolder(setup.saveFolder());
    state.ResumeTiming();
  }
  state.counters["app_cpu_ms"] = benchmark::Counter(appCpu, benchmark::Counter::kAvgIterations);
  state.counters["tool_cpu_ms"] = benchmark::Counter(toolCpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_EngineDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

// The same argument list, run by hand: what the tool alone costs.
void BM_BareYtDlp(benchmark::State& state) {
  Setup& setup = Setup::instance();
  if (!setup.ok()) {
    state.SkipWithError(setup.error().toStdString().c_str());
    return;
  }
  double toolCpu = 0;
  for (auto _ : state) {
    const double childrenBefore = app::bench::cpuMs(RUSAGE_CHILDREN);
    if (!bareDownload(setup, setup.bareFolder())) {
      state.SkipWithError("bare yt-dlp failed");
      return;
    }
    toolCpu += app::bench::cpuMs(RUSAGE_CHILDREN) - childrenBefore;
    state.PauseTiming();
    clearFolder(setup.bareFolder());
    state.ResumeTiming();
  }
  state.counters["tool_cpu_ms"] = benchmark::Counter(toolCpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_BareYtDlp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

// Both in turn in every iteration, so that the machine's load of the moment weighs on both alike.
// The iteration's time is the engine's; "wall_ratio" is the sum of the engine's wall times over
// the sum of the bare tool's.
void BM_EngineOverBareYtDlp(benchmark::State& state) {
  Setup& setup = Setup::instance();
  if (!setup.ok()) {
    state.SkipWithError(setup.error().toStdString().c_str());
    return;
  }
  using Clock = std::chrono::steady_clock;
  qint64 id = 5000;
  double engineMs = 0;
  double bareMs = 0;
  for (auto _ : state) {
    const Clock::time_point engineStart = Clock::now();
    const bool engineOk = engineDownload(setup, ++id);
    const Clock::time_point engineEnd = Clock::now();
    state.PauseTiming();
    const Clock::time_point bareStart = Clock::now();
    const bool bareOk = bareDownload(setup, setup.bareFolder());
    const Clock::time_point bareEnd = Clock::now();
    if (!engineOk || !bareOk) {
      state.SkipWithError(engineOk ? "bare yt-dlp failed" : "the engine did not complete the download");
      return;
    }
    engineMs += std::chrono::duration<double, std::milli>(engineEnd - engineStart).count();
    bareMs += std::chrono::duration<double, std::milli>(bareEnd - bareStart).count();
    clearFolder(setup.saveFolder());
    clearFolder(setup.bareFolder());
    state.ResumeTiming();
  }
  state.counters["engine_ms"] = benchmark::Counter(engineMs, benchmark::Counter::kAvgIterations);
  state.counters["bare_ms"] = benchmark::Counter(bareMs, benchmark::Counter::kAvgIterations);
  state.counters["wall_ratio"] = bareMs > 0 ? engineMs / bareMs : 0;
}
BENCHMARK(BM_EngineOverBareYtDlp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  // Widgets: the download road bench drives the home screen.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  // Every temporary folder of this run is named after the process, so the run can remove them
  // itself: std::_Exit below runs no destructor.
  const QString prefix = QStringLiteral("downloads_bench-%1").arg(QCoreApplication::applicationPid());
  QCoreApplication::setApplicationName(prefix);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::fflush(stdout);
  // The engine and the loopback server live until the process ends; stop the server first.
  if (Setup::exists()) Setup::instance().stopServer();
  const QDir temp = QDir::temp();
  for (const QString& folder : temp.entryList({prefix + QStringLiteral("-*")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
    QDir(temp.filePath(folder)).removeRecursively();
  }
  std::_Exit(0);
}
