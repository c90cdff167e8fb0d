// The search sheet's following rules: follow keys, which followed sources count for a row, and how
// a failed follow reads.

#include "features/explore/domain/search_sheet_rules.h"

#include <gtest/gtest.h>

namespace app::explore {
namespace {

// Covers the rules that let one search sheet follow sources on three platforms without mixing them
// up. Follow keys carry the platform as a prefix, and a followed source counts for a row only if
// its stored id belongs to that row's platform; then the id, handle or address may match. The
// helper builds such a source with the fields these rules read. The last test takes failure texts
// as they arrive and checks both the sign-in decision and the message key chosen from them.
following::SubscribedChannel followedSource(const QString& id, const QString& url, std::optional<QString> handle = {}) {
  following::SubscribedChannel s;
  s.channelId = id;
  s.webpageUrl = url;
  s.channelHandle = std::move(handle);
  return s;
}

TEST(SearchSheetRulesTest, FollowKeysNameEachPlatformsSource) {
  YouTubeSearchResult video;
  video.id = QStringLiteral("  abc  ");
  video.url = QStringLiteral("https://www.youtube.com/@Chef/videos");
  // Without a channel id the key uses the video's own id, trimmed. Once a channel id is set it
  // takes precedence, so videos of one channel share a key.
  EXPECT_EQ(youtubeFollowKey(video), QStringLiteral("youtube:abc"));
  video.channelId = QStringLiteral(" UC1 ");
  EXPECT_EQ(youtubeFollowKey(video), QStringLiteral("youtube:UC1"));
  // The handle comes without its @ and keeps its case; the /videos part behind it is ignored. An @
  // followed directly by a slash gives no handle.
  EXPECT_EQ(youtubeLinkHandle(video.url), std::optional<QString>(QStringLiteral("Chef")));
  EXPECT_EQ(youtubeLinkHandle(QStringLiteral("https://www.youtube.com/@/x")), std::nullopt);
  EXPECT_EQ(youtubeLinkHandle(QStringLiteral("not a link at all %%")), std::nullopt);
  tiktok::TikTokAuthorSearchResult author;
  author.uniqueId = QStringLiteral("Dancer.One");
  // TikTok and Instagram names are put in lower case, so differently written names share a key.
  // YouTube ids keep their case, as UC1 above shows.
  EXPECT_EQ(tiktokFollowKey(author), QStringLiteral("tiktok:dancer.one"));
  tiktok::InstagramAuthorSearchResult profile;
  profile.username = QStringLiteral("Photo_Two");
  EXPECT_EQ(instagramFollowKey(profile), QStringLiteral("instagram:photo_two"));
}

TEST(SearchSheetRulesTest, OnlyFollowedSourcesOfTheRowsPlatformCount) {
  YouTubeSearchResult channel;
  channel.id = QStringLiteral("UC1");
  channel.channelId = QStringLiteral("UC1");
  channel.url = QStringLiteral("https://www.youtube.com/@chef");
  tiktok::TikTokAuthorSearchResult author;
  author.uniqueId = QStringLiteral("chef");
  author.profileUrl = QStringLiteral("https://www.tiktok.com/@chef");
  tiktok::InstagramAuthorSearchResult profile;
  profile.username = QStringLiteral("chef");
  profile.profileUrl = QStringLiteral("https://www.instagram.com/chef/");
  // Stored ids are made by the shared identity functions and not written out here, since the
  // platform check depends on their form.
  const QString tiktokId = following::FollowedSourceIdentity::tiktokStorageId(QStringLiteral("t1"));
  const QString instagramId = following::FollowedSourceIdentity::instagramStorageId(QStringLiteral("i1"));
  // A YouTube source with the same handle follows none of the others.
  const QList<following::SubscribedChannel> youtubeOnly{
      followedSource(QStringLiteral("UCother"), QStringLiteral("https://www.youtube.com/@chef"), QStringLiteral("@Chef"))};
  // The channel ids differ, UCother against UC1, so this match comes from the handle or the
  // address.
  EXPECT_TRUE(isYouTubeResultFollowed(channel, youtubeOnly));
  EXPECT_FALSE(isTikTokAuthorFollowed(author, youtubeOnly));
  EXPECT_FALSE(isInstagramProfileFollowed(profile, youtubeOnly));
  // The address x is useless and there is no handle, so the id alone has to match.
  EXPECT_TRUE(isYouTubeResultFollowed(channel, {followedSource(QStringLiteral("UC1"), QStringLiteral("x"))}));
  // The address and handle both fit the YouTube row, yet the TikTok storage id settles the
  // platform first and rules the source out.
  EXPECT_FALSE(isYouTubeResultFollowed(channel, {followedSource(tiktokId, QStringLiteral("https://www.youtube.com/@chef"), QStringLiteral("@chef"))}));
  // The two TikTok matches use one key each: first the address in another case with no handle,
  // then the handle with an address that cannot match.
  EXPECT_TRUE(isTikTokAuthorFollowed(author, {followedSource(tiktokId, QStringLiteral("HTTPS://www.TikTok.com/@CHEF"))}));
  EXPECT_TRUE(isTikTokAuthorFollowed(author, {followedSource(tiktokId, QStringLiteral("y"), QStringLiteral("@CHEF"))}));
  EXPECT_TRUE(isInstagramProfileFollowed(profile, {followedSource(instagramId, QStringLiteral("z"), QStringLiteral("@chef"))}));
  // Being on the right platform is not enough; a different handle and a useless address leave the
  // profile unfollowed.
  EXPECT_FALSE(isInstagramProfileFollowed(profile, {followedSource(instagramId, QStringLiteral("z"), QStringLiteral("@other"))}));
}

TEST(SearchSheetRulesTest, AFailedFollowReadsAsASignInProblemAndTakesItsMessage) {
  // A platform message needs both a sign-in problem and a platform name: the 401 text names no
  // platform and the timeout is no sign-in problem, so both get the general message. Case is
  // ignored. When a text names both platforms Instagram is preferred, as the third case shows.
  const struct {
    const char* text;
    bool authentication;
    const char* key;
  } cases[] = {
      {"HTTP Error 401: Unauthorized", true, "followingWorkspace.followFailed"},
      {"TikTok: the session has expired", true, "followingWorkspace.followSignInTiktok"},
      {"Instagram LOGIN required (tiktok too)", true, "followingWorkspace.followSignInInstagram"},
      {"Authorization needed", true, "followingWorkspace.followFailed"},
      {"instagram timed out", false, "followingWorkspace.followFailed"},
      {"", false, "followingWorkspace.followFailed"},
  };
  for (const auto& c : cases) {
    // Both functions get the same raw text, so the sign-in decision and the message key are
    // checked against each other for each case, including the empty text.
    EXPECT_EQ(isAuthenticationFailure(QString::fromUtf8(c.text)), c.authentication) << c.text;
    EXPECT_EQ(followFailureMessageKey(QString::fromUtf8(c.text)), QString::fromUtf8(c.key)) << c.text;
  }
}

}  // namespace
}  // namespace app::explore
