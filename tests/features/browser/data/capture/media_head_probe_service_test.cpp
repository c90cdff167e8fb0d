// The HEAD look at intercepted media, against loopback servers.

#include "features/browser/data/capture/media_head_probe_service.h"

#include "core/network/http_client.h"
#include "features/browser/domain/capture/media_probe_scope.h"
#include "support/await_task.h"
#include "support/loopback_http_server.h"

#include <QCoro/QCoroTask>
#include <QtCore/QElapsedTimer>
#include <QtCore/QHash>
#include <QtNetwork/QNetworkProxy>

#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace app::browser {
namespace {

using app::testing::awaitTask;
using app::testing::HttpBehavior;
using app::testing::HttpHeader;
using app::testing::LoopbackHttpServer;

// The declared type and the size of 77 match no answer the servers here give, so a test can tell a
// field the probe rewrote from one it left alone.
InterceptedMedia probeTarget(const QString& url, MediaCategory category = MediaCategory::video) {
  InterceptedMedia media;
  media.url = url;
  media.category = category;
  media.domain = InterceptedMedia::extractDomain(url);
  media.mimeType = QStringLiteral("video/declared");
  media.size = 77;
  return media;
}

// Server and probe are built anew for every test, so recorded requests start empty. The probe is
// declared last and therefore goes first, while the server still stands.
class MediaHeadProbeTest : public ::testing::Test {
 protected:
  LoopbackHttpServer server;
  MediaHeadProbeService probe;
};

TEST_F(MediaHeadProbeTest, ReadsTypeLengthAndRangesWithoutBodyOrCookies) {
  HttpBehavior clip;
  // The length has to come from the Content-Length header, since a HEAD answer carries no body to
  // count.
  clip.body = QByteArray(300000, 'x');
  clip.contentType = "video/mp4";
  clip.headers = {{"Accept-Ranges", "bytes"}};
  clip.setCookies = {"session=abc; Path=/"};
  server.setBehavior(QStringLiteral("/clip.mp4"), clip);
  // The record starts as a stream segment on purpose: the answered video/mp4 must turn it into a
  // video, which a record that was a video from the start could not show.
  const InterceptedMedia media = probeTarget(server.url(QStringLiteral("/clip.mp4")), MediaCategory::streamSegment);
  const InterceptedMedia probed = awaitTask(probe.enrich(media));
  EXPECT_EQ(probed.size, 300000);
  EXPECT_EQ(probed.mimeType, QStringLiteral("video/mp4"));
  EXPECT_EQ(probed.category, MediaCategory::video);
  EXPECT_EQ(probed.acceptsRanges, true);
  // The second look carries no cookie from the first answer.
  awaitTask(probe.enrich(media));
  const QList<app::testing::RecordedRequest> seen = server.requestsFor(QStringLiteral("/clip.mp4"));
  // One request for each look: a GET sent after the HEAD would raise the count, and a second look
  // served from memory would lower it.
  ASSERT_EQ(seen.size(), 2);
  for (const auto& request : seen) {
    EXPECT_EQ(request.method, "HEAD");
    EXPECT_FALSE(request.hasHeader("Cookie"));
    // The media's own origin: its scheme and port kept.
    EXPECT_EQ(QString::fromUtf8(request.header("Referer")), server.baseUrl() + QLatin1Char('/'));
    // An origin is scheme, host and port without a path, so the closing slash expected in the
    // Referer must be absent here.
    EXPECT_EQ(QString::fromUtf8(request.header("Origin")), server.baseUrl());
    EXPECT_TRUE(request.header("User-Agent").startsWith("Mozilla/5.0 (Macintosh"));
  }
}

TEST_F(MediaHeadProbeTest, FailuresLeaveTheRecordAlone) {
  server.setStatus(QStringLiteral("/refused.mp4"), 403);
  const InterceptedMedia refused = probeTarget(server.url(QStringLiteral("/refused.mp4")));
  // Comparing with the input proves that the 77 bytes and the declared type survive: the length
  // and type of an error page must not pass for those of the media.
  EXPECT_TRUE(awaitTask(probe.enrich(refused)).sameFields(refused));
  const InterceptedMedia missing = probeTarget(server.url(QStringLiteral("/nothing-here.mp4")));
  EXPECT_TRUE(awaitTask(probe.enrich(missing)).sameFields(missing));
  // Platform CDNs are never asked, nor are other schemes.
  for (const char* url : {"https://rr3---sn-abc.googlevideo.com/videoplayback?itag=18",
                          "https://scontent.cdninstagram.com/v/clip.mp4", "ftp://127.0.0.1/clip.mp4",
                          "data:video/mp4;base64,AAAA"}) {
    const InterceptedMedia skipped = probeTarget(QString::fromLatin1(url));
    EXPECT_TRUE(awaitTask(probe.enrich(skipped)).sameFields(skipped)) << url;
  }
  EXPECT_TRUE(MediaHeadProbeService::isSkippedHost(QStringLiteral("video.twimg.com")));
}

// Redirects stay HEAD requests, and one that leaves for another private host is not followed.
TEST_F(MediaHeadProbeTest, RedirectsAreFollowedOnlyWhereTheProbeMayGo) {
  HttpBehavior clip;
  clip.body = QByteArray(4096, 'x');
  clip.contentType = "video/webm";
  server.setBehavior(QStringLiteral("/clip.webm"), clip);
  // 303 is the status after which clients switch to GET, with HEAD exempt by the HTTP standard. A
  // client that switched here too would show up as a GET in the last check.
  server.setRedirect(QStringLiteral("/see-other"), QStringLiteral("/clip.webm"), 303);
  // Same machine and same port, but under another host name: the hop is judged by the host it
  // names, not by the server it would end at.
  server.setRedirect(QStringLiteral("/elsewhere"), QStringLiteral("http://localhost:%1/clip.webm").arg(server.port()));
  const std::optional<HeadProbeResult> followed = awaitTask(probe.probe(server.url(QStringLiteral("/see-other")), {}));
  ASSERT_TRUE(followed);
  // 4096 is the clip's length, so the result describes the final answer and not the redirect
  // before it.
  EXPECT_EQ(followed->contentLength, 4096);
  EXPECT_FALSE(awaitTask(probe.probe(server.url(QStringLiteral("/elsewhere")), {})));
  const auto seen = server.requestsFor(QStringLiteral("/clip.webm"));
  // The single request comes from /see-other. Had /elsewhere been followed, this same server would
  // have recorded a second one.
  ASSERT_EQ(seen.size(), 1);
  EXPECT_EQ(seen[0].method, "HEAD");
}

// A name is looked up before it is asked: one whose addresses are not all public is not probed
// unless it is the page's own host, on the first request and on every redirect. The loopback
// server plays the client's proxy, so nothing leaves the machine.
TEST_F(MediaHeadProbeTest, ANameIsProbedOnlyWhenAllItsAddressesArePublic) {
  auto client = std::make_shared<core::HttpClient>();
  // Behind a proxy the client does not resolve the names itself; it hands the request to the
  // loopback server, which records it whatever host it names.
  client->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), quint16(server.port())));
  // mixed.example has one public and one private address, and mapped.example hides a private IPv4
  // address in IPv6 form. unknown.example is left out, so its lookup yields an empty list, which
  // must refuse the probe as well.
  const QHash<QString, QStringList> addresses{
      {QStringLiteral("media.example"), {QStringLiteral("127.0.0.1")}},
      {QStringLiteral("cdn.example"), {QStringLiteral("93.184.216.34"), QStringLiteral("2606:2800:220:1::1")}},
      {QStringLiteral("mixed.example"), {QStringLiteral("93.184.216.34"), QStringLiteral("10.0.0.5")}},
      {QStringLiteral("mapped.example"), {QStringLiteral("::ffff:192.168.1.1")}},
      {QStringLiteral("intranet.example"), {QStringLiteral("192.168.0.10")}},
  };
  QStringList looked;
  // Built after looked and addresses, which the lookup holds by reference, so both outlive it. The
  // host is taken by value because a coroutine keeps its own copy of such a parameter.
  const MediaHeadProbeService service(
      client, MediaHeadProbeService::kLimit,
      [&looked, &addresses](QString host, std::chrono::milliseconds) -> QCoro::Task<QStringList> {
        looked << host;
        co_return addresses.value(host);
      });
  struct Case {
    const char* url;
    const char* page;
    bool probed;
  };
  const Case cases[] = {
      {"http://media.example/a.mp4", "https://site.example/watch", false},
      {"http://mixed.example/b.mp4", nullptr, false},
      {"http://mapped.example/c.mp4", nullptr, false},
      {"http://unknown.example/d.mp4", nullptr, false},
      {"http://intranet.example/e.mp4", "https://site.example/", false},
      {"http://intranet.example/f.mp4", "http://intranet.example/watch", true},
      {"http://cdn.example/g.mp4", "https://site.example/", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Both logs are emptied for each case; otherwise a lookup or request of an earlier case would
    // count for this one.
    server.clearRequests();
    looked.clear();
    const QString url = QString::fromLatin1(c.url);
    // Without a page there is no own host, so no exception from the address check can apply.
    const std::optional<QString> page = c.page ? std::optional(QString::fromLatin1(c.page)) : std::nullopt;
    (void)awaitTask(service.probe(url, {}, page));
    const QList<app::testing::RecordedRequest> seen = server.requests();
    const QByteArray file = QUrl(url).path().toLatin1();
    // Compared by ending, since a proxied request may carry the whole URL as its target. The file
    // names a to g differ, which ties a request to its case.
    EXPECT_EQ(std::any_of(seen.begin(), seen.end(), [&](const auto& r) { return r.target.endsWith(file); }), c.probed);
    // The page's own host is asked as it stands, as before.
    const bool pagesOwn = page && MediaProbeScope::hostOf(*page) == MediaProbeScope::hostOf(url);
    // Checked both ways. For f.mp4 page and media share intranet.example: no lookup, and it is
    // probed despite 192.168.0.10. For e.mp4 the page is on site.example: the name is looked up
    // and refused.
    EXPECT_EQ(looked.isEmpty(), pagesOwn);
  }

  // A public name may not send the probe on to a name that leads home.
  for (const QString& path : {QStringLiteral("/hop.mp4"), QStringLiteral("http://cdn.example/hop.mp4")})
    server.setRedirect(path, QStringLiteral("http://media.example/home.mp4"));
  server.clearRequests();
  EXPECT_FALSE(awaitTask(service.probe(QStringLiteral("http://cdn.example/hop.mp4"), {})));
  const QList<app::testing::RecordedRequest> seen = server.requests();
  // Only the hop itself was asked; a request for home.mp4 would make two.
  ASSERT_EQ(seen.size(), 1);
  EXPECT_TRUE(seen[0].target.endsWith("/hop.mp4")) << seen[0].target.toStdString();
}

TEST_F(MediaHeadProbeTest, HeadersFollowTheRecordsDomain) {
  HttpBehavior bare;
  bare.status = 200;
  server.setBehavior(QStringLiteral("/bare"), bare);
  InterceptedMedia media = probeTarget(server.url(QStringLiteral("/bare")));
  // enrich takes Referer and Origin from the record's domain, not from the URL, so clearing it
  // must drop both headers.
  media.domain.clear();
  const std::optional<HeadProbeResult> result =
      awaitTask(probe.probe(media.url, {{QStringLiteral("User-Agent"), QStringLiteral("mine")}}));
  ASSERT_TRUE(result);
  awaitTask(probe.enrich(media));
  const auto seen = server.requestsFor(QStringLiteral("/bare"));
  ASSERT_EQ(seen.size(), 2);
  // Requests are kept in order of arrival: first the direct probe, whose given User-Agent is sent
  // as it is, then the one enrich made.
  EXPECT_EQ(seen[0].header("User-Agent"), "mine");
  EXPECT_FALSE(seen[1].hasHeader("Referer"));
  EXPECT_FALSE(seen[1].hasHeader("Origin"));
}

// The answered type wins where it names a kind of media, whatever its letter case. A type such as
// text/html, or none, says nothing about the media and leaves the category as it was.
TEST(MediaHeadProbeCategory, Refines) {
  using S = MediaHeadProbeService;
  EXPECT_EQ(S::refineCategory(MediaCategory::hlsStream, QStringLiteral("application/dash+xml")), MediaCategory::dashStream);
  EXPECT_EQ(S::refineCategory(MediaCategory::hlsStream, QStringLiteral("application/vnd.apple.mpegURL")), MediaCategory::hlsStream);
  EXPECT_EQ(S::refineCategory(MediaCategory::streamSegment, QStringLiteral("Video/MP4")), MediaCategory::video);
  EXPECT_EQ(S::refineCategory(MediaCategory::unknown, QStringLiteral("audio/ogg")), MediaCategory::audio);
  EXPECT_EQ(S::refineCategory(MediaCategory::video, QStringLiteral("text/html")), MediaCategory::video);
  EXPECT_EQ(S::refineCategory(MediaCategory::audio, std::nullopt), MediaCategory::audio);
}

// A server of its own: one that announces a body of 5 GB, and one that answers "none" for ranges.
TEST(MediaHeadProbeHuge, FiveGigabytesAreASizeNotADownload) {
  httplib::Server server;
  // The handlers run on the server's threads while the test reads the counters on its own, hence
  // atomics.
  std::atomic<int> heads{0};
  std::atomic<int> gets{0};
  std::atomic<qint64> served{0};
  // httplib also routes HEAD requests to handlers registered with Get, so the method has to be
  // read from the request to count the two apart.
  server.Get("/huge.mp4", [&](const httplib::Request& request, httplib::Response& response) {
    (request.method == "HEAD" ? heads : gets)++;
    // The header is present but denies ranges: its value must be read, in any letter case, and not
    // just its presence.
    response.set_header("Accept-Ranges", "NONE");
    // 5 × 1024³ bytes is above 2³², so a length cut to 32 bits would come out as 1,073,741,824.
    // The provider makes chunks on demand; the announced body never exists in memory.
    response.set_content_provider(5368709120ULL, "video/mp4", [&served](size_t, size_t length, httplib::DataSink& sink) {
      const std::string chunk(std::min<size_t>(length, 65536), '\0');
      served += qint64(chunk.size());
      return sink.write(chunk.data(), chunk.size());
    });
  });
  server.Get("/plain", [](const httplib::Request&, httplib::Response& response) { response.status = 200; });
  // Each connection closes after one request, so no idle one holds up the shutdown below.
  server.set_keep_alive_max_count(1);
  // The port is bound before the thread starts, so its number is known and a probe can connect
  // even before the loop accepts.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&server] { server.listen_after_bind(); });
  const QString url = QStringLiteral("http://127.0.0.1:%1/huge.mp4").arg(port);
  MediaHeadProbeService probe;
  const std::optional<HeadProbeResult> result = awaitTask(probe.probe(url, {}));
  // An answer without a type is still an answer.
  const std::optional<HeadProbeResult> plain =
      awaitTask(probe.probe(QStringLiteral("http://127.0.0.1:%1/plain").arg(port), {}));
  // Stopped and joined before the first ASSERT: a failing ASSERT leaves the function at once, and
  // destroying a thread that is still joinable ends the process.
  server.stop();
  thread.join();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->contentLength, 5368709120LL);
  EXPECT_EQ(result->contentType, QStringLiteral("video/mp4"));
  EXPECT_FALSE(result->acceptsRanges);
  EXPECT_EQ(heads.load(), 1);
  EXPECT_EQ(gets.load(), 0);
  EXPECT_EQ(served.load(), 0);
  ASSERT_TRUE(plain);
  // A missing type is reported as no value, not as an empty string.
  EXPECT_EQ(plain->contentType, std::nullopt);
}

TEST_F(MediaHeadProbeTest, AServerThatHangsGivesNothingAfterFiveSeconds) {
  // The server would answer long after the probe's limit, however slowly a loaded machine runs the
  // probe's timer: a probe that came back before the answer gave up by itself.
  constexpr auto kAnswerAfter = std::chrono::seconds(50);
  server.setDelay(QStringLiteral("/slow.mp4"), kAnswerAfter);
  QElapsedTimer clock;
  clock.start();
  const std::optional<HeadProbeResult> result = awaitTask(probe.probe(server.url(QStringLiteral("/slow.mp4")), {}));
  // Neither check is enough alone: a probe that waited the server out could still come back empty,
  // and an early return could still carry a result.
  EXPECT_FALSE(result);
  EXPECT_LT(clock.elapsed(), std::chrono::milliseconds(kAnswerAfter).count());
  server.stop();
}

}  // namespace
}  // namespace app::browser
