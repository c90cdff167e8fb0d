/*
 * Checks how the gallery-dl description of a post is turned into the VideoInfo that offers its
 * downloads. The conversion is a static function over plain data, so the tests fill in a
 * GalleryDlInfo by hand and need neither engine nor network. Each offered quality carries a key
 * that names what to fetch, and the tests mainly compare the list of these keys. Ordinary posts
 * are keyed by item number, with an extra entry for the whole post when there are several items,
 * while TikTok variants use their own selectors.
 */
#include "features/downloads/data/gallery_analysis_source.h"

#include "features/engines/public/gallery/gallery_dl_events.h"
#include "features/engines/public/gallery/tiktok_variants.h"

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

engines::GalleryDlItem galleryItem(int index, const char* extension, std::optional<int> width = std::nullopt,
                          std::optional<int> height = std::nullopt) {
  engines::GalleryDlItem item;
  item.index = index;
  // The address and the size both derive from the index, so a value that lands on the wrong item
  // shows: item 2 as mp4 ends in 2.mp4 and has 1002 bytes.
  item.url = QStringLiteral("https://cdn.test/%1.%2").arg(index).arg(QString::fromLatin1(extension));
  item.extension = QString::fromLatin1(extension);
  item.width = width;
  item.height = height;
  item.filesize = 1000 + index;
  return item;
}

// The key of a quality is carried in encryptedUrl. The order is kept, because the place of the
// whole-post entry is part of what is checked.
QStringList keysOf(const VideoInfo& video) {
  QStringList keys;
  for (const Quality& quality : video.availableQualities) keys << quality.encryptedUrl;
  return keys;
}

TEST(GalleryAnalysisSourceTest, APostBecomesOneQualityPerItemAndTheWholePostWhenItHasSeveral) {
  engines::GalleryDlInfo info;
  info.url = QStringLiteral("https://site.test/post/1");
  info.title = QStringLiteral("Post");
  info.category = QStringLiteral("site");
  info.thumbnail = QStringLiteral("https://cdn.test/cover.jpg");
  info.duration = 12;
  // An image, a video and an audio file, so the post is mixed and each media type appears once.
  info.items = {galleryItem(1, "jpg", 640, 480), galleryItem(2, "mp4"), galleryItem(3, "m4a")};
  const VideoInfo mixed = GalleryAnalysisSourceAdapter::toVideoInfo(info);
  EXPECT_EQ(mixed.downloadMethod, QStringLiteral("gallerydl"));
  EXPECT_EQ(mixed.title, QStringLiteral("Post"));
  EXPECT_EQ(mixed.duration, std::chrono::seconds(12));
  // The number after "all" is the count of items, here 3; the numbers in the other keys are item
  // indexes.
  EXPECT_EQ(keysOf(mixed), (QStringList{"gallerydl:all:3", "gallerydl:1", "gallerydl:2", "gallerydl:3"}));
  // The whole of a mixed post is offered as video, so that no filter hides it.
  EXPECT_EQ(mixed.availableQualities[0].mediaType, MediaType::video);
  EXPECT_EQ(mixed.availableQualities[1].mediaType, MediaType::image);
  EXPECT_EQ(mixed.availableQualities[1].qualityText, QStringLiteral("#1 · JPG · 640×480"));
  EXPECT_EQ(mixed.availableQualities[2].mediaType, MediaType::video);
  EXPECT_EQ(mixed.availableQualities[3].mediaType, MediaType::audio);
  EXPECT_TRUE(mixed.availableQualities[3].isAudioOnly);
  EXPECT_EQ(mixed.availableQualities[1].filesizeBytes, 1001);
  ASSERT_TRUE(mixed.isCarousel());
  // A reference into mixed, taken only after the carousel check has shown that the optional list
  // is there.
  const QList<GalleryItem>& items = *mixed.galleryItems;
  ASSERT_EQ(items.size(), 3);
  EXPECT_EQ(items[0].thumbnail, QStringLiteral("https://cdn.test/1.jpg"));
  // A video file cannot serve as its own preview, so the post's cover is used; the image above is
  // its own thumbnail.
  EXPECT_EQ(items[1].thumbnail, info.thumbnail);
  EXPECT_EQ(items[0].resources, (QList<Resource>{{QStringLiteral("640x480"), QStringLiteral("gallerydl:1")}}));

  // With two videos and nothing else, the whole-post key says all_videos and the count is 2.
  info.items = {galleryItem(1, "mp4"), galleryItem(2, "webm")};
  EXPECT_EQ(keysOf(GalleryAnalysisSourceAdapter::toVideoInfo(info)).first(), QStringLiteral("gallerydl:all_videos:2"));
  // With one item the whole post would be the same download as the item, so there is no such entry
  // and no carousel.
  info.items = {galleryItem(1, "png")};
  const VideoInfo single = GalleryAnalysisSourceAdapter::toVideoInfo(info);
  EXPECT_EQ(keysOf(single), QStringList{"gallerydl:1"});
  EXPECT_FALSE(single.isCarousel());
}

TEST(GalleryAnalysisSourceTest, TikTokOutputsAreKeyedByTheirReplaySelectorsAndNeverOfferedWhole) {
  engines::GalleryDlInfo info;
  info.url = QStringLiteral("https://www.tiktok.com/@a/video/1");
  info.items = {galleryItem(1, "mp4", 1080, 1920), galleryItem(2, "mp3")};
  info.items[0].tiktokVariant = engines::TikTokVariantIdentity{engines::TikTokMediaSelector::hdVideoNoWatermark, QStringLiteral("hdplay"), {}};
  // The spaces around the label are deliberate: the quality text must come out trimmed.
  info.items[0].label = QStringLiteral("  HD - no watermark ");
  info.items[1].tiktokVariant = engines::TikTokVariantIdentity{engines::TikTokMediaSelector::originalAudio, QStringLiteral("music"), {}};
  const VideoInfo video = GalleryAnalysisSourceAdapter::toVideoInfo(info);
  // The expected keys are built from replaySelector itself, so they follow its format; the check
  // after this one pins the tiktok prefix that the keys must show.
  EXPECT_EQ(keysOf(video), (QStringList{QStringLiteral("gallerydl:") + info.items[0].tiktokVariant->replaySelector(),
                                        QStringLiteral("gallerydl:") + info.items[1].tiktokVariant->replaySelector()}));
  EXPECT_TRUE(keysOf(video).first().startsWith(QLatin1String("gallerydl:tiktok:")));
  EXPECT_EQ(video.availableQualities[0].qualityText, QStringLiteral("HD - no watermark"));
  // Two items would make an ordinary post a carousel, but these are renderings of one video and
  // not separate parts.
  EXPECT_FALSE(video.isCarousel());
}

}  // namespace
}  // namespace app::downloads
