// The discovery feeds against a yt-dlp stand-in, loopback charts and trace services and a real
// admission gate.

#include "features/explore/ui/explore_feeds.h"

#include "core/errors/app_exception.h"
#include "core/errors/result.h"
#include "core/process/process_work_admission_gate.h"
#include "features/explore/data/youtube_charts_service.h"
#include "features/explore/public/youtube_search_repository.h"
#include "support/await_task.h"
#include "support/fake_tool.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

namespace app::explore {
namespace {

using namespace std::chrono_literals;

// Appends its last argument to "calls", waits for the file "go" when it exists in the folder's
// "hold" mode, then prints three videos of the query (ids <query>0..2, the first shared by every
// query) and a channel.
QString writeFeedTool(const QString& folder) {
  // The folder is the fixture's own temporary one, so tools of different tests never share the
  // files "calls", "hold" and "go".
  const QString path = QDir(folder).filePath(QStringLiteral("yt-dlp"));
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  // QString::arg puts the folder in for every %1 and leaves printf's %s alone. The shell drops the
  // prefix up to the first colon, so "ytsearch12:Music" gives the query "Music" and the ids
  // shared, Music1 and Music2 after the channel UCx. A query starting with "Fail" exits with 1
  // after it has been noted in "calls", so failed runs count too.
  file.write(QStringLiteral(R"SH(#!/bin/bash
last="${@: -1}"
printf '%s\n' "$last" >> '%1/calls'
if [[ -e '%1/hold' ]]; then while [[ ! -e '%1/go' ]]; do sleep 0.02; done; fi
q="${last#ytsearch*:}"
if [[ "$q" == Fail* ]]; then echo 'ERROR: unavailable' >&2; exit 1; fi
printf '{"id":"UCx","title":"X","url":"https://www.youtube.com/@x"}\n'
printf '{"id":"shared","title":"S","duration":5,"url":"https://www.youtube.com/watch?v=shared"}\n'
for i in 1 2; do
  printf '{"id":"%s%s","title":"%s","duration":5,"url":"https://www.youtube.com/watch?v=%s%s"}\n' "$q" "$i" "$q" "$q" "$i"
done
)SH").arg(folder).toUtf8());
  // Closing flushes the script and ends the write access; Linux refuses to execute a file that is
  // still open for writing.
  file.close();
  // A newly written file has no execute permission, and the repository starts this path as a
  // program.
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return path;
}

// The folder is declared first and so is removed last, after the repository and the callables that
// use the tool in it. Charts, region, locale, proxy and gate stay at their defaults until a test
// sets them.
struct FeedFixture {
  testing::TempDir folder;
  std::shared_ptr<const YouTubeSearchRepository> repository;
  ExploreFeedDependencies deps;

  // An empty path installs the default tool. A test that passes its own script gets nothing from
  // calls(), since the default tool is what writes that file.
  explicit FeedFixture(const QString& toolPath = {}) {
    YouTubeSearchRepository::Config config;
    config.ytDlpPath = toolPath.isEmpty() ? writeFeedTool(folder.path()) : toolPath;
    repository = std::make_shared<const YouTubeSearchRepository>(config);
    // The shared pointer is captured by value, so a copy of deps keeps the repository alive. The
    // capture lives in the closure and not in the coroutine's frame, so the stored callable has to
    // outlive the task it returns.
    deps.repository = [repository = repository]() -> QCoro::Task<ExploreFeedDependencies::RepositoryResult> {
      co_return ExploreFeedDependencies::RepositoryResult::success(repository);
    };
    // A fixed day keeps whatever the feeds derive from the date the same on every run.
    deps.today = [] { return QDate(2020, 1, 1); };
  }
  // Reads the file anew each time, so a test can poll it while processes run. Before the first run
  // there is no file, which counts as no calls.
  QStringList calls() const {
    QFile file(folder.filePath(QStringLiteral("calls")));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
  }
  // Creates an empty marker whose mere existence the script tests. A failed ASSERT leaves this
  // function but not the calling test.
  void touch(const QString& name) const {
    QFile file(folder.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
};

// Keeps order and duplicates, so a comparison checks both the interleaving and the removal of
// repeated videos.
QStringList idsOf(const QList<YouTubeSearchResult>& list) {
  QStringList ids;
  for (const YouTubeSearchResult& r : list) ids.append(r.id);
  return ids;
}

// In hold mode no process can answer before "go" exists. Four noted calls at that point therefore
// prove that the searches overlap; a feed that ran them one after another would stop at one call
// and time out.
TEST(ExploreFeedsTest, TheMixStartsItsFourSearchesAtOnceAndInterleavesThem) {
  FeedFixture f;
  f.touch(QStringLiteral("hold"));
  // The loader owns a copy of the dependencies, so later changes to the fixture's deps do not
  // reach this notifier.
  ExploreFeedNotifier mixed([deps = f.deps] { return loadMixedFeed(deps); });
  mixed.ensureLoaded();
  // Four processes run before any has answered.
  ASSERT_TRUE(testing::runUntil([&] { return f.calls().size() == 4; }, 10s));
  EXPECT_TRUE(mixed.state().isLoading);
  // The four processes note themselves in whatever order they get going.
  QStringList calls = f.calls();
  calls.sort();
  EXPECT_EQ(calls, (QStringList{"ytsearch12:Football", "ytsearch12:Gaming", "ytsearch12:Music", "ytsearch12:Tech"}));
  f.touch(QStringLiteral("go"));
  ASSERT_TRUE(testing::runUntil([&] { return !mixed.state().isLoading; }, 10s));
  // Each search gives shared, <query>1 and <query>2 once its channel is dropped. The first round
  // adds "shared" once and skips it three times, the next two rounds add four videos each: 12 - 3
  // = 9. The order is the feed's own, Music, Gaming, Football, Tech, whichever process answers
  // first.
  EXPECT_EQ(idsOf(mixed.state().results),
            (QStringList{"shared", "Music1", "Gaming1", "Football1", "Tech1", "Music2", "Gaming2", "Football2", "Tech2"}));
  // Asked again, the loaded value stays without a run.
  mixed.ensureLoaded();
  // Leaves time for an unwanted fifth run to show up in "calls" before they are counted.
  testing::runFor(100ms);
  EXPECT_EQ(f.calls().size(), 4);
}

TEST(ExploreFeedsTest, AnInstallHoldsTheMixUntilItEnds) {
  FeedFixture f;
  core::ProcessWorkAdmissionGate gate;
  // The gate is declared before the notifier and so outlives the loads that hold a pointer to it.
  f.deps.gate = &gate;
  core::ProcessAdmissionLeasePtr install = gate.tryAcquireInstall();
  ASSERT_TRUE(install);
  ExploreFeedNotifier mixed([deps = f.deps] { return loadMixedFeed(deps); });
  mixed.ensureLoaded();
  // Nothing can be awaited when nothing should happen, so the test gives the searches 300 ms in
  // which they could wrongly start.
  testing::runFor(300ms);
  EXPECT_TRUE(f.calls().isEmpty());
  // Ends the install; the waiting load goes on by itself, without a second ensureLoaded().
  install->release();
  ASSERT_TRUE(testing::runUntil([&] { return !mixed.state().isLoading; }, 10s));
  EXPECT_EQ(f.calls().size(), 4);
  EXPECT_EQ(mixed.state().results.size(), 9);
  // The count returns to zero only if the searches have given back what they took from the gate.
  EXPECT_EQ(gate.runningWorkCount(), 0);
}

TEST(ExploreFeedsTest, CategoriesDropChannelsAndFailuresAreEmptyButAMissingToolIsAnError) {
  FeedFixture f;
  ExploreFeeds feeds(f.deps);
  ExploreFeedNotifier& gaming = feeds.category(QStringLiteral("Gaming"));
  // The same name gives the same object, so everyone who shows a category shares one state and one
  // load.
  EXPECT_EQ(&gaming, &feeds.category(QStringLiteral("Gaming")));
  gaming.ensureLoaded();
  ASSERT_TRUE(testing::runUntil([&] { return !gaming.state().isLoading; }, 10s));
  EXPECT_EQ(idsOf(gaming.state().results), (QStringList{"shared", "Gaming1", "Gaming2"}));
  // A category is a single search for 30 entries, where the mix asks for 12 per query.
  EXPECT_EQ(f.calls(), QStringList{"ytsearch30:Gaming"});
  ExploreFeedNotifier& failing = feeds.category(QStringLiteral("Failing"));
  failing.ensureLoaded();
  ASSERT_TRUE(testing::runUntil([&] { return !failing.state().isLoading; }, 10s));
  // Compares the whole state: loading has ended, there are no results and, despite the failed
  // process, there is no error.
  EXPECT_EQ(failing.state(), (ExploreFeedState{false, {}, std::nullopt}));
  // A new repository loads again what has loaded.
  feeds.repositoryChanged();
  EXPECT_TRUE(gaming.state().isLoading);
  EXPECT_EQ(gaming.state().results.size(), 3) << "the old value stays while it loads";
  ASSERT_TRUE(testing::runUntil([&] { return !gaming.state().isLoading && !failing.state().isLoading; }, 10s));
  // Gaming and Failing ran once each before the change and once each after it: 2 + 2 = 4. A failed
  // load counts as loaded and is repeated too.
  EXPECT_EQ(f.calls().size(), 4);

  // With no repository callable at all the feed reports an error, unlike a search that ran and
  // failed.
  ExploreFeedDependencies none;
  ExploreFeedNotifier missing([none] { return loadCategoryFeed(none, QStringLiteral("Music")); });
  missing.ensureLoaded();
  ASSERT_TRUE(testing::runUntil([&] { return !missing.state().isLoading; }, 5s));
  ASSERT_TRUE(missing.state().error.has_value());
  // Checks the end of the text, so a prefix in front of the message does not matter.
  EXPECT_TRUE(missing.state().error->endsWith(QStringLiteral("yt-dlp binary not found")));

  feeds.setSelectedCategory(QStringLiteral("Gaming"));
  EXPECT_EQ(feeds.selectedCategory(), QStringLiteral("Gaming"));
  feeds.setSelectedCategory(std::nullopt);
  EXPECT_EQ(feeds.selectedCategory(), std::nullopt);
}

TEST(ExploreFeedsTest, TrendingFallsBackToTheHashtagPageWithItsExactArguments) {
  testing::TempDir tools;
  const QString arguments = tools.filePath(QStringLiteral("arguments"));
  testing::FakeTool tool;
  tool.argumentsFile = arguments;
  // The channel comes first, so the expected single id t1 also shows that the fallback page drops
  // channels.
  tool.out(R"({"id":"UCx","title":"X","url":"https://www.youtube.com/channel/UCx"})");
  tool.out(R"({"id":"t1","title":"T","duration":9,"url":"https://www.youtube.com/watch?v=t1"})");
  FeedFixture f(testing::writeScriptTool(tools.path(), QStringLiteral("yt-dlp"), tool));
  testing::LoopbackHttpServer server;
  // The failing charts force the fallback, and the missing trace answer leaves the region to the
  // locale's territory.
  server.setStatus(QStringLiteral("/youtubei/v1/browse"), 500);
  server.setStatus(QStringLiteral("/cdn-cgi/trace"), 404);
  YouTubeChartsService::Options options;
  options.chartsRoot = server.baseUrl();
  options.traceRoot = server.baseUrl();
  f.deps.detectRegion = [options]() -> QCoro::Task<std::optional<QString>> {
    // The temporary service lives until the end of the full expression, so it outlasts the awaited
    // task. Returning the task without awaiting it would destroy the service while the task still
    // needs it.
    co_return co_await YouTubeChartsService(options).detectRegion();
  };
  f.deps.chartTrending = [options](QString region) -> QCoro::Task<QList<YouTubeSearchResult>> {
    co_return co_await YouTubeChartsService(options).trendingVideos(std::move(region));
  };
  // ZR is the withdrawn code of the country now coded CD, so the request has to carry CD.
  f.deps.localeTerritory = [] { return QStringLiteral("ZR"); };
  f.deps.proxyResolver = [] { return std::optional<QString>(QStringLiteral("http://127.0.0.1:3128")); };
  const ExploreFeedList trending = testing::awaitTask(loadTrendingFeed(f.deps));
  ASSERT_TRUE(trending.isSuccess());
  EXPECT_EQ(idsOf(trending.dataOrThrow()), QStringList{"t1"});
  // The charts were asked for the locale's country under its current code.
  ASSERT_EQ(server.requestCount(QStringLiteral("/youtubei/v1/browse")), 1);
  EXPECT_TRUE(server.requestsFor(QStringLiteral("/youtubei/v1/browse")).first().body.contains(R"("gl":"CD")"));
  // The list is compared whole and in order. The "--" before the address ends the options, so what
  // follows cannot be read as one.
  EXPECT_EQ(testing::readRecordedArguments(arguments),
            (QStringList{"--dump-json", "--no-download", "--no-warnings", "--flat-playlist", "--ignore-errors",
                         "--socket-timeout", "15", "--extractor-retries", "2", "--playlist-end", "30", "--proxy",
                         "http://127.0.0.1:3128", "--", "https://www.youtube.com/hashtag/trending"}));

  // Charts and fallback both failing give an empty feed, not an error.
  testing::FakeTool failing;
  failing.exitCode = 1;
  failing.err("ERROR: nope");
  // This fixture takes over just the charts callable, which still meets status 500, and its tool
  // exits with 1. Both sources of the feed therefore fail.
  FeedFixture g(testing::writeScriptTool(tools.path(), QStringLiteral("yt-dlp-failing"), failing));
  g.deps.chartTrending = f.deps.chartTrending;
  const ExploreFeedList empty = testing::awaitTask(loadTrendingFeed(g.deps));
  ASSERT_TRUE(empty.isSuccess());
  EXPECT_TRUE(empty.dataOrThrow().isEmpty());
}

}  // namespace
}  // namespace app::explore
