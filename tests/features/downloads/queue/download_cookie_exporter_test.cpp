// Which cookies the yt-dlp engine gets for a media link: the platform's for recognised or unsniffed
// links, the request hosts' for media the browser sniffed on any other site.

#include "features/downloads/queue/download_cookie_exporter.h"

#include "core/database/database_errors.h"
#include "features/downloads/public/domain/services/download_referer_holder.h"
#include "features/downloads/public/queue/queue_ports.h"
#include "support/await_task.h"
#include "support/loopback_http_server.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

class RecordingCookieSource final : public DownloadCookieTextSource {
public:
  explicit RecordingCookieSource(QString requestJar = QStringLiteral("requests")) : requestJar_(std::move(requestJar)) {}

  QCoro::Task<std::optional<QString>> netscapeForDownloadUrl(QString url) override {
    platformAsked.append(url);
    co_return QStringLiteral("platform");
  }
  QCoro::Task<core::Result<std::optional<QString>>> netscapeForRequestUrls(QStringList urls) override {
    requestsAsked.append(urls);
    if (refuse) co_return core::Result<std::optional<QString>>::failure(database::FormatException(*refuse));
    co_return core::Result<std::optional<QString>>::success(requestJar_);
  }

  QStringList platformAsked;
  QList<QStringList> requestsAsked;
  std::optional<QString> refuse;

private:
  QString requestJar_;
};

TEST(DownloadCookieExporter, SniffedLinksNameThePageTheLinkTheRefererHeaderAndTheRecordedOrigins) {
  struct Case {
    const char* name;
    SniffContext context;
    QStringList urls;
  };
  const QString media = QStringLiteral("https://cdn.example/v/master.m3u8");
  SniffContext full;
  full.referer = QStringLiteral("https://site.example/watch/1");
  full.headers = SniffHeaders{{QStringLiteral("Referer"), QStringLiteral("https://player.example/embed")},
                              {QStringLiteral("origin"), QStringLiteral("https://player.example")}};
  full.requestHeadersByOrigin = QMap<QString, SniffHeaders>{
      {QStringLiteral("https://keys.example"), {{QStringLiteral("x-token"), QStringLiteral("t")}}},
      {QStringLiteral("https://cdn.example"), {{QStringLiteral("x-a"), QStringLiteral("1")}}}};
  SniffContext refererOnly;
  refererOnly.referer = QStringLiteral("https://site.example/");
  SniffContext emptyHeader = refererOnly;
  emptyHeader.headers = SniffHeaders{{QStringLiteral("referer"), QString()}};
  const QList<Case> cases{
      {"everything recorded", full,
       {"https://site.example/watch/1", media, "https://player.example/embed", "https://cdn.example",
        "https://keys.example"}},
      {"only the page", refererOnly, {"https://site.example/", media}},
      {"an empty referer header adds nothing", emptyHeader, {"https://site.example/", media}},
  };
  for (const Case& c : cases) EXPECT_EQ(sniffedCookieRequestUrls(media, c.context), c.urls) << c.name;
}

TEST(DownloadCookieExporter, OnlySniffedMediaOfUnrecognisedSitesTakesTheRequestHostsCookies) {
  auto source = std::make_shared<RecordingCookieSource>();
  auto sniffer = std::make_shared<DownloadRefererHolder>();
  const QString sniffedMedia = QStringLiteral("https://cdn.example/clip.mp4");
  const QString sniffedPlatform = QStringLiteral("https://www.tiktok.com/@a/video/7000000000000000001");
  sniffer->stamp(sniffedMedia, QStringLiteral("https://site.example/page"), std::nullopt,
                 SniffHeaders{{QStringLiteral("referer"), QStringLiteral("https://frame.example/")}});
  sniffer->stamp(sniffedPlatform, QStringLiteral("https://site.example/page"), std::nullopt);

  struct Case {
    const char* name;
    QString url;
    QString text;
  };
  const QList<Case> cases{
      {"sniffed media of another site", sniffedMedia, "requests"},
      {"a sniffed link of a recognised platform", sniffedPlatform, "platform"},
      {"a link nobody sniffed", QStringLiteral("https://other.example/file.mp4"), "platform"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::awaitTask(exportDownloadCookies(source, sniffer, c.url)), c.text) << c.name;
  }
  EXPECT_EQ(source->platformAsked, (QStringList{sniffedPlatform, QStringLiteral("https://other.example/file.mp4")}));
  ASSERT_EQ(source->requestsAsked.size(), 1);
  EXPECT_EQ(source->requestsAsked.first(),
            (QStringList{"https://site.example/page", sniffedMedia, "https://frame.example/"}));

  // A refused request snapshot means no cookies, not the platform's.
  source->refuse = QStringLiteral("cookie_snapshot_host_limit");
  EXPECT_EQ(testing::awaitTask(exportDownloadCookies(source, sniffer, sniffedMedia)), std::nullopt);
  EXPECT_EQ(testing::awaitTask(exportDownloadCookies(source, nullptr, sniffedMedia)), QStringLiteral("platform"))
      << "without a registry nothing counts as sniffed";
}

// The size asked before a sniffed playlist's download goes with that download's context: the
// recorded scope of its origin and the browser's cookies for the page's request hosts.
TEST(DownloadCookieExporter, TheSizeOfASniffedPlaylistIsAskedWithTheContextItsDownloadSends) {
  testing::LoopbackHttpServer origin;
  ASSERT_TRUE(origin.isRunning());
  origin.setRequiredHeaders({{"x-origin-token", "t0k"}, {"cookie", "session=s3cret"}});
  origin.addBody(QStringLiteral("/live/media.m3u8"), "#EXTM3U\n#EXTINF:4.0,\na.ts\n#EXTINF:4.0,\nb.ts\n#EXT-X-ENDLIST\n",
                 "application/vnd.apple.mpegurl");
  const QString media = origin.url(QStringLiteral("/live/media.m3u8"));
  auto source = std::make_shared<RecordingCookieSource>(
      QStringLiteral("# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\ts3cret\n"));
  auto sniffer = std::make_shared<DownloadRefererHolder>();
  sniffer->stamp(media, QStringLiteral("https://site.example/watch"), std::nullopt, std::nullopt, true,
                 QMap<QString, SniffHeaders>{{origin.baseUrl(), {{QStringLiteral("X-Origin-Token"), QStringLiteral("t0k")}}}});

  const auto size = [&](std::shared_ptr<const DownloadRefererHolder> registry) {
    return testing::awaitTask([&]() -> QCoro::Task<std::optional<qint64>> {
      RemoteMediaSize::RequestContext context = co_await downloadSizeContext(source, registry, media, std::nullopt, std::nullopt);
      co_return co_await RemoteMediaSize::probe(media, 1000.0, std::chrono::seconds(5), std::move(context));
    }());
  };
  EXPECT_EQ(size(sniffer), 1'000'000 / 8 * 8);
  const testing::RecordedRequest asked = origin.requestsFor(QStringLiteral("/live/media.m3u8")).last();
  EXPECT_EQ(asked.header("referer"), "https://site.example/watch");
  ASSERT_EQ(source->requestsAsked.size(), 1);
  EXPECT_TRUE(source->requestsAsked.first().contains(origin.baseUrl()));
  // Without the recorded context the origin refuses, as it did before.
  EXPECT_EQ(size(nullptr), std::nullopt);
  origin.stop();
}

}  // namespace
}  // namespace app::downloads
