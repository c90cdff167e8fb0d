// The gallery engine's analysis against its anchors, measured in the same run:
// - BM_GalleryAnalysisOverBare: the analysis of a loopback image link (gallery-dl run, dump
//   parse, memory of the result) against the bare `gallery-dl --dump-json --no-download` of the
//   same link. Goal: "wall_ratio" (engine wall time / bare wall time) within 1.05.
// - BM_GalleryDumpParseOnWorker: a dump of 10,000 items padded to 32 MiB read on a worker thread
//   while the event loop ticks every millisecond. Goals: "parse_ms" at most 300 and
//   "max_ui_gap_ms" (the longest the loop went without a tick) at most 16.
// Both sides of the first bench run in turn in every iteration, so the machine's load weighs on
// both.

#include "bridge/native_bridge.h"
#include "core/tools/binary_manager.h"
#include "features/engines/gallery/gallery_dl_analysis.h"
#include "features/engines/gallery/gallery_dl_data_source.h"

#include "bench_await.h"
#include "bench_folder_server.h"

#include <benchmark/benchmark.h>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>

#include <algorithm>
#include <chrono>
#include <optional>

namespace {

using namespace app;

// Holds what the analysis bench needs: a small file behind a loopback server, the gallery engine,
// and the path of the gallery-dl binary for the bare side. The dump parse bench does without it.
class GalleryAnalysisBenchSetup {
 public:
  // The first call does the whole setup and later calls return the same object, so no iteration
  // pays for the server start or the tool lookup.
  static GalleryAnalysisBenchSetup& instance() {
    static GalleryAnalysisBenchSetup* setup = new GalleryAnalysisBenchSetup();
    return *setup;
  }

  bool ok() const { return error_.isEmpty(); }
  const QString& error() const { return error_; }
  // The port is put in first and the name second. Because the calls are chained, a name that held
  // a percent sign and a digit would not disturb the port, which is already in place.
  QString url(const QString& name) const { return QStringLiteral("http://127.0.0.1:%1/%2").arg(port_).arg(name); }
  downloads::GalleryDlDataSource& engine() { return *engine_; }
  QString galleryDl() const { return galleryDl_; }

 private:
  // Each failure stores a message and returns, leaving the later members at their defaults. The
  // benchmark turns that message into a skip.
  GalleryAnalysisBenchSetup() {
    const QString media = dir_.filePath(QStringLiteral("media"));
    QDir().mkpath(media);
    QFile image(media + QStringLiteral("/shot.png"));
    // The content is 4096 filler bytes and no real image; the link's .png ending is what marks it
    // as one. A short write is treated like a failed open.
    if (!image.open(QIODevice::WriteOnly) || image.write(QByteArray(4096, 'p')) != 4096) {
      error_ = QStringLiteral("the served file could not be made");
      return;
    }
    // Closing flushes the buffered bytes, so the server finds the whole file on disk.
    image.close();
    port_ = app::bench::startFolderServer(server_, media);
    // The native core comes up before the tool manager and the engine are created, and a failure
    // here means that neither is.
    if (bridge::NativeBridge::initialize().isFailure()) {
      error_ = QStringLiteral("the native core did not load");
      return;
    }
    core::BinaryManager::Options toolOptions;
    // Gives the tool manager a data folder inside the temporary one, apart from that of an
    // installed application.
    toolOptions.dataFolder = dir_.filePath(QStringLiteral("appdata"));
    tools_ = new core::BinaryManager(std::move(toolOptions));
    downloads::GalleryDlDataSource::Options options;
    options.binaryManager = tools_;
    engine_ = new downloads::GalleryDlDataSource(std::move(options));
    std::optional<QString> path;
    // The lambda has no captures and gets its objects as parameters. Those live in the coroutine's
    // frame across the co_await, and the result comes back through the reference once the loop has
    // finished.
    app::bench::awaitInLoop([](core::BinaryManager& tools, std::optional<QString>& out) -> QCoro::Task<void> {
      out = co_await tools.getBinaryPath(core::BinaryType::galleryDl);
    }(*tools_, path));
    // The bare side needs this binary, so the bench is skipped without it.
    if (!path) {
      error_ = QStringLiteral("gallery-dl is not installed");
      return;
    }
    galleryDl_ = *path;
  }

  QTemporaryDir dir_;
  QProcess server_;
  int port_ = 0;
  core::BinaryManager* tools_ = nullptr;
  downloads::GalleryDlDataSource* engine_ = nullptr;
  QString galleryDl_;
  QString error_;
};

using GalleryAnalysisClock = std::chrono::steady_clock;

double galleryAnalysisMs(GalleryAnalysisClock::time_point from, GalleryAnalysisClock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Times the engine's analysis and the bare command one after the other in each iteration, adds up
// both and reports the means and their ratio. One failed run on either side skips the whole bench,
// so no average mixes good and failed runs.
void BM_GalleryAnalysisOverBare(benchmark::State& state) {
  GalleryAnalysisBenchSetup& setup = GalleryAnalysisBenchSetup::instance();
  if (!setup.ok()) {
    state.SkipWithError(setup.error().toStdString().c_str());
    return;
  }
  const QString url = setup.url(QStringLiteral("shot.png"));
  double engineMs = 0;
  double bareMs = 0;
  for (auto _ : state) {
    const auto engineStart = GalleryAnalysisClock::now();
    bool engineOk = false;
    app::bench::awaitInLoop([](downloads::GalleryDlDataSource& engine, QString link, bool& out) -> QCoro::Task<void> {
      const core::Result<downloads::GalleryDlInfo> found = co_await engine.extractInfo(link);
      // A success with no items, or with more than one, is refused too: the link names a single
      // file, so another count would mean that something else was measured.
      out = found.isSuccess() && found.dataOrThrow().items.size() == 1;
    }(setup.engine(), url, engineOk));
    const auto engineEnd = GalleryAnalysisClock::now();
    // From here to ResumeTiming the framework's clock stands still, so its reported time is the
    // engine's alone. bareStart and bareEnd time the other side.
    state.PauseTiming();
    QProcess bare;
    // Only the error stream is dropped. Standard output stays captured because the check below
    // needs to see that a dump was written.
    bare.setStandardErrorFile(QProcess::nullDevice());
    const auto bareStart = GalleryAnalysisClock::now();
    // The "--" ends the options, so the link is read as an argument whatever it starts with.
    bare.start(setup.galleryDl(), {QStringLiteral("--dump-json"), QStringLiteral("--no-download"), QStringLiteral("--"), url});
    const bool bareOk = bare.waitForFinished(60000) && bare.exitCode() == 0 && !bare.readAllStandardOutput().isEmpty();
    const auto bareEnd = GalleryAnalysisClock::now();
    if (!engineOk || !bareOk) {
      state.SkipWithError(engineOk ? "bare gallery-dl failed" : "the engine's analysis failed");
      return;
    }
    engineMs += galleryAnalysisMs(engineStart, engineEnd);
    bareMs += galleryAnalysisMs(bareStart, bareEnd);
    state.ResumeTiming();
  }
  state.counters["engine_ms"] = benchmark::Counter(engineMs, benchmark::Counter::kAvgIterations);
  state.counters["bare_ms"] = benchmark::Counter(bareMs, benchmark::Counter::kAvgIterations);
  // Both sums cover the same iterations, so their ratio equals the ratio of the means: 2100 ms
  // against 2000 ms gives 1.05. A zero bare time yields 0 instead of a division by zero.
  state.counters["wall_ratio"] = bareMs > 0 ? engineMs / bareMs : 0;
}
BENCHMARK(BM_GalleryAnalysisOverBare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// 10,000 url messages with the metadata gallery-dl gives a post, padded with a description to
// reach 32 MiB in all.
QByteArray galleryAnalysisDump() {
  constexpr int kItems = 10000;
  constexpr qsizetype kTarget = qsizetype(32) * 1024 * 1024 - 4096;
  // 280 is the allowance for an item's fixed text and numbers. 33,550,336 / 10,000 gives 3355,
  // which leaves 3075 bytes of description, and the finished dump comes to about 31.9 MiB.
  const qsizetype padding = kTarget / kItems - 280;
  const QByteArray description(std::max<qsizetype>(padding, 0), 'd');
  QByteArray dump = "[\n";
  // Reserves exactly 32 MiB, slightly more than the dump needs, so the appends do not reallocate.
  dump.reserve(kTarget + 4096);
  // This opening record describes the post. It has no leading comma, so each item can start with
  // one, and it does not count towards the 10,000 items checked later.
  dump += R"([2, {"category": "site", "username": "maker", "title": "A large post", "date": "2024-01-31 10:11:12"}])";
  for (int i = 1; i <= kItems; ++i) {
    // The index makes the link, file name, size and number differ from item to item: item 1 gets
    // 1.jpg, filesize 100001 and num 1.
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

// The parse runs on a pool thread while a timer ticks on this one. A long gap between ticks shows
// that the parse, or the handover of its result, held up the event loop.
void BM_GalleryDumpParseOnWorker(benchmark::State& state) {
  const QByteArray dump = galleryAnalysisDump();
  // The engine holds the captured output as text and turns it back into bytes on the worker.
  const QString text = QString::fromUtf8(dump);
  const QString page = QStringLiteral("https://site.example.test/post/1");
  double parseMs = 0;
  double maxGapMs = 0;
  for (auto _ : state) {
    QElapsedTimer sinceTick;
    double gap = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      // Nanoseconds are turned into milliseconds with their fraction, since whole milliseconds
      // would be coarse beside a 1 ms interval.
      gap = std::max(gap, double(sinceTick.nsecsElapsed()) / 1e6);
      sinceTick.restart();
    });
    std::size_t items = 0;
    const auto start = GalleryAnalysisClock::now();
    // Started before the ticker, so the first gap counts from the start of the work and the first
    // tick reads a running timer.
    sinceTick.start();
    ticker.start();
    app::bench::awaitInLoop([](QString output, QString url, std::size_t& out) -> QCoro::Task<void> {
      // The conversion to UTF-8 happens inside the worker's lambda, so it counts in parse_ms but
      // does not block the loop. The lambda holds its own copies of the text and the link.
      QFuture<downloads::gallery::ExtractOutcome> parsing = QtConcurrent::run(
          [output, url] { return downloads::gallery::parseExtractOutput(url, output.toUtf8()); });
      const downloads::gallery::ExtractOutcome outcome = co_await std::move(parsing);
      // Another outcome than an info leaves the count at 0, which the check after the loop turns
      // into a skip.
      if (const auto* info = std::get_if<downloads::GalleryDlInfo>(&outcome)) out = std::size_t(info->items.size());
    }(text, page, items));
    const auto end = GalleryAnalysisClock::now();
    ticker.stop();
    if (items != 10000) {
      state.SkipWithError("the dump did not give its 10,000 items");
      return;
    }
    parseMs += galleryAnalysisMs(start, end);
    // The gap is kept as the worst over the iterations, not as a mean: gaps of 2, 3 and 20 ms
    // report 20, so a single stall stays visible.
    maxGapMs = std::max(maxGapMs, gap);
  }
  state.counters["dump_mib"] = double(dump.size()) / (1024.0 * 1024.0);
  state.counters["parse_ms"] = benchmark::Counter(parseMs, benchmark::Counter::kAvgIterations);
  state.counters["max_ui_gap_ms"] = maxGapMs;
}
// Five fixed iterations; real time is what counts, as the calling thread mostly waits while the
// worker parses.
BENCHMARK(BM_GalleryDumpParseOnWorker)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
