/*
 * Presents what gallery-dl found at a link as a VideoInfo, so a gallery post can be offered like a
 * video with several qualities. extractInfo locks the engine, awaits its analysis, and hands on
 * either the failure or the result of toVideoInfo, which converts without touching the engine. An
 * item's choice travels as a "gallerydl:" selector in encryptedUrl, and the gallery entry for the
 * same item reuses that selector. The engine is held weakly, so both asynchronous calls have an
 * answer for when it is gone.
 */
#include "features/downloads/data/gallery_analysis_source.h"

#include "features/engines/public/gallery/gallery_dl_data_source.h"

#include <QCoro/QCoroTask>

namespace app::downloads {

namespace {

// The engine's own verdict wins; the extension is consulted when the item is neither video nor
// image. "MP3" is lowered and becomes audio, while an unknown extension falls through to video.
MediaType galleryMediaType(const engines::GalleryDlItem& item) {
  if (item.isVideo()) return MediaType::video;
  if (item.isImage()) return MediaType::image;
  static const QStringList audio{"mp3", "m4a", "aac", "opus", "ogg", "wav", "flac"};
  return audio.contains(item.extension.toLower()) ? MediaType::audio : MediaType::video;
}

// Numbers and the format only: the label reads the same in every language.
QString galleryItemText(const engines::GalleryDlItem& item) {
  if (item.label && !item.label->trimmed().isEmpty()) return item.label->trimmed();
  // Item 3, a jpg of 1080 by 1350, reads "#3 · JPG · 1080×1350"; if either dimension is absent the
  // size part is dropped.
  QString text = QStringLiteral("#%1 · %2").arg(item.index).arg(item.extension.toUpper());
  if (item.width && item.height) text += QStringLiteral(" · %1×%2").arg(*item.width).arg(*item.height);
  return text;
}

}  // namespace

GalleryAnalysisSourceAdapter::GalleryAnalysisSourceAdapter(std::shared_ptr<engines::GalleryDlDataSource> engine)
    : engine_(std::move(engine)) {}

QCoro::Task<bool> GalleryAnalysisSourceAdapter::isAvailable() {
  // The locked pointer lives in the coroutine frame, so the engine cannot be destroyed while the
  // call is suspended.
  const std::shared_ptr<engines::GalleryDlDataSource> engine = engine_.lock();
  co_return engine && co_await engine->isAvailable();
}

QCoro::Task<core::Result<VideoInfo>> GalleryAnalysisSourceAdapter::extractInfo(ports::GalleryAnalysisRequest request) {
  const std::shared_ptr<engines::GalleryDlDataSource> engine = engine_.lock();
  // A vanished engine is reported with the same error type as a missing binary, so callers need no
  // separate case for it.
  if (!engine) {
    co_return core::Result<VideoInfo>::failure(
        engines::GalleryDlFailure(engines::GalleryDlException{QStringLiteral("gallery-dl binary not found"), engines::GalleryDlErrorType::binaryNotFound}));
  }
  const core::Result<engines::GalleryDlInfo> analysed =
      co_await engine->extractInfo(request.url, request.cookiesFile, request.cookiesFromBrowser, request.proxyUrl);
  if (analysed.isFailure()) co_return core::Result<VideoInfo>::failure(analysed.exceptionOrNull());
  co_return core::Result<VideoInfo>::success(toVideoInfo(analysed.dataOrThrow()));
}

VideoInfo GalleryAnalysisSourceAdapter::toVideoInfo(const engines::GalleryDlInfo& info) {
  VideoInfo video;
  video.url = info.url;
  video.title = info.title;
  video.thumbnail = info.thumbnail;
  video.extractor = info.category;
  video.platform = info.category;
  video.description = info.description;
  video.uploader = info.uploader;
  video.uploadDate = info.uploadDate;
  if (info.duration) video.duration = std::chrono::seconds(*info.duration);
  video.downloadMethod = QStringLiteral("gallerydl");
  bool anyImage = false;
  bool anyVideo = false;
  QList<GalleryItem> items;
  for (const engines::GalleryDlItem& item : info.items) {
    Quality quality;
    quality.qualityText = galleryItemText(item);
    // TikTok variants carry their own replay selector; other items use their number, so item 4
    // becomes "gallerydl:4".
    quality.encryptedUrl = QStringLiteral("gallerydl:") +
                           (item.tiktokVariant ? item.tiktokVariant->replaySelector() : QString::number(item.index));
    quality.mediaType = galleryMediaType(item);
    quality.isAudioOnly = quality.mediaType == MediaType::audio;
    quality.filesizeBytes = item.filesize;
    video.availableQualities.append(quality);
    anyImage = anyImage || item.isImage();
    anyVideo = anyVideo || item.isVideo();
    GalleryItem entry;
    entry.id = QString::number(item.index);
    entry.mediaType = quality.mediaType;
    // An image is its own thumbnail; other kinds borrow the post's, which may be absent.
    entry.thumbnail = item.isImage() ? std::optional<QString>(item.url) : info.thumbnail;
    entry.label = item.label;
    entry.resources = {Resource{item.width && item.height ? QStringLiteral("%1x%2").arg(*item.width).arg(*item.height)
                                                          : QString(),
                                quality.encryptedUrl}};
    items.append(entry);
  }
  // A post of several gallery-dl items can also be fetched whole.
  const bool tiktok = std::any_of(info.items.cbegin(), info.items.cend(),
                                  [](const engines::GalleryDlItem& i) { return i.tiktokVariant.has_value(); });
  // A single item, or a post with a TikTok variant, gets no whole-post quality and leaves
  // galleryItems empty.
  if (info.items.size() > 1 && !tiktok) {
    Quality all;
    all.qualityText = QStringLiteral("1–%1").arg(info.items.size());
    // A mixed post is offered as video so that neither kind is filtered out.
    all.mediaType = anyImage && !anyVideo ? MediaType::image : MediaType::video;
    // Five videos give "gallerydl:all_videos:5"; three images and two videos give
    // "gallerydl:all:5", typed as video. The choice is prepended, so it comes first in the list.
    all.encryptedUrl = anyVideo && !anyImage ? QStringLiteral("gallerydl:all_videos:%1").arg(info.items.size())
                                             : QStringLiteral("gallerydl:all:%1").arg(info.items.size());
    video.availableQualities.prepend(all);
    video.galleryItems = items;
  }
  return video;
}

}  // namespace app::downloads
