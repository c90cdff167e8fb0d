// The Referer of a direct media download: the requesting frame's document as the observer saw it,
// reduced as the engine's default referrer policy does, and the page only when nothing was seen.

#include <gtest/gtest.h>

#include "features/browser/domain/services/frame_referer_rule.h"

namespace app::browser {
namespace {

WebPageRequest frameDocument(const char* url, bool main = false) {
  WebPageRequest request;
  request.url = QUrl(QString::fromLatin1(url));
  request.resourceType = main ? QStringLiteral("mainFrame") : QStringLiteral("subFrame");
  request.isDocument = true;
  return request;
}

WebPageRequest mediaRequest(const char* url, const char* initiator, const char* top) {
  WebPageRequest request;
  request.url = QUrl(QString::fromLatin1(url));
  request.initiator = QUrl(QString::fromLatin1(initiator));
  request.firstParty = QUrl(QString::fromLatin1(top));
  request.resourceType = QStringLiteral("media");
  return request;
}

TEST(FrameRefererRuleTest, ReducesAsTheDefaultReferrerPolicy) {
  struct Case {
    const char* document;
    const char* target;
    const char* referer;  // null: none
  };
  const Case cases[] = {
      {"https://a.test/p/page?x=1#frag", "https://a.test/v.mp4", "https://a.test/p/page?x=1"},
      {"https://a.test:443/p", "https://a.test/v.mp4", "https://a.test:443/p"},
      {"https://a.test/p?x=1", "https://cdn.test/v.mp4", "https://a.test/"},
      {"http://127.0.0.1:8001/embed.html", "http://127.0.0.1:8002/v.mp4", "http://127.0.0.1:8001/"},
      {"http://127.0.0.1:8002/embed.html", "http://127.0.0.1:8002/v.mp4", "http://127.0.0.1:8002/embed.html"},
      {"https://a.test/p", "http://a.test/v.mp4", nullptr},
      {"http://a.test/p", "https://a.test/v.mp4", "http://a.test/"},
      {"https://user:pw@a.test/p", "https://a.test/v.mp4", "https://a.test/p"},
      {"https://a.test", "https://a.test/v.mp4", "https://a.test/"},
      {"about:blank", "https://a.test/v.mp4", nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<QString> referer =
        FrameRefererRule::reduce(QUrl(QString::fromLatin1(c.document)), QUrl(QString::fromLatin1(c.target)));
    EXPECT_EQ(referer.value_or(QStringLiteral("<none>")), c.referer ? QString::fromLatin1(c.referer) : QStringLiteral("<none>"))
        << c.document << " -> " << c.target;
  }
}

TEST(FrameRefererRuleTest, TheRequestingFrameIsTheLatestDocumentOfItsOrigin) {
  const QList<WebPageRequest> requests{
      frameDocument("http://127.0.0.1:8001/page.html", true),
      frameDocument("http://127.0.0.1:8002/old-embed.html"),
      frameDocument("http://127.0.0.1:8002/embed.html?id=7"),
      mediaRequest("http://127.0.0.1:8002/clip.mp4", "http://127.0.0.1:8002", "http://127.0.0.1:8001/page.html"),
      mediaRequest("http://127.0.0.1:8001/own.mp4", "http://127.0.0.1:8001", "http://127.0.0.1:8001/page.html"),
      frameDocument("http://127.0.0.1:8002/later.html"),
      mediaRequest("http://cdn.test/unknown-frame.mp4", "http://other.test", "http://127.0.0.1:8001/page.html"),
  };
  const QString page = QStringLiteral("http://127.0.0.1:8001/page.html");
  // The embed's own document, not the top page.
  EXPECT_EQ(FrameRefererRule::refererFor(QStringLiteral("http://127.0.0.1:8002/clip.mp4#t=3"), page, requests),
            QStringLiteral("http://127.0.0.1:8002/embed.html?id=7"));
  EXPECT_EQ(FrameRefererRule::refererFor(QStringLiteral("http://127.0.0.1:8001/own.mp4"), page, requests), page);
  // A frame whose document left the ring: its origin is all that is known.
  EXPECT_EQ(FrameRefererRule::refererFor(QStringLiteral("http://cdn.test/unknown-frame.mp4"), page, requests),
            QStringLiteral("http://other.test/"));
  // Nothing seen: the target's page.
  EXPECT_EQ(FrameRefererRule::refererFor(QStringLiteral("http://127.0.0.1:8002/never.mp4"), page, requests), page);
  EXPECT_FALSE(FrameRefererRule::requesterOf(QStringLiteral("http://127.0.0.1:8002/never.mp4"), requests).seen);
  // The rule switched off: always the page.
  EXPECT_EQ(FrameRefererRule::refererFor(QStringLiteral("http://127.0.0.1:8002/clip.mp4"), page, requests, false), page);
}

// Several frames of one origin: the frame's own word picks among the documents the engine saw load
// for the asking origin before the request, and nothing else.
TEST(FrameRefererRuleTest, OfSeveralFramesOfOneOriginTheOneThatToldItAskedIsTheRequester) {
  const QList<WebPageRequest> requests{
      frameDocument("http://127.0.0.1:8001/page.html", true),
      frameDocument("http://127.0.0.1:8002/first.html"),
      frameDocument("http://127.0.0.1:8002/second.html"),
      mediaRequest("http://127.0.0.1:8002/first.mp4", "http://127.0.0.1:8002", "http://127.0.0.1:8001/page.html"),
      frameDocument("http://127.0.0.1:8002/third.html"),
  };
  const QString page = QStringLiteral("http://127.0.0.1:8001/page.html");
  const QString clip = QStringLiteral("http://127.0.0.1:8002/first.mp4");
  struct Case {
    const char* told;  // null: no frame told
    const char* referer;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8002/first.html", "http://127.0.0.1:8002/first.html"},
      {"http://127.0.0.1:8002/first.html#top", "http://127.0.0.1:8002/first.html"},
      {nullptr, "http://127.0.0.1:8002/second.html"},
      // Loaded only after the request, never loaded, or of another origin: the newest before it.
      {"http://127.0.0.1:8002/third.html", "http://127.0.0.1:8002/second.html"},
      {"http://127.0.0.1:8002/made-up.html", "http://127.0.0.1:8002/second.html"},
      {"http://127.0.0.1:8001/page.html", "http://127.0.0.1:8002/second.html"},
  };
  for (const Case& c : cases) {
    const std::optional<QString> told = c.told ? std::optional(QString::fromLatin1(c.told)) : std::nullopt;
    EXPECT_EQ(FrameRefererRule::refererFor(clip, page, requests, true, told), QString::fromLatin1(c.referer))
        << (c.told ? c.told : "nobody told");
  }
  // Switched off, the page whatever a frame told.
  EXPECT_EQ(FrameRefererRule::refererFor(clip, page, requests, false, QStringLiteral("http://127.0.0.1:8002/first.html")), page);
}

}  // namespace
}  // namespace app::browser
