// Reading a search's yt-dlp output (a page of 50 lines and a long listing, to show the growth),
// applying the filters and sorts to a page of results, a 20-result search through the app beside
// the same stand-in yt-dlp run bare in the same run (wall time and the app's own CPU), and the
// mixed feed: how many of its searches run at once and what its interleaving costs.

#include "../downloads/bench_await.h"
#include "support/follow_feed_extractor.h"
#include "core/errors/result.h"
#include "features/explore/domain/explore_feed_rules.h"
#include "features/explore/domain/youtube_search_filters.h"
#include "features/explore/ui/explore_feeds.h"
#include "features/explore/public/youtube_search_repository.h"

#include <benchmark/benchmark.h>

#include <QCoro/QCoroTask>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

namespace {

using app::explore::YouTubeSearchRepository;
using app::explore::YouTubeSearchResult;

// Measures the search path at several depths: pure functions on generated text, single tool runs
// through the repository, and a whole feed of searches. writeStandIn() makes a script that takes
// the tool's place, and listing() makes similar JSON lines in memory for benchmarks that need no
// process. The comparisons take their arguments from the repository itself, so the bare QProcess
// gets the matching command line. Benchmarks that start processes call ensureApplication() first,
// because their event loop needs an application object; the first call makes one and later calls
// change nothing.
void ensureApplication() {
  // QCoreApplication keeps referring to argc and argv for its whole life, so they are static and
  // not locals of one call.
  static int argc = 1;
  static char name[] = "explore_search_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* application = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  (void)application;
}

// A stand-in yt-dlp: prints as many flat entries as "ytsearch<N>:" asks for. With a folder for
// "running" marks it also records how many of its copies run at once.
QString writeStandIn(const QString& folder, bool countRunning = false) {
  const QString path = QDir(folder).filePath(QStringLiteral("yt-dlp"));
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return {};
  // The script looks only at its last argument. For "ytsearch20:lofi beats" the pattern captures
  // 20; for anything else n stays 0 and no entry is printed.
  QString script = QStringLiteral(R"SH(#!/bin/bash
last="${@: -1}"
n=0
if [[ "$last" =~ ^ytsearch([0-9]+): ]]; then n="${BASH_REMATCH[1]}"; fi
)SH");
  if (countRunning) {
    // $$ is the script's process id, so each copy has its own mark. The mark is made before the
    // sleep and removed after the count, so copies that overlap in those 0.2 s see each other, and
    // each counts itself. Every copy appends one line to the shared concurrency file.
    script += QStringLiteral(R"SH(: > '%1/running.'$$
/bin/sleep 0.2
ls '%1'/running.* | /usr/bin/wc -l >> '%1/concurrency'
/bin/rm -f '%1/running.'$$
)SH").arg(folder);
  }
  // The process id goes into the id field, so copies running together print different ids, while
  // the url depends on the position alone. Entry 20 gets duration 50 and 20260 views.
  script += QStringLiteral(R"SH(for ((i = 1; i <= n; i++)); do
  printf '{"_type":"url","ie_key":"Youtube","id":"id%s%s","title":"A video title number %s","channel":"Some channel","channel_id":"UC1","duration":%s,"view_count":%s,"url":"https://www.youtube.com/watch?v=id%s","thumbnails":[{"url":"https://i.ytimg.com/vi/id%s/a.jpg","preference":-5}],"upload_date":"20240105"}\n' "$$" "$i" "$i" "$((30 + i))" "$((i * 1013))" "$i" "$i"
done
)SH");
  file.write(script.toUtf8());
  file.close();
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return path;
}

QString listing(int lines) {
  QString out;
  for (int i = 0; i < lines; ++i) {
    // One arg(i) call fills every %1, so the id, title and urls of a line agree. For i = 110 the
    // duration is 30 + 4070 % 4000 = 100, as % binds before +. For i = 13 the month is 02 and the
    // day 14; days stop at 28, so each pair is a real date.
    out += QStringLiteral(R"({"_type":"url","ie_key":"Youtube","id":"id%1","title":"A video title number %1",)"
                          R"("channel":"Some channel","channel_id":"UC%1","duration":%2,"view_count":%3,)"
                          R"("url":"https://www.youtube.com/watch?v=id%1","thumbnails":[{"url":"https://i.ytimg.com/vi/id%1/a.jpg","preference":-5},)"
                          R"({"url":"https://i.ytimg.com/vi/id%1/b.jpg"}],"upload_date":"2024%4"})")
               .arg(i)
               .arg(30 + i * 37 % 4000)
               .arg(i * 1013)
               .arg(QStringLiteral("%1%2").arg(1 + i % 12, 2, 10, QLatin1Char('0')).arg(1 + i % 28, 2, 10, QLatin1Char('0'))) +
           u'\n';
  }
  return out;
}

void BM_ParseSearchOutput(benchmark::State& state) {
  const int lines = int(state.range(0));
  const QString output = listing(lines);
  for (auto _ : state) {
    benchmark::DoNotOptimize(YouTubeSearchRepository::parseSearchOutput(output, lines));
  }
  // Gives a rate in lines per second: if it stays level from 50 to 10000 lines, the time grows
  // linearly.
  state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_ParseSearchOutput)->Arg(50)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_ApplyFiltersToFifty(benchmark::State& state) {
  const auto results = YouTubeSearchRepository::parseSearchOutput(listing(50), 50);
  const app::explore::YouTubeSearchFilters filters{app::explore::SearchSortBy::viewCount,
                                                   app::explore::SearchDuration::medium,
                                                   app::explore::SearchUploadDate::thisYear};
  // Read once, so all iterations filter against the same moment and the clock isn't part of the
  // timing.
  const QDateTime now = QDateTime::currentDateTime();
  for (auto _ : state) benchmark::DoNotOptimize(app::explore::applySearchFilters(results, filters, now));
}
BENCHMARK(BM_ApplyFiltersToFifty)->Unit(benchmark::kMicrosecond);


// One search of 20 through the repository and the same command run bare with QProcess, alternated
// so both see the same machine. Counters: wall ms of each, their ratio, the app's own CPU per
// search (the tool's CPU is its children's and not counted).
void BM_SearchTwentyAgainstBareRun(benchmark::State& state) {
  ensureApplication();
  QTemporaryDir folder;
  YouTubeSearchRepository::Config config;
  config.ytDlpPath = writeStandIn(folder.path());
  const YouTubeSearchRepository repository(config);
  const QStringList arguments = repository.searchCommand(QStringLiteral("lofi beats"), 20);
  double appMs = 0, bareMs = 0, appCpuMs = 0;
  qint64 runs = 0;
  for (auto _ : state) {
    QElapsedTimer wall;
    const double cpuBefore = app::bench::cpuMs(RUSAGE_SELF);
    wall.start();
    const auto found = app::bench::awaitInLoop(repository.search(QStringLiteral("lofi beats"), 20));
    appMs += wall.nsecsElapsed() / 1e6;
    appCpuMs += app::bench::cpuMs(RUSAGE_SELF) - cpuBefore;
    if (!found.isSuccess() || found.dataOrThrow().size() != 20) state.SkipWithError("the search failed");

    wall.restart();
    QProcess bare;
    bare.start(config.ytDlpPath, arguments);
    // Waits up to 30 s and collects output meanwhile, so the bare time covers start, run and exit.
    bare.waitForFinished(30000);
    benchmark::DoNotOptimize(bare.readAllStandardOutput());
    bareMs += wall.nsecsElapsed() / 1e6;
    ++runs;
  }
  state.counters["app_ms"] = appMs / double(runs);
  state.counters["bare_ms"] = bareMs / double(runs);
  // A ratio of the totals, so slow runs weigh more than they would in a mean of per-run ratios.
  state.counters["ratio"] = appMs / bareMs;
  state.counters["app_cpu_ms"] = appCpuMs / double(runs);
}
BENCHMARK(BM_SearchTwentyAgainstBareRun)->Unit(benchmark::kMillisecond)->Iterations(40);

// A page of 20 read by Debian's yt-dlp from a loopback feed (python's own http.server, the test
// extractor), through the page reader and bare, alternated. Skipped without yt-dlp.
void BM_DebianPageOfTwentyAgainstBareRun(benchmark::State& state) {
  ensureApplication();
  const QString ytDlp = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
  const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
  if (ytDlp.isEmpty() || python.isEmpty()) {
    state.SkipWithError("yt-dlp or python3 is not installed");
    return;
  }
  QTemporaryDir folder;
  const QDir root(folder.path());
  // yt-dlp looks for plugin packages under yt-dlp/plugins in the configuration home, each with a
  // yt_dlp_plugins/extractor folder inside, so these folder names can't be changed freely.
  root.mkpath(QStringLiteral("config/yt-dlp/plugins/followfeed/yt_dlp_plugins/extractor"));
  root.mkpath(QStringLiteral("site/feeds"));
  QFile plugin(root.filePath(QStringLiteral("config/yt-dlp/plugins/followfeed/yt_dlp_plugins/extractor/followfeed.py")));
  plugin.open(QIODevice::WriteOnly);
  plugin.write(app::testing::kFollowFeedExtractor);
  plugin.close();
  QProcess server;
  server.setProcessChannelMode(QProcess::MergedChannels);
  // Port 0 lets the system choose a free port, which http.server then prints. -u turns off
  // python's output buffering; otherwise the line could stay in the buffer and the wait below
  // would time out.
  server.start(python, {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"), QStringLiteral("0"),
                        QStringLiteral("--bind"), QStringLiteral("127.0.0.1"), QStringLiteral("--directory"),
                        root.filePath(QStringLiteral("site"))});
  QString port;
  // Finds "port 43123" in the server's line and captures 43123. Each chunk is searched alone, and
  // 5 s without output ends the loop with port still empty.
  static const QRegularExpression portLine(QStringLiteral("port (\\d+)"));
  while (port.isEmpty() && server.waitForReadyRead(5000)) port = portLine.match(QString::fromUtf8(server.readAll())).captured(1);
  if (port.isEmpty()) {
    state.SkipWithError("the feed server did not start");
    return;
  }
  const QString base = QStringLiteral("http://127.0.0.1:") + port;
  // Built after the server has started because the links need its port; http.server looks the file
  // up only when it is requested.
  QByteArray xml = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Feed</title>";
  for (int i = 1; i <= 20; ++i) {
    xml += "<item><guid>clip" + QByteArray::number(i) + "</guid><title>Clip</title><link>" + base.toUtf8() + "/media/" +
           QByteArray::number(i) + ".mp4</link><pubDate>Mon, 01 Jan 2024 10:00:00 +0000</pubDate></item>";
  }
  QFile feed(root.filePath(QStringLiteral("site/feeds/page.xml")));
  feed.open(QIODevice::WriteOnly);
  feed.write(xml + "</channel></rss>");
  feed.close();
  const QByteArray previousConfigHome = qgetenv("XDG_CONFIG_HOME");
  // Child processes inherit this variable, so the app's run and the bare one both find the plugin.
  // It has to be set before the loop starts either of them.
  qputenv("XDG_CONFIG_HOME", root.filePath(QStringLiteral("config")).toUtf8());

  YouTubeSearchRepository::Config config;
  config.ytDlpPath = ytDlp;
  const YouTubeSearchRepository repository(config);
  const QString url = base + QStringLiteral("/feeds/page.xml");
  const QStringList arguments = repository.searchArguments(url, 1, 20);
  double appMs = 0, bareMs = 0, appCpuMs = 0;
  qint64 runs = 0;
  for (auto _ : state) {
    QElapsedTimer wall;
    const double cpuBefore = app::bench::cpuMs(RUSAGE_SELF);
    wall.start();
    const auto page = app::bench::awaitInLoop(repository.searchPage(url, 1, 20));
    appMs += wall.nsecsElapsed() / 1e6;
    appCpuMs += app::bench::cpuMs(RUSAGE_SELF) - cpuBefore;
    if (!page.isSuccess() || page.dataOrThrow().size() != 20) state.SkipWithError("the page failed");

    wall.restart();
    QProcess bare;
    bare.start(ytDlp, arguments);
    bare.waitForFinished(30000);
    benchmark::DoNotOptimize(bare.readAllStandardOutput());
    bareMs += wall.nsecsElapsed() / 1e6;
    ++runs;
  }
  qputenv("XDG_CONFIG_HOME", previousConfigHome);
  // http.server runs until it is killed; the wait collects the process before the temporary folder
  // is removed.
  server.kill();
  server.waitForFinished(5000);
  state.counters["app_ms"] = appMs / double(runs);
  state.counters["bare_ms"] = bareMs / double(runs);
  state.counters["ratio"] = appMs / bareMs;
  state.counters["app_cpu_ms"] = appCpuMs / double(runs);
}
BENCHMARK(BM_DebianPageOfTwentyAgainstBareRun)->Unit(benchmark::kMillisecond)->Iterations(10);

// The mixed feed's four searches against a stand-in that sleeps 0.2 s and then counts its live
// copies: max_concurrent is the most seen at once.
void BM_MixedFeedStartsFourAtOnce(benchmark::State& state) {
  ensureApplication();
  QTemporaryDir folder;
  YouTubeSearchRepository::Config config;
  config.ytDlpPath = writeStandIn(folder.path(), true);
  auto repository = std::make_shared<const YouTubeSearchRepository>(config);
  app::explore::ExploreFeedDependencies deps;
  // The coroutine reads repository through its closure, which is kept in deps, so deps has to stay
  // alive until a load is done; it outlives the loop.
  deps.repository = [repository]() -> QCoro::Task<app::explore::ExploreFeedDependencies::RepositoryResult> {
    co_return app::explore::ExploreFeedDependencies::RepositoryResult::success(repository);
  };
  qsizetype size = 0;
  for (auto _ : state) {
    const auto mixed = app::bench::awaitInLoop(app::explore::loadMixedFeed(deps));
    // -1 marks a failed load and so differs from an empty feed. Only the last iteration's value is
    // reported.
    size = mixed.isSuccess() ? mixed.dataOrThrow().size() : -1;
  }
  QFile counts(QDir(folder.path()).filePath(QStringLiteral("concurrency")));
  int most = 0;
  if (counts.open(QIODevice::ReadOnly)) {
    for (const QByteArray& line : counts.readAll().split('\n')) most = std::max(most, line.trimmed().toInt());
  }
  state.counters["max_concurrent"] = most;
  state.counters["records"] = double(size);
}
BENCHMARK(BM_MixedFeedStartsFourAtOnce)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_InterleaveFourTopicsOfTwelve(benchmark::State& state) {
  QList<QList<YouTubeSearchResult>> lists;
  for (int topic = 0; topic < 4; ++topic) {
    const QString prefix = QStringLiteral("t%1-").arg(topic);
    // Turns "id":"id5" into "id":"t2-5" for topic 2, so the four lists of twelve share no ids. The
    // quote before id in the pattern keeps channel_id from matching.
    lists.append(YouTubeSearchRepository::parseSearchOutput(listing(12).replace(QStringLiteral("\"id\":\"id"), QStringLiteral("\"id\":\"") + prefix), 12));
  }
  for (auto _ : state) benchmark::DoNotOptimize(app::explore::interleaveByRank(lists));
}
BENCHMARK(BM_InterleaveFourTopicsOfTwelve)->Unit(benchmark::kMicrosecond);

}  // namespace
