/*
 * Checks the store that remembers, for a media link, the page it was found on, along with a title
 * and request headers. Entries go in through stamp() and are read back by the lookups, by the
 * title choice and by applyTo(), which fills an engine request. A run can also carry its own
 * context, passed as a scope to the lookups and consulted before the shared entries. The tests fix
 * the store's size limit, its matching rules and which headers may leave it.
 */
#include "features/downloads/public/domain/services/download_referer_holder.h"

#include "features/engines/public/ytdlp/ytdlp_download_request.h"

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

QString refererTestLink(int n) { return QStringLiteral("https://cdn.test/v%1.mp4").arg(n); }

TEST(DownloadRefererHolderTest, KeepsTheLast32LinksAndUpdatesAHeldOneInPlace) {
  DownloadRefererHolder holder;
  // Fills the store to its limit of 32, so that the next new link has to push one out.
  for (int n = 1; n <= 32; ++n) holder.stamp(refererTestLink(n), QStringLiteral("https://page.test/%1").arg(n), std::nullopt);
  // Stamping a held link again changes it but drops nothing and keeps its place.
  holder.stamp(refererTestLink(1), QStringLiteral("https://page.test/again"), QStringLiteral("Again"));
  EXPECT_EQ(holder.size(), 32);
  EXPECT_EQ(holder.lookup(refererTestLink(1)), QStringLiteral("https://page.test/again"));
  // Link 1 was stamped most recently, yet it is the one dropped: the order is that of first
  // recording, not of last use. An update that moved it to the back would have cost link 2
  // instead.
  holder.stamp(refererTestLink(33), QStringLiteral("https://page.test/33"), std::nullopt);
  EXPECT_EQ(holder.size(), 32);
  EXPECT_EQ(holder.lookup(refererTestLink(1)), std::nullopt) << "the earliest recorded link goes first";
  EXPECT_TRUE(holder.lookup(refererTestLink(2)).has_value());

  // Both a link and a referer are needed. If either is empty, stamp() returns nullopt and stores
  // nothing, even when a title is given.
  EXPECT_EQ(holder.stamp(refererTestLink(40), QString(), QStringLiteral("t")), std::nullopt);
  EXPECT_EQ(holder.stamp(QString(), QStringLiteral("https://page.test"), QStringLiteral("t")), std::nullopt);
  EXPECT_EQ(holder.lookup(refererTestLink(40)), std::nullopt);
}

TEST(DownloadRefererHolderTest, TheCallersMapsAreCopied) {
  DownloadRefererHolder holder;
  SniffHeaders headers{{QStringLiteral("X-A"), QStringLiteral("1")}};
  holder.stamp(refererTestLink(1), QStringLiteral("https://page.test"), std::nullopt, headers);
  // Added after the stamp, so it must not show up in the stored headers; the entry keeps the map
  // as it was at the time of the call.
  headers.insert(QStringLiteral("X-B"), QStringLiteral("2"));
  EXPECT_EQ(holder.lookupHeaders(refererTestLink(1)), (SniffHeaders{{QStringLiteral("X-A"), QStringLiteral("1")}}));
}

TEST(DownloadRefererHolderTest, ARunSeesItsOwnScopeFirstAndByHostAndPath) {
  DownloadRefererHolder holder;
  holder.stamp(refererTestLink(1), QStringLiteral("https://page.test/shared"), QStringLiteral("Shared"));
  // The same link is stamped as "Shared" above, so each read inside the run shows whether the
  // scope or the store answered.
  SniffContext mine;
  mine.referer = QStringLiteral("https://page.test/mine");
  mine.title = QStringLiteral("Mine");
  DownloadRefererHolder::runWithContext(refererTestLink(1), mine, [&](const std::optional<RefererScope>& scope) {
    EXPECT_EQ(holder.lookupTitle(refererTestLink(1), scope), QStringLiteral("Mine"));
    // Same host and path with another query: the scope still answers for the headers-free reads.
    EXPECT_EQ(holder.lookup(refererTestLink(1) + QStringLiteral("?sig=2"), scope), QStringLiteral("https://page.test/mine"));
    EXPECT_EQ(holder.lookupHeaders(refererTestLink(1) + QStringLiteral("?sig=2"), scope), std::nullopt) << "headers: exact only";
    return 0;
  });
  // Without a scope the same link gives the shared title again: the run's context was never
  // written into the store.
  EXPECT_EQ(holder.lookupTitle(refererTestLink(1)), QStringLiteral("Shared"));
  // An empty link cannot be matched to anything, so the callback is handed no scope, even though a
  // context was supplied.
  DownloadRefererHolder::runWithContext(QString(), mine, [&](const std::optional<RefererScope>& scope) {
    EXPECT_FALSE(scope.has_value());
    return 0;
  });
}

TEST(DownloadRefererHolderTest, ThePageTitleWinsOnlyOverWeakExtractedTitles) {
  DownloadRefererHolder holder;
  holder.stamp(QStringLiteral("https://cdn.test/media/clip.mp4"), QStringLiteral("https://page.test"),
               QStringLiteral("Page Title"));
  holder.stamp(QStringLiteral("https://cdn.test/live/index.m3u8"), QStringLiteral("https://page.test"),
               QStringLiteral("Live Page"));
  const QString clip = QStringLiteral("https://cdn.test/media/clip.mp4");
  // A real title beats the page title. "master" loses as a generic stream name, "clip" because it
  // merely repeats the file name in the link, and blanks because they say nothing.
  EXPECT_EQ(holder.resolveExtractedTitle(clip, QStringLiteral("A Real Title")), QStringLiteral("A Real Title"));
  EXPECT_EQ(holder.resolveExtractedTitle(clip, QStringLiteral("master")), QStringLiteral("Page Title"));
  EXPECT_EQ(holder.resolveExtractedTitle(clip, QStringLiteral("clip")), QStringLiteral("Page Title"));
  EXPECT_EQ(holder.resolveExtractedTitle(clip, QStringLiteral("  ")), QStringLiteral("Page Title"));
  // For this index.m3u8 link the page title wins even over a title that looks good.
  EXPECT_EQ(holder.resolveExtractedTitle(QStringLiteral("https://cdn.test/live/index.m3u8"), QStringLiteral("Good Name")),
            QStringLiteral("Live Page"));
  // "x" is weak too, as it repeats the file name, but nothing was stamped for this link, so the
  // extracted title is all there is.
  EXPECT_EQ(holder.resolveExtractedTitle(QStringLiteral("https://other.test/x.mp4"), QStringLiteral("x")),
            QStringLiteral("x"));
}

TEST(DownloadRefererHolderTest, TheEngineRequestCarriesTheRefererAndKeepsSecretsToTheirOrigin) {
  DownloadRefererHolder holder;
  const QString link = QStringLiteral("https://cdn.test/v.mp4");
  // The headers come in two groups: a flat map for the link, and a map keyed by origin that holds
  // the cookie.
  holder.stamp(link, QStringLiteral("https://page.test/watch"), std::nullopt,
               SniffHeaders{{QStringLiteral("X-Check"), QStringLiteral("kept")},
                            {QStringLiteral("Authorization"), QStringLiteral("Bearer s3cret")}},
               false,
               QMap<QString, SniffHeaders>{{QStringLiteral("https://cdn.test"),
                                            SniffHeaders{{QStringLiteral("Cookie"), QStringLiteral("sid=abc")}}}});
  engines::YtDlpDownloadRequest request;
  request.url = link;
  // The returned list names the headers that were held back, in lower case, so the caller can tell
  // what the request lacks.
  const QStringList withheld = holder.applyTo(request);
  EXPECT_TRUE(request.httpHeaders.contains(qMakePair(QStringLiteral("Referer"), QStringLiteral("https://page.test/watch"))));
  EXPECT_TRUE(request.httpHeaders.contains(qMakePair(QStringLiteral("X-Check"), QStringLiteral("kept"))));
  // Header names ignore case in HTTP, so the check lowers them first; an "AUTHORIZATION" entry
  // would be caught as well.
  for (const auto& header : request.httpHeaders) EXPECT_NE(header.first.toLower(), QStringLiteral("authorization"));
  EXPECT_TRUE(withheld.contains(QStringLiteral("authorization")));
  // The cookie travels as a host-only cookie of its origin, never as a header for every host.
  ASSERT_TRUE(request.cookiesNetscapeContent.has_value());
  EXPECT_TRUE(request.cookiesNetscapeContent->contains(QStringLiteral("cdn.test")));
  EXPECT_TRUE(request.cookiesNetscapeContent->contains(QStringLiteral("sid")));

  // A link that was never stamped leaves the request's headers as they were and reports nothing
  // withheld.
  engines::YtDlpDownloadRequest unknown;
  unknown.url = QStringLiteral("https://elsewhere.test/x.mp4");
  EXPECT_TRUE(holder.applyTo(unknown).isEmpty());
  EXPECT_TRUE(unknown.httpHeaders.isEmpty());
}

}  // namespace
}  // namespace app::downloads
