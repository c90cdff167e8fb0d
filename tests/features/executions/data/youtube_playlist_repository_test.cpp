// The playlist reader: its arguments, the judging of a finished run, the JSON it reads (a
// document or JSON lines, and what bad output gets), the entry values, and real runs of Debian's
// yt-dlp against a loopback page of <video> elements and of stand-in programs that hang, fail or
// print too much.

#include "features/executions/public/data/youtube_playlist_repository.h"

#include "core/errors/result.h"
#include "support/await_task.h"
#include "support/fake_tool.h"
#include "support/loopback_http_server.h"
#include "support/outside_number_cases.h"
#include "support/temp_dir.h"

#include <QtCore/QFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimeZone>

#include <limits>

#include <gtest/gtest.h>

namespace app::executions {
namespace {

using app::testing::awaitTask;

const PlaylistLinkOrigin kTestOrigin{QStringLiteral("http://127.0.0.1:9"), QStringLiteral("http://127.0.0.1:9/img")};

// Takes the config by value, so a test can keep changing its own copy and call again. The program
// name is a mere placeholder here: the tests that use this helper build arguments or parse text
// and start no process.
YouTubePlaylistRepository reader(YouTubePlaylistRepository::Config config = {}) {
  if (config.ytDlpPath.isEmpty()) config.ytDlpPath = QStringLiteral("yt-dlp");
  return YouTubePlaylistRepository(std::move(config));
}

YouTubePlaylistRepository loopbackReader() {
  YouTubePlaylistRepository::Config config;
  config.origin = kTestOrigin;
  return reader(config);
}

// Turns a throw into its text, so one comparison checks both that the call failed and how. The
// current exception exists only inside the handler, hence the conversion there. A body that does
// not throw yields a marker text, which then fails the caller's comparison.
QString failureText(const std::function<void()>& body) {
  try {
    body();
  } catch (...) {
    return core::exceptionFromCurrent()->toString();
  }
  return QStringLiteral("(no failure)");
}

TEST(YouTubePlaylistArgumentsTest, BuildsTheFixedArgumentsThenRangeCookiesProxyAndTheLinkAfterTheSeparator) {
  YouTubePlaylistRepository::Config config;
  config.cookiesFromBrowser = QStringLiteral("firefox");
  const YouTubePlaylistRepository repository = reader(config);
  const QString url = QStringLiteral("https://www.youtube.com/playlist?list=PL1");
  // These nine items come first in each argument list for an ordinary playlist link. Other checks
  // count on that length: the runtime option is expected at index 9, and the recorded arguments of
  // a real run are cut with mid(9).
  const QStringList fixed{"--dump-single-json", "--no-download", "--no-warnings", "--flat-playlist", "--ignore-errors",
                          "--socket-timeout",   "15",            "--extractor-retries", "2"};
  EXPECT_EQ(repository.playlistArguments(url),
            (fixed + QStringList{"--cookies-from-browser", "firefox", "--", url}));

  // Both ways of signing in are set here, and the repository itself has a browser configured. The
  // expected list holds just the cookie file: a file wins over a browser, and the authentication
  // of one read replaces the configured one entirely.
  PlaylistReadOptions range;
  range.startIndex = 21;
  range.endIndex = 40;
  range.proxyUrl = QStringLiteral("http://127.0.0.1:3128");
  range.authentication = PlaylistAuthentication{QStringLiteral("/tmp/c.txt"), QStringLiteral("chrome")};
  EXPECT_EQ(repository.playlistArguments(url, range),
            (fixed + QStringList{"--playlist-start", "21", "--playlist-end", "40", "--cookies", "/tmp/c.txt", "--proxy",
                                 "http://127.0.0.1:3128", "--", url}));

  PlaylistReadOptions signedOut;
  // An authentication that is present but empty differs from one that is not set. Left unset, as
  // in the first call of this test, the configured firefox applies; present and empty, no cookie
  // option is passed at all.
  signedOut.authentication = PlaylistAuthentication{};
  EXPECT_EQ(repository.playlistArguments(url, signedOut), (fixed + QStringList{"--", url}))
      << "an authentication without values decides alone: no browser";

  const QString dashed = QStringLiteral("--exec=touch /tmp/x");
  // Skips eleven items: the nine fixed ones and the two for the configured browser. What remains
  // must be the separator and the link, since the program reads everything after -- as a plain
  // argument, even text that begins with dashes.
  EXPECT_EQ(repository.playlistArguments(dashed).mid(fixed.size() + 2), (QStringList{"--", dashed}))
      << "a link that looks like an option stays a link";
}

TEST(YouTubePlaylistArgumentsTest, PassesTheJavaScriptRuntimeOnlyToAYtDlpThatKnowsTheOption) {
  YouTubePlaylistRepository::Config config;
  config.javaScriptRuntimePath = QStringLiteral("/opt/tools/deno");
  EXPECT_FALSE(reader(config).playlistArguments(QStringLiteral("https://x.test/p")).contains("--js-runtimes"))
      << "Debian's yt-dlp refuses the option";
  // The runtime is passed when two things hold: the path is set and the option is among the known
  // capabilities. The check above has the path without the capability, the one at the end of this
  // test the capability without the path.
  config.capabilities.options.insert(QStringLiteral("--js-runtimes"));
  const QStringList arguments = reader(config).playlistArguments(QStringLiteral("https://x.test/p"));
  const qsizetype at = arguments.indexOf(QStringLiteral("--js-runtimes"));
  // Has to stop the test on a mismatch, because the next line reads the item after this index.
  // Index 9 is the place right behind the fixed arguments.
  ASSERT_EQ(at, 9);
  EXPECT_EQ(arguments.at(at + 1), QStringLiteral("deno:/opt/tools/deno"));
  config.javaScriptRuntimePath.reset();
  EXPECT_FALSE(reader(config).playlistArguments(QStringLiteral("https://x.test/p")).contains("--js-runtimes"));
}

// What counts is the value of the list parameter starting with RD. The same letters in the v
// parameter do not make a link a mix, a broken percent escape behind them does not hide one, and
// text that is no link gets the tolerant policy.
TEST(YouTubePlaylistArgumentsTest, OnlyAGeneratedMixReadsStrictly) {
  const struct {
    const char* url;
    const char* policy;
  } cases[] = {
      {"https://www.youtube.com/watch?v=abc&list=RDabc", "--no-ignore-errors"},
      {"https://www.youtube.com/watch?v=abc&list=RDabc%ZZ", "--no-ignore-errors"},
      {"https://www.youtube.com/playlist?list=PLabc", "--ignore-errors"},
      {"https://www.youtube.com/watch?v=RDabc", "--ignore-errors"},
      {"not a link", "--ignore-errors"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(YouTubePlaylistRepository::playlistErrorPolicy(QString::fromUtf8(c.url)), QLatin1String(c.policy)) << c.url;
  }
}

TEST(YouTubePlaylistOutputTest, JudgesTheRunByExitCodeOutputAndTheMixRule) {
  // All calls below share one reader, and each passes exit code, error output, standard output and
  // link in that order. The link decides which rule applies: a normal playlist tolerates a failing
  // exit as long as a listing was printed, a mix does not.
  const YouTubePlaylistRepository repository = loopbackReader();
  const QString document = QStringLiteral(R"({"id":"PL1","title":"T","entries":[{"id":"a1"}]})");
  const QString normal = QStringLiteral("https://www.youtube.com/playlist?list=PL1");
  const QString mix = QStringLiteral("https://www.youtube.com/watch?v=a1&list=RDa1");

  EXPECT_EQ(repository.parseProcessOutput(0, {}, {}, normal), PlaylistListing{}) << "exit 0, nothing printed";
  EXPECT_EQ(repository.parseProcessOutput(1, QStringLiteral("ERROR: one entry"), document, normal).videos.size(), 1)
      << "a broken entry does not lose the list";
  // Output made of blanks alone counts as nothing printed, so with a failing exit the error text
  // becomes the failure.
  EXPECT_EQ(failureText([&] { repository.parseProcessOutput(1, QStringLiteral("ERROR: gone"), QStringLiteral("  "), normal); }),
            QStringLiteral("Exception: Playlist fetch failed: ERROR: gone"));
  // Error output by itself does not fail a mix. It takes a line that starts with ERROR: once
  // leading blanks are skipped, as the next check shows with its second line. The failure then
  // carries the whole error text, including the harmless first line.
  EXPECT_EQ(repository.parseProcessOutput(0, QStringLiteral("[info] fine"), document, mix).videos.size(), 1);
  EXPECT_EQ(failureText([&] { repository.parseProcessOutput(0, QStringLiteral("note\n \t ERROR: blocked"), document, mix); }),
            QStringLiteral("Exception: Playlist fetch failed: note\n \t ERROR: blocked"));
  // The text null is valid JSON, so it would otherwise pass for an empty playlist. Together with
  // exit code 1 it has to be reported as a failure.
  EXPECT_EQ(failureText([&] { repository.parseProcessOutput(1, QStringLiteral("ERROR: 404"), QStringLiteral("null\n"), normal); }),
            QStringLiteral("Exception: Playlist fetch failed: ERROR: 404"))
      << "what a failed read of the whole listing prints is no empty list";
  // For a mix the exit code is enough to fail, even though a usable document was printed. With no
  // error output the message simply ends after its prefix.
  EXPECT_EQ(failureText([&] { repository.parseProcessOutput(1, {}, document, mix); }),
            QStringLiteral("Exception: Playlist fetch failed: "));
}

TEST(YouTubePlaylistOutputTest, ReadsTheDocumentItsEntriesAndTheirValues) {
  const YouTubePlaylistRepository repository = loopbackReader();
  // Six entries go in and three videos come out. The nested playlist, the entry without an id and
  // the bare number 7 are passed over without failing the read, so v3 lands at index 2.
  const PlaylistListing listing = repository.parsePlaylistOutput(QStringLiteral(R"(
  {"id":"PL1","title":"Mixed","uploader":"Owner","uploader_id":"@o","description":"d","n_entries":57,
   "webpage_url":"https://www.youtube.com/playlist?list=PL1",
   "thumbnails":[{"url":"a","preference":-10},{"url":"b"},{"url":"c","preference":5.7},{"url":"d","preference":5}],
   "entries":[
     {"id":"v1","title":"One","url":"https://rr1---sn-x.googlevideo.com/videoplayback?x=1","webpage_url":"https://example.test/v1",
      "duration":59.9,"view_count":1500,"channel":"Chan","channel_id":"UC1","upload_date":"20240102",
      "live_status":"not_live","availability":" Needs_Auth ","release_timestamp":1700000000.9,"thumbnail":""},
     {"id":"v2","url":"https://googlevideo.com/x","uploader":"Up","uploader_id":"U2"},
     {"_type":"playlist","id":"tab"},
     {"title":"no id"},
     7,
     {"id":"v3","url":"  https://example.test/three  ","thumbnail":"https://i.ytimg.com/vi/v3/default.jpg"}
   ]})"));
  EXPECT_EQ(listing.info.id, QStringLiteral("PL1"));
  EXPECT_EQ(listing.info.videoCount, 57) << "n_entries when playlist_count is missing";
  // Worked through: a has -10, b has no preference, c has 5.7 and d has 5. The fraction of c is
  // cut to 5, which ties with d, and c stands earlier in the list.
  EXPECT_EQ(listing.info.thumbnail, QStringLiteral("c")) << "highest preference, truncated; the earlier on a tie";
  ASSERT_EQ(listing.videos.size(), 3);

  const PlaylistVideo& one = listing.videos[0];
  // The entry's own url is on a googlevideo.com host, so the reader moves on to webpage_url.
  EXPECT_EQ(one.url, QStringLiteral("https://example.test/v1")) << "a stream link is never stored";
  // Fractions are cut, not rounded: 59.9 seconds gives 59, where rounding would show 01:00. The
  // release time below loses its .9 in the same way.
  EXPECT_EQ(one.durationSeconds, 59);
  EXPECT_EQ(one.formattedDuration(), QStringLiteral("00:59"));
  EXPECT_EQ(one.formattedViewCount(), QStringLiteral("1.5K views"));
  // The raw value is " Needs_Auth "; the tag is compared after trimming and lowering the case, and
  // the entitlement check below must hold for such a spelling too.
  EXPECT_EQ(one.availabilityTag(), QStringLiteral("needs_auth"));
  EXPECT_TRUE(one.needsEntitledAccount());
  EXPECT_FALSE(one.isGone());
  EXPECT_EQ(one.releaseTimestamp, QDateTime::fromSecsSinceEpoch(1700000000, QTimeZone::utc()));
  // An empty thumbnail text reads as absent, not as an empty link.
  EXPECT_EQ(one.thumbnail, std::nullopt);

  // This entry has a stream link and no webpage_url, so nothing durable is left and the link is
  // built from the id.
  EXPECT_EQ(listing.videos[1].url, kTestOrigin.watchUrl(QStringLiteral("v2"))) << "the watch link on the origin";
  // With no channel fields in the entry, the uploader and its id stand in for them.
  EXPECT_EQ(listing.videos[1].channel, QStringLiteral("Up"));
  EXPECT_EQ(listing.videos[1].channelId, QStringLiteral("U2"));
  EXPECT_EQ(listing.videos[2].url, QStringLiteral("https://example.test/three"));
  // Two changes happen at once: default.jpg becomes hqdefault.jpg, and the image host is replaced
  // by the image base of the given origin.
  EXPECT_EQ(listing.videos[2].highQualityThumbnail(kTestOrigin),
            QStringLiteral("http://127.0.0.1:9/img/vi/v3/hqdefault.jpg"));
}

TEST(YouTubePlaylistOutputTest, ReadsJsonLinesWithTheListingFromTheFirstLine) {
  // The first line is noise that is no JSON and is skipped, although it opens with a bracket like
  // a list would. The blanks before the second object must not matter either.
  const PlaylistListing listing = loopbackReader().parsePlaylistOutput(QStringLiteral(
      "[debug] noise\n"
      R"({"id":"a","title":"A","playlist_id":"PL9","playlist_title":"Nine","playlist_count":2,"playlist_webpage_url":"https://w.test/p"})"
      "\n  " R"({"id":"b","playlist_count":99})" "\n"));
  // The listing comes from the playlist_ fields of the first object, not from its own id and
  // title. The 99 on the second object is ignored, and the four empty places are values the first
  // object does not carry.
  EXPECT_EQ(listing.info, (PlaylistInfo{QStringLiteral("PL9"), QStringLiteral("Nine"), {}, {}, {}, {}, 2,
                                        QStringLiteral("https://w.test/p")}));
  ASSERT_EQ(listing.videos.size(), 2);
  EXPECT_EQ(listing.videos[1].id, QStringLiteral("b"));
}

TEST(YouTubePlaylistOutputTest, NumbersThatNoWholeNumberHoldsReadAsUnknown) {
  for (const testing::OutsideNumberCase& c : testing::outsideNumberCases()) {
    SCOPED_TRACE(c.literal);
    const QString value = QString::fromLatin1(c.literal);
    // One arg call replaces each %1 in the text, so the same number reaches the listing count and
    // the entry fields together.
    const QString document = QStringLiteral(R"({"id":"PL","playlist_count":%1,"entries":[)"
                                            R"({"id":"a","duration":%1,"view_count":%1,"release_timestamp":%1}]})")
                                 .arg(value);
    // The second object is what makes this JSON lines instead of a single document. It is also why
    // the loop below expects two videos for this form and one for the other.
    const QString lines = QStringLiteral(R"({"id":"a","playlist_count":%1,"duration":%1,"release_timestamp":%1})"
                                         "\n" R"({"id":"b"})")
                              .arg(value);
    for (const QString& output : {document, lines}) {
      const PlaylistListing listing = loopbackReader().parsePlaylistOutput(output);
      ASSERT_EQ(listing.videos.size(), output == document ? 1 : 2);
      const PlaylistVideo& video = listing.videos[0];
      EXPECT_EQ(video.durationSeconds, c.whole);
      // Instants have an expected value of their own in each case, separate from the whole number,
      // because the same literal is judged once as a count and once as a point in time.
      const std::optional<QDateTime> released =
          c.epochSeconds ? std::optional(QDateTime::fromSecsSinceEpoch(*c.epochSeconds, QTimeZone::utc())) : std::nullopt;
      EXPECT_EQ(video.releaseTimestamp, released);
    }
    // Checked on the document alone, since the lines form has no view_count.
    EXPECT_EQ(loopbackReader().parsePlaylistOutput(document).info.videoCount, c.whole);
    EXPECT_EQ(loopbackReader().parsePlaylistOutput(document).videos[0].viewCount, c.whole);
  }
  // JSON has no way to write these two values, so the conversion is called directly.
  EXPECT_EQ(playlistInstantFromSeconds(std::numeric_limits<double>::quiet_NaN()), std::nullopt);
  EXPECT_EQ(playlistInstantFromSeconds(-std::numeric_limits<double>::infinity()), std::nullopt);
}

TEST(YouTubePlaylistOutputTest, BadOutputFailsTheWholeRead) {
  // One bad field or line fails everything, even next to good data: in the second case the first
  // line is a complete entry, yet it is not returned. A value of the wrong type is an error,
  // unlike an out-of-range number, which reads as unknown.
  const struct {
    const char* name;
    const char* output;
    const char* failure;  // the start of the failure's text
  } cases[] = {
      {"not JSON", "Traceback (most recent call last):", "Exception: Playlist output is not JSON"},
      {"a JSON line that is broken", "{\"id\":\"a\"}\n{\"id\":\"b\"\n", "Exception: Playlist output is not JSON"},
      {"a text field holding a number", R"({"entries":[{"id":"a","title":5}]})",
       "Exception: Playlist field \"title\" is not a text"},
      {"an id that is a number", R"({"entries":[{"id":12}]})", "Exception: Playlist field \"id\" is not a text"},
      {"a root title that is a list", R"({"title":[],"entries":[]})", "Exception: Playlist field \"title\" is not a text"},
      {"a duration that is a text", R"({"entries":[{"id":"a","duration":"10"}]})",
       "Exception: Playlist field \"duration\" is not a number"},
  };
  // Compares just the beginning of the text, so details that follow the fixed part do not matter.
  for (const auto& c : cases) {
    EXPECT_TRUE(failureText([&] { loopbackReader().parsePlaylistOutput(QString::fromUtf8(c.output)); })
                    .startsWith(QLatin1String(c.failure)))
        << c.name;
  }
  EXPECT_EQ(loopbackReader().parsePlaylistOutput(QStringLiteral("[1, 2]")), PlaylistListing{})
      << "JSON with no object line reads as the empty listing";
}

TEST(PlaylistEntryValuesTest, FormatsCountsAndDurations) {
  // The unit is picked from the raw count before rounding. 999999 is below a million, so it is
  // divided by a thousand to 999.999, and one decimal turns that into 1000.0K instead of 1.0M.
  const std::pair<qint64, const char*> counts[] = {{7, "7 views"},           {999, "999 views"},
                                                   {1000, "1.0K views"},     {1500, "1.5K views"},
                                                   {999999, "1000.0K views"}, {1000000, "1.0M views"},
                                                   {2500000000, "2.5B views"}};
  for (const auto& [count, text] : counts) {
    PlaylistVideo video;
    video.viewCount = count;
    EXPECT_EQ(video.formattedViewCount(), QLatin1String(text)) << count;
  }
  // Hours appear from 3600 seconds on and are not padded to two digits. 43389 is 12 hours (43200)
  // plus 189 seconds, which is 3 minutes and 9 seconds.
  const std::pair<qint64, const char*> durations[] = {{65, "01:05"}, {3600, "1:00:00"}, {43389, "12:03:09"}, {0, "00:00"}};
  for (const auto& [seconds, text] : durations) {
    PlaylistVideo video;
    video.durationSeconds = seconds;
    EXPECT_EQ(video.formattedDuration(), QLatin1String(text)) << seconds;
  }
  // Unknown and zero are kept apart: an unset duration gives an empty text, while zero above gives
  // 00:00.
  EXPECT_EQ(PlaylistVideo{}.formattedViewCount(), QString());
  EXPECT_EQ(PlaylistVideo{}.formattedDuration(), QString());
}

TEST(PlaylistEntryValuesTest, TextFormsEqualityCopiesAndThumbnails) {
  PlaylistVideo video;
  video.id = QStringLiteral("v1");
  video.title = QStringLiteral("T");
  video.url = QStringLiteral("u");
  video.channel = QStringLiteral("C");
  video.releaseTimestamp = QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc());
  // Absent values print as null, and the instant prints in UTC with milliseconds and a Z, whatever
  // the zone of the machine.
  EXPECT_EQ(video.toString(),
            QStringLiteral("PlaylistVideo(id: v1, title: T, url: u, thumbnail: null, durationSeconds: null, channel: C, "
                           "channelId: null, viewCount: null, uploadDate: null, liveStatus: null, "
                           "releaseTimestamp: 1970-01-01 00:00:00.000Z, availability: null)"));
  EXPECT_TRUE(PlaylistInfo{}.toString().startsWith(QLatin1String("PlaylistInfo(id: , title: , uploader: null")));

  PlaylistVideo same = video;
  EXPECT_EQ(same, video);
  EXPECT_EQ(same.hash(), video.hash());
  // The same moment seen from a zone one hour ahead. The clock reading differs, the point in time
  // does not.
  same.releaseTimestamp = QDateTime::fromSecsSinceEpoch(0, QTimeZone(3600));
  EXPECT_EQ(same, video) << "instants compare by value";

  // The channel has three states in a copy: not given keeps the old value, a text replaces it, and
  // a given but empty optional clears it. That needs an optional inside an optional, which is why
  // the call for the cleared copy passes std::optional<QString>() and not std::nullopt.
  const PlaylistVideo renamed = video.copyWith({QStringLiteral("New"), std::nullopt, std::nullopt});
  EXPECT_EQ(renamed.title, QStringLiteral("New"));
  EXPECT_EQ(renamed.channel, QStringLiteral("C")) << "not given: kept";
  const PlaylistVideo cleared = video.copyWith({std::nullopt, std::nullopt, std::optional<QString>()});
  EXPECT_EQ(cleared.title, QStringLiteral("T")) << "an absent title keeps the old one";
  EXPECT_EQ(cleared.channel, std::nullopt) << "given as absent: cleared";

  PlaylistInfo info;
  info.thumbnail = QStringLiteral("https://i.ytimg.com/vi/x/default.jpg?a=/default.");
  // Each /default. in the link is replaced, including the one inside the query.
  EXPECT_EQ(info.highQualityThumbnail(), QStringLiteral("https://i.ytimg.com/vi/x/hqdefault.jpg?a=/hqdefault."));
  info.thumbnail = QStringLiteral("http://127.0.0.1:9/default.jpg");
  EXPECT_EQ(info.highQualityThumbnail(), info.thumbnail) << "only the platform's real hosts are rewritten";
  // Unlike a title that is left out of a copy, an absent count here replaces the old one.
  EXPECT_EQ(info.withVideoCount(std::nullopt).videoCount, std::nullopt);
}

TEST(PlaylistEntryValuesTest, TheDurableLinkPassesOverBlankAndStreamServerCandidates) {
  const QString fallback = QStringLiteral("https://www.youtube.com/watch?v=x");
  // Candidates are tried in the order url, webpage, fallback, and the first that is neither blank
  // nor on a stream server wins, trimmed. The host is matched without regard to case and on whole
  // labels: googlevideo.com and its subdomains are refused, notgooglevideo.com is kept. Text
  // without a host cannot match and passes through.
  const struct {
    std::optional<QString> url;
    std::optional<QString> webpage;
    QString expected;
  } cases[] = {
      {QStringLiteral(" https://a.test/v "), QStringLiteral("https://b.test"), QStringLiteral("https://a.test/v")},
      {QStringLiteral("   "), QStringLiteral("https://b.test"), QStringLiteral("https://b.test")},
      {QStringLiteral("https://R3---SN.GoogleVideo.com/v"), std::nullopt, fallback},
      {QStringLiteral("https://googlevideo.com/v"), QStringLiteral("https://notgooglevideo.com/v"),
       QStringLiteral("https://notgooglevideo.com/v")},
      {QStringLiteral("not a link at all"), std::nullopt, QStringLiteral("not a link at all")},
      {QStringLiteral("relative/path"), std::nullopt, QStringLiteral("relative/path")},
      {std::nullopt, std::nullopt, fallback},
  };
  for (const auto& c : cases) {
    // The fallback is the second argument, ahead of the webpage, which is not the order of the
    // fields in the table.
    EXPECT_EQ(resolveDurableMediaEntryUrl(c.url, fallback, c.webpage), c.expected) << c.url.value_or("(none)").toStdString();
  }
}

// Runs the whole path from starting a program to the finished result. Each test has its own
// temporary directory for the scripts and the files they leave behind.
class YouTubePlaylistRunTest : public app::testing::TempDirTest {
 protected:
  // Writes the tool as a script named yt-dlp into the temporary directory and points the reader at
  // it. A second call in the same test uses the same path, so the earlier run has to be finished
  // first; awaiting each read takes care of that.
  YouTubePlaylistRepository fakeReader(const app::testing::FakeTool& tool, std::chrono::milliseconds limit = kPlaylistReadTimeLimit) {
    YouTubePlaylistRepository::Config config;
    config.ytDlpPath = app::testing::writeScriptTool(tempDir().path(), QStringLiteral("yt-dlp"), tool);
    config.timeLimit = limit;
    return YouTubePlaylistRepository(std::move(config));
  }

  // Gives a text in both cases, so it can be used in a comparison and as the message of a failed
  // assertion without checking the result first.
  static QString failureOf(const core::Result<PlaylistListing>& result) {
    return result.isFailure() ? result.exceptionOrNull()->toString() : QStringLiteral("(success)");
  }
};

TEST_F(YouTubePlaylistRunTest, RealYtDlpListsALoopbackPageOfVideos) {
  app::testing::LoopbackHttpServer server;
  QByteArray page = "<html><head><title>Clips</title></head><body>";
  // Six clips, so that the full read and the range below give clearly different counts.
  for (int i = 1; i <= 6; ++i) page += "<video src=\"/clip" + QByteArray::number(i) + ".mp4\"></video>";
  page += "</body></html>";
  server.addBody(QStringLiteral("/page.html"), page, "text/html");
  YouTubePlaylistRepository::Config config;
  config.ytDlpPath = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
  // The test needs yt-dlp on the search path and fails here, instead of being skipped, when there
  // is none.
  ASSERT_FALSE(config.ytDlpPath.isEmpty());
  config.origin = PlaylistLinkOrigin{server.baseUrl(), server.baseUrl()};
  const YouTubePlaylistRepository repository(config);

  const core::Result<PlaylistListing> all = awaitTask(repository.getPlaylistInfo(server.url(QStringLiteral("/page.html"))));
  ASSERT_TRUE(all.isSuccess()) << failureOf(all).toStdString();
  const PlaylistListing& listing = all.dataOrThrow();
  EXPECT_EQ(listing.info.id, QStringLiteral("page"));
  EXPECT_EQ(listing.info.title, QStringLiteral("Clips"));
  ASSERT_EQ(listing.videos.size(), 6);
  // The program names the entries after the page and their position, starting at 1, so the last of
  // six is page-6.
  EXPECT_EQ(listing.videos[0].id, QStringLiteral("page-1"));
  EXPECT_EQ(listing.videos[5].id, QStringLiteral("page-6"));
  // The page gives a relative source; the listing must hold the full link on the server.
  EXPECT_EQ(listing.videos[0].url, server.url(QStringLiteral("/clip1.mp4")));

  PlaylistReadOptions range;
  // Both ends count from 1 and are included: 2 to 3 gives two videos, the first being page-2.
  range.startIndex = 2;
  range.endIndex = 3;
  const core::Result<PlaylistListing> part = awaitTask(repository.getPlaylistInfo(server.url(QStringLiteral("/page.html")), range));
  ASSERT_TRUE(part.isSuccess()) << failureOf(part).toStdString();
  ASSERT_EQ(part.dataOrThrow().videos.size(), 2);
  EXPECT_EQ(part.dataOrThrow().videos[0].id, QStringLiteral("page-2"));

  server.setStatus(QStringLiteral("/gone.html"), 404);
  const core::Result<PlaylistListing> gone = awaitTask(repository.getPlaylistInfo(server.url(QStringLiteral("/gone.html"))));
  // The prefix appears twice because judging the finished run throws with it and the surrounding
  // read adds it again. A timeout, in the next test, carries it once.
  EXPECT_TRUE(failureOf(gone).startsWith(QLatin1String("Exception: Playlist fetch failed: Exception: Playlist fetch failed: ")))
      << failureOf(gone).toStdString();
}

TEST_F(YouTubePlaylistRunTest, ARunThatHangsIsStoppedAtTheLimit) {
  app::testing::FakeTool tool;
  tool.hang = true;
  // The tool records the process id of a child it starts, so the test can check later that the
  // child is gone as well as the script.
  tool.childPidFile = tempDir().filePath(QStringLiteral("child.pid"));
  // Three seconds replace the regular limit, to keep the test short while leaving the script time
  // to write the id file.
  const core::Result<PlaylistListing> result =
      awaitTask(fakeReader(tool, std::chrono::seconds(3)).getPlaylistInfo(QStringLiteral("https://x.test/p")));
  EXPECT_EQ(failureOf(result), QStringLiteral("Exception: Playlist fetch failed: Exception: Playlist extraction timeout"));
  QFile pidFile(tool.childPidFile);
  ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
  const qint64 child = pidFile.readAll().trimmed().toLongLong();
  // Polls, since a stopped process may take a moment to disappear. The thirty seconds are an upper
  // bound, not a wait.
  EXPECT_TRUE(app::testing::runUntil([&] { return !app::testing::isProcessAlive(child); }, std::chrono::seconds(30)))
      << "what the program started stops with it";
}

TEST_F(YouTubePlaylistRunTest, AnExitAfterPrintingKeepsTheListAndNothingPrintedFails) {
  app::testing::FakeTool printed;
  // A listing and an error together, with exit code 1: for a normal playlist the two printed
  // entries are kept.
  printed.out(R"({"id":"PL1","title":"T","entries":[{"id":"a"},{"id":"b"}]})").err("ERROR: [youtube] c: Video unavailable");
  printed.exitCode = 1;
  printed.argumentsFile = tempDir().filePath(QStringLiteral("args"));
  const core::Result<PlaylistListing> kept =
      awaitTask(fakeReader(printed).getPlaylistInfo(QStringLiteral("https://www.youtube.com/playlist?list=PL1")));
  ASSERT_TRUE(kept.isSuccess()) << failureOf(kept).toStdString();
  EXPECT_EQ(kept.dataOrThrow().videos.size(), 2);
  // After the nine fixed arguments come just the separator and the link, which shows that no
  // cookie, proxy or range option is added by default.
  EXPECT_EQ(app::testing::readRecordedArguments(printed.argumentsFile).mid(9),
            (QStringList{"--", "https://www.youtube.com/playlist?list=PL1"}));

  app::testing::FakeTool mix = printed;
  // With exit code 0 the ERROR: line is the one thing left that can fail this run, and it does so
  // because the link is a mix.
  mix.exitCode = 0;
  const core::Result<PlaylistListing> strict =
      awaitTask(fakeReader(mix).getPlaylistInfo(QStringLiteral("https://www.youtube.com/watch?v=a&list=RDa")));
  // The program's error text is carried over unchanged, down to its final line break.
  EXPECT_EQ(failureOf(strict), QStringLiteral("Exception: Playlist fetch failed: Exception: Playlist fetch failed: "
                                              "ERROR: [youtube] c: Video unavailable\n"));

  app::testing::FakeTool silent;
  silent.err("ERROR: Unable to download webpage");
  silent.exitCode = 1;
  // Compares the end of the text, because the prefix in front of it is doubled.
  EXPECT_TRUE(failureOf(awaitTask(fakeReader(silent).getPlaylistInfo(QStringLiteral("https://x.test/p"))))
                  .endsWith(QLatin1String("Playlist fetch failed: ERROR: Unable to download webpage\n")));
}

TEST_F(YouTubePlaylistRunTest, OutputOverTheCaptureLimitAndAMissingProgramFail) {
  // Prints 34 million letters and exits with 0, so neither the exit code nor any error output
  // explains the failure.
  const QString script = tempDir().writeFile(
      QStringLiteral("big-yt-dlp"), "#!/bin/bash\n/usr/bin/head -c 34000000 /dev/zero | /usr/bin/tr '\\0' 'a'\nexit 0\n");
  // Without the execute permission the script could not be started, and the test would see the
  // wrong failure.
  ASSERT_TRUE(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  YouTubePlaylistRepository::Config config;
  config.ytDlpPath = script;
  const QString big = failureOf(awaitTask(YouTubePlaylistRepository(config).getPlaylistInfo(QStringLiteral("https://x.test/p"))));
  EXPECT_TRUE(big.startsWith(QLatin1String("Exception: Playlist fetch failed: "))) << big.toStdString();
  EXPECT_LT(big.size(), 1000) << "the output itself is not carried along";

  // Nothing is written at this path. A program that cannot be started must come back as a failed
  // result with the usual prefix, not as an exception out of the await.
  config.ytDlpPath = tempDir().filePath(QStringLiteral("missing-yt-dlp"));
  EXPECT_TRUE(failureOf(awaitTask(YouTubePlaylistRepository(config).getPlaylistInfo(QStringLiteral("https://x.test/p"))))
                  .startsWith(QLatin1String("Exception: Playlist fetch failed: ")));
}

}  // namespace
}  // namespace app::executions
