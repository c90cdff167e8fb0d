// The media panel's merged list, and the page links and page rules it is made from.

#include "features/browser/domain/capture/page_video_scanner.h"
#include "features/browser/domain/capture/unified_media_classifier.h"

#include <gtest/gtest.h>

namespace app::browser {
namespace {

using core::VideoPlatform;
using C = UnifiedMediaClassifier;

// Builds a captured request whose domain and filename are derived from its address. The pageUrl is
// fixed, whatever page a test later passes to mergeAndClassify, so a row's pageUrl shows which of
// the two it was taken from. Without a size argument the size stays unknown, which is not the same
// as small.
InterceptedMedia record(const QString& url, MediaCategory category = MediaCategory::video,
                        std::optional<qint64> size = std::nullopt) {
  InterceptedMedia media;
  media.url = url;
  media.category = category;
  media.size = size;
  media.domain = InterceptedMedia::extractDomain(url);
  media.filename = InterceptedMedia::extractFilename(url);
  media.pageUrl = QStringLiteral("https://site.test/article");
  return media;
}

// An empty title is replaced by the one read from the address, so url must be one for which
// titleFromUrl returns a value: the result is dereferenced unchecked. A test that needs a link
// with no title has to build it directly.
DetectedVideoLink link(const QString& url, const QString& title = {}) {
  return {url, title.isEmpty() ? *PageVideoScannerService::titleFromUrl(url) : title,
          PageVideoScannerService::detectPlatform(url)};
}

// Keeps the row order, so one comparison checks both which rows were made and how they were
// sorted.
QStringList urls(const QList<UnifiedMediaItem>& rows) {
  QStringList out;
  for (const UnifiedMediaItem& row : rows) out << row.url;
  return out;
}

// Of two plain files, the one of 50000 bytes is dropped and the one of 150000 stays, so the size
// limit lies between them. The primary mark exempts a file from it.
TEST(UnifiedMediaClassifier, UnknownSitesKeepFilesAndDropSmallOnes) {
  const QString page = QStringLiteral("https://site.test/article");
  InterceptedMedia small = record(QStringLiteral("https://cdn.test/small.mp4"), MediaCategory::video, 50000);
  InterceptedMedia big = record(QStringLiteral("https://cdn.test/big-file.mp4"), MediaCategory::video, 150000);
  InterceptedMedia primarySmall = record(QStringLiteral("https://cdn.test/main.mp4"), MediaCategory::video, 50000);
  primarySmall.isPrimary = true;
  // Has no size, so it can only be dropped for its address. The next record has an ordinary file
  // address and is dropped for its category instead.
  InterceptedMedia segment = record(QStringLiteral("https://cdn.test/hls/seg-12.ts"), MediaCategory::video);
  InterceptedMedia segmentCategory = record(QStringLiteral("https://cdn.test/x.mp4"), MediaCategory::streamSegment);
  const QList<UnifiedMediaItem> rows =
      C::mergeAndClassify(page, {}, {small, big, primarySmall, segment, segmentCategory}, QStringLiteral("Article"));
  // The primary file was passed after the big one but comes out first.
  ASSERT_EQ(urls(rows), (QStringList{primarySmall.url, big.url}));
  EXPECT_EQ(rows[1].type, MediaItemType::directMediaFile);
  EXPECT_EQ(rows[1].downloadUrl, big.url);
  EXPECT_EQ(rows[1].pageUrl, std::nullopt);
  // The row is named after its own file, big-file.mp4 with the dash turned into a space, and not
  // after the page title Article.
  EXPECT_EQ(rows[1].title, QStringLiteral("big file"));
}

TEST(UnifiedMediaClassifier, ManifestsGroupByFolderAndDashLeaves) {
  const QString page = QStringLiteral("https://site.test/player");
  InterceptedMedia master = record(QStringLiteral("https://cdn.test/a/b/master.m3u8"), MediaCategory::hlsStream);
  InterceptedMedia variant = record(QStringLiteral("https://cdn.test/a/b/720p.m3u8"), MediaCategory::hlsStream);
  InterceptedMedia manifest = record(QStringLiteral("https://cdn.test/c/stream.mpd"), MediaCategory::hlsStream);
  // Without titles the playlists of one folder share one row; the manifest, still taken for HLS, has its own.
  for (InterceptedMedia* m : {&master, &variant, &manifest}) m->filename = QStringLiteral("x");
  // The two playlists in a/b collapse into one row, which carries the address of the master, the
  // first one passed.
  QList<UnifiedMediaItem> rows = C::mergeAndClassify(page, {}, {master, variant, manifest}, std::nullopt);
  ASSERT_EQ(urls(rows), (QStringList{master.url, manifest.url}));
  EXPECT_EQ(rows[0].type, MediaItemType::hlsManifest);
  // A playlist row takes the page stored in its record, not the player page passed to the call.
  EXPECT_EQ(rows[0].pageUrl, QStringLiteral("https://site.test/article"));
  // The head probe says dash+xml: the row leaves.
  manifest.category = MediaCategory::dashStream;
  // Only the category differs from the first call. The .mpd address was the same when the row was
  // still listed, so it is the category that removes it.
  rows = C::mergeAndClassify(page, {}, {master, variant, manifest}, std::nullopt);
  EXPECT_EQ(urls(rows), QStringList{master.url});
  // The key is the host plus the folder, with the file name cut off, so master.m3u8 and 720p.m3u8
  // in a/b get the same key. A file at the root keeps the slash after the host.
  EXPECT_EQ(C::hlsGroupKey(QStringLiteral("https://cdn.test/a/b/master.m3u8")), QStringLiteral("hls:cdn.test/a/b"));
  EXPECT_EQ(C::hlsGroupKey(QStringLiteral("https://cdn.test/master.m3u8")), QStringLiteral("hls:cdn.test/"));
}

// On a watch page the first row is the page itself, titled from the page title without its
// platform suffix. What the player requested adds at most one more row, and that depends on
// whether links were found.
TEST(UnifiedMediaClassifier, YouTubePagesListThemselvesFirst) {
  const QString watch = QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ");
  InterceptedMedia stream = record(QStringLiteral("https://rr1.googlevideo.com/videoplayback?itag=18&sig=1"));
  stream.pageTitle = QStringLiteral("Cats compilation - YouTube");
  InterceptedMedia audio = record(QStringLiteral("https://rr1.googlevideo.com/videoplayback?itag=140&sig=1"));
  audio.pageTitle = stream.pageTitle;
  // No YouTube links were found: the player's requests share one title and add one signal.
  QList<UnifiedMediaItem> rows = C::mergeAndClassify(watch, {}, {stream, audio}, QStringLiteral("Cats compilation - YouTube"));
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].type, MediaItemType::videoPageLink);
  EXPECT_EQ(rows[0].title, QStringLiteral("Cats compilation"));
  EXPECT_EQ(rows[1].type, MediaItemType::streamingSignal);
  // The signal points at the watch page passed to the call, although the record's own pageUrl is
  // the fixed article address.
  EXPECT_EQ(rows[1].pageUrl, watch);
  // With YouTube links found, the requests make no rows, and the links are not listed either.
  const QList<DetectedVideoLink> links{link(QStringLiteral("https://www.youtube.com/watch?v=aaaaaaaaaaa"), QStringLiteral("Other"))};
  rows = C::mergeAndClassify(watch, links, {stream, audio}, QStringLiteral("YouTube"));
  ASSERT_EQ(rows.size(), 1);
  // The page title is just the platform name, which leaves nothing to show, so the host followed
  // by "video" is used.
  EXPECT_EQ(rows[0].title, QStringLiteral("www.youtube.com video"));
  // A feed lists neither links nor signals; playlists still show.
  InterceptedMedia playlist = record(QStringLiteral("https://cdn.test/live/index.m3u8"), MediaCategory::hlsStream);
  // The feed page does not list itself either, so the playlist is the only row.
  rows = C::mergeAndClassify(QStringLiteral("https://www.youtube.com/feed"), links, {stream, playlist}, std::nullopt);
  EXPECT_EQ(urls(rows), QStringList{playlist.url});
}

// Two links with one address give one row. The number in a fallback title follows the rows and not
// the input: the Facebook link is third in the list but is called video 2.
TEST(UnifiedMediaClassifier, LinksAreTitledAndCounted) {
  const QString page = QStringLiteral("https://blog.test/post/cats");
  // Built directly because link() would fill in the empty Facebook title.
  const QList<DetectedVideoLink> links{
      {QStringLiteral("https://vimeo.com/movie-night"), QStringLiteral("Trailer"), VideoPlatform::vimeo},
      {QStringLiteral("https://vimeo.com/movie-night"), QStringLiteral("again"), VideoPlatform::vimeo},
      {QStringLiteral("https://www.facebook.com/watch"), QString(), VideoPlatform::facebook},
  };
  const QList<UnifiedMediaItem> rows = C::mergeAndClassify(page, links, {}, std::nullopt);
  ASSERT_EQ(rows.size(), 2);
  // The given title is not used: isCdnHash counts "Trailer" as a hash, as TextRules below shows,
  // and the name comes from the last part of the address.
  EXPECT_EQ(rows[0].title, QStringLiteral("movie-night"));
  EXPECT_EQ(rows[1].title, QStringLiteral("www.facebook.com video 2"));
  EXPECT_EQ(rows[1].pageUrl, QStringLiteral("https://www.facebook.com/watch"));
}

// A CDN file is listed after the found links if its address names the whole file. One with
// bytestart and byteend is just a piece, so it gets no file row; when nothing else was found it
// still yields a signal that the page is streaming.
TEST(UnifiedMediaClassifier, FacebookCdnFilesAndByteRanges) {
  const QString page = QStringLiteral("https://www.facebook.com/someone/videos/42");
  const QList<DetectedVideoLink> links{{QStringLiteral("https://www.facebook.com/reel/1"), QStringLiteral("Reel one"), VideoPlatform::facebook}};
  const InterceptedMedia whole = record(QStringLiteral("https://video-x.fbcdn.net/v/t42/clip.mp4?oh=1"));
  const InterceptedMedia ranged = record(QStringLiteral("https://video-x.fbcdn.net/v/t42/part.mp4?bytestart=0&byteend=9"));
  QList<UnifiedMediaItem> rows = C::mergeAndClassify(page, links, {whole, ranged}, std::nullopt);
  ASSERT_EQ(urls(rows), (QStringList{links[0].url, whole.url}));
  EXPECT_EQ(rows[1].type, MediaItemType::directMediaFile);
  EXPECT_EQ(rows[1].platform, VideoPlatform::facebook);
  rows = C::mergeAndClassify(page, {}, {ranged}, std::nullopt);
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].type, MediaItemType::streamingSignal);
}

// The input is shuffled so that the order must come from sorting. Rank decides first: the
// decorative file ends up below the playlist although other files stand above it. Within one rank
// files precede playlists, and among files 600 seconds comes before 30.
TEST(UnifiedMediaClassifier, OrdersByRankTypeAndDuration) {
  const QString page = QStringLiteral("https://site.test/article");
  InterceptedMedia shortClip = record(QStringLiteral("https://cdn.test/short-clip.mp4"));
  shortClip.declaredDuration = 30;
  InterceptedMedia longClip = record(QStringLiteral("https://cdn.test/long-clip.mp4"));
  longClip.declaredDuration = 600;
  InterceptedMedia decorative = record(QStringLiteral("https://cdn.test/loop-bg.mp4"));
  decorative.isDecorative = true;
  InterceptedMedia primary = record(QStringLiteral("https://cdn.test/main-clip.mp4"));
  primary.isPrimary = true;
  // Carries both marks to show that primary outweighs decorative.
  primary.isDecorative = true;
  InterceptedMedia playlist = record(QStringLiteral("https://cdn.test/p/index.m3u8"), MediaCategory::hlsStream);
  const QList<UnifiedMediaItem> rows =
      C::mergeAndClassify(page, {}, {decorative, playlist, shortClip, longClip, primary}, std::nullopt);
  EXPECT_EQ(urls(rows), (QStringList{primary.url, longClip.url, shortClip.url, playlist.url, decorative.url}));
}

TEST(UnifiedMediaClassifier, TextRules) {
  struct Strip {
    const char* in;
    const char* out;
  };
  // What remains after the cut must not be too short: "Cats" with four letters is kept, while "Ab"
  // with two becomes empty. A bare platform name becomes empty as well.
  for (const Strip& s : {Strip{"Cats compilation - YouTube", "Cats compilation"}, Strip{"Cats • Instagram", "Cats"},
                         Strip{"Funny clip on X", "Funny clip"}, Strip{"Google", ""}, Strip{"Ab | Vimeo", ""}}) {
    // The bullet in one of the titles is not ASCII, so these strings are read as UTF-8; Latin-1
    // would split it into several characters.
    EXPECT_EQ(C::stripPlatformSuffix(QString::fromUtf8(s.in)), QString::fromUtf8(s.out)) << s.in;
  }
  struct Hash {
    const char* text;
    bool hash;
  };
  // The near pairs mark the borders of the rule. "Trailer" and "trailer" differ only in the
  // capital, yet only the first counts as a hash. Few vowels are not enough on their own, as
  // "rhythm-dry" is refused, and neither is a name with a file extension.
  for (const Hash& h : {Hash{"a9F3kLm2", true}, Hash{"1234567", true}, Hash{"abc_def_ghi_jkl_mn", true},
                        Hash{"qzxwvbnm_", false}, Hash{"rhythm-dry", false}, Hash{"qwrtpsdfghjklz", true},
                        Hash{"Trailer", true}, Hash{"trailer", false}, Hash{"abc.mp4", false}}) {
    EXPECT_EQ(C::isCdnHash(QString::fromLatin1(h.text)), h.hash) << h.text;
  }
  // Percent escapes are decoded before the name is used.
  EXPECT_EQ(C::titleFromUrl(QStringLiteral("https://a.test/videos/my%20clip")), QStringLiteral("my clip"));
  // With an empty path the host serves as the title.
  EXPECT_EQ(C::titleFromUrl(QStringLiteral("https://a.test/")), QStringLiteral("a.test"));
  // The last part is one of the hashes from the table above, so the part before it is taken.
  EXPECT_EQ(C::titleFromUrl(QStringLiteral("https://a.test/good-name/a9F3kLm2")), QStringLiteral("good-name"));
  // The chunk name decides here, since both addresses end in .mp4.
  EXPECT_TRUE(C::looksLikeStreamSegment(QStringLiteral("https://a.test/v/chunk_3.mp4")));
  EXPECT_FALSE(C::looksLikeStreamSegment(QStringLiteral("https://a.test/v/clip.mp4")));
}

// Seven entries go in and three links come out. The second YouTube entry is dropped as the same
// video despite its different tail, the Vimeo category page is not a video, and the number 7 and
// the object without an address are skipped without spoiling the rest.
TEST(PageVideoScannerService, ParsesAnswersStrictly) {
  const QString bare = QStringLiteral(
      R"([{"url":"https://www.youtube.com/watch?v=abcdefghijk&t=10","title":"","sourceType":"link"},)"
      R"({"url":"https://www.youtube.com/watch?v=abcdefghijk/","title":"dup","sourceType":"link"},)"
      R"({"url":"https://vimeo.com/987654","title":" Numbers ","sourceType":"link"},)"
      R"({"url":"https://vimeo.com/categories/animation","title":"cat","sourceType":"link"},)"
      R"({"url":"https://www.instagram.com/p/abc/","title":"","sourceType":"link"},)"
      R"(7, {"title":"no url"}])");
  const QList<DetectedVideoLink> links = PageVideoScannerService::parseResults(bare);
  ASSERT_EQ(links.size(), 3);
  EXPECT_EQ(links[0].platform, VideoPlatform::youtube);
  // An empty title is filled from the last part of the path, and the query is ignored. The
  // Instagram link shows that a trailing slash does not hide that part: /p/abc/ gives abc.
  EXPECT_EQ(links[0].title, QStringLiteral("watch"));
  EXPECT_EQ(links[1].platform, VideoPlatform::vimeo);
  EXPECT_EQ(links[1].title, QStringLiteral("Numbers"));
  EXPECT_EQ(links[2].title, QStringLiteral("abc"));
  // The same answer as a quoted literal with escaped quotes.
  QString quoted = bare;
  // Each quote gets a backslash, and the outer quotes added below turn the whole array into one
  // string literal that has to be unwrapped before it can be read as a list.
  quoted.replace(QStringLiteral("\""), QStringLiteral("\\\""));
  EXPECT_EQ(PageVideoScannerService::parseResults(QLatin1Char('"') + quoted + QLatin1Char('"')).size(), 3);
  // An address that is not a string drops the entry, and an answer that is an object instead of an
  // array gives no links.
  EXPECT_TRUE(PageVideoScannerService::parseResults(QStringLiteral(R"([{"url":5}])")).isEmpty());
  EXPECT_TRUE(PageVideoScannerService::parseResults(QStringLiteral("{\"url\":\"x\"}")).isEmpty());
  EXPECT_TRUE(PageVideoScannerService::parseResults(QStringLiteral("[]")).isEmpty());
  // The byte FF cannot occur in UTF-8, so this address does not decode to text and the entry is
  // dropped.
  EXPECT_TRUE(PageVideoScannerService::parseResults(QStringLiteral(R"([{"url":"https://vimeo.com/1/%FF"}])")).isEmpty());
  // The text netflix.com ends in x.com, so a plain suffix match would report Twitter. The path is
  // the same in the next check, which leaves the host to decide.
  EXPECT_EQ(PageVideoScannerService::detectPlatform(QStringLiteral("https://netflix.com/u/status/1")), VideoPlatform::unknown);
  EXPECT_EQ(PageVideoScannerService::detectPlatform(QStringLiteral("https://x.com/u/status/1")), VideoPlatform::twitter);
  EXPECT_EQ(PageVideoScannerService::detectPlatform(QStringLiteral("https://www.bilibili.com/video/BV1xx")), VideoPlatform::bilibili);
}

// YouTube hosts, including the mobile and short ones, get a policy with its three flags off. Feed
// roots are judged by the path, which has to be a single part.
TEST(PageRules, WorkPolicyAndFeedRoots) {
  for (const char* youtube : {"https://www.youtube.com/watch?v=abc", "https://m.youtube.com/", "https://youtu.be/abc"}) {
    EXPECT_EQ(BrowserPageWorkPolicy::forUrl(QString::fromLatin1(youtube)), (BrowserPageWorkPolicy{false, false, false})) << youtube;
  }
  // The host ends in youtube.com without a dot before it, so it counts as another site and gets
  // the default policy.
  EXPECT_EQ(BrowserPageWorkPolicy::forUrl(QStringLiteral("https://notyoutube.com/")), BrowserPageWorkPolicy{});
  struct Feed {
    const char* url;
    bool root;
  };
  // A trailing slash and capitals make no difference. One part alone is not enough, since watch, p
  // and the numeric Vimeo address are refused, and two parts such as a/b are not a root.
  for (const Feed& f : {Feed{"https://site.test/feed", true}, Feed{"https://site.test/@someone", true},
                        Feed{"https://site.test/someone/", true}, Feed{"https://site.test/watch", false},
                        Feed{"https://site.test/p", false}, Feed{"https://site.test/a/b", false},
                        Feed{"https://vimeo.com/123", false}, Feed{"https://site.test/FEED", true}}) {
    EXPECT_EQ(FeedUrlRules::isFeedOrProfileRoot(QString::fromLatin1(f.url)), f.root) << f.url;
  }
}

}  // namespace
}  // namespace app::browser
