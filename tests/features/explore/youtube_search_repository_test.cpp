// The search page reader: what a listed line's numbers read as, how its cost grows with a line's
// size, and a page read from a stand-in yt-dlp.

#include "features/explore/public/youtube_search_repository.h"

#include "core/errors/result.h"
#include "support/await_task.h"
#include "support/fake_tool.h"
#include "support/follow_feed_extractor.h"
#include "support/growth_check.h"
#include "support/loopback_http_server.h"
#include "support/outside_number_cases.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>

#include <gtest/gtest.h>

namespace app::explore {
namespace {

// Each case puts one number literal into both fields and brings its own expected values, either of
// which may be absent. The title check shows that a number that cannot be held costs the field and
// not the whole row.
TEST(YouTubeSearchOutputTest, NumbersThatNoWholeNumberHoldsReadAsUnknown) {
  for (const testing::OutsideNumberCase& c : testing::outsideNumberCases()) {
    SCOPED_TRACE(c.literal);
    const QString line = QStringLiteral(R"({"id":"a","title":"T","duration":%1,"release_timestamp":%1})")
                             .arg(QString::fromLatin1(c.literal));
    const QList<YouTubeSearchResult> results = YouTubeSearchRepository::parseSearchOutput(line, 5);
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].title, QStringLiteral("T"));
    EXPECT_EQ(results[0].durationSeconds, c.whole);
    // A case without epochSeconds expects no release time; otherwise the seconds are read as a UTC
    // time, so the result does not depend on the machine's time zone.
    const std::optional<QDateTime> released =
        c.epochSeconds ? std::optional(QDateTime::fromSecsSinceEpoch(*c.epochSeconds, Qt::UTC)) : std::nullopt;
    EXPECT_EQ(results[0].releaseTimestamp, released);
  }
}

// Guards against a parser that searches all earlier keys for each new one, whose time would grow
// with the square of the key count. Size 2 gives {"id":"a","k0":0,"k1":1}.
TEST(YouTubeSearchOutputTest, ALineOfManyKeysParsesInLinearTime) {
  const testing::GrowthTimes times = testing::timeGrowth(1000, [](int size) {
    QString line = QStringLiteral(R"({"id":"a")");
    for (int i = 0; i < size; ++i) line += QStringLiteral(R"(,"k%1":%1)").arg(i);
    line += QLatin1Char('}');
    // The line is built before this closure is returned, so the closure holds just the parse and
    // its check, not the cost of joining the text.
    return [line] { EXPECT_EQ(YouTubeSearchRepository::parseSearchOutput(line, 1).size(), 1); };
  });
  EXPECT_LT(times.ratio(), testing::kLinearGrowthLimit) << times.toString().toStdString();
}

// Four lines give two rows: the noise line and the broken JSON are passed over without failing the
// page. The duration 61.5 is cut to 61, and 1e999, too large for a number, reads as unknown while
// the title and release time of that row remain.
TEST(YouTubeSearchPageTest, APageIsReadFromTheToolsLines) {
  const testing::TempDir folder;
  testing::FakeTool tool;
  tool.out("[youtube:search] noise")
      .out(R"({"id":"a","title":"One","duration":61.5,"url":"https://www.youtube.com/watch?v=a"})")
      .out("{broken")
      .out(R"({"id":"b","title":"Two","duration":1e999,"release_timestamp":1700000000})");
  YouTubeSearchRepository::Config config;
  config.ytDlpPath = testing::writeScriptTool(folder.path(), QStringLiteral("yt-dlp"), tool);
  const YouTubeSearchRepository repository(config);
  const core::Result<QList<YouTubeSearchResult>> page =
      testing::awaitTask(repository.searchPage(QStringLiteral("ytsearch2:x"), 1, 2));
  ASSERT_TRUE(page.isSuccess());
  const QList<YouTubeSearchResult>& results = page.dataOrThrow();
  // An ASSERT rather than an EXPECT, because the lines below index into the list.
  ASSERT_EQ(results.size(), 2);
  EXPECT_EQ(results[0].durationSeconds, 61);
  EXPECT_EQ(results[0].url, QStringLiteral("https://www.youtube.com/watch?v=a"));
  EXPECT_EQ(results[1].title, QStringLiteral("Two"));
  EXPECT_EQ(results[1].durationSeconds, std::nullopt);
  EXPECT_EQ(results[1].releaseTimestamp, QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
}

// Debian's yt-dlp lists a loopback feed through a small extractor of the test's own; the page
// reader gets the feed's ids and addresses in its order.
TEST(YouTubeSearchPageTest, TheInstalledYtDlpListsALoopbackFeedPageByPage) {
  const QString ytDlp = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
  if (ytDlp.isEmpty()) GTEST_SKIP() << "yt-dlp is not installed";
  const testing::TempDir folder;
  // yt-dlp looks for plugins under its folder in the configuration home, in a
  // yt_dlp_plugins/extractor directory inside a package folder, so this path has to keep its shape
  // for the extractor to be found.
  folder.writeFile(QStringLiteral("config/yt-dlp/plugins/followfeed/yt_dlp_plugins/extractor/followfeed.py"),
                   testing::kFollowFeedExtractor);
  const QByteArray previousConfigHome = qgetenv("XDG_CONFIG_HOME");
  // The child process inherits the environment, so the variable must be set before searchPage
  // starts yt-dlp.
  qputenv("XDG_CONFIG_HOME", folder.filePath(QStringLiteral("config")).toUtf8());
  testing::LoopbackHttpServer server;
  QByteArray xml = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Feed</title>";
  // The publication times run backwards from 10:08 for clip1 to 10:04 for clip5, so the feed is
  // listed newest first. With 9 - i a single digit, the minute keeps its two places.
  for (int i = 1; i <= 5; ++i) {
    const QByteArray id = "clip" + QByteArray::number(i);
    xml += "<item><guid>" + id + "</guid><title>Clip " + QByteArray::number(i) + "</title><link>" +
           server.url(QStringLiteral("/media/") + QString::fromLatin1(id) + QStringLiteral(".mp4")).toUtf8() +
           "</link><pubDate>Mon, 01 Jan 2024 10:0" + QByteArray::number(9 - i) + ":00 +0000</pubDate></item>";
  }
  server.addBody(QStringLiteral("/feeds/search-feed.xml"), xml + "</channel></rss>", "application/rss+xml");
  YouTubeSearchRepository::Config config;
  config.ytDlpPath = ytDlp;
  const YouTubeSearchRepository repository(config);
  // Both ends of the range count and numbering starts at 1, so 2 to 4 of the five items gives
  // clip2, clip3 and clip4.
  const auto page = testing::awaitTask(repository.searchPage(server.url(QStringLiteral("/feeds/search-feed.xml")), 2, 4));
  // Put back before the first ASSERT, because a failing ASSERT returns at once and would leave
  // later tests with the temporary folder as their configuration home.
  qputenv("XDG_CONFIG_HOME", previousConfigHome);
  ASSERT_TRUE(page.isSuccess()) << page.exceptionOrNull()->toString().toStdString();
  QStringList ids;
  QStringList urls;
  for (const YouTubeSearchResult& r : page.dataOrThrow()) {
    ids.append(r.id);
    urls.append(r.url);
  }
  EXPECT_EQ(ids, (QStringList{"clip2", "clip3", "clip4"}));
  EXPECT_EQ(urls, (QStringList{server.url(QStringLiteral("/media/clip2.mp4")), server.url(QStringLiteral("/media/clip3.mp4")),
                               server.url(QStringLiteral("/media/clip4.mp4"))}));
  EXPECT_EQ(page.dataOrThrow().first().title, QStringLiteral("Clip 2"));
  EXPECT_EQ(page.dataOrThrow().first().channel, QStringLiteral("Feed"));
}

// A yt-dlp stand-in that records its arguments and prints as many entries as the search term
// asks for ("ytsearch<N>:..."), numbered from 1.
QString writeCountingSearchTool(const QString& folder, int exitCode = 0) {
  const QString path = QDir(folder).filePath(QStringLiteral("yt-dlp"));
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  // The arguments are written with a zero byte after each, so a query with line breaks is still
  // recorded as one argument. The file is overwritten on each run and holds the latest one. Entry
  // i has the view count i.7, which must be cut to i, and the exit code is given after all entries
  // are printed, so a run can fail and still have rows.
  file.write(QStringLiteral(R"SH(#!/bin/bash
printf '%s\0' "$@" > '%1/args'
last="${@: -1}"
n=0
if [[ "$last" =~ ^ytsearch([0-9]+): ]]; then n="${BASH_REMATCH[1]}"; fi
echo '[youtube:search] Downloading page'
for ((i = 1; i <= n; i++)); do
  printf '{"id":"v%s","title":"Video %s","duration":%s,"view_count":%s.7,"ie_key":"Youtube"}\n' "$i" "$i" "$((i * 100))" "$i"
done
exit %2
)SH").arg(folder).arg(exitCode).toUtf8());
  file.close();
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return path;
}

// The options that the argument lists compared below share. They come first, and the order matters
// because whole lists are compared.
QStringList fixedArgs() {
  return {"--dump-json", "--no-download", "--no-warnings", "--flat-playlist", "--ignore-errors",
          "--socket-timeout", "15", "--extractor-retries", "2"};
}

// The double dash ends the options, so a query such as "-x --exec rm" stays plain text for the
// search. The count is kept between 1 and 50: 0 becomes ytsearch1 and 80 becomes ytsearch50.
TEST(YouTubeSearchCommandTest, ArgumentListsEndWithTheirOnePositionalAfterADoubleDash) {
  YouTubeSearchRepository::Config config;
  // Nothing is run in this test; the path just fills the setting while the argument lists are
  // built.
  config.ytDlpPath = QStringLiteral("/bin/false");
  const YouTubeSearchRepository bare(config);
  EXPECT_EQ(bare.searchCommand(QStringLiteral("-x --exec rm"), 0),
            (fixedArgs() + QStringList{"--", "ytsearch1:-x --exec rm"}));
  EXPECT_EQ(bare.searchCommand(QStringLiteral("q"), 80).last(), QStringLiteral("ytsearch50:q"));
  // Changed after bare was built. The trending check further down still expects bare without these
  // settings, so a repository must not follow later changes to the caller's config.
  config.runtimeArguments = {"--js-runtimes", "node:/usr/bin/node"};
  config.cookiesFilePath = QStringLiteral("/tmp/c.txt");
  const YouTubeSearchRepository full(config);
  // The caller's extra arguments come after the runtime and cookie options but still before the
  // double dash; behind it they would be read as addresses.
  EXPECT_EQ(full.searchCommand(QStringLiteral("q"), 20, {"--proxy", "http://127.0.0.1:9"}),
            (fixedArgs() + QStringList{"--js-runtimes", "node:/usr/bin/node", "--cookies", "/tmp/c.txt", "--proxy",
                                      "http://127.0.0.1:9", "--", "ytsearch20:q"}));
  // An address is passed on as it is, without a ytsearch prefix, and its page is chosen by the
  // range options: 21 to 40 is the second page of 20.
  EXPECT_EQ(full.searchArguments(QStringLiteral("https://h/x"), 21, 40),
            (fixedArgs() + QStringList{"--playlist-start", "21", "--playlist-end", "40", "--js-runtimes",
                                      "node:/usr/bin/node", "--cookies", "/tmp/c.txt", "--", "https://h/x"}));
  EXPECT_EQ(bare.trendingArguments(),
            (fixedArgs() + QStringList{"--playlist-end", "30", "--", "https://www.youtube.com/hashtag/trending"}));
  // A space becomes "+", so a plus sign in the query has to become %2B to stay apart from it, and
  // "&" becomes %26 so that it does not start a new parameter.
  EXPECT_EQ(bare.channelResultsUrl(QStringLiteral("a b&c+d")),
            QStringLiteral("https://www.youtube.com/results?search_query=a+b%26c%2Bd&sp=EgIQAg%3D%3D"));
}

TEST(YouTubeSearchOutputTest, AddressesThumbnailsAndNumbersFollowTheListing) {
  const QString output = QStringLiteral(R"(WARNING: progress 10%
{"id":"UCabc","ie_key":"YoutubeTab","title":"Chan"}
{"id":"PLxyz","ie_key":"YoutubeTab"}
{"id":"PLnot","ie_key":"Youtube","_type":"url"}
{"id":"PLlist","_type":"playlist"}
{"id":"t","thumbnails":[{"url":"//a","preference":-5},{"url":"//b"},{"url":"https://c","preference":3}]}
{"id":"s","thumbnail":"//i.ytimg.com/s.jpg","channel_id":"UCx","uploader":"Up","view_count":12.9}
{"id":""}
{"title":"no id"}
{ not json
{"id":123,"title":456,"url":"https://x/y"}
)");
  // The limit of 100 is far above the line count, so rows are missing only for what they contain:
  // the warning, the empty id, the missing id and the broken JSON drop out, and 7 rows remain.
  const QList<YouTubeSearchResult> r = YouTubeSearchRepository::parseSearchOutput(output, 100);
  ASSERT_EQ(r.size(), 7);
  // These entries have no address, so it is built from the id and the kind. With YoutubeTab, "UC"
  // leads to a channel and "PL" to a playlist.
  EXPECT_EQ(r[0].url, QStringLiteral("https://www.youtube.com/channel/UCabc"));
  EXPECT_TRUE(r[0].isChannel());
  EXPECT_EQ(r[1].url, QStringLiteral("https://www.youtube.com/playlist?list=PLxyz"));
  // The "PL" prefix alone does not make a playlist: with ie_key Youtube the entry is a video and
  // gets a watch address.
  EXPECT_EQ(r[2].url, QStringLiteral("https://www.youtube.com/watch?v=PLnot"));
  EXPECT_EQ(r[3].url, QStringLiteral("https://www.youtube.com/playlist?list=PLlist"));
  // The highest preference wins over list order: 3 beats -5 and the entry that states none.
  EXPECT_EQ(r[4].thumbnail, QStringLiteral("https://c"));
  // An address beginning with "//" has no scheme and is completed with https.
  EXPECT_EQ(r[5].thumbnail, QStringLiteral("https://i.ytimg.com/s.jpg"));
  EXPECT_EQ(r[5].channelId, QStringLiteral("UCx"));
  // The entry names no channel, so the uploader stands in for it.
  EXPECT_EQ(r[5].channel, QStringLiteral("Up"));
  EXPECT_EQ(r[5].viewCount, 12);
  // A numeric id is turned into text because the row needs one, while a numeric title is read as
  // empty. The entry's own address is kept as given.
  EXPECT_EQ(r[6].id, QStringLiteral("123"));
  EXPECT_EQ(r[6].title, QString());
  EXPECT_EQ(r[6].url, QStringLiteral("https://x/y"));
}

// The limit equals the number of lines, so each line has to become a row and the parser cannot
// save time by stopping early.
TEST(YouTubeSearchOutputTest, ManyLinesParseInLinearTime) {
  const testing::GrowthTimes times = testing::timeGrowth(400, [](int size) {
    QString output;
    for (int i = 0; i < size; ++i) output += QStringLiteral(R"({"id":"v%1","title":"%1","duration":%1})").arg(i) + u'\n';
    return [output, size] { EXPECT_EQ(YouTubeSearchRepository::parseSearchOutput(output, size).size(), size); };
  });
  EXPECT_LT(times.ratio(), testing::kLinearGrowthLimit) << times.toString().toStdString();
}

TEST(YouTubeSearchRunTest, SearchesRunTheToolWithTheClampedCount) {
  const testing::TempDir folder;
  YouTubeSearchRepository::Config config;
  config.ytDlpPath = writeCountingSearchTool(folder.path());
  const YouTubeSearchRepository repository(config);
  // Pairs of the count asked for and the count that must reach the tool; 80 is lowered to 50.
  for (const auto& [asked, listed] : {std::pair{20, 20}, {40, 40}, {80, 50}}) {
    const core::Result<QList<YouTubeSearchResult>> found =
        testing::awaitTask(repository.search(QStringLiteral("-rf \nnext"), asked, QStringLiteral("http://127.0.0.1:9")));
    ASSERT_TRUE(found.isSuccess()) << found.exceptionOrNull()->toString().toStdString();
    EXPECT_EQ(found.dataOrThrow().size(), listed);
    // The tool numbers its entries from 1 and uses the number as the view count, so the last row's
    // count equals the number of rows: 50 when 80 were asked for.
    EXPECT_EQ(found.dataOrThrow().last().viewCount, listed);
    EXPECT_EQ(testing::readRecordedArguments(folder.filePath(QStringLiteral("args"))),
              (fixedArgs() + QStringList{"--proxy", "http://127.0.0.1:9", "--",
                                        QStringLiteral("ytsearch%1:-rf \nnext").arg(listed)}));
  }
}

TEST(YouTubeSearchRunTest, LongBrokenAndRightToLeftQueriesReachTheToolAsOneTerm) {
  const testing::TempDir folder;
  YouTubeSearchRepository::Config config;
  config.ytDlpPath = writeCountingSearchTool(folder.path());
  const YouTubeSearchRepository repository(config);
  // A 10 KiB term, one that looks like an option and ends in a line break, a short option, and
  // Arabic text with a direction mark. The expected argument holds each query unchanged, so
  // trimming or escaping on the way would fail the comparison.
  const QString queries[] = {QString(10 * 1024, u'q'), QStringLiteral("--exec=rm -rf ~\nline two\r\n"),
                             QStringLiteral("-f best"), QStringLiteral("\u0645\u0648\u0633\u064a\u0642\u0649 \u200f-x")};
  for (const QString& query : queries) {
    SCOPED_TRACE(query.left(40).toStdString());
    const auto found = testing::awaitTask(repository.search(query, 3));
    ASSERT_TRUE(found.isSuccess());
    EXPECT_EQ(found.dataOrThrow().size(), 3);
    EXPECT_EQ(testing::readRecordedArguments(folder.filePath(QStringLiteral("args"))),
              (fixedArgs() + QStringList{"--", QStringLiteral("ytsearch3:") + query}));
  }
}

TEST(YouTubeSearchRunTest, OutputPastTheCaptureLimitFailsTheSearchWithoutHanging) {
  const testing::TempDir folder;
  const QString path = QDir(folder.path()).filePath(QStringLiteral("yt-dlp"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // Prints one good row and then a single line of 36 million characters. The good row must not
  // turn the cut-off run into a success. Full paths keep the script independent of the PATH it is
  // started with.
  file.write(R"SH(#!/bin/bash
printf '{"id":"v1","title":"One","duration":5}\n'
/usr/bin/head -c 36000000 /dev/zero | /usr/bin/tr '\0' 'x'
echo
)SH");
  file.close();
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  YouTubeSearchRepository::Config config;
  config.ytDlpPath = path;
  // The temporary repository lives until the end of this statement, and awaitTask returns within
  // it, so the search does not outlive the object it runs on.
  const auto found = testing::awaitTask(YouTubeSearchRepository(config).search(QStringLiteral("q")));
  ASSERT_TRUE(found.isFailure()) << found.dataOrThrow().size();
  EXPECT_TRUE(found.exceptionOrNull()->toString().contains(QStringLiteral("Search failed: ")))
      << found.exceptionOrNull()->toString().toStdString();
}

// Exit code 1 alone does not decide the outcome. With rows printed the search succeeds and keeps
// them; with none it fails, and the message carries the tool's error text.
TEST(YouTubeSearchRunTest, AFailedRunKeepsItsRowsOrSaysWhatTheToolSaid) {
  const testing::TempDir folder;
  YouTubeSearchRepository::Config config;
  config.ytDlpPath = writeCountingSearchTool(folder.path(), 1);
  const core::Result<QList<YouTubeSearchResult>> kept =
      testing::awaitTask(YouTubeSearchRepository(config).search(QStringLiteral("q"), 2));
  ASSERT_TRUE(kept.isSuccess());
  EXPECT_EQ(kept.dataOrThrow().size(), 2);

  testing::FakeTool silent;
  silent.err("ERROR: no network");
  silent.exitCode = 1;
  config.ytDlpPath = testing::writeScriptTool(folder.path(), QStringLiteral("silent"), silent);
  const YouTubeSearchRepository failing(config);
  const auto search = testing::awaitTask(failing.search(QStringLiteral("q")));
  ASSERT_TRUE(search.isFailure());
  EXPECT_EQ(search.exceptionOrNull()->toString(), QStringLiteral("Exception: YouTube search failed: ERROR: no network"));
  const auto trending = testing::awaitTask(failing.trending());
  ASSERT_TRUE(trending.isFailure());
  EXPECT_EQ(trending.exceptionOrNull()->toString(), QStringLiteral("Exception: YouTube trending failed: ERROR: no network"));
  // The range is refused with a message of its own instead of the "no network" text that this tool
  // gives on a run.
  const auto range = testing::awaitTask(failing.searchPage(QStringLiteral("u"), 1, 52));
  EXPECT_EQ(range.exceptionOrNull()->toString(), QStringLiteral("Exception: Invalid YouTube search page range"));
}

TEST(YouTubeSearchRunTest, TrendingDropsChannels) {
  const testing::TempDir folder;
  testing::FakeTool tool;
  tool.argumentsFile = folder.filePath(QStringLiteral("args"));
  // The first entry is a channel by its address and is dropped. The second has "@x" in its address
  // but is a video with a duration, and the third has nothing but an id; both must stay.
  tool.out(R"({"id":"UC1","url":"https://www.youtube.com/channel/UC1"})")
      .out(R"({"id":"v1","duration":10,"url":"https://www.youtube.com/@x/v1"})")
      .out(R"({"id":"v2"})");
  YouTubeSearchRepository::Config config;
  config.ytDlpPath = testing::writeScriptTool(folder.path(), QStringLiteral("yt-dlp"), tool);
  const auto trending = testing::awaitTask(YouTubeSearchRepository(config).trending());
  ASSERT_TRUE(trending.isSuccess());
  ASSERT_EQ(trending.dataOrThrow().size(), 2);
  EXPECT_EQ(trending.dataOrThrow()[0].id, QStringLiteral("v1"));
  EXPECT_EQ(testing::readRecordedArguments(tool.argumentsFile).last(),
            QStringLiteral("https://www.youtube.com/hashtag/trending"));
}

}  // namespace
}  // namespace app::explore
