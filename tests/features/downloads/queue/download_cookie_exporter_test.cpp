// Which cookies the yt-dlp engine gets for a media link: the platform's for recognised or unsniffed
// links, the request hosts' for media the browser sniffed on any other site.

#include "features/downloads/queue/download_cookie_exporter.h"

#include "core/database/database_errors.h"
#include "features/downloads/domain/services/download_referer_holder.h"
#include "features/downloads/queue/queue_ports.h"
#include "support/await_task.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

class RecordingCookieSource final : public DownloadCookieTextSource {
public:
  QCoro::Task<std::optional<QString>> netscapeForDownloadUrl(QString url) override {
    platformAsked.append(url);
    co_return QStringLiteral("platform");
  }
  QCoro::Task<core::Result<std::optional<QString>>> netscapeForRequestUrls(QStringList urls) override {
    requestsAsked.append(urls);
    if (refuse) co_return core::Result<std::optional<QString>>::failure(database::FormatException(*refuse));
    co_return core::Result<std::optional<QString>>::success(QStringLiteral("requests"));
  }

  QStringList platformAsked;
  QList<QStringList> requestsAsked;
  std::optional<QString> refuse;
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

}  // namespace
}  // namespace app::downloads
