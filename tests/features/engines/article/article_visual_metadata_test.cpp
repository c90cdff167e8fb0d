// Article pages read for their own media hints: the parse on its own, and the bounded fetch from a
// loopback server.
#include "features/engines/public/article/article_visual_metadata.h"

#include "support/await_task.h"
#include "support/loopback_http_server.h"

#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>

namespace app::engines {
namespace {

using std::chrono::milliseconds;
using testing::awaitTask;
using testing::LoopbackHttpServer;

const QUrl kPage(QStringLiteral("https://news.example/a/story.html"));

ArticleVisualMetadata parsed(const QString& html) { return parseArticleVisualMetadata(html, kPage); }

// The JSON goes in unescaped and unchecked, so a test can also pass a block that does not parse.
QString ldJson(const QString& json) { return QStringLiteral("<script type=\"application/ld+json\">") + json + QStringLiteral("</script>"); }

TEST(ArticleVisualMetadataParseTest, PostersComeFromTheVideoTheClassedImageBeforeItOrTheCardImage) {
  const ArticleVisualMetadata onlyCard = parsed(QStringLiteral(
      "<meta property=\"og:image\" content=\"/card.jpg?a=1&amp;b=2\"><video src=\"v.mp4\"></video>"));
  // The video names no poster, so the card image stands in for it. The `&amp;` in the attribute is
  // decoded before the address is resolved.
  EXPECT_EQ(onlyCard.videoPosters, (QList<std::optional<QString>>{QStringLiteral("https://news.example/card.jpg?a=1&b=2")}));
  EXPECT_EQ(onlyCard.imageUrl, std::optional<QString>(QStringLiteral("https://news.example/card.jpg?a=1&b=2")));

  const ArticleVisualMetadata two = parsed(QStringLiteral(
      "<img class=\"video-thumb\" data-src=\"early.jpg\"><video poster='p1.jpg'></video>"
      "<img class=\"thumb\" src=\"a.jpg\"><img class=\"plain\" src=\"b.jpg\"><img class=\"Poster\" data-original=\"c.jpg\">"
      "<video></video><video></video>"));
  // One entry per video, in page order. The first video's own poster beats early.jpg. The second
  // takes c.jpg, the nearest earlier image with a fitting class: "Poster" matches in any case, and
  // data-original serves as the source. No image stands between the second and third videos, and
  // c.jpg is not used twice, so the third keeps its place with nullopt.
  EXPECT_EQ(two.videoPosters, (QList<std::optional<QString>>{QStringLiteral("https://news.example/a/p1.jpg"),
                                                             QStringLiteral("https://news.example/a/c.jpg"), std::nullopt}));

  // Without any poster the card image takes the first entry only.
  const ArticleVisualMetadata none = parsed(QStringLiteral(
      "<video></video><video></video><meta name=\"twitter:image\" content=\"https://img.example/t.png\">"));
  // The meta tag comes after both videos here, so the card image must be known before posters are
  // settled, wherever it stands in the page.
  EXPECT_EQ(none.videoPosters, (QList<std::optional<QString>>{QStringLiteral("https://img.example/t.png"), std::nullopt}));
}

TEST(ArticleVisualMetadataParseTest, TheFirstQualifyingMetaTagWinsAndTheTitleTagIsTheFallback) {
  const ArticleVisualMetadata cards = parsed(QStringLiteral(
      "<title>Tag title</title><meta name=\"twitter:title\" content=\"  Twitter title \">"
      "<meta property=\"og:title\" content=\"OG title\"><meta name=\"description\" content=\"\">"
      "<meta name=\"DESCRIPTION\" content=\"First description\"><meta property=\"og:description\" content=\"Second\">"));
  // Page order decides, not the kind of tag: twitter:title stands before og:title and so wins,
  // with its outer blanks trimmed.
  EXPECT_EQ(cards.title, std::optional<QString>(QStringLiteral("Twitter title")));
  // The empty description does not qualify and must not block the next one; the name DESCRIPTION
  // matches despite its case.
  EXPECT_EQ(cards.description, std::optional<QString>(QStringLiteral("First description")));
  // Only the ends of the title tag's text are trimmed. The inner line break stays, and `&amp;`
  // stays undecoded, unlike in an attribute value.
  EXPECT_EQ(parsed(QStringLiteral("<TITLE lang=en>\n  Multi\nline &amp; raw </title>")).title,
            std::optional<QString>(QStringLiteral("Multi\nline &amp; raw")));
  // A blank title counts as absent, not as an empty string.
  EXPECT_EQ(parsed(QStringLiteral("<title>   </title>")).title, std::nullopt);
  // Tag names in any case; a non-ASCII letter before them leaves the positions alone.
  const ArticleVisualMetadata shouted = parsed(QStringLiteral(
      "<P>\u0130stanbul</P><META PROPERTY=\"og:image\" CONTENT=\"/big.jpg\"><Video Poster='v.jpg'></VIDEO>"
      "<Script Type=\"application/ld+json\">{\"@type\":\"VideoObject\",\"contentUrl\":\"/c.mp4\"}</SCRIPT >"));
  // U+0130 grows from one to two code units when lower-cased, so offsets found in a lower-cased
  // copy would cut every later tag one place off.
  EXPECT_EQ(shouted.imageUrl, std::optional<QString>(QStringLiteral("https://news.example/big.jpg")));
  EXPECT_EQ(shouted.videoPosters, (QList<std::optional<QString>>{QStringLiteral("https://news.example/a/v.jpg")}));
  ASSERT_EQ(shouted.structuredMedia.size(), 1);
  EXPECT_EQ(shouted.structuredMedia.first().contentUrl, QStringLiteral("https://news.example/c.mp4"));
  // A card image that is no URL reference empties the whole result.
  EXPECT_TRUE(parsed(QStringLiteral("<title>T</title><meta property=\"og:image\" content=\"http://[::1\">")).isEmpty());
}

TEST(ArticleVisualMetadataParseTest, StructuredVideoObjectsAreCollectedWithinTheirBounds) {
  const ArticleVisualMetadata one = parsed(
      ldJson(QStringLiteral("{oops")) +
      ldJson(QStringLiteral(R"({"@graph": [{"@type": ["Thing", "VideoObject"], "contentUrl": "/media/clip.mp4",
          "name": "  Clip ", "description": "", "thumbnailUrl": [{"url": "thumb.jpg"}], "duration": "pt1m30s"},
          {"@type": "https://schema.org/VideoObject", "contentUrl": {"url": "https://cdn.example/other.mp4"}, "duration": "P0D"},
          {"@type": "VideoObject", "contentUrl": "https://news.example/media/clip.mp4"},
          {"@type": "VideoObject", "contentUrl": "ftp://news.example/x.mp4"}]})")));
  // The block that does not parse is skipped and the next one is still read. Of its four objects
  // two remain: the third repeats the first one's address once "/media/clip.mp4" is resolved, and
  // the fourth is not an http or https address.
  ASSERT_EQ(one.structuredMedia.size(), 2);
  const StructuredArticleMediaCandidate& first = one.structuredMedia[0];
  EXPECT_EQ(first.contentUrl, QStringLiteral("https://news.example/media/clip.mp4"));
  EXPECT_EQ(first.name, std::optional<QString>(QStringLiteral("Clip")));
  EXPECT_EQ(first.description, std::nullopt);
  EXPECT_EQ(first.thumbnailUrl, std::optional<QString>(QStringLiteral("https://news.example/a/thumb.jpg")));
  // "pt1m30s" is 60 + 30 = 90 seconds, and the lower-case letters are accepted.
  EXPECT_EQ(first.duration, std::optional<milliseconds>(90000));
  EXPECT_EQ(one.structuredMedia[1].contentUrl, QStringLiteral("https://cdn.example/other.mp4"));
  // "P0D" is a length of zero, which is reported as unknown.
  EXPECT_EQ(one.structuredMedia[1].duration, std::nullopt);

  QString forty = QStringLiteral("[");
  for (int n = 0; n < 40; ++n) forty += QStringLiteral(R"({"@type": "VideoObject", "contentUrl": "/v%1.mp4"},)").arg(n);
  // JSON allows no comma after the last element; left in, it would make the block unreadable and
  // hide the limit being tested.
  forty.chop(1);
  // The 40 addresses all differ, so the drop to 32 comes from the limit and not from removing
  // duplicates.
  EXPECT_EQ(parsed(ldJson(forty + QLatin1Char(']'))).structuredMedia.size(), 32);

  // Deeper than 24 levels is not looked at.
  QString deep = QStringLiteral(R"({"@type": "VideoObject", "contentUrl": "/deep.mp4"})");
  // The object ends up inside 25 nested arrays, one level too deep.
  for (int n = 0; n < 25; ++n) deep = QLatin1Char('[') + deep + QLatin1Char(']');
  EXPECT_TRUE(parsed(ldJson(deep)).structuredMedia.isEmpty());

  // The walk stops after 4096 visited nodes, across blocks.
  QString wide = QStringLiteral("[");
  for (int n = 0; n < 5000; ++n) wide += QStringLiteral("0,");
  // Plain numbers count as visited nodes too, so the 5000 zeros use up the allowance before this
  // object is reached.
  wide += QStringLiteral(R"({"@type": "VideoObject", "contentUrl": "/late.mp4"}])");
  EXPECT_TRUE(parsed(ldJson(wide)).structuredMedia.isEmpty());

  // A bad reference ends its block only.
  const ArticleVisualMetadata partly = parsed(
      ldJson(QStringLiteral(R"([{"@type": "VideoObject", "contentUrl": "/a.mp4"}, {"@type": "VideoObject", "contentUrl": "http://[::1"},
                               {"@type": "VideoObject", "contentUrl": "/b.mp4"}])")) +
      ldJson(QStringLiteral(R"({"@type": "VideoObject", "contentUrl": "/c.mp4"})")));
  // /a.mp4 was collected before the bad reference and is kept, /b.mp4 after it is lost, and /c.mp4
  // comes from the next block.
  ASSERT_EQ(partly.structuredMedia.size(), 2);
  EXPECT_EQ(partly.structuredMedia[1].contentUrl, QStringLiteral("https://news.example/c.mp4"));
}

TEST(ArticleVisualMetadataParseTest, DurationsAreDaysToSecondsWithDecimals) {
  // "P1DT1H" is 86400 + 3600 = 90000 seconds, and half a millisecond rounds up to 1. Years, weeks,
  // units out of order, a bare "P" and a total of zero all give no duration.
  const struct {
    const char* text;
    std::optional<milliseconds> duration;
  } cases[] = {
      {"PT1M30S", milliseconds(90000)}, {"pt1.5s", milliseconds(1500)},  {"P1DT1H", milliseconds(90000000)},
      {" PT0.0005S ", milliseconds(1)}, {"PT0S", std::nullopt},          {"P1Y", std::nullopt},
      {"P1W", std::nullopt},            {"PT1S1M", std::nullopt},        {"1:30", std::nullopt},
      {"P", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseIso8601Duration(QString::fromLatin1(c.text)), c.duration) << c.text;
}

TEST(ArticleVisualMetadataParseTest, AHostileMegabyteParsesWithinItsBounds) {
  // Unclosed tags and attribute openings everywhere; each scan must stay linear in the page.
  QString hostile;
  hostile.reserve(1 << 20);
  while (hostile.size() < (1 << 20)) {
    // Each repeat opens tags and quotes that it never properly closes. A scan that ran to the
    // page's end from every opening would take time quadratic in the page's length.
    hostile += QStringLiteral("<img class='thumb' src='<meta name=\"og:title\" content=\"<video poster=\"<script type=\"application/ld+json\">[[[[");
  }
  QElapsedTimer clock;
  clock.start();
  const ArticleVisualMetadata result = parsed(hostile);
  // Not a speed check (bench/engines measures that): only that the parse ends with bounded results.
  EXPECT_LE(result.structuredMedia.size(), 32);
  // Ten seconds is a generous ceiling that only a runaway scan should reach.
  EXPECT_LT(clock.elapsed(), 10000);
}

class ArticleFetchTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so served paths and recorded requests do not
  // carry over.
  LoopbackHttpServer server_;
  ArticleVisualMetadata load(const QString& url) { return awaitTask(loadArticleVisualMetadata(url)); }
};

TEST_F(ArticleFetchTest, ThePageIsReadOnceWithinItsSizeAndRedirectBounds) {
  const QByteArray head = "<html><head><title>Story</title></head><body>";
  // Blanks fill the page to exactly kArticleBodyLimit bytes, the largest size still accepted.
  QByteArray exact = head + QByteArray(kArticleBodyLimit - head.size(), ' ');
  server_.addBody(QStringLiteral("/exact.html"), exact, "text/html; charset=utf-8");
  server_.addBody(QStringLiteral("/over.html"), exact + ' ', "text/html; charset=utf-8");
  EXPECT_EQ(load(server_.url(QStringLiteral("/exact.html"))).title, std::optional<QString>(QStringLiteral("Story")));
  // The title stands at the very start, so a page merely cut off at the limit would still yield
  // it; the empty result shows that one extra byte rejects the whole page.
  EXPECT_TRUE(load(server_.url(QStringLiteral("/over.html"))).isEmpty());
  // value(0) gives a default record when no request arrived, so the header check below fails
  // instead of reading past the list.
  const testing::RecordedRequest sent = server_.requestsFor(QStringLiteral("/exact.html")).value(0);
  EXPECT_EQ(sent.header("User-Agent"),
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/140.0.0.0 Safari/537.36");

  // Five redirects are followed, a sixth is not; relative links resolve against the asked URL.
  for (int n = 1; n <= 5; ++n) server_.setRedirect(QStringLiteral("/r%1").arg(n), QStringLiteral("/r%1").arg(n + 1));
  server_.addBody(QStringLiteral("/r6"), "<meta property='og:image' content='card.jpg'>", "text/html");
  EXPECT_EQ(load(server_.url(QStringLiteral("/r1"))).imageUrl, std::optional<QString>(server_.url(QStringLiteral("/card.jpg"))));
  // Nothing has been set up at /r0 yet; the sixth redirect is tested only after the next line adds
  // it.
  EXPECT_TRUE(load(server_.url(QStringLiteral("/r0"))).isEmpty());
  // The chain is now /r0 to /r1 and on to /r6, which is six redirects.
  server_.setRedirect(QStringLiteral("/r0"), QStringLiteral("/r1"));
  EXPECT_TRUE(load(server_.url(QStringLiteral("/r0"))).isEmpty());
  server_.setRedirect(QStringLiteral("/file"), QStringLiteral("file:///etc/hostname"));
  EXPECT_TRUE(load(server_.url(QStringLiteral("/file"))).isEmpty());
}

TEST_F(ArticleFetchTest, EveryProblemGivesTheEmptyResult) {
  server_.setStatus(QStringLiteral("/missing.html"), 404);
  server_.addBody(QStringLiteral("/latin.html"), "<title>Caf\xe9</title>", "text/html");
  // The same bytes as latin.html under another declared charset: a lone 0xE9 is "é" in Latin-1 but
  // malformed in UTF-8. Without a charset the page is read as Latin-1; with the wrong one it is
  // rejected.
  server_.addBody(QStringLiteral("/broken.html"), "<title>Caf\xe9</title>", "text/html; charset=utf-8");
  server_.addBody(QStringLiteral("/stalled.html"), QByteArray(4000, 'x'), "text/html");
  server_.setStall(QStringLiteral("/stalled.html"), 100, std::chrono::seconds(15));
  EXPECT_EQ(load(server_.url(QStringLiteral("/latin.html"))).title, std::optional<QString>(QStringLiteral("Caf\u00e9")));
  EXPECT_TRUE(load(server_.url(QStringLiteral("/missing.html"))).isEmpty());
  EXPECT_TRUE(load(server_.url(QStringLiteral("/broken.html"))).isEmpty());
  QElapsedTimer clock;
  clock.start();
  EXPECT_TRUE(load(server_.url(QStringLiteral("/stalled.html"))).isEmpty());
  // The server stalls for 15 seconds, so finishing in under 14 means the fetch gave up by its own
  // time limit.
  EXPECT_LT(clock.elapsed(), 14000);
  for (const char* unusable : {"ftp://127.0.0.1/x", "https:///nohost", "not a url"}) {
    EXPECT_TRUE(load(QString::fromLatin1(unusable)).isEmpty()) << unusable;
  }
  // A proxy the client cannot use: no request at all.
  const int before = static_cast<int>(server_.requests().size());
  // This page gave a title above, so the empty result here comes from the proxy setting alone.
  EXPECT_TRUE(awaitTask(loadArticleVisualMetadata(server_.url(QStringLiteral("/latin.html")),
                                                  ArticleFetchOptions{QStringLiteral("socks5://127.0.0.1:1080"), nullptr}))
                  .isEmpty());
  // An unchanged count shows that the fetch did not fall back to a direct connection.
  EXPECT_EQ(server_.requests().size(), before);
}

}  // namespace
}  // namespace app::engines
