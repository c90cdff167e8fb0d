// Reading a whole playlist against bare yt-dlp on the same loopback page in the same run: the
// reader's full read of a 5,000-entry page beside `yt-dlp --flat-playlist -J`, the enumerator's
// read beside the same with `--playlist-end 1000`, the share of the run the app's own parsing
// takes, and the longest the UI thread's event loop went without a turn meanwhile.
//
// Debian's generic extractor lists a page of <video> elements flat, one entry per element.

#include "video_page_server.h"

#include "../dialogs/dialogs_bench_application.h"

#include "core/errors/result.h"
#include "features/executions/public/data/youtube_playlist_repository.h"
#include "features/executions/public/domain/playlist_execution_enumerator.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace app::executions {
namespace {

constexpr int kPageEntries = bench::kVideoPageEntries;

QString ytDlp() {
  static const QString path = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
  return path;
}

// Bare yt-dlp, its output read whole; the milliseconds it took.
double bareRunMs(const QStringList& arguments, QByteArray* output = nullptr) {
  QElapsedTimer timer;
  timer.start();
  QProcess process;
  process.setProcessChannelMode(QProcess::SeparateChannels);
  process.start(ytDlp(), arguments);
  process.waitForFinished(300000);
  const QByteArray printed = process.readAllStandardOutput();
  if (output) *output = printed;
  return double(timer.nsecsElapsed()) / 1e6;
}

// Runs the task in a real event loop, with a 1 ms timer that notes the longest gap between turns.
template <typename T>
T awaitWatchingStalls(QCoro::Task<T> task, double* longestStallMs) {
  std::optional<T> value;
  QEventLoop loop;
  QElapsedTimer sinceTurn;
  double longest = 0;
  QTimer ticks;
  ticks.setTimerType(Qt::PreciseTimer);
  QObject::connect(&ticks, &QTimer::timeout, [&] {
    longest = std::max(longest, double(sinceTurn.nsecsElapsed()) / 1e6);
    sinceTurn.restart();
  });
  auto runner = [&value, &loop](QCoro::Task<T> inner) -> QCoro::Task<> {
    value.emplace(co_await std::move(inner));
    loop.quit();
  };
  sinceTurn.start();
  ticks.start(1);
  auto running = runner(std::move(task));
  if (!value) loop.exec();
  ticks.stop();
  *longestStallMs = longest;
  return std::move(*value);
}

YouTubePlaylistRepository benchReader() {
  YouTubePlaylistRepository::Config config;
  config.ytDlpPath = ytDlp();
  config.origin = PlaylistLinkOrigin{QStringLiteral("http://127.0.0.1:1"), QStringLiteral("http://127.0.0.1:1")};
  return YouTubePlaylistRepository(std::move(config));
}

// The longest gap of an idle event loop over `duration`: what the shared machine costs by itself.
double idleStallMs(std::chrono::milliseconds duration) {
  auto waiting = [](std::chrono::milliseconds limit) -> QCoro::Task<int> {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(limit);
    co_await qCoro(&timer, &QTimer::timeout);
    co_return 0;
  };
  double stall = 0;
  awaitWatchingStalls(waiting(duration), &stall);
  return stall;
}

void reportPair(benchmark::State& state, double bareMs, double appMs, double parseMs, double stallMs) {
  state.counters["idle_stall_max_ms"] = idleStallMs(std::chrono::milliseconds(qint64(appMs)));
  state.counters["bare_ms"] = bareMs;
  state.counters["app_ms"] = appMs;
  state.counters["ratio"] = appMs / bareMs;
  state.counters["parse_ms"] = parseMs;
  state.counters["parse_share_pct"] = 100.0 * parseMs / appMs;
  state.counters["ui_stall_max_ms"] = stallMs;
}

// The fastest of the iterations of each side: the machine is shared, the slow runs are noise.
void BM_ReaderFullReadVsBareYtDlp(benchmark::State& state) {
  const QString url = bench::videoPageServer().url();
  const YouTubePlaylistRepository reader = benchReader();
  double bare = 1e18, app = 1e18, parse = 1e18, stall = 0;
  for (auto _ : state) {
    QByteArray printed;
    bare = std::min(bare, bareRunMs({QStringLiteral("--flat-playlist"), QStringLiteral("-J"), QStringLiteral("--"), url}, &printed));
    QElapsedTimer timer;
    timer.start();
    double runStall = 0;
    const core::Result<PlaylistListing> read = awaitWatchingStalls(reader.getPlaylistInfo(url), &runStall);
    app = std::min(app, double(timer.nsecsElapsed()) / 1e6);
    stall = std::max(stall, runStall);
    if (read.isFailure() || read.dataOrThrow().videos.size() != kPageEntries) {
      state.SkipWithError("the reader did not list the page");
      return;
    }
    const QString text = QString::fromUtf8(printed);
    QElapsedTimer parsing;
    parsing.start();
    benchmark::DoNotOptimize(reader.parseProcessOutput(0, {}, text, url));
    parse = std::min(parse, double(parsing.nsecsElapsed()) / 1e6);
  }
  reportPair(state, bare, app, parse, stall);
}
BENCHMARK(BM_ReaderFullReadVsBareYtDlp)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EnumeratorReadVsBareFirstThousand(benchmark::State& state) {
  const QString url = bench::videoPageServer().url();
  auto reader = std::make_shared<const YouTubePlaylistRepository>(benchReader());
  const PlaylistExecutionEnumerator enumerator = PlaylistExecutionEnumerator::fromRepository(reader, {});
  PlaylistExecutionSession session;
  session.selectionMode = PlaylistExecutionSelectionMode::entirePlaylist;
  session.sourceUrl = url;
  session.reportedTotal = kPageEntries;
  double bare = 1e18, app = 1e18, parse = 1e18, stall = 0;
  for (auto _ : state) {
    QByteArray printed;
    bare = std::min(bare, bareRunMs({QStringLiteral("--flat-playlist"), QStringLiteral("-J"), QStringLiteral("--playlist-end"),
                                     QStringLiteral("1000"), QStringLiteral("--"), url},
                                    &printed));
    QElapsedTimer timer;
    timer.start();
    double runStall = 0;
    const core::Result<PlaylistEnumerationResult> result = awaitWatchingStalls(enumerator.enumerate(session), &runStall);
    app = std::min(app, double(timer.nsecsElapsed()) / 1e6);
    stall = std::max(stall, runStall);
    if (result.isFailure() || result.dataOrThrow().seeds.size() != 1000) {
      state.SkipWithError("the enumerator did not read the first thousand");
      return;
    }
    // The app's own share: the parse and the filter, on the output bare yt-dlp printed.
    const QString text = QString::fromUtf8(printed);
    QElapsedTimer parsing;
    parsing.start();
    const PlaylistListing listing = reader->parseProcessOutput(0, {}, text, url);
    benchmark::DoNotOptimize(enumerator.enumerateEntries(listing.videos, session, false));
    parse = std::min(parse, double(parsing.nsecsElapsed()) / 1e6);
  }
  reportPair(state, bare, app, parse, stall);
}
BENCHMARK(BM_EnumeratorReadVsBareFirstThousand)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace app::executions

namespace app::executions {
int servePlaylistRunPages(const QString& clipPath);
}

int main(int argc, char** argv) {
  // A copy of this program serves the pages of the whole-playlist run.
  if (const QString clip = qEnvironmentVariable("APP_BENCH_PLAYLIST_RUN_CLIP"); !clip.isEmpty()) {
    return app::executions::servePlaylistRunPages(clip);
  }
  // The whole-playlist run needs the home screen's widgets.
  app::bench::configBenchApplication();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
