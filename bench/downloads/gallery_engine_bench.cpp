// The gallery engine against the bare tools on the same loopback files, served by a separate
// process so that its work is billed to neither side:
// - BM_GalleryDirectItemOverCurl: a 1 GiB resolved item fetched directly by the engine (plain
//   HTTP route, published into the download folder) against `curl -o`. Goal: "rate_ratio"
//   (engine bytes per second / curl's) of at least 0.9.
// - BM_GalleryDlRouteOverBare: a 200 MB file through the engine's gallery-dl route (contained
//   process, staging folder, publication) against the bare `gallery-dl` command. Goal:
//   "wall_ratio" (engine wall time / bare wall time) within 1.1.
// - BM_GalleryAnalysisOverBare: the analysis of a loopback link (gallery-dl run, dump parse,
//   memory of the result) against the bare `gallery-dl --dump-json --no-download` of the same
//   link. Goal: "wall_ratio" within 1.05.
// - BM_GalleryDumpParseOnWorker: a dump of 10,000 items padded to 32 MiB read on a worker thread
//   while the event loop ticks every millisecond. Goals: "parse_ms" at most 300 and
//   "max_ui_gap_ms" (the longest the loop went without a tick) at most 16.
// The benches with an anchor run both sides in turn in every iteration, so that the machine's
// load weighs on both.

#include "bridge/native_bridge.h"
#include "core/tools/binary_manager.h"
#include "features/engines/public/gallery/gallery_dl_analysis.h"
#include "features/engines/public/gallery/gallery_dl_data_source.h"

#include "bench_await.h"
#include "bench_folder_server.h"

#include <benchmark/benchmark.h>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

namespace {

using namespace app;

// The cast comes before the shift, so it is done in 64 bits: 1,073,741,824 bytes. The size check
// after the engine's download compares against this same value.
constexpr qint64 kGalleryBenchItemBytes = qint64(1) << 30;
constexpr qint64 kGalleryBenchRouteBytes = 200'000'000;

// Shared by the three benches that have a bare tool as anchor. It owns the temporary folder with
// the served files and the download folders, the server process, and an engine that has been told
// in advance what one page link resolves to.
class GalleryBenchSetup {
 public:
  // Created by whichever bench asks first and then kept, so a filtered run that picks a single
  // bench still gets a full setup.
  static GalleryBenchSetup& instance() {
    static GalleryBenchSetup* setup = new GalleryBenchSetup();
    return *setup;
  }

  // A failed setup leaves engine() without an object behind it, so the benches test this before
  // their first use of the engine.
  bool ok() const { return error_.isEmpty(); }
  const QString& error() const { return error_; }
  QString url(const QString& name) const { return QStringLiteral("http://127.0.0.1:%1/%2").arg(port_).arg(name); }
  // Returns an empty folder each time and deletes whatever the last call left there. The benches
  // use it twice: before a run for a clean target, and after it to drop the downloaded files.
  // Anything to be inspected must be read before the second call.
  QString folder(const QString& name) const {
    const QString path = dir_.filePath(name);
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
  }
  engines::GalleryDlDataSource& engine() { return *engine_; }
  QString galleryDl() const { return galleryDl_; }
  ~GalleryBenchSetup() {
    server_.kill();
    server_.waitForFinished(5000);
  }

 private:
  // Makes the served files, starts the server and the engine, finds gallery-dl, and last plants
  // the resolved page. Every early return sets error_ first, so a partly built setup is never
  // taken for a ready one.
  GalleryBenchSetup() {
    const QString media = dir_.filePath(QStringLiteral("media"));
    QDir().mkpath(media);
    // Sparse files: the server reads zeros at memory speed.
    QFile item(media + QStringLiteral("/item.bin"));
    QFile route(media + QStringLiteral("/route.mp4"));
    // resize sets the length without writing any data, so 1.2 GB of served content costs no real
    // write time. The order of the conditions opens each file before it is resized.
    if (!item.open(QIODevice::WriteOnly) || !item.resize(kGalleryBenchItemBytes) || !route.open(QIODevice::WriteOnly) ||
        !route.resize(kGalleryBenchRouteBytes)) {
      error_ = QStringLiteral("the served files could not be made");
      return;
    }
    // The server gets the media folder alone, so the engine's and the tools' download folders
    // beside it are not served.
    port_ = app::bench::startFolderServer(server_, media);
    if (bridge::NativeBridge::initialize().isFailure()) {
      error_ = QStringLiteral("the native core did not load");
      return;
    }
    core::BinaryManager::Options toolOptions;
    toolOptions.dataFolder = dir_.filePath(QStringLiteral("appdata"));
    tools_ = new core::BinaryManager(std::move(toolOptions));
    engines::GalleryDlDataSource::Options options;
    options.binaryManager = tools_;
    engine_ = new engines::GalleryDlDataSource(std::move(options));
    bool available = false;
    // The engine's own view of availability is asked apart from the path: the first decides
    // whether the engine can run, the second feeds the bare command. Both must hold for the setup
    // to succeed.
    app::bench::awaitInLoop([](engines::GalleryDlDataSource& engine, bool& out) -> QCoro::Task<void> {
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
    // Plants an already resolved page with one item. The link "page" has no file behind it; it
    // serves as the key under which the engine finds item.bin, so the direct bench measures the
    // fetch and not a gallery-dl analysis.
    engines::GalleryDlInfo info;
    info.url = url(QStringLiteral("page"));
    engines::GalleryDlItem entry;
    entry.url = url(QStringLiteral("item.bin"));
    // The engine's result is later looked for as d1_item.bin: the requested name followed by this
    // extension.
    entry.extension = QStringLiteral("bin");
    info.items << entry;
    // The key is the same string that the direct bench puts in its request. If the two differed,
    // the engine would not find the remembered item.
    engine_->rememberResolvedInfo(info.url, info);
  }

  QTemporaryDir dir_;
  QProcess server_;
  int port_ = 0;
  core::BinaryManager* tools_ = nullptr;
  engines::GalleryDlDataSource* engine_ = nullptr;
  QString galleryDl_;
  QString error_;
};

// One engine run; true when it completed.
bool galleryBenchEngineRun(engines::GalleryDlDownloadRequest request) {
  // Fetches the shared setup itself, so callers must have checked ok() before.
  GalleryBenchSetup& setup = GalleryBenchSetup::instance();
  bool completed = false;
  app::bench::awaitInLoop([](engines::GalleryDlDataSource& engine, engines::GalleryDlDownloadRequest r,
                       bool& out) -> QCoro::Task<void> {
    // Completion is learned from the event stream, not from the return value: the flag is set when
    // a complete event arrives, and other events pass unnoticed.
    const auto ran = co_await engine.downloadWithProgress(std::move(r), [&out](engines::GalleryDlProgressEvent event) -> QCoro::Task<> {
      if (std::holds_alternative<engines::GalleryDlDownloadComplete>(event)) out = true;
      co_return;
    });
    // A failed result overrules a complete event that came earlier, and a success without such an
    // event still counts as not completed.
    if (ran.isFailure()) out = false;
  }(setup.engine(), std::move(request), completed));
  return completed;
}

// Runs a bare tool to its end with both streams discarded, so that no output has to be read while
// it works. Succeeds on exit code 0 within ten minutes; a program that cannot be started fails as
// well.
bool galleryBenchProcess(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  process.start(program, arguments);
  return process.waitForFinished(600000) && process.exitCode() == 0;
}

using GalleryBenchClock = std::chrono::steady_clock;

// Keeps the fraction of a millisecond, as the duration is held in a double.
double galleryBenchMs(GalleryBenchClock::time_point from, GalleryBenchClock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The mean wall times of the engine and of the bare tool, and their ratio.
void galleryBenchWallCounters(benchmark::State& state, double engineMs, double bareMs) {
  state.counters["engine_ms"] = benchmark::Counter(engineMs, benchmark::Counter::kAvgIterations);
  state.counters["bare_ms"] = benchmark::Counter(bareMs, benchmark::Counter::kAvgIterations);
  // Taken from the two sums, which span the same iterations: 5500 ms against 5000 ms gives 1.1,
  // the limit for the download route. With no bare time the ratio is 0.
  state.counters["wall_ratio"] = bareMs > 0 ? engineMs / bareMs : 0;
}

// Downloads the same gigabyte through the engine and with curl in each iteration and compares the
// rates. The engine's file is checked for its full size before its time is counted.
void BM_GalleryDirectItemOverCurl(benchmark::State& state) {
  GalleryBenchSetup& setup = GalleryBenchSetup::instance();
  if (!setup.ok()) {
    state.SkipWithError(setup.error().toStdString().c_str());
    return;
  }
  double engineMs = 0;
  double curlMs = 0;
  for (auto _ : state) {
    // The link is the planted page, the name carries no extension, and range "1" asks for the
    // first item, which is the only one the page has.
    engines::GalleryDlDownloadRequest request;
    request.url = setup.url(QStringLiteral("page"));
    request.outputDir = setup.folder(QStringLiteral("engine"));
    request.outputFilename = QStringLiteral("d1_item");
    request.range = QStringLiteral("1");
    // The folder was emptied before this reading, so its deletion is not in the engine's counters.
    const auto engineStart = GalleryBenchClock::now();
    const bool engineOk = galleryBenchEngineRun(request);
    const auto engineEnd = GalleryBenchClock::now();
    state.PauseTiming();
    // Made while the framework is paused and before curlStart, so preparing the folder is billed
    // to neither side.
    const QString curlFolder = setup.folder(QStringLiteral("curl"));
    const auto curlStart = GalleryBenchClock::now();
    const bool curlOk = galleryBenchProcess(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"),
                                                                      curlFolder + QStringLiteral("/item.bin"),
                                                                      setup.url(QStringLiteral("item.bin"))});
    const auto curlEnd = GalleryBenchClock::now();
    // Guards against a run that reports completion but delivered a short or wrongly named file. A
    // missing file has size 0 here and fails in the same way.
    const bool sizes = QFileInfo(request.outputDir + QStringLiteral("/d1_item.bin")).size() == kGalleryBenchItemBytes;
    // Frees about 2 GiB before the next iteration. This has to follow the size check, and it comes
    // before the error exit so that a failed run is cleaned up too.
    setup.folder(QStringLiteral("engine"));
    setup.folder(QStringLiteral("curl"));
    if (!engineOk || !curlOk || !sizes) {
      // curl is named first when it failed; otherwise the cause is the engine, by a run that did
      // not complete or a wrong size.
      state.SkipWithError(!curlOk ? "curl failed" : "the engine did not deliver the item");
      return;
    }
    engineMs += galleryBenchMs(engineStart, engineEnd);
    curlMs += galleryBenchMs(curlStart, curlEnd);
    state.ResumeTiming();
  }
  // Total megabytes over total seconds: 1073.74 MB in each of 3 iterations and 6000 ms in all give
  // about 537 MB/s.
  state.counters["engine_mb_s"] = benchmark::Counter(kGalleryBenchItemBytes / 1e6 * state.iterations() / (engineMs / 1000));
  state.counters["curl_mb_s"] = benchmark::Counter(kGalleryBenchItemBytes / 1e6 * state.iterations() / (curlMs / 1000));
  // Both sides move the same number of bytes, so the ratio of the rates is the inverse ratio of
  // the times: curl at 900 ms against the engine at 1000 ms gives 0.9.
  state.counters["rate_ratio"] = engineMs > 0 ? curlMs / engineMs : 0;
}
// Three iterations are enough for transfers of this size, and real time is used because curl's
// work happens in another process.
BENCHMARK(BM_GalleryDirectItemOverCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Measures what the engine adds around a gallery-dl download. Both sides end up with gallery-dl
// fetching the same file; the engine's time also holds its own handling of the process and the
// result.
void BM_GalleryDlRouteOverBare(benchmark::State& state) {
  GalleryBenchSetup& setup = GalleryBenchSetup::instance();
  if (!setup.ok()) {
    state.SkipWithError(setup.error().toStdString().c_str());
    return;
  }
  double engineMs = 0;
  double bareMs = 0;
  for (auto _ : state) {
    engines::GalleryDlDownloadRequest request;
    // This link was not planted in the setup, and the request sets no range, unlike the one of the
    // direct bench.
    request.url = setup.url(QStringLiteral("route.mp4"));
    request.outputDir = setup.folder(QStringLiteral("engine"));
    request.outputFilename = QStringLiteral("d1_route");
    const auto engineStart = GalleryBenchClock::now();
    const bool engineOk = galleryBenchEngineRun(request);
    const auto engineEnd = GalleryBenchClock::now();
    state.PauseTiming();
    const QString bareFolder = setup.folder(QStringLiteral("bare"));
    const auto bareStart = GalleryBenchClock::now();
    // The bare command gets a target folder and a name pattern that match the engine's request.
    // gallery-dl fills in {extension} itself, so the file becomes d1_route.mp4.
    const bool bareOk = galleryBenchProcess(
        setup.galleryDl(), {QStringLiteral("-d"), bareFolder, QStringLiteral("--filename"),
                            QStringLiteral("d1_route.{extension}"), QStringLiteral("--"), request.url});
    const auto bareEnd = GalleryBenchClock::now();
    // Drops both 200 MB copies outside the timed spans, on success and on failure.
    setup.folder(QStringLiteral("engine"));
    setup.folder(QStringLiteral("bare"));
    // Success rests on the engine's complete event and on the tool's exit code; the files
    // themselves are not measured here.
    if (!engineOk || !bareOk) {
      state.SkipWithError(engineOk ? "bare gallery-dl failed" : "the engine did not complete the download");
      return;
    }
    engineMs += galleryBenchMs(engineStart, engineEnd);
    bareMs += galleryBenchMs(bareStart, bareEnd);
    state.ResumeTiming();
  }
  galleryBenchWallCounters(state, engineMs, bareMs);
}
BENCHMARK(BM_GalleryDlRouteOverBare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Compares the time to list a link's items, without a download, between the engine and the bare
// command. It needs no output folders, so the iterations leave no files to clear.
void BM_GalleryAnalysisOverBare(benchmark::State& state) {
  GalleryBenchSetup& setup = GalleryBenchSetup::instance();
  if (!setup.ok()) {
    state.SkipWithError(setup.error().toStdString().c_str());
    return;
  }
  // gallery-dl names a direct link without fetching it: the run is the tool and the engine alone.
  const QString url = setup.url(QStringLiteral("route.mp4"));
  double engineMs = 0;
  double bareMs = 0;
  for (auto _ : state) {
    const auto engineStart = GalleryBenchClock::now();
    bool engineOk = false;
    // The link is taken by value, so the coroutine owns its copy while it is suspended; the engine
    // and the flag are references to objects that outlive the wait.
    app::bench::awaitInLoop([](engines::GalleryDlDataSource& engine, QString link, bool& out) -> QCoro::Task<void> {
      const core::Result<engines::GalleryDlInfo> found = co_await engine.extractInfo(link);
      // Exactly one item is expected for a link to a single file, so an empty or larger result
      // fails the iteration.
      out = found.isSuccess() && found.dataOrThrow().items.size() == 1;
    }(setup.engine(), url, engineOk));
    const auto engineEnd = GalleryBenchClock::now();
    state.PauseTiming();
    QProcess bare;
    // The dump itself stays captured, as an exit code of 0 with nothing written must not pass for
    // an analysis.
    bare.setStandardErrorFile(QProcess::nullDevice());
    const auto bareStart = GalleryBenchClock::now();
    bare.start(setup.galleryDl(), {QStringLiteral("--dump-json"), QStringLiteral("--no-download"), QStringLiteral("--"), url});
    // readAllStandardOutput comes last in the chain, after the process has ended, so it sees the
    // whole output. Reading it falls inside the bare time, because bareEnd is taken afterwards.
    const bool bareOk = bare.waitForFinished(60000) && bare.exitCode() == 0 && !bare.readAllStandardOutput().isEmpty();
    const auto bareEnd = GalleryBenchClock::now();
    if (!engineOk || !bareOk) {
      state.SkipWithError(engineOk ? "bare gallery-dl failed" : "the engine's analysis failed");
      return;
    }
    engineMs += galleryBenchMs(engineStart, engineEnd);
    bareMs += galleryBenchMs(bareStart, bareEnd);
    state.ResumeTiming();
  }
  galleryBenchWallCounters(state, engineMs, bareMs);
}
BENCHMARK(BM_GalleryAnalysisOverBare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// 10,000 url messages with the metadata gallery-dl gives a post, padded with a description to
// reach 32 MiB in all.
QByteArray galleryAnalysisDump() {
  constexpr int kItems = 10000;
  constexpr qsizetype kTarget = qsizetype(32) * 1024 * 1024 - 4096;
  // With the 280 bytes allowed for the rest of an item, the description gets 3355 - 280 = 3075
  // bytes. Longer fixed fields below would need a larger allowance, or the dump grows past its
  // target.
  const qsizetype padding = kTarget / kItems - 280;
  // The floor of 0 matters if the item count is raised: at 200,000 items the share would be 167
  // bytes and the padding negative.
  const QByteArray description(std::max<qsizetype>(padding, 0), 'd');
  QByteArray dump = "[\n";
  dump.reserve(kTarget + 4096);
  dump += R"([2, {"category": "site", "username": "maker", "title": "A large post", "date": "2024-01-31 10:11:12"}])";
  for (int i = 1; i <= kItems; ++i) {
    // Each item starts with its own comma and line break, which keeps the array valid without a
    // special case for the last one. Item 10,000 gets filesize 110000.
    dump += ",\n[3, \"https://cdn.example.test/media/" + QByteArray::number(i) +
            ".jpg?sig=abcdef0123456789\", {\"category\": \"site\", \"extension\": \"jpg\", \"filename\": \"" +
            QByteArray::number(i) + "\", \"width\": 1080, \"height\": 1350, \"filesize\": " +
            QByteArray::number(100000 + i) +
            ", \"_http_headers\": {\"Referer\": \"https://site.example.test/\"}, \"num\": " + QByteArray::number(i) +
            ", \"description\": \"" + description + "\"}]";
  }
  dump += "\n]\n";
  return dump;
}

// Needs neither the server nor gallery-dl, so it runs even where the other benches are skipped.
// The dump is built once, before the loop, and its cost is not timed.
void BM_GalleryDumpParseOnWorker(benchmark::State& state) {
  const QByteArray dump = galleryAnalysisDump();
  // The engine holds the captured output as text and turns it back into bytes on the worker.
  const QString text = QString::fromUtf8(dump);
  const QString page = QStringLiteral("https://site.example.test/post/1");
  double parseMs = 0;
  double maxGapMs = 0;
  for (auto _ : state) {
    QElapsedTimer sinceTick;
    // Starts again at 0 in each iteration; the lambda below writes to it through a reference,
    // which is valid because the ticker dies in the same scope.
    double gap = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      // Runs on the thread of the event loop, like the code that reads gap after the wait, so no
      // locking is needed.
      gap = std::max(gap, double(sinceTick.nsecsElapsed()) / 1e6);
      sinceTick.restart();
    });
    std::size_t items = 0;
    const auto start = GalleryBenchClock::now();
    // The timer must run before the first tick reads it, and starting it here makes the wait for
    // that first tick count as a gap too.
    sinceTick.start();
    ticker.start();
    app::bench::awaitInLoop([](QString output, QString url, std::size_t& out) -> QCoro::Task<void> {
      // While the pool thread parses, co_await gives control back to the loop, which is what lets
      // the ticker fire. Calling the parser directly would block the loop for the whole parse.
      QFuture<engines::gallery::ExtractOutcome> parsing = QtConcurrent::run(
          [output, url] { return engines::gallery::parseExtractOutput(url, output.toUtf8()); });
      const engines::gallery::ExtractOutcome outcome = co_await std::move(parsing);
      // get_if gives null for the other outcomes, so the count stays 0 and the iteration is
      // rejected.
      if (const auto* info = std::get_if<engines::GalleryDlInfo>(&outcome)) out = std::size_t(info->items.size());
    }(text, page, items));
    const auto end = GalleryBenchClock::now();
    ticker.stop();
    // A parse that lost items would look faster than it is, so the time counts only with the full
    // number.
    if (items != 10000) {
      state.SkipWithError("the dump did not give its 10,000 items");
      return;
    }
    parseMs += galleryBenchMs(start, end);
    // Carries the longest gap of the whole run, while parse_ms is a mean; the counter below is
    // therefore set without the averaging flag.
    maxGapMs = std::max(maxGapMs, gap);
  }
  // Reports the real size of the dump, so a change to the item text that moves it away from 32 MiB
  // shows in the results.
  state.counters["dump_mib"] = double(dump.size()) / (1024.0 * 1024.0);
  state.counters["parse_ms"] = benchmark::Counter(parseMs, benchmark::Counter::kAvgIterations);
  state.counters["max_ui_gap_ms"] = maxGapMs;
}
BENCHMARK(BM_GalleryDumpParseOnWorker)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
