/*
 * Three entry points each reduce their request to one Plan, and start() carries that Plan through
 * to a running download. It first hands the gallery built from the plan to the remember callback,
 * then resolves a save path, and last starts a download whose URL is the same catalog URL. The
 * catalog URL is what ties the remembered items to the download, so both sides must get the
 * identical string. Errors on the way become a failure result that carries a short code.
 */
#include "features/browser/agent/browser_direct_media_materializer.h"

#include "core/database/database_errors.h"
#include "core/errors/app_exception.h"
#include "core/platform/platform_detector.h"
#include "features/browser/agent/browser_media_requests.h"
#include "features/browser/domain/services/browser_download_intent_materializer.h"
#include "features/downloads/public/domain/usecases/start_download_usecase.h"
#include "features/downloads/records/download_entity.h"
#include "features/engines/public/gallery/gallery_dl_events.h"
#include "features/settings/public/domain/settings_state.h"

#include <QCoro/QCoroTask>
#include <QtCore/QUrl>

namespace app::browser {

using downloads::DownloadEntity;
using settings::MediaType;

// The common form of the three requests. The entry points fill it, and start() reads nothing else
// about the media, so a new kind of request only needs a new way to fill a Plan.
struct BrowserDirectMediaMaterializer::Plan {
  QString pageUrl;
  QString title;
  // Source URL, label, extension.
  QList<std::tuple<QString, QString, QString>> items;
  std::optional<QString> userAgent;
  QString thumbnail;
  MediaType mediaType = MediaType::image;
  QString qualityText;
  QString qualityKey;
};

BrowserDirectMediaMaterializer::BrowserDirectMediaMaterializer(const BrowserMaterializerDependencies& materializer,
                                                               RememberGallery remember)
    : materializer_(std::make_shared<const BrowserMaterializerDependencies>(materializer)), remember_(std::move(remember)) {}

// An existing fragment is cut first, so the result has exactly one. The intent id is
// percent-encoded: "page#top" with the id "a b" gives "page#pelmor-browser-a%20b". Two intents on
// the same page therefore get different catalog URLs.
QString BrowserDirectMediaMaterializer::browserCatalogUrl(const QString& pageUrl, const QString& intentId) {
  QString base = pageUrl;
  const qsizetype hash = base.indexOf(u'#');
  if (hash >= 0) base.truncate(hash);
  return base + QStringLiteral("#pelmor-browser-") + QString::fromLatin1(QUrl::toPercentEncoding(intentId));
}

QCoro::Task<core::Result<DownloadEntity>> BrowserDirectMediaMaterializer::start(Plan plan, std::optional<QString> cookies,
                                                                                  QString intentId,
                                                                                  const char* failureMessage) const {
  using R = core::Result<DownloadEntity>;
  // Copies held by the coroutine itself: after a suspension the code below uses these and not the
  // members, so it does not depend on the materializer still existing.
  const std::shared_ptr<const BrowserMaterializerDependencies> deps = materializer_;
  const RememberGallery remember = remember_;
  // A FormatException already carries a code as its message, so that passes through. Everything
  // else, a null error included, is replaced by the caller's failureMessage, and the original text
  // is dropped.
  const auto failed = [&](const core::ExceptionPtr& error) {
    const auto* format = dynamic_cast<const database::FormatException*>(error.get());
    return R::failure(core::DownloadException(format ? format->message() : QString::fromLatin1(failureMessage)));
  };
  try {
    const QString catalogUrl = browserCatalogUrl(plan.pageUrl, intentId);
    // Detected from the real page and not from the catalog URL. It becomes both the gallery's
    // category and the video's platform.
    const QString platform = core::name(core::PlatformDetector::detectPlatform(plan.pageUrl));

    engines::GalleryDlInfo info;
    info.url = catalogUrl;
    info.title = plan.title;
    info.category = platform;
    info.thumbnail = plan.thumbnail;
    // Item indexes count from 1, in the order of the plan. The single-image key
    // "gallerydl:browser:1" relies on this.
    int index = 1;
    for (const auto& [url, label, extension] : plan.items) {
      engines::GalleryDlItem item;
      item.index = index++;
      item.url = url;
      item.filename = label + QLatin1Char('.') + extension;
      item.extension = extension;
      item.label = label;
      // The headers travel with each item. The referer is the page as requested, without the
      // synthetic fragment; a user agent is added only when the request had one.
      item.httpHeaders.insert(QStringLiteral("referer"), plan.pageUrl);
      if (plan.userAgent) item.httpHeaders.insert(QStringLiteral("user-agent"), *plan.userAgent);
      info.items << item;
    }
    if (!remember) co_return failed(nullptr);
    // Must come before the start below, because the download is known only by catalogUrl and its
    // items are found through what is remembered here.
    remember(catalogUrl, info);

    const BrowserDownloadIntentMaterializer paths(*deps);
    const core::Result<QString> savePath = co_await paths.resolveBrowserSavePath(plan.pageUrl, plan.mediaType);
    if (savePath.isFailure()) co_return failed(savePath.exceptionOrNull());

    // The same quality goes into the video's list and into the request, so the chosen quality is
    // also the only available one.
    downloads::Quality quality;
    quality.qualityText = plan.qualityText;
    quality.encryptedUrl = plan.qualityKey;
    quality.mediaType = plan.mediaType;

    downloads::VideoInfo video;
    video.url = catalogUrl;
    video.title = plan.title;
    video.thumbnail = plan.thumbnail;
    video.platform = platform;
    video.downloadMethod = QStringLiteral("gallerydl");
    video.availableQualities = {quality};

    // Read after the save path has been awaited, so a change made during that wait still counts.
    // Without a settings provider the defaults apply.
    const settings::SettingsState settings =
        deps->configuration.settings ? deps->configuration.settings() : settings::SettingsState{};
    downloads::StartDownloadRequest request;
    request.info = video;
    request.quality = quality;
    request.savePath = *savePath.dataOrNull();
    request.queueOnly = false;
    request.geoBypass = settings.geoBypass;
    request.geoBypassCountry = settings.geoBypassCountry;
    request.proxyUrl = settings.proxyUrl;
    request.cookiesNetscapeContent = cookies;
    request.browserIntentId = intentId;
    if (!deps->runs.start) co_return failed(nullptr);
    R started = co_await deps->runs.start(std::move(request), downloads::DownloadCreationContext{});
    // A failure reported by the start itself is returned unchanged; only exceptions and the
    // earlier checks go through failed().
    co_return started;
  } catch (...) {
    co_return failed(core::exceptionFromCurrent());
  }
}

QCoro::Task<core::Result<DownloadEntity>> BrowserDirectMediaMaterializer::materializeDirectImage(
    BrowserImageDownloadRequest request, std::optional<QString> cookies, QString intentId) const {
  Plan plan;
  plan.pageUrl = request.pageUrl;
  plan.title = request.title;
  plan.items = {{request.sourceUrl, request.label, request.extension}};
  plan.userAgent = request.userAgent;
  plan.thumbnail = request.sourceUrl;
  plan.qualityText = request.label;
  // The trailing 1 is the index start() gives to the only item.
  plan.qualityKey = QStringLiteral("gallerydl:browser:1");
  return start(std::move(plan), std::move(cookies), std::move(intentId), "browser_image_materialization_failed");
}

QCoro::Task<core::Result<DownloadEntity>> BrowserDirectMediaMaterializer::materializeDirectImageBatch(
    BrowserImageBatchDownloadRequest request, std::optional<QString> cookies, QString intentId) const {
  Plan plan;
  plan.pageUrl = request.pageUrl;
  plan.title = request.title;
  for (const BrowserImageDownloadRequest& image : request.images) plan.items.append({image.sourceUrl, image.label, image.extension});
  plan.userAgent = request.userAgent;
  // The check for an empty list matters, since first() must not be called on one. The first image
  // also serves as the preview of the batch.
  plan.thumbnail = request.images.isEmpty() ? QString() : request.images.first().sourceUrl;
  const qsizetype n = request.images.size();
  plan.qualityText = QStringLiteral("All %1 images").arg(n);
  // The count is part of the key: three images give the text "All 3 images" and the key
  // "gallerydl:browser:all:3".
  plan.qualityKey = QStringLiteral("gallerydl:browser:all:%1").arg(n);
  return start(std::move(plan), std::move(cookies), std::move(intentId), "browser_image_batch_materialization_failed");
}

QCoro::Task<core::Result<DownloadEntity>> BrowserDirectMediaMaterializer::materializeDirectMediaCollection(
    BrowserMediaCollectionDownloadRequest request, std::optional<QString> cookies, QString intentId) const {
  Plan plan;
  plan.pageUrl = request.pageUrl;
  plan.title = request.title;
  for (const BrowserMediaCollectionItem& item : request.items) plan.items.append({item.sourceUrl, item.label, item.extension});
  plan.userAgent = request.userAgent;
  // The first image in the collection becomes the thumbnail, wherever it stands: for video, audio,
  // image it is the third item.
  for (const BrowserMediaCollectionItem& item : request.items) {
    if (item.kind == BrowserMediaCollectionKind::image) {
      plan.thumbnail = item.sourceUrl;
      break;
    }
  }
  // With no image found, the first item's URL stands in, even if it is a video or audio URL.
  if (plan.thumbnail.isEmpty() && !request.items.isEmpty()) plan.thumbnail = request.items.first().sourceUrl;
  // The kind decides the media type for the whole collection, which start() uses both to resolve
  // the save path and in the quality. Mixed items thus share one type.
  switch (request.primaryKind()) {
    case BrowserMediaCollectionKind::video: plan.mediaType = MediaType::video; break;
    case BrowserMediaCollectionKind::audio: plan.mediaType = MediaType::audio; break;
    case BrowserMediaCollectionKind::image: plan.mediaType = MediaType::image; break;
  }
  const qsizetype n = request.items.size();
  plan.qualityText = QStringLiteral("All %1 items").arg(n);
  plan.qualityKey = QStringLiteral("gallerydl:browser:all:%1").arg(n);
  return start(std::move(plan), std::move(cookies), std::move(intentId), "browser_media_collection_materialization_failed");
}

}  // namespace app::browser
