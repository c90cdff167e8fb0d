/*
 * Checks how a TikTok output is named, replayed and turned into gallery items. An identity yields
 * a display label and a replay selector, and parsing that selector has to give back the same media
 * kind and photo number. Text that doesn't name exactly one output parses to nothing. A resolved
 * post carries a catalog and a list of receipts, and its conversion copies the post's details from
 * the catalog and makes one item from each receipt, in the same order.
 */
#include "features/engines/public/gallery/tiktok_variants.h"

#include "features/engines/public/gallery/gallery_dl_events.h"

#include <gtest/gtest.h>

namespace app::engines {
namespace {

using S = TikTokMediaSelector;

TEST(TikTokVariantsTest, EveryIdentityHasItsLabelAndAReplaySelectorThatParsesBack) {
  struct Case {
    S selector;
    std::optional<int> photo;
    const char* label;
    const char* replay;
  };
  const Case cases[] = {
      {S::hdVideoNoWatermark, {}, "HD video", "tiktok:video:hd"},
      {S::sdVideoNoWatermark, {}, "SD video", "tiktok:video:sd"},
      {S::videoWithWatermark, {}, "Video with watermark", "tiktok:video:watermark"},
      {S::originalAudio, {}, "MP3 audio", "tiktok:audio"},
      {S::photo, 3, "Photo 3", "tiktok:photo:3"},
      {S::photo, 12, "Photo 12", "tiktok:photo:12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.replay);
    // The field name is "play" in every case, photos and audio included, so neither the label nor
    // the selector may depend on it.
    const TikTokVariantIdentity identity{c.selector, QStringLiteral("play"), c.photo};
    EXPECT_EQ(identity.displayLabel(), QLatin1String(c.label));
    EXPECT_EQ(identity.replaySelector(), QLatin1String(c.replay));
    // The parsed result has no field name in it: a selector keeps the kind and, for photos, the
    // number, so 12 has to come back as 12.
    EXPECT_EQ(parseTikTokReplaySelector(QString::fromLatin1(c.replay)), (TikTokReplayOutput{c.selector, c.photo}));
  }
  // A video identity that happens to carry a number still names the video alone.
  EXPECT_EQ((TikTokVariantIdentity{S::sdVideoNoWatermark, QStringLiteral("play"), 4}).replaySelector(),
            QStringLiteral("tiktok:video:sd"));
  EXPECT_EQ(toText(S::originalAudio), QStringLiteral("TikTokMediaSelector.originalAudio"));
}

TEST(TikTokVariantsTest, ReplaySelectorsThatNameNoSingleOutputParseToNothing) {
  // Photo numbers start at 1, without leading zeros or trailing text. 1234567890 would fit an int,
  // so it is refused for its length and not for overflow. Case and surrounding spaces count, and a
  // bare number is no selector.
  for (const char* text : {"tiktok:video", "tiktok:photo:", "tiktok:photo:0", "tiktok:photo:07", "tiktok:photo:3x",
                           "tiktok:photo:1234567890", "TIKTOK:AUDIO", " tiktok:audio", "2", ""}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parseTikTokReplaySelector(QString::fromLatin1(text)), std::nullopt);
  }
  EXPECT_EQ(parseTikTokReplaySelector(std::nullopt), std::nullopt);
}

// Builds a receipt without a photo number. The file name joins a fixed id, the field and the
// extension, as in 7301_play.mp4, so receipts with different fields differ in every value compared
// later.
TikTokVariantReceipt receipt(S selector, const char* field, const char* extension, std::optional<qint64> size,
                             const char* url) {
  TikTokVariantReceipt r;
  r.variant.identity = {selector, QString::fromLatin1(field), std::nullopt};
  r.variant.extension = QString::fromLatin1(extension);
  r.variant.filesize = size;
  r.url = QString::fromLatin1(url);
  r.filename = QStringLiteral("7301_") + QString::fromLatin1(field) + QLatin1Char('.') + r.variant.extension;
  r.headers = {{QStringLiteral("Referer"), QStringLiteral("https://resolver.test/")}};
  r.label = r.variant.identity.displayLabel();
  return r;
}

TEST(TikTokVariantsTest, AResolvedPostBecomesAGalleryAnalysisWithOneItemPerReceiptInOrder) {
  TikTokResolvedPost post;
  post.catalog.postId = QStringLiteral("73010000001");
  post.catalog.sourceUrl = QStringLiteral("https://www.tiktok.com/@a/video/73010000001");
  post.catalog.title = QStringLiteral("Caption");
  post.catalog.author = QStringLiteral("a");
  post.catalog.thumbnailUrl = QStringLiteral("https://cdn.test/cover.jpg");
  post.catalog.duration = 14;
  post.catalog.createdAt = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
  // SD stands before HD on purpose of the order check: a conversion that sorted by quality or size
  // would fail it. The watermarked receipt has no size, which must stay absent and not become 0.
  post.receipts = {receipt(S::sdVideoNoWatermark, "play", "mp4", 900, "https://cdn.test/sd.mp4"),
                   receipt(S::hdVideoNoWatermark, "hdplay", "mp4", 2000, "https://cdn.test/hd.mp4"),
                   receipt(S::videoWithWatermark, "wmplay", "mp4", std::nullopt, "https://cdn.test/wm.mp4"),
                   receipt(S::originalAudio, "music", "mp3", 300, "https://cdn.test/a.mp3")};
  for (const TikTokVariantReceipt& r : post.receipts) post.catalog.variants.append(r.variant);

  const GalleryDlInfo info = post.toGalleryDlInfo();
  EXPECT_EQ(info.url, post.catalog.sourceUrl);
  EXPECT_EQ(info.category, QStringLiteral("tiktok"));
  EXPECT_EQ(info.title, QStringLiteral("Caption"));
  EXPECT_EQ(info.uploader, QStringLiteral("a"));
  EXPECT_EQ(info.description, std::nullopt);
  EXPECT_EQ(info.thumbnail, post.catalog.thumbnailUrl);
  EXPECT_EQ(info.duration, 14);
  EXPECT_EQ(info.uploadDate, post.catalog.createdAt);
  ASSERT_EQ(info.items.size(), 4);
  for (int i = 0; i < 4; ++i) {
    const GalleryDlItem& item = info.items[i];
    const TikTokVariantReceipt& r = post.receipts[i];
    // Item numbers start at 1 while the lists start at 0, so receipt 0 becomes item 1.
    EXPECT_EQ(item.index, i + 1);
    EXPECT_EQ(item.url, r.url);
    EXPECT_EQ(item.filename, r.filename);
    EXPECT_EQ(item.extension, r.variant.extension);
    EXPECT_EQ(item.filesize, r.variant.filesize);
    EXPECT_EQ(item.label, r.label);
    EXPECT_EQ(item.httpHeaders, r.headers);
    EXPECT_EQ(item.tiktokVariant, r.variant.identity);
  }
}

}  // namespace
}  // namespace app::engines
