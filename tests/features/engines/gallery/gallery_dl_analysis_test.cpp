#include "features/engines/public/gallery/gallery_dl_analysis.h"

#include "core/utils/text_runes.h"
#include "support/growth_check.h"

#include <gtest/gtest.h>

namespace app::engines::gallery {
namespace {

const QString kPage = QStringLiteral("https://site.test/post/1");

ExtractOutcome parse(const QByteArray& dump) { return parseExtractOutput(kPage, dump); }

GalleryDlInfo infoOf(const ExtractOutcome& outcome) {
  if (const auto* error = std::get_if<GalleryDlException>(&outcome)) ADD_FAILURE() << error->toString().toStdString();
  if (const auto* redirect = std::get_if<QueueRedirect>(&outcome)) ADD_FAILURE() << "redirect " << redirect->url.toStdString();
  const auto* info = std::get_if<GalleryDlInfo>(&outcome);
  return info ? *info : GalleryDlInfo{};
}

TEST(GalleryDlAnalysisTest, FailuresOfTheDumpCarryTheirMessagesAndTypes) {
  struct Case {
    const char* name;
    QByteArray dump;
    const char* message;  // a prefix
    GalleryDlErrorType type;
  };
  const Case cases[] = {
      {"empty array", "[]", "No downloadable content found", GalleryDlErrorType::noResults},
      {"not json", "Traceback (most recent call last):", "Failed to parse gallery-dl output: ", GalleryDlErrorType::unknown},
      {"not an array", R"({"a":1})", "Unexpected output format from gallery-dl", GalleryDlErrorType::noResults},
      {"wrong shapes", R"([1, "x", [], [3, "https://a.test/x.jpg"], [3, "", {}], [2, "meta"], [6], [-1, "m"]])",
       "No downloadable content found", GalleryDlErrorType::noResults},
      {"401", R"([[-1, {"error": "HttpError", "message": "401 Unauthorized"}]])", "Login required: 401 Unauthorized",
       GalleryDlErrorType::loginRequired},
      {"other error", R"([[-1, {"error": "HttpError", "message": "404 Not Found"}]])", "No downloadable content found",
       GalleryDlErrorType::noResults},
      {"classified", R"([[2, {"category": "TikTok", "isContentClassified": "TRUE"}]])",
       "TikTok login required to access this classified post", GalleryDlErrorType::loginRequired},
      {"deep", QByteArray(300, '[') + QByteArray(300, ']'), "Failed to parse gallery-dl output: JSON nests deeper",
       GalleryDlErrorType::unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExtractOutcome outcome = parse(c.dump);
    const auto* error = std::get_if<GalleryDlException>(&outcome);
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->message.startsWith(QLatin1String(c.message))) << error->message.toStdString();
    EXPECT_EQ(error->type, c.type);
  }
  // Brackets inside a text, even behind an escaped backslash and an escaped quote, nest nothing.
  const QByteArray bracketed = "[[3, \"https://a.test/x.jpg\", {\"title\": \"\\\\\\\"" + QByteArray(300, '[') + "\"}]]";
  EXPECT_TRUE(infoOf(parse(bracketed)).title.startsWith(QLatin1String("\\\"[[["))) << infoOf(parse(bracketed)).title.toStdString();
}

TEST(GalleryDlAnalysisTest, OnlyQueueMessagesRedirectToTheFirstWebLink) {
  EXPECT_EQ(parse(R"([[6, "https://a.test/1", {}], [6, "https://a.test/2", {}]])"),
            ExtractOutcome(QueueRedirect{QStringLiteral("https://a.test/1")}));
  // Queue links are site data: anything but a web link is never visited.
  EXPECT_EQ(parse(R"([[6, "-o exec=1"], [6, "javascript:void 0"], [6, "https://a.test/3"]])"),
            ExtractOutcome(QueueRedirect{QStringLiteral("https://a.test/3")}));
  const ExtractOutcome hostile = parse(R"([[6, "--exec=rm"], [6, "file:///etc/passwd"]])");
  ASSERT_TRUE(std::holds_alternative<GalleryDlException>(hostile));
  EXPECT_EQ(std::get<GalleryDlException>(hostile).message, QStringLiteral("No downloadable content found"));
}

TEST(GalleryDlAnalysisTest, ItemsTakeTheirFieldsAndThePostTheFirstValuesFound) {
  const GalleryDlInfo info = infoOf(parse(R"([
    [2, {"category": "site", "user": {"uniqueId": "  maker "}, "title": "Post title", "timestamp": 1700000000,
         "images": {"weird": {"src": "https://a.test/any.jpg"}, "large": {"url": " https://a.test/large.jpg "}}}],
    [3, "https://a.test/one.JPEG?x=1", {"width": 640.9, "height": "480", "content_length": "1234",
         "_http_headers": {"Referer": "  https://site.test/ ", "Host": "evil", "Cookie": "", "Connection": "x"}}],
    [3, "https://a.test/two.mp4", {"extension": "mp4", "filename": "two", "filesize": 99, "width": 1e300,
         "duration": 12, "date": "2023-05-06 07:08:09"}],
    [3, "https://a.test/three.abcdefg", {"description": "Later description"}]
  ])"));
  EXPECT_EQ(info.url, kPage);
  EXPECT_EQ(info.category, QStringLiteral("site"));
  EXPECT_EQ(info.uploader, QStringLiteral("maker"));
  EXPECT_EQ(info.title, QStringLiteral("Post title"));
  EXPECT_EQ(info.description, QStringLiteral("Later description"));
  EXPECT_EQ(info.thumbnail, QStringLiteral("https://a.test/large.jpg"));
  EXPECT_EQ(info.duration, 12);
  EXPECT_EQ(info.uploadDate, QDateTime::fromSecsSinceEpoch(1700000000));
  ASSERT_EQ(info.items.size(), 3);
  const GalleryDlItem& one = info.items[0];
  EXPECT_EQ(one.index, 1);
  EXPECT_EQ(one.extension, QStringLiteral("jpeg"));
  EXPECT_EQ(one.width, 640);
  EXPECT_EQ(one.height, 480);
  EXPECT_EQ(one.filesize, 1234);
  EXPECT_EQ(one.httpHeaders, (QMap<QString, QString>{{"Referer", "https://site.test/"}}));
  EXPECT_EQ(one.tiktokVariant, std::nullopt);
  EXPECT_EQ(one.label, std::nullopt);
  const GalleryDlItem& two = info.items[1];
  EXPECT_EQ(two.index, 2);
  EXPECT_EQ(two.filename, QStringLiteral("two"));
  EXPECT_EQ(two.filesize, 99);
  EXPECT_EQ(two.width, std::nullopt);  // 1e300 is no pixel count
  EXPECT_EQ(info.items[2].extension, QStringLiteral("jpg"));
}

TEST(GalleryDlAnalysisTest, AMessageOfManyKeysParsesInLinearTime) {
  const testing::GrowthTimes times = testing::timeGrowth(1000, [](int size) {
    QByteArray dump = R"([[3, "https://a.test/x.jpg", {"extension": "jpg")";
    for (int i = 0; i < size; ++i) dump += ",\"k" + QByteArray::number(i) + "\": " + QByteArray::number(i);
    dump += "}]]";
    return [dump] { EXPECT_EQ(infoOf(parse(dump)).items.size(), 1); };
  });
  EXPECT_LT(times.ratio(), testing::kLinearGrowthLimit) << times.toString().toStdString();
}

TEST(GalleryDlAnalysisTest, DatesAndTitlesFollowTheirReadingRules) {
  const auto dateOf = [](const QByteArray& value) {
    return infoOf(parse("[[3, \"https://a.test/x.mp4\", {\"date\": " + value + "}]]")).uploadDate;
  };
  EXPECT_EQ(dateOf("1700000000"), dateOf("1700000000000"));
  EXPECT_EQ(dateOf("\"1700000000\""), QDateTime::fromSecsSinceEpoch(1700000000));
  EXPECT_EQ(dateOf("20240131"), QDateTime(QDate(2024, 1, 31), QTime(0, 0)));
  EXPECT_EQ(dateOf("\"2024-01-31 10:11:12\""), QDateTime(QDate(2024, 1, 31), QTime(10, 11, 12)));
  EXPECT_EQ(dateOf("\"2024-01-31\""), QDateTime(QDate(2024, 1, 31), QTime(0, 0)));
  for (const QByteArray bad : {"\"yesterday\"", "20241399", "1e300", "-5", "null", "{}"}) {
    SCOPED_TRACE(bad.toStdString());
    EXPECT_EQ(dateOf(bad), std::nullopt);
  }

  const QString longTitle(250, QLatin1Char('t'));
  EXPECT_EQ(infoOf(parse("[[3, \"https://a.test/x.jpg\", {\"title\": \"" + longTitle.toUtf8() + "\"}]]")).title,
            QString(197, QLatin1Char('t')) + QStringLiteral("..."));
  // A 10 MB title is cut as any other.
  const QByteArray hugeTitle(10 * 1024 * 1024, 'h');
  EXPECT_EQ(infoOf(parse("[[3, \"https://a.test/x.jpg\", {\"title\": \"" + hugeTitle + "\"}]]")).title,
            QString(197, QLatin1Char('h')) + QStringLiteral("..."));
  // Without any title the items name the post.
  EXPECT_EQ(infoOf(parse(R"([[3, "https://a.test/x.mp4", {"username": "ann"}]])")).title, QStringLiteral("Video by ann"));
  EXPECT_EQ(infoOf(parse(R"([[3, "https://a.test/x.png", {}], [3, "https://a.test/y.png", {}]])")).title,
            QStringLiteral("Image"));
}

TEST(GalleryDlAnalysisTest, TruncationCountsCodePointsNotUtf16Units) {
  // 201 emoji are 402 UTF-16 units: cut to 197 whole emoji.
  QString emoji;
  for (int i = 0; i < 201; ++i) emoji += QString::fromUcs4(U"\U0001F600", 1);
  const QString cut = core::truncateRunes(emoji, 200);
  EXPECT_EQ(cut.toUcs4().size(), 200);
  EXPECT_TRUE(cut.endsWith(QLatin1String("...")));
  EXPECT_EQ(cut.left(cut.size() - 3).toUcs4().size(), 197);
  // 200 emoji fit untouched although they are 400 units.
  emoji.chop(2);
  EXPECT_EQ(core::truncateRunes(emoji, 200), emoji);
}

TEST(GalleryDlAnalysisTest, ThumbnailsComeFromTheFirstImageItemOrTheMetadata) {
  EXPECT_EQ(infoOf(parse(R"([[3, "https://a.test/v.mp4", {"video": {"originCover": "https://a.test/c.jpg"}}],
                            [3, "https://a.test/p.png", {}]])")).thumbnail,
            QStringLiteral("https://a.test/c.jpg"));
  EXPECT_EQ(infoOf(parse(R"([[3, "https://a.test/p.webp", {"cover": "https://a.test/c.jpg"}]])")).thumbnail,
            QStringLiteral("https://a.test/p.webp"));
}

// ---- Instagram ----

TEST(GalleryDlAnalysisTest, InstagramLinksMapToTheirCollectionsAndRoots) {
  EXPECT_EQ(instagramProfileCollectionUrl(QStringLiteral("https://instagram.com/Some.User/")),
            QStringLiteral("https://www.instagram.com/Some.User/posts/"));
  EXPECT_EQ(instagramProfileCollectionUrl(QStringLiteral(" https://m.instagram.com/some_user/REELS ")),
            QStringLiteral("https://www.instagram.com/some_user/reels/"));
  for (const char* url : {"https://www.instagram.com/p/abc/", "https://www.instagram.com/explore/", "https://example.com/a/",
                          "https://www.instagram.com/", "https://www.instagram.com/this_name_is_far_too_long_for_it/"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(instagramProfileCollectionUrl(QString::fromLatin1(url)), std::nullopt);
  }
  const InstagramProfilePage empty = emptyInstagramProfilePage(QStringLiteral("https://www.instagram.com/ann/posts/"));
  EXPECT_EQ(empty.profileUrl, QStringLiteral("https://www.instagram.com/ann/"));
  EXPECT_EQ(empty.title, QStringLiteral("@ann"));
  EXPECT_TRUE(empty.posts.isEmpty());
}

TEST(GalleryDlAnalysisTest, AnInstagramDumpGivesItsPostsInOrderAndUrlMessagesNeverOpenAPost) {
  const QString collection = QStringLiteral("https://www.instagram.com/ann/posts/");
  const InstagramOutcome outcome = parseInstagramProfileOutput(collection, R"([
    [2, {"category": "instagram", "post_id": "11", "post_shortcode": "AbC", "type": "reel",
         "description": "  Hello \n  world ", "owner": {"id": "77", "full_name": "Ann A.", "profile_pic_url": "https://i.test/ann.jpg"},
         "date": "2024-02-03 04:05:06", "video_duration": 31.7}],
    [3, "https://i.test/11.jpg", {"category": "instagram", "post_id": "11", "extension": "jpg"}],
    [3, "https://i.test/99.jpg", {"category": "instagram", "post_id": "99", "extension": "jpg"}],
    [2, {"category": "instagram", "shortcode": "XyZ", "post_url": "https://www.instagram.com/p/XyZ/"}],
    [2, {"category": "other", "post_id": "12"}],
    [2, {"category": "Instagram"}]
  ])");
  ASSERT_TRUE(std::holds_alternative<InstagramProfilePage>(outcome));
  const InstagramProfilePage page = std::get<InstagramProfilePage>(outcome);
  EXPECT_EQ(page.profileUrl, QStringLiteral("https://www.instagram.com/ann/"));
  EXPECT_EQ(page.username, QStringLiteral("ann"));
  EXPECT_EQ(page.ownerId, QStringLiteral("77"));
  EXPECT_EQ(page.title, QStringLiteral("Ann A."));
  EXPECT_EQ(page.ownerThumbnail, QStringLiteral("https://i.test/ann.jpg"));
  ASSERT_EQ(page.posts.size(), 2);
  const InstagramProfilePost& reel = page.posts[0];
  EXPECT_EQ(reel.id, QStringLiteral("11"));
  EXPECT_EQ(reel.url, QStringLiteral("https://www.instagram.com/reel/AbC/"));
  EXPECT_EQ(reel.title, QStringLiteral("Hello world"));
  EXPECT_EQ(reel.description, QStringLiteral("Hello \n  world"));
  EXPECT_EQ(reel.thumbnail, QStringLiteral("https://i.test/11.jpg"));
  EXPECT_EQ(reel.duration, 31);
  EXPECT_EQ(reel.uploadDate, QDateTime(QDate(2024, 2, 3), QTime(4, 5, 6)));
  EXPECT_EQ(page.posts[1].id, QStringLiteral("XyZ"));
  EXPECT_EQ(page.posts[1].url, QStringLiteral("https://www.instagram.com/p/XyZ/"));
  EXPECT_EQ(page.posts[1].title, QStringLiteral("Instagram post"));
}

TEST(GalleryDlAnalysisTest, AnInstagramErrorEndsThePageEvenAfterPosts) {
  const QString collection = QStringLiteral("https://www.instagram.com/ann/posts/");
  const QByteArray twoPosts = R"([2, {"category": "instagram", "post_id": "1", "shortcode": "a"}],
                                 [2, {"category": "instagram", "post_id": "2", "shortcode": "b"}],)";
  const InstagramOutcome login = parseInstagramProfileOutput(
      collection, "[" + twoPosts + R"([-1, {"error": "AuthorizationError", "message": "Login required"}]])");
  ASSERT_TRUE(std::holds_alternative<GalleryDlException>(login));
  EXPECT_EQ(std::get<GalleryDlException>(login),
            (GalleryDlException{QStringLiteral("Instagram login required: Login required"), GalleryDlErrorType::loginRequired}));
  const InstagramOutcome other = parseInstagramProfileOutput(collection, "[" + twoPosts + R"([-1, {"message": "boom"}]])");
  EXPECT_EQ(std::get<GalleryDlException>(other),
            (GalleryDlException{QStringLiteral("Instagram profile extraction failed: boom"), GalleryDlErrorType::unknown}));
  const InstagramOutcome broken = parseInstagramProfileOutput(collection, "[[2, ");
  EXPECT_TRUE(std::get<GalleryDlException>(broken).message.startsWith(QLatin1String("Failed to parse Instagram profile output: ")));
  EXPECT_EQ(std::get<GalleryDlException>(parseInstagramProfileOutput(collection, "{}")).message,
            QStringLiteral("Unexpected Instagram profile output format"));
}

// ---- TikTok item selection ----

GalleryDlItem item(int index, const char* extension, std::optional<QString> label = std::nullopt, int w = 0, int h = 0,
                   std::optional<qint64> size = std::nullopt) {
  GalleryDlItem i;
  i.index = index;
  i.url = QStringLiteral("https://cdn.test/%1").arg(index);
  i.extension = QString::fromLatin1(extension);
  i.label = std::move(label);
  if (w) i.width = w;
  if (h) i.height = h;
  i.filesize = size;
  return i;
}

TEST(GalleryDlAnalysisTest, TheRangeNamesATikTokSelectorOrNone) {
  using K = TikTokItemSelector::Kind;
  EXPECT_EQ(TikTokItemSelector::fromRange(QStringLiteral("tiktok:video")), (TikTokItemSelector{K::video, {}}));
  EXPECT_EQ(TikTokItemSelector::fromRange(QStringLiteral("tiktok:video:watermark")), (TikTokItemSelector{K::videoWatermark, {}}));
  EXPECT_EQ(TikTokItemSelector::fromRange(QStringLiteral("tiktok:photo:99")), (TikTokItemSelector{K::photo, 99}));
  for (const char* range : {"tiktok:photo:100", "tiktok:photo:0", "tiktok:photo:", "3", "tiktok:video:4k", "all"}) {
    SCOPED_TRACE(range);
    EXPECT_EQ(TikTokItemSelector::fromRange(QString::fromLatin1(range)), std::nullopt);
  }
}

TEST(GalleryDlAnalysisTest, ThePreferredVideoWeighsLabelsThenPixelsThenSize) {
  const QList<GalleryDlItem> labelled{item(1, "mp4", QStringLiteral("HD - no watermark"), 540, 960),
                                      item(2, "mp4", QStringLiteral("No watermark"), 1080, 1920),
                                      item(3, "mp4", QStringLiteral("With watermark"), 1080, 1920)};
  EXPECT_EQ(selectPreferredTikTokVideo(labelled)->index, 1);
  EXPECT_EQ(selectPreferredTikTokVideo({item(1, "mp4", {}, 10, 10, 5), item(2, "mp4", {}, 10, 10, 9)})->index, 2);
  EXPECT_EQ(selectPreferredTikTokVideo({item(1, "mp4", {}, 10, 10, 9), item(2, "mp4", {}, 10, 10, 9)})->index, 1);
  EXPECT_EQ(selectPreferredTikTokVideo({item(1, "mp3"), item(2, "jpg")}), std::nullopt);
}

TEST(GalleryDlAnalysisTest, SelectorsPickByVariantElseByKind) {
  using K = TikTokItemSelector::Kind;
  GalleryDlInfo plain;
  plain.items = {item(1, "jpg"), item(2, "mp4"), item(3, "png"), item(4, "webp"), item(5, "M4A")};
  EXPECT_EQ(selectTikTokItem(plain, {K::photo, 3})->index, 4);
  EXPECT_EQ(selectTikTokItem(plain, {K::audio, {}})->index, 5);
  EXPECT_EQ(selectTikTokItem(plain, {K::photo, 4}), std::nullopt);
  EXPECT_EQ(selectTikTokItem(plain, {K::photo, {}}), std::nullopt);
  EXPECT_EQ(selectTikTokItem(plain, {K::videoHd, {}}), std::nullopt);

  GalleryDlInfo post = plain;
  post.items[0].tiktokVariant = TikTokVariantIdentity{TikTokMediaSelector::photo, QStringLiteral("images[1]"), 2};
  post.items[1].tiktokVariant = TikTokVariantIdentity{TikTokMediaSelector::videoWithWatermark, QStringLiteral("wmplay"), {}};
  post.items[2].tiktokVariant = TikTokVariantIdentity{TikTokMediaSelector::photo, QStringLiteral("images[0]"), 1};
  post.items[3].tiktokVariant = TikTokVariantIdentity{TikTokMediaSelector::originalAudio, QStringLiteral("music"), {}};
  EXPECT_EQ(selectTikTokItem(post, {K::photo, 1})->index, 3);
  EXPECT_EQ(selectTikTokItem(post, {K::photo, 2})->index, 1);
  EXPECT_EQ(selectTikTokItem(post, {K::videoWatermark, {}})->index, 2);
  EXPECT_EQ(selectTikTokItem(post, {K::audio, {}})->index, 4);
}

}  // namespace
}  // namespace app::engines::gallery
