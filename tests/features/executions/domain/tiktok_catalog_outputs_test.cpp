// The outputs of one TikTok post an execution item downloads, and the qualities they become.

#include "features/downloads/records/video_info.h"
#include "features/executions/public/domain/tiktok_catalog_outputs.h"
#include "features/executions/public/domain/tiktok_download_options.h"

#include <gtest/gtest.h>

namespace app::executions {
namespace {

using engines::GalleryDlInfo;
using engines::GalleryDlItem;
using engines::TikTokMediaSelector;
using engines::TikTokVariantIdentity;

// The index also sets the size and the address: item 1 reports 1000 + 1 = 1001 bytes, which the
// size check in the last test relies on. Without a selector the item carries no identity, so the
// code under test has little more than the extension to tell a photo from a video or audio.
GalleryDlItem item(int index, const char* extension, std::optional<TikTokMediaSelector> selector = std::nullopt,
                   std::optional<int> photo = std::nullopt) {
  GalleryDlItem made;
  made.index = index;
  made.url = QStringLiteral("https://cdn.test/%1.%2").arg(index).arg(QString::fromLatin1(extension));
  made.extension = QString::fromLatin1(extension);
  made.filesize = 1000 + index;
  // The photo number lives inside the identity, so a photo given without a selector is dropped.
  if (selector) made.tiktokVariant = TikTokVariantIdentity{*selector, QStringLiteral("field"), photo};
  return made;
}

// Flattens each chosen item to "key=label" so one list comparison covers choice, order, key and
// text. A failed quality becomes "error" and keeps its place, and duplicates stay visible.
QStringList keys(const GalleryDlInfo& info, const QList<GalleryDlItem>& items) {
  QStringList out;
  for (const GalleryDlItem& chosen : items) {
    const auto quality = tiktokCatalogQuality(info, chosen);
    out.append(quality.isSuccess() ? quality.dataOrThrow().encryptedUrl + QLatin1Char('=') + quality.dataOrThrow().qualityText
                                   : QStringLiteral("error"));
  }
  return out;
}

// The flags are positional: HD, SD, watermark, MP3, photos.
TikTokDownloadOptions options(bool hd, bool sd, bool watermark, bool mp3, bool photos) {
  TikTokDownloadOptions made;
  made.hdVideo = hd;
  made.sdVideo = sd;
  made.watermarkedVideo = watermark;
  made.mp3Audio = mp3;
  made.photos = photos;
  return made;
}

TEST(TikTokCatalogOutputs, ChoosesOutputsInOrderWithTheirFallbacks) {
  struct Case {
    const char* name;
    QList<GalleryDlItem> items;
    TikTokDownloadOptions options;
    QStringList expected;
  };
  // Photo numbers count photos, not items: the txt entry is skipped, so item 3 becomes photo 2.
  // With no HD variant the HD request falls back to the SD video, and since SD is asked for too it
  // appears twice. With every output present the order is HD, watermark, audio, photos, whatever
  // the order of the items.
  const QList<Case> cases{
      {"photo post without identities",
       {item(1, "JPG"), item(2, "txt"), item(3, "png")},
       options(true, false, false, false, true),
       {QStringLiteral("gallerydl:tiktok:photo:1=Photo 1"), QStringLiteral("gallerydl:tiktok:photo:2=Photo 2")}},
      {"no HD variant: the preferred video",
       {item(1, "mp3"), item(2, "mp4", TikTokMediaSelector::sdVideoNoWatermark)},
       options(true, true, false, false, false),
       {QStringLiteral("gallerydl:tiktok:video:sd=SD video"), QStringLiteral("gallerydl:tiktok:video:sd=SD video")}},
      {"audio without identity",
       {item(1, "mp4", TikTokMediaSelector::hdVideoNoWatermark), item(2, "m4a"), item(3, "mp3")},
       options(true, false, false, true, false),
       {QStringLiteral("gallerydl:tiktok:video:hd=HD video"), QStringLiteral("gallerydl:tiktok:audio=MP3 audio")}},
      {"every output with identities",
       {item(1, "mp4", TikTokMediaSelector::videoWithWatermark), item(2, "mp3", TikTokMediaSelector::originalAudio),
        item(3, "mp4", TikTokMediaSelector::hdVideoNoWatermark), item(4, "jpg", TikTokMediaSelector::photo, 1)},
       options(true, false, true, true, true),
       {QStringLiteral("gallerydl:tiktok:video:hd=HD video"),
        QStringLiteral("gallerydl:tiktok:video:watermark=Video with watermark"),
        QStringLiteral("gallerydl:tiktok:audio=MP3 audio"), QStringLiteral("gallerydl:tiktok:photo:1=Photo 1")}},
      {"nothing chosen exists", {item(1, "jpg")}, options(false, true, false, false, false), {}},
  };
  for (const Case& c : cases) {
    GalleryDlInfo info;
    info.items = c.items;
    // The same info goes to the choice and to the labels, because a photo is numbered by its place
    // in that catalog.
    EXPECT_EQ(keys(info, selectTikTokCatalogItemsForOptions(info, c.options)), c.expected) << c.name;
  }
}

TEST(TikTokCatalogOutputs, APhotoOutsideItsCatalogIsAnError) {
  GalleryDlInfo info;
  info.items = {item(1, "jpg")};
  // Item 7 is a photo by its extension, but the catalog holds only item 1, so no photo number can
  // be found for it.
  const auto key = tiktokCatalogQualityKey(info, item(7, "jpg"));
  ASSERT_TRUE(key.isFailure());
  EXPECT_TRUE(key.exceptionOrNull()->toString().contains(QStringLiteral("TikTok photo is not present in its resolved catalog")));
  // This item is built anew, so it is matched with the catalog's entry by its content and not by
  // its address.
  const auto quality = tiktokCatalogQuality(info, item(1, "jpg"));
  ASSERT_TRUE(quality.isSuccess());
  EXPECT_EQ(quality.dataOrThrow().size, QStringLiteral("1001 bytes"));
  EXPECT_EQ(quality.dataOrThrow().mediaType, downloads::MediaType::image);
  // The jpg passed as an image above, yet it has no identity, and this lookup goes by identity
  // alone.
  EXPECT_EQ(firstTikTokVariant(info.items, TikTokMediaSelector::photo), std::nullopt);
}

}  // namespace
}  // namespace app::executions
