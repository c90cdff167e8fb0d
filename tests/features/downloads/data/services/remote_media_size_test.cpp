// The size of a direct file or an HLS playlist asked of a loopback server, the way a start asks
// when the analysis told none.

#include "features/downloads/data/services/remote_media_size.h"

#include "support/await_task.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QFile>

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

using testing::HttpBehavior;
using testing::LoopbackHttpServer;

// Waits up to five seconds and sends no request context, so a case that goes through here shows
// what a bare request learns. Leaving out `kbps` means the analysis told no bit rate.
std::optional<qint64> probed(const QString& url, std::optional<double> kbps = std::nullopt) {
  return testing::awaitTask(RemoteMediaSize::probe(url, kbps, std::chrono::seconds(5)));
}

TEST(RemoteMediaSizeTest, DirectFilesAndPlaylistsAnswerTheirSizeAndPagesNone) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.isRunning());
  // The two file bodies differ in length, so a size taken from the wrong path shows up as a wrong
  // number and not as a chance match.
  server.addBody(QStringLiteral("/clip.mp4"), QByteArray(123'456, 'v'), "video/mp4");
  server.addBody(QStringLiteral("/download"), QByteArray(4'000, 'b'), "application/octet-stream");
  server.setRedirect(QStringLiteral("/moved"), QStringLiteral("/clip.mp4"));
  // The page is served with a body of known length, so an empty answer for it has to come from its
  // type and not from a missing length.
  server.addBody(QStringLiteral("/watch"), QByteArray("<html><body>a page</body></html>"), "text/html");
  // The name looks like a video, but the status decides: a 404 gives no size.
  server.setStatus(QStringLiteral("/gone.mp4"), 404);
  // A multi-variant playlist: the best variant's bandwidth over the length of that variant.
  server.addBody(QStringLiteral("/hls/master.m3u8"),
                 "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=400000,RESOLUTION=320x180\nlow.m3u8\n"
                 "#EXT-X-STREAM-INF:RESOLUTION=1280x720,BANDWIDTH=1600000,CODECS=\"avc1.4d401f,mp4a.40.2\"\nhigh.m3u8\n",
                 "application/vnd.apple.mpegurl");
  // The segments last 10 + 10 + 5.5 = 25.5 seconds. The target duration is a limit per segment and
  // must not be taken for the length, and the half second shows whether fractions survive the sum.
  const QByteArray media = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10.0,\na.ts\n#EXTINF:10.0,\nb.ts\n#EXTINF:5.5,\nc.ts\n#EXT-X-ENDLIST\n";
  server.addBody(QStringLiteral("/hls/high.m3u8"), media, "application/vnd.apple.mpegurl");
  // One second long, so picking this variant by mistake would give 400,000 / 8 * 1 = 50,000 bytes,
  // far from the size expected of the high one.
  server.addBody(QStringLiteral("/hls/low.m3u8"), "#EXTM3U\n#EXTINF:1.0,\na.ts\n", "application/vnd.apple.mpegurl");
  // A media playlist names no bandwidth: the analysis's bit rate stands in.
  server.addBody(QStringLiteral("/media.m3u8"), media, "application/vnd.apple.mpegurl");
  // A playlist served under a neutral name is told by its type.
  server.addBody(QStringLiteral("/stream"), media, "application/x-mpegURL");
  // Served with a playlist type and asked with a bit rate, so the body without its #EXTM3U head is
  // the one thing left that can make the answer empty.
  server.addBody(QStringLiteral("/broken.m3u8"), "not a playlist", "application/vnd.apple.mpegurl");

  // `kbps` is the analysed bit rate in kilobits per second and `bytes` the expected size, where
  // none means the probe must not guess.
  struct Case {
    const char* name;
    QString path;
    std::optional<double> kbps;
    std::optional<qint64> bytes;
  };
  // A playlist's size is bits per second / 8 * seconds. For the master that is 200,000 * 25.5 =
  // 5,100,000, written as 25 whole seconds plus 100,000 for the last half to stay in integers. The
  // master is also given 100 kbps, which would yield 318,750, so the case proves that the
  // variant's own bandwidth wins. At 800 kbps the media playlist gives 100,000 * 25.5 = 2,550,000.
  const std::vector<Case> cases{
      {"direct file", QStringLiteral("/clip.mp4"), std::nullopt, 123'456},
      {"binary download", QStringLiteral("/download"), std::nullopt, 4'000},
      {"redirected file", QStringLiteral("/moved"), std::nullopt, 123'456},
      {"web page", QStringLiteral("/watch"), std::nullopt, std::nullopt},
      {"missing file", QStringLiteral("/gone.mp4"), std::nullopt, std::nullopt},
      {"multi-variant playlist", QStringLiteral("/hls/master.m3u8"), 100.0, 1'600'000 / 8 * 25 + 100'000},
      {"media playlist with the analysed bit rate", QStringLiteral("/media.m3u8"), 800.0, 800'000 / 8 * 25 + 50'000},
      {"media playlist without a bit rate", QStringLiteral("/media.m3u8"), std::nullopt, std::nullopt},
      {"playlist told by its type", QStringLiteral("/stream"), 800.0, 2'550'000},
      {"no playlist", QStringLiteral("/broken.m3u8"), 800.0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(probed(server.url(c.path), c.kbps), c.bytes);
  }
  // Schemes other than HTTP give no size, even where the local path names a file that exists on a
  // usual Linux system.
  EXPECT_EQ(probed(QStringLiteral("file:///etc/passwd")), std::nullopt);
  EXPECT_EQ(probed(QStringLiteral("ftp://127.0.0.1/x")), std::nullopt);
}

TEST(RemoteMediaSizeTest, AServerThatDoesNotAnswerInTimeTellsNothing) {
  LoopbackHttpServer server;
  HttpBehavior slow;
  slow.body = QByteArray(10, 'x');
  slow.contentType = "video/mp4";
  // Ten times the limit given to the probe below, so a slow test machine does not blur which of
  // the two comes first.
  slow.delay = std::chrono::seconds(3);
  server.setBehavior(QStringLiteral("/slow.mp4"), slow);
  // Calls the probe directly because `probed` would wait five seconds, outlast the delay and get
  // the size.
  EXPECT_EQ(testing::awaitTask(RemoteMediaSize::probe(server.url(QStringLiteral("/slow.mp4")), std::nullopt,
                                                      std::chrono::milliseconds(300))),
            std::nullopt);
  server.stop();
}

// A link found while browsing on an origin that refuses anything without the browser's context:
// the size is asked with what the download sends, each scope's headers to its origin only and the
// jar's cookies for the host, through redirects and the variant's playlist too.
TEST(RemoteMediaSizeTest, AScopedOriginIsAskedWithTheDownloadsHeadersAndCookies) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.isRunning());
  // Both headers have to be present. A context that brings just the token or just the cookie
  // therefore ends without a size, which the failing cases below rely on.
  server.setRequiredHeaders({{"x-origin-token", "t0k"}, {"cookie", "session=s3cret"}});
  server.addBody(QStringLiteral("/hls/master.m3u8"),
                 "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000\nhigh.m3u8\n", "application/vnd.apple.mpegurl");
  server.addBody(QStringLiteral("/hls/high.m3u8"), "#EXTM3U\n#EXTINF:10.0,\na.ts\n#EXT-X-ENDLIST\n",
                 "application/vnd.apple.mpegurl");
  // Adds a hop in front of the master playlist, so one probe makes three requests: the redirect,
  // the master and the variant. Each needs the headers again.
  server.setRedirect(QStringLiteral("/moved.m3u8"), QStringLiteral("/hls/master.m3u8"));
  const QString origin = server.baseUrl();
  // The tab-separated fields are domain, subdomains, path, secure, expiry, name and value. Secure
  // has to be FALSE for a cookie that goes over plain HTTP, and expiry 0 marks a session cookie,
  // which must still be sent.
  const QString jar = QStringLiteral("# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\ts3cret\n");
  testing::TempDir folder;
  const QString jarFile = folder.filePath(QStringLiteral("cookies.txt"));
  {
    // The enclosing block closes the file before any case reads it, so the jar's text is on disk
    // by then.
    QFile file(jarFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(jar.toUtf8());
  }
  using Headers = RemoteMediaSize::Headers;
  const Headers token{{QStringLiteral("X-Origin-Token"), QStringLiteral("t0k")}};
  // Passes the jar as text and no file. The cases that read the jar from a file, or do without
  // one, call `contextOf` themselves.
  const auto withJar = [&](QMap<QString, Headers> scopes, Headers plain = {}) {
    return RemoteMediaSize::contextOf(scopes, plain, jar, std::nullopt);
  };
  // The variant's 800,000 bits per second are 100,000 bytes, times its ten seconds: 1,000,000.
  constexpr qint64 kBytes = 800'000 / 8 * 10;

  struct Case {
    const char* name;
    QString path;
    RemoteMediaSize::RequestContext context;
    std::optional<qint64> bytes;
  };
  // Plain headers are used while the scope map is empty. One scope, even for another origin and
  // with no headers of its own, is enough to keep them back. The last two cases carry the right
  // token, yet a refused jar or an unreadable cookie file leaves them without a size.
  const std::vector<Case> cases{
      {"no context", QStringLiteral("/hls/master.m3u8"), {}, std::nullopt},
      {"the origin's scope and the jar", QStringLiteral("/hls/master.m3u8"), withJar({{origin, token}}), kBytes},
      {"through a redirect", QStringLiteral("/moved.m3u8"), withJar({{origin, token}}), kBytes},
      {"the jar from its file", QStringLiteral("/hls/master.m3u8"),
       RemoteMediaSize::contextOf({{origin, token}}, {}, std::nullopt, jarFile), kBytes},
      {"the scope's own cookie instead of the jar's", QStringLiteral("/hls/master.m3u8"),
       RemoteMediaSize::contextOf({{origin, token + Headers{{QStringLiteral("Cookie"), QStringLiteral("session=s3cret")}}}},
                                  {}, std::nullopt, std::nullopt),
       kBytes},
      {"plain headers when nothing is scoped", QStringLiteral("/hls/master.m3u8"), withJar({}, token), kBytes},
      {"a scope of another origin keeps its header there", QStringLiteral("/hls/master.m3u8"),
       withJar({{QStringLiteral("https://keys.example"), token}}), std::nullopt},
      {"plain headers do not go where scopes rule", QStringLiteral("/hls/master.m3u8"),
       withJar({{QStringLiteral("https://keys.example"), {}}}, token), std::nullopt},
      {"a jar the relay refuses", QStringLiteral("/hls/master.m3u8"),
       RemoteMediaSize::contextOf({{origin, token}}, {}, jar + QStringLiteral("a\r\n"), std::nullopt), std::nullopt},
      {"a cookie file that cannot be read", QStringLiteral("/hls/master.m3u8"),
       RemoteMediaSize::contextOf({{origin, token}}, {}, std::nullopt, folder.filePath(QStringLiteral("gone.txt"))),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The server records requests over the whole test, so the count taken here marks where this
    // case's own requests begin.
    const int before = server.requests().size();
    EXPECT_EQ(testing::awaitTask(RemoteMediaSize::probe(server.url(c.path), std::nullopt, std::chrono::seconds(5), c.context)),
              c.bytes);
    // The cases without a size are expected to lack a header, so the checks below do not apply to
    // them.
    if (!c.bytes) continue;
    const QList<testing::RecordedRequest> sent = server.requests().mid(before);
    // Without this the loop would pass on an empty list and prove nothing.
    ASSERT_FALSE(sent.isEmpty());
    for (const testing::RecordedRequest& request : sent) {
      // Asked of the scoped contexts alone, so the case with plain headers skips it. An identity
      // encoding keeps a reported length equal to the file's real bytes, not to a compressed form.
      if (!c.context.headerScopes.isEmpty()) EXPECT_EQ(request.header("accept-encoding"), "identity") << request.path.toStdString();
      EXPECT_EQ(request.header("x-origin-token"), "t0k") << request.path.toStdString();
      EXPECT_EQ(request.header("cookie"), "session=s3cret") << request.path.toStdString();
    }
  }
  server.stop();
}

}  // namespace
}  // namespace app::downloads
