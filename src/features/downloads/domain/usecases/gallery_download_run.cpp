/*
 * Turns a gallery quality key into a file name and a stored plan, then carries one record through
 * create, prepare and start. The key is read several times: the range and the item count come out
 * of it, and its prefix decides on the output request and on the image or video filter. The
 * helpers hold no state, and everything the coroutine needs arrives in its two by-value
 * parameters. Each repository step runs only when the one before it succeeded, and an exception
 * from any step becomes a failed result.
 */
#include "features/downloads/domain/usecases/gallery_download_run.h"

#include "core/errors/app_exception.h"
#include "core/files/file_utils.h"
#include "core/logging/app_logger.h"
#include "core/platform/platform_detector.h"
#include "features/downloads/domain/usecases/start_run_support.h"
#include "features/engines/public/gallery/gallery_download_plan.h"

#include <QCoro/QCoroTask>

#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>

namespace app::downloads {

using core::appLogger;

// Works on the parts between colons, the second one being the kind. "gallerydl:browser:7" gives
// "7", "gallerydl:tiktok:a:b" keeps its kind and gives "tiktok:a:b", and "gallerydl:browser:all:5"
// gives "all", which is why start() also asks browserGalleryItemCount.
std::optional<QString> GalleryDownloadRun::parseGalleryDlRange(const QString& qualityKey) {
  const QStringList parts = qualityKey.split(QLatin1Char(':'));
  if (parts.size() < 2) return std::nullopt;
  const QString& kind = parts[1];
  if (kind == QLatin1String("browser")) return parts.size() >= 3 ? std::optional<QString>(parts[2]) : std::nullopt;
  if (kind == QLatin1String("tiktok")) return parts.mid(1).join(QLatin1Char(':'));
  if (kind == QLatin1String("all") || kind == QLatin1String("all_videos")) return std::nullopt;
  return kind;
}

QString GalleryDownloadRun::extractPostId(const QString& url) {
  const QUrl parsed(url.trimmed(), QUrl::StrictMode);
  if (!parsed.isValid()) return QString();
  const QStringList segments = parsed.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
  if (segments.isEmpty()) return QString();
  return segments.last().left(20);
}

QString GalleryDownloadRun::buildGalleryDlFilenameBase(const QString& url, const std::optional<QString>& uploader,
                                                       const QString& platformName) {
  // A missing or empty uploader is replaced by the platform name, so the base then holds that name
  // twice, as in "x_x_123" for platform "x" and post 123.
  QString base = platformName + QLatin1Char('_') +
                 (uploader && !uploader->isEmpty() ? *uploader : platformName);
  const QString postId = extractPostId(url);
  if (!postId.isEmpty()) base += QLatin1Char('_') + postId;
  return core::FileUtils::sanitizeFilename(base);
}

std::optional<int> GalleryDownloadRun::browserGalleryItemCount(const QString& qualityKey) {
  // The three alternatives cover 2 to 9, 10 to 89 and 90 to 96. A count with a leading zero, such
  // as "05", does not match and gives no count.
  static const QRegularExpression key(QStringLiteral("^gallerydl:browser:all:([2-9]|[1-8][0-9]|9[0-6])$"));
  const QRegularExpressionMatch match = key.match(qualityKey);
  if (!match.hasMatch()) return std::nullopt;
  return match.captured(1).toInt();
}

QString GalleryDownloadRun::formatGalleryAudioQualityLabel(const QString& audioFormat, std::optional<qint64> bitrateKbps) {
  // A format the normaliser does not know is shown as it was given, in upper case, rather than
  // dropped from the label.
  const QString format = StartDownloadUseCase::normalizeAudioOutputFormat(audioFormat).value_or(audioFormat).toUpper();
  if (bitrateKbps && *bitrateKbps >= 1) return QStringLiteral("%1 %2kbps").arg(format).arg(*bitrateKbps);
  return format;
}

QCoro::Task<core::Result<DownloadEntity>> GalleryDownloadRun::start(std::shared_ptr<const StartRunServices> services,
                                                                    DecidedDownloadStart start) {
  // An exception is parked here and turned into a result after the try block, so callers of this
  // coroutine get a failed result for it and need no handler of their own.
  core::ExceptionPtr thrown;
  std::optional<core::Result<DownloadEntity>> outcome;
  try {
    appLogger.info(QStringLiteral("[Download] Gallery-dl media download"));
    const Quality& quality = start.quality;
    const QString& key = quality.encryptedUrl;
    const std::optional<QString> range = parseGalleryDlRange(key);
    const std::optional<QString>& uploader = start.record.uploader;
    const std::optional<QString>& galleryAudio = start.galleryAudioFormat;
    const QString qualityLabel =
        galleryAudio ? formatGalleryAudioQualityLabel(*galleryAudio, start.audioBitrateKbps) : quality.qualityText;
    std::optional<media_output::MediaOutputRequest> outputRequest;
    // An output request is built for TikTok video and audio keys alone. Other keys leave it empty,
    // and the file extension then comes from the audio format or the media type further down.
    if (key.startsWith(QLatin1String("gallerydl:tiktok:")) && quality.mediaType != MediaType::image &&
        quality.mediaType != MediaType::subtitle) {
      media_output::MediaOutputRequest request;
      if (galleryAudio) {
        request.container = *galleryAudio;
        request.audioOnly = true;
        request.playbackProfile = false;
        // A bitrate below 1 counts as not given, here as well as in the label and in the plan.
        if (start.audioBitrateKbps && *start.audioBitrateKbps >= 1) {
          request.audioBitrateKbps = static_cast<int>(*start.audioBitrateKbps);
        }
      } else {
        request.container = settings::name(start.container);
        request.audioOnly = false;
        request.playbackProfile = start.enforceUniversalPlaybackProfile;
        request.playbackTarget = start.playbackTarget;
      }
      request.subtitleDelivery = media_output::MediaSubtitleDelivery::embedded;
      outputRequest = request;
    }
    const QString platformName = core::name(core::PlatformDetector::detectPlatform(start.record.url));

    appLogger.info(QStringLiteral("[gallery-dl] Starting media download..."));
    QString base = buildGalleryDlFilenameBase(start.record.url, uploader, platformName);
    const std::optional<int> itemCount = browserGalleryItemCount(key);
    // The range goes into the name so that two selections from one post get different files: "3-5"
    // adds "_v3-5" and "1,3" adds "_v1_3". Keys with an item count are left out, because their
    // range is just the word "all".
    if (range && !itemCount) {
      static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_-]"));
      QString suffix = *range;
      suffix.replace(unsafe, QStringLiteral("_"));
      base += QStringLiteral("_v") + suffix;
    }
    std::optional<QString> audioFormat;
    // Here the format is normalised, unlike the container of the output request above, which takes
    // the chosen text as it is. An unknown format leaves this empty, and the bitrate below then
    // stays empty too.
    if (quality.mediaType != MediaType::image && quality.mediaType != MediaType::subtitle && galleryAudio) {
      audioFormat = StartDownloadUseCase::normalizeAudioOutputFormat(galleryAudio);
    }
    std::optional<int> audioBitrate;
    if (audioFormat && start.audioBitrateKbps && *start.audioBitrateKbps >= 1) {
      audioBitrate = static_cast<int>(*start.audioBitrateKbps);
    }
    engines::GalleryDownloadPlan plan;
    plan.range = range;
    // "gallerydl:browser:all:12" expects 12 items. Without such a count, a key with a range is
    // entered as 1 and a whole gallery as 2.
    plan.expectedItemCount = itemCount ? *itemCount : (range ? 1 : 2);
    // A chosen audio format switches both filters off. Without a range, the "all_videos" key is
    // what admits the video filter and rules out the image filter, so a video quality on a plain
    // "all" key gets neither.
    plan.imageOnly = !audioFormat && quality.mediaType == MediaType::image &&
                     (range || !key.startsWith(QLatin1String("gallerydl:all_videos:")));
    plan.videoOnly = !audioFormat && quality.mediaType == MediaType::video &&
                     (range || key.startsWith(QLatin1String("gallerydl:all_videos:")));
    plan.audioFormat = audioFormat;
    plan.audioBitrateKbps = audioBitrate;
    plan.outputRequest = outputRequest;
    plan.proxyUrl = start.proxyUrl;
    if (start.speedLimitBytes && *start.speedLimitBytes >= 1) plan.speedLimitBytes = start.speedLimitBytes;
    plan.usesPlanProxy = true;
    QString extension;
    // The output request is asked first, so that the extension of the name agrees with the
    // container the plan requests.
    if (outputRequest) {
      extension = outputRequest->container;
    } else if (audioFormat) {
      extension = *audioFormat;
    } else {
      switch (quality.mediaType) {
        case MediaType::video: extension = QStringLiteral("mp4"); break;
        case MediaType::audio: extension = QStringLiteral("m4a"); break;
        case MediaType::image: extension = QStringLiteral("jpg"); break;
        case MediaType::subtitle: extension = QStringLiteral("vtt"); break;
      }
    }
    const QString fileName = base + QLatin1Char('.') + extension;
    plan.outputFilename = fileName;

    // Works on a copy of the prepared record. The file name set there is provisional and is
    // replaced here by the one the plan also carries, so the two must be changed together.
    CreateDownloadRequest record = start.record;
    record.downloadMethod = QStringLiteral("gallerydl");
    record.filename = fileName;
    record.platform = platformName;
    record.qualityLabel = qualityLabel;
    record.executionPlanJson = plan.toJsonString();
    record.initialStatus = DownloadStatus::pending;
    // The record has to exist first: preparation takes the created entity, and the start call
    // needs its id.
    const core::Result<DownloadEntity> created = co_await services->repository->createDownload(record, start.context);
    if (created.isFailure()) {
      outcome = created;
    } else {
      const core::Result<DownloadEntity> prepared =
          co_await NewDownloadPreparation::prepare(*services, created.dataOrThrow(), false, start.queueOnly);
      if (prepared.isFailure()) {
        outcome = core::Result<DownloadEntity>::failure(prepared.exceptionOrNull());
      } else if (prepared.dataOrThrow().status != DownloadStatus::downloading) {
        // Any status other than downloading means the record was not admitted now, for example
        // with queueOnly, so gallery-dl is not started. The caller gets the entity as it was
        // created, without the status that preparation gave it.
        outcome = created;
      } else {
        DownloadRepository::StartDownloadOptions options;
        // Proxy and cookie sources are handed over with the start call; the cookie sources are not
        // set on the plan that is stored with the record.
        options.proxyUrl = start.proxyUrl;
        options.galleryCookiesFile = start.galleryCookiesFile;
        options.galleryCookiesFromBrowser = start.galleryCookiesFromBrowser;
        const core::Result<void> started =
            co_await services->repository->startDownload(created.dataOrThrow().id, options);
        outcome = started.isFailure() ? core::Result<DownloadEntity>::failure(started.exceptionOrNull()) : created;
      }
    }
  } catch (...) {
    thrown = core::exceptionFromCurrent();
  }
  if (thrown) {
    appLogger.error(QStringLiteral("❌ [gallery-dl] Download failed"), thrown);
    co_return core::Result<DownloadEntity>::failure(
        core::AppException::download(QStringLiteral("Gallery download failed: ") + core::readableMessage(thrown)));
  }
  // Each path that leaves the try block without an exception has set the outcome, so reading it
  // here is valid. A new branch above must set it as well.
  co_return std::move(*outcome);
}

}  // namespace app::downloads
