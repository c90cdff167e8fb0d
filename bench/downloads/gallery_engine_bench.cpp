// The gallery engine against the bare tools on the same loopback files, served by a separate
// process so that its work is billed to neither side:
// - BM_GalleryDirectItemOverCurl: a 1 GiB resolved item fetched directly by the engine (plain
//   HTTP route, published into the download folder) against `curl -o`. Goal: "rate_ratio"
//   (engine bytes per second / curl's) of at least 0.9.
// - BM_GalleryDlRouteOverBare: a 200 MB file through the engine's gallery-dl route (contained
//   process, staging folder, publication) against the bare `gallery-dl` command. Goal:
//   "wall_ratio" (engine wall time / bare wall time) within 1.1.
// Both run the two sides in turn in every iteration, so that the machine's load weighs on both.

#include "bridge/native_bridge.h"
#include "core/tools/binary_manager.h"
#include "features/engines/gallery/gallery_dl_data_source.h"

#include "bench_await.h"
#include "bench_folder_server.h"

#include <benchmark/benchmark.h>

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <chrono>
#include <memory>

namespace {

using namespace app;

constexpr qint64 kGalleryBenchItemBytes = qint64(1) << 30;
constexpr qint64 kGalleryBenchRouteBytes = 200'000'000;

class GalleryBenchSetup {
 public:
  static GalleryBenchSetup& instance() {
    static GalleryBenchSetup* setup = new GalleryBenchSetup();
    return *setup;
  }

  bool ok() const { return error_.isEmpty(); }
  const QString& error() const { return error_; }
  QString url(const QString& name) const { return QStringLiteral("http://127.0.0.1:%1/%2").arg(port_).arg(name); }
  QString folder(const QString& name) const {
    const QString path = dir_.filePath(name);
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
  }
  downloads::GalleryDlDataSource& engine() { return *engine_; }
  QString galleryDl() const { return galleryDl_; }
  ~GalleryBenchSetup() {
    server_.kill();
    server_.waitForFinished(5000);
  }

 private:
  GalleryBenchSetup() {
    const QString media = dir_.filePath(QStringLiteral("media"));
    QDir().mkpath(media);
    // Sparse files: the server reads zeros at memory speed.
    QFile item(media + QStringLiteral("/item.bin"));
    QFile route(media + QStringLiteral("/route.mp4"));
    if (!item.open(QIODevice::WriteOnly) || !item.resize(kGalleryBenchItemBytes) || !route.open(QIODevice::WriteOnly) ||
        !route.resize(kGalleryBenchRouteBytes)) {
      error_ = QStringLiteral("the served files could not be made");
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
    downloads::GalleryDlDataSource::Options options;
    options.binaryManager = tools_;
    engine_ = new downloads::GalleryDlDataSource(std::move(options));
    bool available = false;
    app::bench::awaitInLoop([](downloads::GalleryDlDataSource& engine, bool& out) -> QCoro::Task<void> {
      out = co_await engine.isAvailable();
    }(*engine_, available));
    std::optional<QString> path;
    app::bench::awaitInLoop([](core::BinaryManager& tools, std::optional<QString>& out) -> QCoro::Task<void> {
      out = co_await tools.getBinaryPath(core::BinaryType::galleryDl);
    }(*tools_, path));
    if (!available || !path) {
      error_ = QStringLiteral("gallery-dl is not installed");
      return;
    }
    galleryDl_ = *path;
    downloads::GalleryDlInfo info;
    info.url = url(QStringLiteral("page"));
    downloads::GalleryDlItem entry;
    entry.url = url(QStringLiteral("item.bin"));
    entry.extension = QStringLiteral("bin");
    info.items << entry;
    engine_->rememberResolvedInfo(info.url, info);
  }

  QTemporaryDir dir_;
  QProcess server_;
  int port_ = 0;
  core::BinaryManager* tools_ = nullptr;
  downloads::GalleryDlDataSource* engine_ = nullptr;
  QString galleryDl_;
  QString error_;
};

// One engine run; true when it completed.
bool galleryBenchEngineRun(downloads::GalleryDlDownloadRequest request) {
  GalleryBenchSetup& setup = GalleryBenchSetup::instance();
  bool completed = false;
  app::bench::awaitInLoop([](downloads::GalleryDlDataSource& engine, downloads::GalleryDlDownloadRequest r,
                       bool& out) -> QCoro::Task<void> {
    const auto ran = co_await engine.downloadWithProgress(std::move(r), [&out](downloads::GalleryDlProgressEvent event) -> QCoro::Task<> {
      if (std::holds_alternative<downloads::GalleryDlDownloadComplete>(event)) out = true;
      co_return;
    });
    if (ran.isFailure()) out = false;
  }(setup.engine(), std::move(request), completed));
  return completed;
}

bool galleryBenchProcess(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  process.start(program, arguments);
  return process.waitForFinished(600000) && process.exitCode() == 0;
}

using GalleryBenchClock = std::chrono::steady_clock;

double galleryBenchMs(GalleryBenchClock::time_point from, GalleryBenchClock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

void BM_GalleryDirectItemOverCurl(benchmark::State& state) {
  GalleryBenchSetup& setup = GalleryBenchSetup::instance();
  if (!setup.ok()) {
    state.SkipWithError(setup.error().toStdString().c_str());
    return;
  }
  double engineMs = 0;
  double curlMs = 0;
  for (auto _ : state) {
    downloads::GalleryDlDownloadRequest request;
    request.url = setup.url(QStringLiteral("page"));
    request.outputDir = setup.folder(QStringLiteral("engine"));
    request.outputFilename = QStringLiteral("d1_item");
    request.range = QStringLiteral("1");
    const auto engineStart = GalleryBenchClock::now();
    const bool engineOk = galleryBenchEngineRun(request);
    const auto engineEnd = GalleryBenchClock::now();
    state.PauseTiming();
    const QString curlFolder = setup.folder(QStringLiteral("curl"));
    const auto curlStart = GalleryBenchClock::now();
    const bool curlOk = galleryBenchProcess(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"),
                                                                      curlFolder + QStringLiteral("/item.bin"),
                                                                      setup.url(QStringLiteral("item.bin"))});
    const auto curlEnd = GalleryBenchClock::now();
    const bool sizes = QFileInfo(request.outputDir + QStringLiteral("/d1_item.bin")).size() == kGalleryBenchItemBytes;
    setup.folder(QStringLiteral("engine"));
    setup.folder(QStringLiteral("curl"));
    if (!engineOk || !curlOk || !sizes) {
      state.SkipWithError(!curlOk ? "curl failed" : "the engine did not deliver the item");
      return;
    }
    engineMs += galleryBenchMs(engineStart, engineEnd);
    curlMs += galleryBenchMs(curlStart, curlEnd);
    state.ResumeTiming();
  }
  state.counters["engine_mb_s"] = benchmark::Counter(kGalleryBenchItemBytes / 1e6 * state.iterations() / (engineMs / 1000));
  state.counters["curl_mb_s"] = benchmark::Counter(kGalleryBenchItemBytes / 1e6 * state.iterations() / (curlMs / 1000));
  state.counters["rate_ratio"] = engineMs > 0 ? curlMs / engineMs : 0;
}
BENCHMARK(BM_GalleryDirectItemOverCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_GalleryDlRouteOverBare(benchmark::State& state) {
  GalleryBenchSetup& setup = GalleryBenchSetup::instance();
  if (!setup.ok()) {
    state.SkipWithError(setup.error().toStdString().c_str());
    return;
  }
  double engineMs = 0;
  double bareMs = 0;
  for (auto _ : state) {
    downloads::GalleryDlDownloadRequest request;
    request.url = setup.url(QStringLiteral("route.mp4"));
    request.outputDir = setup.folder(QStringLiteral("engine"));
    request.outputFilename = QStringLiteral("d1_route");
    const auto engineStart = GalleryBenchClock::now();
    const bool engineOk = galleryBenchEngineRun(request);
    const auto engineEnd = GalleryBenchClock::now();
    state.PauseTiming();
    const QString bareFolder = setup.folder(QStringLiteral("bare"));
    const auto bareStart = GalleryBenchClock::now();
    const bool bareOk = galleryBenchProcess(
        setup.galleryDl(), {QStringLiteral("-d"), bareFolder, QStringLiteral("--filename"),
                            QStringLiteral("d1_route.{extension}"), QStringLiteral("--"), request.url});
    const auto bareEnd = GalleryBenchClock::now();
    setup.folder(QStringLiteral("engine"));
    setup.folder(QStringLiteral("bare"));
    if (!engineOk || !bareOk) {
      state.SkipWithError(engineOk ? "bare gallery-dl failed" : "the engine did not complete the download");
      return;
    }
    engineMs += galleryBenchMs(engineStart, engineEnd);
    bareMs += galleryBenchMs(bareStart, bareEnd);
    state.ResumeTiming();
  }
  state.counters["engine_ms"] = benchmark::Counter(engineMs, benchmark::Counter::kAvgIterations);
  state.counters["bare_ms"] = benchmark::Counter(bareMs, benchmark::Counter::kAvgIterations);
  state.counters["wall_ratio"] = bareMs > 0 ? engineMs / bareMs : 0;
}
BENCHMARK(BM_GalleryDlRouteOverBare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
