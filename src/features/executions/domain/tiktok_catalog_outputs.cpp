/*
 * Picks the items of a TikTok gallery catalog that match the download options, and describes an
 * item as a Quality with a key and a label. An item's variant decides when there is one; otherwise
 * its file extension does. The key is worked out first and the label of a photo without a variant
 * is derived from it, so both carry the same number. Photo numbers depend on the catalog's order,
 * so the item must come from the same info that is passed in.
 */
#include "features/executions/public/domain/tiktok_catalog_outputs.h"

#include "core/errors/app_exception.h"
#include "features/downloads/records/video_info.h"
#include "features/engines/public/gallery/gallery_dl_analysis.h"
#include "features/executions/public/domain/tiktok_download_options.h"

#include <QtCore/QSet>

namespace app::executions {

using engines::GalleryDlInfo;
using engines::GalleryDlItem;
using engines::TikTokMediaSelector;

// Expects the extension without a dot, in any case: MP4 is video, but .mp4 is other.
TikTokExtensionFamily tiktokExtensionFamily(const QString& extension) {
  static const QSet<QString> video{QStringLiteral("mp4"), QStringLiteral("webm"), QStringLiteral("mkv"),
                                   QStringLiteral("mov"), QStringLiteral("avi")};
  static const QSet<QString> audio{QStringLiteral("mp3"), QStringLiteral("m4a"), QStringLiteral("aac"),
                                   QStringLiteral("opus"), QStringLiteral("ogg"), QStringLiteral("wav"),
                                   QStringLiteral("flac")};
  static const QSet<QString> image{QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("png"),
                                   QStringLiteral("webp"), QStringLiteral("gif"),  QStringLiteral("bmp"),
                                   QStringLiteral("tiff"), QStringLiteral("avif"), QStringLiteral("heic")};
  const QString lower = extension.toLower();
  if (video.contains(lower)) return TikTokExtensionFamily::video;
  if (audio.contains(lower)) return TikTokExtensionFamily::audio;
  if (image.contains(lower)) return TikTokExtensionFamily::image;
  return TikTokExtensionFamily::other;
}

// Returns a copy of the first match in catalog order; later items with the same selector are
// ignored.
std::optional<GalleryDlItem> firstTikTokVariant(const QList<GalleryDlItem>& items, TikTokMediaSelector selector) {
  for (const GalleryDlItem& item : items) {
    if (item.tiktokVariant && item.tiktokVariant->selector == selector) return item;
  }
  return std::nullopt;
}

// The result follows the order of the options below and not the catalog's. It is empty when
// nothing is chosen or found.
QList<GalleryDlItem> selectTikTokCatalogItemsForOptions(const GalleryDlInfo& info,
                                                        const TikTokDownloadOptions& options) {
  QList<GalleryDlItem> chosen;
  // Reports whether something was added, which lets the HD and audio options fall back to another
  // choice.
  const auto addFirst = [&](TikTokMediaSelector selector) {
    if (auto item = firstTikTokVariant(info.items, selector)) {
      chosen.append(*item);
      return true;
    }
    return false;
  };
  // Without an HD variant the general preference picks a video, so asking for HD can yield another
  // quality.
  if (options.hdVideo && !addFirst(TikTokMediaSelector::hdVideoNoWatermark)) {
    if (auto preferred = engines::gallery::selectPreferredTikTokVideo(info.items)) chosen.append(*preferred);
  }
  // This option and the next have no fallback: if the variant is missing, nothing is added for it.
  if (options.sdVideo) addFirst(TikTokMediaSelector::sdVideoNoWatermark);
  if (options.watermarkedVideo) addFirst(TikTokMediaSelector::videoWithWatermark);
  if (options.mp3Audio && !addFirst(TikTokMediaSelector::originalAudio)) {
    // Takes the first item with an audio extension, whether or not it has a variant.
    for (const GalleryDlItem& item : info.items) {
      if (tiktokExtensionFamily(item.extension) == TikTokExtensionFamily::audio) {
        chosen.append(item);
        break;
      }
    }
  }
  if (options.photos) {
    QList<GalleryDlItem> photos;
    for (const GalleryDlItem& item : info.items) {
      if (item.tiktokVariant && item.tiktokVariant->selector == TikTokMediaSelector::photo) photos.append(item);
    }
    // Extensions are consulted only when no item is marked as a photo. One marked photo is enough
    // to leave out unmarked images.
    if (photos.isEmpty()) {
      for (const GalleryDlItem& item : info.items) {
        if (tiktokExtensionFamily(item.extension) == TikTokExtensionFamily::image) photos.append(item);
      }
    }
    chosen.append(photos);
  }
  return chosen;
}

// A variant's replay selector comes first. Without one, video and audio get a fixed key with no
// number, so two such videos in one catalog share a key.
core::Result<QString> tiktokCatalogQualityKey(const GalleryDlInfo& info, const GalleryDlItem& item) {
  using R = core::Result<QString>;
  if (item.tiktokVariant) return R::success(QStringLiteral("gallerydl:") + item.tiktokVariant->replaySelector());
  switch (tiktokExtensionFamily(item.extension)) {
    case TikTokExtensionFamily::video: return R::success(QStringLiteral("gallerydl:tiktok:video"));
    case TikTokExtensionFamily::audio: return R::success(QStringLiteral("gallerydl:tiktok:audio"));
    default: break;
  }
  // Counts from 1 over image items only, including those with a variant. In a catalog of mp4, jpg,
  // mp3 and png, the png is the second image and gets gallerydl:tiktok:photo:2.
  int number = 0;
  for (const GalleryDlItem& candidate : info.items) {
    if (tiktokExtensionFamily(candidate.extension) != TikTokExtensionFamily::image) continue;
    ++number;
    // Both index and url must match; an item that isn't found among the images ends in the failure
    // below.
    if (candidate.index == item.index && candidate.url == item.url) {
      return R::success(QStringLiteral("gallerydl:tiktok:photo:") + QString::number(number));
    }
  }
  return R::failure(core::AppException::download(QStringLiteral("TikTok photo is not present in its resolved catalog")));
}

core::Result<QString> tiktokCatalogQualityLabel(const GalleryDlInfo& info, const GalleryDlItem& item) {
  using R = core::Result<QString>;
  if (item.tiktokVariant) return R::success(item.tiktokVariant->displayLabel());
  const TikTokExtensionFamily family = tiktokExtensionFamily(item.extension);
  if (family == TikTokExtensionFamily::audio) return R::success(QStringLiteral("MP3 audio"));
  if (family != TikTokExtensionFamily::image) return R::success(QStringLiteral("HD video"));
  // Takes the number from the end of the key instead of counting again: gallerydl:tiktok:photo:2
  // gives Photo 2. A failed lookup is passed on unchanged.
  const R key = tiktokCatalogQualityKey(info, item);
  if (key.isFailure()) return key;
  const QString& text = key.dataOrThrow();
  return R::success(QStringLiteral("Photo ") + text.mid(text.lastIndexOf(QLatin1Char(':')) + 1));
}

core::Result<downloads::Quality> tiktokCatalogQuality(const GalleryDlInfo& info, const GalleryDlItem& item) {
  using R = core::Result<downloads::Quality>;
  // Asked before the label, so an item that gets no key fails here and no half-filled Quality is
  // returned.
  const core::Result<QString> key = tiktokCatalogQualityKey(info, item);
  if (key.isFailure()) return R::failure(key.exceptionOrNull());
  const core::Result<QString> label = tiktokCatalogQualityLabel(info, item);
  if (label.isFailure()) return R::failure(label.exceptionOrNull());
  downloads::Quality quality;
  quality.qualityText = label.dataOrThrow();
  // The text is the plain byte count, such as 1048576 bytes, and is empty when the size is
  // unknown; filesizeBytes below keeps the number itself.
  quality.size = item.filesize ? QString::number(*item.filesize) + QStringLiteral(" bytes") : QString();
  // This field holds the catalog key made above, not a web address, so it can't be fetched
  // directly.
  quality.encryptedUrl = key.dataOrThrow();
  switch (tiktokExtensionFamily(item.extension)) {
    case TikTokExtensionFamily::video: quality.mediaType = downloads::MediaType::video; break;
    case TikTokExtensionFamily::audio: quality.mediaType = downloads::MediaType::audio; break;
    // Also covers an unknown extension, for instance on an item whose variant supplied the key.
    default: quality.mediaType = downloads::MediaType::image; break;
  }
  quality.isVideoOnly = false;
  quality.isAudioOnly = false;
  quality.filesizeBytes = item.filesize;
  return R::success(quality);
}

}  // namespace app::executions
