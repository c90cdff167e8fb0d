/*
 * Checks how links are sorted by platform and type, and what id, start time and playlist are read
 * out of them, using nothing but the text. The first test sends a table of links through one
 * service and compares the fields of each result with its row. The second calls the small helpers
 * directly at their edge values.
 */
#include "features/clipboard/public/url_pattern_service.h"

#include <gtest/gtest.h>

#include <optional>

namespace app::clipboard {
namespace {

using core::VideoPlatform;
using std::chrono::seconds;

// One link and the answer it must give. An empty optional is an expectation too: the result must
// hold nothing there, not merely anything.
struct Case {
  const char* text;
  VideoPlatform platform;
  UrlType type;
  std::optional<const char*> id;
  std::optional<seconds> timestamp;
  std::optional<const char*> playlist;
};

// Brings a table entry to the type the results use and keeps empty as empty, so that one
// comparison checks both the value and its absence.
std::optional<QString> textOf(const std::optional<const char*>& value) {
  return value ? std::optional<QString>(QString::fromUtf8(*value)) : std::nullopt;
}

TEST(UrlPatternServiceTest, ClassifiesLinksByTheirTextAlone) {
  // An absent id does not lower the type: a vm.tiktok.com link is a video although its text holds
  // no numeric id. The type can also hang on one parameter, as /results is a search with
  // search_query and unknown with q.
  const Case cases[] = {
      // Blanks and an upper-case scheme; no scheme; another scheme.
      {"  HTTPS://www.youtube.com/watch?v=dQw4w9WgXcQ  ", VideoPlatform::youtube, UrlType::video, "dQw4w9WgXcQ", {}, {}},
      {"www.youtube.com/watch?v=dQw4w9WgXcQ", VideoPlatform::unknown, UrlType::notUrl, {}, {}, {}},
      {"ftp://www.youtube.com/watch?v=dQw4w9WgXcQ", VideoPlatform::unknown, UrlType::notUrl, {}, {}, {}},
      {"", VideoPlatform::unknown, UrlType::notUrl, {}, {}, {}},
      // Start times: h/m/s, whole seconds, the fragment, letters only.
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=1h2m3s", VideoPlatform::youtube, UrlType::video, "dQw4w9WgXcQ",
       seconds(3723), {}},
      {"https://youtu.be/dQw4w9WgXcQ?t=90", VideoPlatform::youtube, UrlType::video, "dQw4w9WgXcQ", seconds(90), {}},
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ#t=45s", VideoPlatform::youtube, UrlType::video, "dQw4w9WgXcQ",
       seconds(45), {}},
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=abc", VideoPlatform::youtube, UrlType::video, "dQw4w9WgXcQ", {}, {}},
      // Live before video; a search page; a results page without its query falls through.
      {"https://www.youtube.com/live/dQw4w9WgXcQ", VideoPlatform::youtube, UrlType::live, "dQw4w9WgXcQ", {}, {}},
      {"https://www.youtube.com/results?search_query=cats", VideoPlatform::youtube, UrlType::search, {}, {}, {}},
      {"https://www.youtube.com/results?q=cats", VideoPlatform::youtube, UrlType::unknown, {}, {}, {}},
      // Playlists: a playlist page, and a watch link inside one.
      {"https://www.youtube.com/playlist?list=PL123", VideoPlatform::youtube, UrlType::playlist, "PL123", {}, "PL123"},
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=PL123", VideoPlatform::youtube, UrlType::video, "dQw4w9WgXcQ",
       {}, "PL123"},
      {"https://www.youtube.com/@someone", VideoPlatform::youtube, UrlType::channel, {}, {}, {}},
      {"https://www.youtube.com/shorts/abcdefghijk", VideoPlatform::youtube, UrlType::video, "abcdefghijk", {}, {}},
      // A YouTube id keeps its case.
      {"https://www.youtube.com/watch?v=AbCdEfGhIjK", VideoPlatform::youtube, UrlType::video, "AbCdEfGhIjK", {}, {}},
      // TikTok: photo and video posts, a profile, the short links.
      {"https://www.tiktok.com/@user.name/photo/7301234567890", VideoPlatform::tiktok, UrlType::video, "7301234567890",
       {}, {}},
      {"https://www.tiktok.com/@user/video/42", VideoPlatform::tiktok, UrlType::video, "42", {}, {}},
      {"https://www.tiktok.com/@user", VideoPlatform::tiktok, UrlType::channel, {}, {}, {}},
      {"https://vm.tiktok.com/ZMabc/", VideoPlatform::tiktok, UrlType::video, {}, {}, {}},
      // X, Reddit, Vimeo.
      {"https://x.com/someone/status/123", VideoPlatform::twitter, UrlType::video, "123", {}, {}},
      {"https://x.com/someone/likes", VideoPlatform::twitter, UrlType::unknown, {}, {}, {}},
      {"https://www.reddit.com/r/videos/comments/abc123/title", VideoPlatform::reddit, UrlType::video, "abc123", {}, {}},
      {"https://www.reddit.com/r/videos/top", VideoPlatform::reddit, UrlType::channel, {}, {}, {}},
      {"https://vimeo.com/76979871?t=10", VideoPlatform::vimeo, UrlType::video, "76979871", seconds(10), {}},
      {"https://vimeo.com/channels/staffpicks", VideoPlatform::vimeo, UrlType::channel, {}, {}, {}},
      // Posts of Instagram: a post needs two segments.
      {"https://www.instagram.com/p/Cabc123/", VideoPlatform::instagram, UrlType::video, {}, {}, {}},
      {"https://www.instagram.com/p/", VideoPlatform::instagram, UrlType::unknown, {}, {}, {}},
      {"https://www.facebook.com/someone/videos/123", VideoPlatform::facebook, UrlType::video, {}, {}, {}},
      {"https://fb.watch/abc/", VideoPlatform::facebook, UrlType::video, {}, {}, {}},
      // Sites without rules of their own: an item needs a path segment or a query.
      {"https://www.dailymotion.com", VideoPlatform::dailymotion, UrlType::unknown, {}, {}, {}},
      {"https://www.dailymotion.com/video/x8abc", VideoPlatform::dailymotion, UrlType::video, {}, {}, {}},
      {"https://www.dailymotion.com/?", VideoPlatform::dailymotion, UrlType::video, {}, {}, {}},
      // An unrecognised host, with a start time it does not read.
      {"http://127.0.0.1:8080/watch/clip.mp4?t=30", VideoPlatform::unknown, UrlType::unknown, {}, {}, {}},
  };
  const UrlPatternService service;
  for (const Case& c : cases) {
    // The checks below share their lines between all rows, so a failure needs the link to show
    // which row it came from.
    SCOPED_TRACE(c.text);
    const UrlClassification result = service.classify(QString::fromUtf8(c.text));
    // The link comes back without its outer blanks but otherwise as typed: the first row keeps its
    // upper-case HTTPS.
    EXPECT_EQ(result.url, QString::fromUtf8(c.text).trimmed());
    EXPECT_EQ(result.platform, c.platform);
    EXPECT_EQ(result.urlType, c.type) << result.toString().toStdString();
    EXPECT_EQ(result.id, textOf(c.id));
    // 1h2m3s is 3600 + 120 + 3 = 3723 seconds. Letters alone give no time, and neither does t=30
    // on an unrecognised host.
    EXPECT_EQ(result.timestamp, c.timestamp);
    // A playlist page gives PL123 as both id and playlist, while a watch link inside that playlist
    // keeps the video's id and names the playlist beside it.
    EXPECT_EQ(result.playlistId, textOf(c.playlist));
  }
}

TEST(UrlPatternServiceTest, KnownTypesAndTimeTexts) {
  // Built by hand without id or platform, which shows that a search counts as a known type by its
  // type alone.
  UrlClassification search;
  search.urlType = UrlType::search;
  EXPECT_TRUE(search.isKnownUrlType());
  EXPECT_FALSE(UrlClassification::notUrl(QStringLiteral("x")).isKnownUrlType());
  EXPECT_EQ(UrlPatternService::parseTimeText(QStringLiteral("0")), seconds(0));
  // A plain 0 is a time of zero seconds, but zeros with units give no time, so a caller must keep
  // the two answers apart.
  EXPECT_EQ(UrlPatternService::parseTimeText(QStringLiteral("0h0m0s")), std::nullopt);
  EXPECT_EQ(UrlPatternService::parseTimeText(QStringLiteral("2m")), seconds(120));
  EXPECT_EQ(UrlPatternService::parseTimeText(QString()), std::nullopt);
  // Something has to follow the host: /x is enough, a bare slash is not, and text that is no link
  // is refused rather than treated as an error.
  EXPECT_TRUE(UrlPatternService::pointsAtAnItem(QStringLiteral("https://a.example/x")));
  EXPECT_FALSE(UrlPatternService::pointsAtAnItem(QStringLiteral("https://a.example/")));
  EXPECT_FALSE(UrlPatternService::pointsAtAnItem(QStringLiteral("not a link")));
}

}  // namespace
}  // namespace app::clipboard
