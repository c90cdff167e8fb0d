// The charts request and its answers, and the region guess, against loopback https servers with
// this run's own certificate authority.

#include "features/explore/data/youtube_charts_service.h"

#include "core/network/http_client.h"
#include "support/await_task.h"
#include "support/loopback_http_server.h"
#include "support/test_certificates.h"

#include <QCoro/QCoroTask>

#include <QtNetwork/QSslCertificate>

#include <gtest/gtest.h>

namespace app::explore {
namespace {

using namespace std::chrono_literals;

// Drives the charts service against a local https server and its parsers against handwritten
// bytes. The fixture makes the run's certificate authority trusted, starts the server and points
// both the chart and the trace address at it, so these two paths are what tells the requests
// apart. Chart bodies are put together by two small helpers, and a test registers an answer for a
// path before it awaits the service. Request tests then read back what the server recorded; parser
// tests skip the network and call the static functions directly.
const QString kBrowsePath = QStringLiteral("/youtubei/v1/browse");
const QString kTracePath = QStringLiteral("/cdn-cgi/trace");

// Puts the entries several levels deep, so a result also shows that the chart list was found
// inside its wrappers. The argument is pasted in unchecked: callers join entries with commas
// themselves and can slip in malformed ones.
QByteArray chartOf(const QByteArray& views) {
  return R"({"contents":{"sectionListRenderer":{"contents":[{"musicAnalyticsSectionRenderer":{"content":{"videos":[)"
         R"({"listType":"TRENDING_CHART","videoViews":[)" +
         views + "]}]}}}]}}}";
}

// The id is written as a JSON string and repeated in the title. Cases that need a numeric id or a
// missing field write their entry by hand instead.
QByteArray chartEntry(const QByteArray& id, const QByteArray& extra = {}) {
  return R"({"id":")" + id + R"(","title":"T )" + id + R"(","channelName":"C","externalChannelId":"UC1")" + extra + "}";
}

class ChartsServer : public ::testing::Test {
 protected:
  // Trust comes before any request, since the https handshake with the server's own certificate
  // depends on it. A failed assertion here skips the test body but TearDown still runs, with the
  // server pointer possibly null, which reset accepts.
  void SetUp() override {
    const testing::TestCertificates& certificates = testing::TestCertificates::shared();
    ASSERT_TRUE(certificates.ok()) << certificates.error;
    core::HttpClient::trustAdditionalCertificates(QSslCertificate::fromPath(certificates.caFile));
    server = std::make_unique<testing::LoopbackHttpServer>(
        testing::LoopbackTls{certificates.certificateFile, certificates.keyFile});
  }
  // The extra trust is set on the class and not on one client, so it would outlast this fixture;
  // the empty list takes it back for the tests that follow.
  void TearDown() override {
    server.reset();
    core::HttpClient::trustAdditionalCertificates({});
  }

  // Needs the server from SetUp, because both roots come from its address. One limit serves both
  // requests. Tests call this inside the awaiting expression: the temporary service lives until
  // that full expression ends, so it outlives the task that is awaited there.
  YouTubeChartsService service(std::chrono::milliseconds limit = 12000ms) const {
    YouTubeChartsService::Options options;
    options.chartsRoot = server->baseUrl();
    options.traceRoot = server->baseUrl();
    options.chartsLimit = limit;
    options.traceLimit = limit;
    return YouTubeChartsService(options);
  }

  std::unique_ptr<testing::LoopbackHttpServer> server;
};

TEST_F(ChartsServer, TheRequestIsSentAsTheServiceExpectsItByteForByte) {
  server->addBody(kBrowsePath, chartOf(chartEntry("abcdefghijk")), "application/json");
  // The trailing blank in "de " is deliberate: the body checked below holds a bare DE and de, so
  // the region is trimmed before use.
  const QList<YouTubeSearchResult> list = testing::awaitTask(service().trendingVideos(QStringLiteral("de ")));
  ASSERT_EQ(list.size(), 1);
  EXPECT_EQ(list.first().url, QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk"));
  ASSERT_EQ(server->requestCount(kBrowsePath), 1);
  const testing::RecordedRequest request = server->requests().first();
  EXPECT_EQ(request.method, QByteArrayLiteral("POST"));
  EXPECT_EQ(request.target, QByteArrayLiteral("/youtubei/v1/browse?alt=json&prettyPrint=false"));
  EXPECT_EQ(request.header("Content-Type"), QByteArrayLiteral("application/json"));
  // The origin follows the configured root and is no fixed address, so here it equals the loopback
  // server's own.
  EXPECT_EQ(request.header("Origin"), server->baseUrl().toUtf8());
  EXPECT_EQ(request.header("User-Agent"),
            QByteArrayLiteral("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                              "Chrome/122.0 Safari/537.36"));
  // The whole body is compared as bytes, so key order and spacing count too. The region appears
  // twice, in upper case as gl and in lower case inside the query text.
  EXPECT_EQ(request.body,
            QByteArrayLiteral(R"({"context":{"client":{"clientName":"WEB_MUSIC_ANALYTICS","clientVersion":"2.0",)"
                              R"("hl":"en","gl":"DE","theme":"MUSIC"}},"browseId":"FEmusic_analytics_charts_home",)"
                              R"("query":"perspective=CHART_HOME&chart_params_country_code=de&chart_params_chart_type=VIDEO&chart_params_period_type=WEEKLY"})"));
  // A blank region asks for the United States.
  (void)testing::awaitTask(service().trendingVideos(QStringLiteral("  ")));
  // The server has recorded two requests by now, so the last one is the blank-region request.
  const QByteArray blank = server->requests().last().body;
  EXPECT_TRUE(blank.contains(R"("gl":"US")"));
  EXPECT_TRUE(blank.contains("chart_params_country_code=us&"));
}

TEST_F(ChartsServer, FailuresAndHostileAnswersGiveAnEmptyChart) {
  // The text stays well-formed JSON with a usable chart at its core, so the 1,000 wrapping objects
  // are the reason for the empty answer.
  QByteArray nested;
  for (int i = 0; i < 1000; ++i) nested += R"({"a":)";
  nested += chartOf(chartEntry("abcdefghijk"));
  for (int i = 0; i < 1000; ++i) nested += "}";
  struct Case {
    const char* name;
    testing::HttpBehavior behavior;
  };
  // Apart from the html page, each body holds a valid entry, so an empty result comes from the
  // status, the shape or the delay and not from a lack of data. The numeric channel name sits in a
  // second entry, which shows that one such field empties the whole chart and does not merely drop
  // its own record.
  const Case cases[] = {
      {"server error", {.body = chartOf(chartEntry("abcdefghijk")), .status = 500}},
      {"nested 1,000 levels", {.body = nested, .contentType = "application/json"}},
      {"a list at the top", {.body = "[" + chartOf(chartEntry("abcdefghijk")) + "]", .contentType = "application/json"}},
      {"html", {.body = QByteArrayLiteral("<html></html>"), .contentType = "text/html"}},
      {"a channel name that is a number",
       {.body = chartOf(chartEntry("abcdefghijk") + "," + R"({"id":"bbbbbbbbbbb","channelName":5})"),
        .contentType = "application/json"}},
      {"past the time limit", {.body = chartOf(chartEntry("abcdefghijk")), .contentType = "application/json", .delay = 1500ms}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->setBehavior(kBrowsePath, c.behavior);
    // The limit of 800 ms lies below the 1,500 ms delay of the last case, which makes that request
    // run out of time without a long wait.
    EXPECT_TRUE(testing::awaitTask(service(800ms).trendingVideos(QStringLiteral("us"))).isEmpty());
  }
  // A 5 MB answer is read whole.
  QByteArray padding = R"({"padding":")" + QByteArray(5 << 20, 'x') + R"(","chart":)" + chartOf(chartEntry("abcdefghijk")) + "}";
  // The padding of 5,242,880 characters stands before the chart, so an answer cut short would lose
  // the one entry expected here.
  server->setBehavior(kBrowsePath, {.body = padding, .contentType = "application/json"});
  EXPECT_EQ(testing::awaitTask(service().trendingVideos(QStringLiteral("us"))).size(), 1);
}

TEST(YouTubeChartsParseTest, EntriesBecomeRecordsByTheChartRules) {
  const YouTubeSite site;
  QByteArray many;
  // The ids run from 10000000000 to 10000000039. All have eleven digits, the length the parser
  // keeps, and the first entry gets no leading comma.
  for (int i = 0; i < 40; ++i) many += (i ? "," : "") + chartEntry(QByteArray::number(10000000000LL + i));
  struct Case {
    const char* name;
    QByteArray body;
    QStringList ids;
  };
  // An empty chart does not end the search: the parser goes on to the later list that has entries.
  // In the second case the id 12345678901 has the right length but is a number, and 7 is no object
  // at all; both are skipped and the valid entry behind them is still read.
  const Case cases[] = {
      {"an empty chart first, a later one with entries",
       R"({"a":{"listType":"TRENDING_CHART","videoViews":[]},"b":[)" + chartOf(chartEntry("abcdefghijk")) + "]}",
       {"abcdefghijk"}},
      {"ids of 10 and 12 characters and numbers are skipped",
       chartOf(chartEntry("abcdefghij") + "," + chartEntry("abcdefghijkl") + R"(,{"id":12345678901},7,)" + chartEntry("bbbbbbbbbbb")),
       {"bbbbbbbbbbb"}},
      {"no chart list", R"({"listType":"OTHER","videoViews":[{"id":"abcdefghijk"}]})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = YouTubeChartsService::parseTrending(c.body, site);
    // A body without a chart still gives a present, empty list. The assertion also guards the
    // dereference below.
    ASSERT_TRUE(parsed.has_value());
    QStringList ids;
    for (const YouTubeSearchResult& r : *parsed) ids.append(r.id);
    EXPECT_EQ(ids, c.ids);
  }
  // Thirty kept records at most, counted after the skipped ones.
  const auto capped = YouTubeChartsService::parseTrending(chartOf(R"({"id":"short"},)" + many), site);
  // The input has 41 entries: one with a five-character id, then 40 valid ones. The short one uses
  // up no place, so thirty valid records remain.
  ASSERT_TRUE(capped.has_value());
  ASSERT_EQ(capped->size(), 30);
  EXPECT_EQ(capped->first().id, QStringLiteral("10000000000"));

  // Three entries with odd fields, all kept. The first title joins only the runs whose text is a
  // string: "A" and "B" count, while 5, the object without text and the numeric text add nothing.
  const auto fields = YouTubeChartsService::parseTrending(
      chartOf(R"({"id":"aaaaaaaaaaa","title":{"runs":[{"text":"A"},{"text":"B"},5,{"other":1},{"text":7}]},)"
              R"("videoDuration":212.9,"thumbnail":{"thumbnails":[{"url":"https://i/1.jpg"},{"url":"https://i/2.jpg"}]}},)"
              R"({"id":"bbbbbbbbbbb","videoDuration":"212","thumbnail":{"thumbnails":[{"url":"https://i/1.jpg"},{}]}},)"
              R"({"id":"ccccccccccc","title":{"runs":[]},"channelName":null})"),
      site);
  ASSERT_TRUE(fields.has_value());
  ASSERT_EQ(fields->size(), 3);
  EXPECT_EQ(fields->at(0).title, QStringLiteral("AB"));
  // The fraction is cut off and not rounded: 212.9 gives 212.
  EXPECT_EQ(fields->at(0).durationSeconds, 212);
  EXPECT_EQ(fields->at(0).thumbnail, QStringLiteral("https://i/2.jpg"));
  // A missing title falls back to the id, whereas the third entry's title is present with no runs
  // and stays empty.
  EXPECT_EQ(fields->at(1).title, QStringLiteral("bbbbbbbbbbb"));
  // A duration written as a string is ignored without failing the record, unlike a channel name of
  // the wrong type.
  EXPECT_EQ(fields->at(1).durationSeconds, std::nullopt);
  // Only the last thumbnail is looked at. It has no url here, and the usable first one is not
  // taken in its place.
  EXPECT_EQ(fields->at(1).thumbnail, std::nullopt);
  EXPECT_EQ(fields->at(2).title, QString());
  EXPECT_EQ(fields->at(2).channel, std::nullopt);
  EXPECT_FALSE(fields->at(2).isChannel());
}

TEST_F(ChartsServer, TheRegionIsTheFirstTwoLetterLocLine) {
  struct Case {
    const char* body;
    std::optional<QString> region;
  };
  // The first body uses CRLF endings. In the second, an empty value and the three-letter abc are
  // passed over, a lone carriage return also ends a line, and " de " is trimmed and put in upper
  // case.
  const Case cases[] = {
      {"fl=1\r\nloc=gb\r\ntls=TLSv1.3\r\n", QStringLiteral("GB")},
      {"loc=\nloc=abc\rloc= de \n", QStringLiteral("DE")},
      {"ip=127.0.0.1\nts=1\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(YouTubeChartsService::parseTraceRegion(QByteArray(c.body)), c.region);
  }
  server->addBody(kTracePath, "h=x\nloc=gb\n", "text/plain");
  EXPECT_EQ(testing::awaitTask(service().detectRegion()), QStringLiteral("GB"));
  // A failed request gives no region, the same answer as a trace without a usable loc line, so
  // callers have one case to handle.
  server->setStatus(kTracePath, 503);
  EXPECT_EQ(testing::awaitTask(service().detectRegion()), std::nullopt);
}

}  // namespace
}  // namespace app::explore
