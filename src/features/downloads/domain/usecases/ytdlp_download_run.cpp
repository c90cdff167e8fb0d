/*
 * Starts a yt-dlp download of video or audio: it settles the plan and a file name that fits the
 * path limits, stores the record and launches the run once admitted. The plan must be final before
 * its JSON is stored, because a queued download is later started from that JSON. An admitted one
 * instead gets a YtDlpRunContext, which also carries what the stored plan leaves out, such as
 * cookies, and is handed to the repository's run registry. Failures and exceptions come back as
 * results, with scrubbed texts for records that have a vault reservation.
 */
#include "features/downloads/domain/usecases/ytdlp_download_run.h"

#include "core/errors/app_exception.h"
#include "core/files/file_utils.h"
#include "core/l10n/localization_layer.h"
#include "core/logging/app_logger.h"
#include "features/downloads/domain/services/container_planner.h"
#include "features/downloads/public/domain/services/format_selector_service.h"
#include "features/downloads/public/domain/services/start_format_decisions.h"
#include "features/downloads/domain/usecases/start_run_support.h"
#include "features/downloads/domain/usecases/ytdlp_run_engine.h"
#include "features/downloads/run/ytdlp_runs.h"
#include "features/vault/public/domain/vault_error.h"

#include <QCoro/QCoroTask>

#include <QtCore/QUuid>

namespace app::downloads {

using core::appLogger;

namespace {

// Room kept in a name for the " (n)" that makes it unique.
constexpr int kYtdlpRunCounterReserve = 8;

// Limits are counted in UTF-8 bytes, not characters: "é" takes 2 and an emoji 4.
qsizetype ytdlpRunUtf8Bytes(const QString& text) { return text.toUtf8().size(); }

// The longest prefix of the text within the byte budget, never splitting a character.
QString ytdlpRunCutToBytes(const QString& text, qsizetype budget) {
  // The used count is in bytes while end counts UTF-16 units. With a budget of 5, "ab" followed by
  // an emoji uses 2 bytes, the emoji would make it 6, and the result is "ab".
  qsizetype used = 0;
  qsizetype end = 0;
  while (end < text.size()) {
    // A character outside the basic plane takes two units; they are measured and kept together,
    // since half a pair is not valid text.
    const bool pair = text[end].isHighSurrogate() && end + 1 < text.size() && text[end + 1].isLowSurrogate();
    const qsizetype width = ytdlpRunUtf8Bytes(text.mid(end, pair ? 2 : 1));
    if (used + width > budget) break;
    used += width;
    end += pair ? 2 : 1;
  }
  return text.left(end);
}

// A cut can leave a space or dot at the end, which Windows does not keep in names. The result may
// be empty, which the caller has to handle.
QString ytdlpRunTrimEnd(QString text) {
  while (!text.isEmpty() && (text.endsWith(QLatin1Char(' ')) || text.endsWith(QLatin1Char('.')))) text.chop(1);
  return text;
}

}  // namespace

// Only the title is shortened; quality label and extension stay whole. Returns none when folder,
// label and extension leave no byte for a title, and the caller then refuses the download before a
// record exists.
std::optional<QString> YtDlpDownloadRun::boundedFileName(const QString& title, const std::optional<QString>& qualityLabel,
                                                         const QString& extension, const QString& savePath) {
  const QString dotExtension = QLatin1Char('.') + extension;
  QString base = core::FileUtils::sanitizeFilename(title);
  // A title that already ends with the extension gets no second one.
  if (base.endsWith(dotExtension, Qt::CaseInsensitive) && base.size() > dotExtension.size()) {
    // The size check above keeps a title that is nothing but the extension, such as ".mp4", from
    // becoming empty here.
    base.chop(dotExtension.size());
  }
  QString suffix;
  if (qualityLabel && !qualityLabel->trimmed().isEmpty()) {
    suffix = QStringLiteral(" [") + core::FileUtils::sanitizeFilename(*qualityLabel) + QLatin1Char(']');
  }
  // For " [1080p]" and ".mp4" this is 8 + 4 bytes plus the reserve of 8, so 20 bytes are not
  // available to the title. The reserve holds a counter of up to five digits, as in " (99999)".
  const qsizetype fixed = ytdlpRunUtf8Bytes(suffix + dotExtension) + kYtdlpRunCounterReserve;
  // The extra byte is the separator between folder and name.
  const qsizetype folderBytes = ytdlpRunUtf8Bytes(savePath) + 1;
  // Name and whole path each have a limit and the tighter one counts, so a deep folder shortens
  // the title further.
  const qsizetype budget = std::min<qsizetype>(kFileNameByteLimit, kPathByteLimit - folderBytes) - fixed;
  if (budget < 1) return std::nullopt;
  if (ytdlpRunUtf8Bytes(base) > budget) base = ytdlpRunTrimEnd(ytdlpRunCutToBytes(base, budget));
  if (base.isEmpty()) base = ytdlpRunCutToBytes(QStringLiteral("download"), budget);
  return base + suffix + dotExtension;
}

// Rewrites the plan in place so that HLS formats are tried first and the plan's own choice after
// them. Call it once per plan, since a second call would put the same parts in front again.
void YtDlpDownloadRun::applyRedditRule(RetryDownloadPlan& plan) {
  std::optional<int> cap;
  if (plan.maxVideoHeight) cap = static_cast<int>(*plan.maxVideoHeight);
  const QString hls = ResolutionFilterUtils::joinVideoAudioVariants(QStringLiteral("bestaudio[format_id^=hls]"), cap,
                                                                     QStringLiteral("bestvideo[format_id^=hls]"));
  QString tail;
  // The tail is the fallback: the plan's own selector if it has one, otherwise a general one that
  // respects the height cap when there is a cap.
  if (plan.format && !plan.format->isEmpty()) {
    tail = *plan.format;
  } else if (!cap) {
    tail = QStringLiteral("bestvideo+bestaudio/best");
  } else {
    tail = ResolutionFilterUtils::joinSingleFileVariants(cap, QStringLiteral("best"));
  }
  // In a yt-dlp selector the slash means "or else", tried from left to right, so the order of the
  // two parts is the preference.
  plan.format = hls + QLatin1Char('/') + tail;
  // Native HLS sorts first and the plan's own order decides among equals; without one the result
  // is "proto:m3u8_native,res,ext:mp4:m4a".
  plan.sortOptions = QStringLiteral("proto:m3u8_native,") +
                     (plan.sortOptions && !plan.sortOptions->isEmpty() ? *plan.sortOptions : QStringLiteral("res,ext:mp4:m4a"));
  const ContainerTargets targets =
      kContainerPlanner.promoteWebMRemuxToRecodeForPlatformFallback(plan.recodeVideo, plan.remuxVideo, plan.videoFormat);
  // Both targets are taken from the same answer, so that recode and remux settings stay consistent
  // with each other.
  plan.recodeVideo = targets.recodeVideo;
  plan.remuxVideo = targets.remuxVideo;
}

// The returned record tells only that the download was created and launched or queued. The steps
// are ordered: name and plan first, then the record, then admission, and the context only for a
// run that starts now.
QCoro::Task<core::Result<DownloadEntity>> YtDlpDownloadRun::start(std::shared_ptr<const StartRunServices> services,
                                                                  DecidedDownloadStart start) {
  const bool isVault = start.record.vaultReservationId.has_value();
  std::optional<core::Result<DownloadEntity>> outcome;
  core::ExceptionPtr thrown;
  try {
    appLogger.info(QStringLiteral("🔍 [yt-dlp] Starting download..."));
    auto context = std::make_shared<YtDlpRunContext>();
    RetryDownloadPlan plan = start.plan.value_or(RetryDownloadPlan{});
    // Audio runs have no video height; new runs set no height cap.
    plan.maxVideoHeight.reset();
    // Keeps only the target that fits the kind of run, so that an audio plan carries no video
    // height and a video plan no audio bitrate.
    if (plan.extractAudio) {
      plan.targetVideoHeight.reset();
    } else {
      plan.audioBitrateKbps.reset();
    }
    const QString extension = plan.extractAudio ? plan.audioFormat.value_or(QStringLiteral("mp3"))
                                                : plan.videoFormat.value_or(QStringLiteral("mp4"));
    const QString title = start.record.title.value_or(QString());
    const std::optional<QString> bounded =
        boundedFileName(title, start.record.qualityLabel, extension, start.record.savePath);
    if (!bounded) {
      // The vault's message leaves out the path, which the other one logs.
      if (isVault) {
        appLogger.warning(QStringLiteral("Preflight: Vault staging path exceeds the OS limit"));
      } else {
        appLogger.warning(QStringLiteral("🛑 Preflight: output path is too long for the OS limit. savePath=%1 (len=%2)")
                              .arg(start.record.savePath)
                              .arg(start.record.savePath.size()));
      }
      outcome = core::Result<DownloadEntity>::failure(
          core::AppException::download(l10n::translate(QStringLiteral("downloads.outputPathTooLong"))));
    } else {
      // May add a counter to the name; boundedFileName kept room for it.
      const QString fileName = co_await core::FileUtils::getUniqueFilename(start.record.savePath, *bounded);
      const std::optional<QString> sourceUrl =
          start.record.sourceUrl.isEmpty() ? std::nullopt : std::optional<QString>(start.record.sourceUrl);
      // The source page is preferred over the link itself, because a direct media link often lies
      // on another host than the platform's pages.
      const core::VideoPlatform platform = core::PlatformDetector::detectPlatform(sourceUrl.value_or(start.record.url));
      // Must come before the JSON is written below, so that a queued start or a retry follows the
      // same rule.
      if (platform == core::VideoPlatform::reddit && !plan.extractAudio) applyRedditRule(plan);
      plan.skipDownload = false;
      plan.youtubeAvailability = start.plan ? start.plan->youtubeAvailability : std::nullopt;
      // A later run from the stored plan (queued start, retry) reads and describes the media too.
      plan.describedByRun = start.describedByRun;

      CreateDownloadRequest record = start.record;
      record.downloadMethod = start.adaptiveOneShotRequest ? QStringLiteral("ytdlp_post_once") : QStringLiteral("ytdlp");
      record.filename = fileName;
      record.platform = core::name(platform);
      // The stored plan leaves out cookies and the resolved info (its JSON writer does).
      record.executionPlanJson = plan.toJsonString();
      record.initialStatus = DownloadStatus::pending;
      const core::Result<DownloadEntity> created = co_await services->repository->createDownload(record, start.context);
      if (created.isFailure()) {
        outcome = created;
      } else {
        const DownloadEntity entity = created.dataOrThrow();
        // A one-shot request asks to run at once and so passes the slot admission, though a wish
        // to park in the queue still wins.
        const core::Result<DownloadEntity> prepared = co_await NewDownloadPreparation::prepare(
            *services, entity, start.adaptiveOneShotRequest != nullptr, start.queueOnly, isVault);
        if (prepared.isFailure()) {
          outcome = core::Result<DownloadEntity>::failure(prepared.exceptionOrNull());
        } else if (prepared.dataOrThrow().status != DownloadStatus::downloading) {
          // Queued: the queue starts it later from its stored plan.
          if (start.describedByRun) {
            // The two callbacks cannot be part of the stored JSON, so they are kept under the
            // download's id for the later run.
            services->repository->ytDlpRuns().holdDescriptionAnswers(
                entity.id, RunDescriptionAnswers{services->reports.rememberAnalysis, start.keepDuplicate});
          }
          outcome = created;
        } else {
          context->url = start.record.url;
          context->sourceUrl = sourceUrl;
          context->title = title;
          context->savePath = start.record.savePath;
          context->qualityLabel = start.record.qualityLabel;
          context->durationSeconds = start.record.duration;
          context->plan = plan;
          context->requireAudioStream = start.requireAudioStream;
          context->requireWebViewSnapshot = start.requireWebViewSnapshot;
          context->youtubeGvsPoToken = start.youtubeGvsPoToken;
          context->youtubeRefreshFormat = start.youtubeRefreshFormat;
          context->availability = plan.youtubeAvailability;
          context->adaptiveOneShotRequest = start.adaptiveOneShotRequest;
          context->isVault = isVault;
          context->fileName = fileName;
          context->platform = platform;
          // Takes the record as prepared, with its downloading status, not the pending one from
          // the creation.
          context->record = prepared.dataOrThrow();
          context->cookiesFile = start.cookiesFile;
          context->cookiesFromBrowser = start.cookieSource.browser;
          context->cookiesFromBrowserFallbackChain = start.cookieSource.fallbackChain;
          context->describedByRun = start.describedByRun;
          context->keepDuplicate = start.keepDuplicate;
          // The link is tested as well, since the platform came from the source page, which may be
          // another site that embeds the video.
          if (platform == core::VideoPlatform::youtube ||
              (services->engine && services->engine->isYouTubeLink(context->url))) {
            const engines::YouTubeAttemptPolicy policy = co_await services->engine->resolveYouTubeAttemptPolicy();
            context->youtubePolicy = policy;
            context->youtubeAttempt = policy.initialAttempt(context->requireWebViewSnapshot, context->availability);
            // A new id for each start, so that the attempts of this run can be told from those of
            // another.
            context->youtubeRecoveryChainId = QUuid::createUuid().toString(QUuid::WithoutBraces);
          }
          if (sourceUrl && services->refererHolder) {
            const std::optional<SniffContext> sniffed = services->refererHolder->stamp(
                context->url, *sourceUrl, title, std::nullopt, StartFormatDecisions::isAdaptiveManifestUrl(context->url),
                std::nullopt, start.record.thumbnail);
            if (sniffed) context->refererScope = DownloadRefererHolder::scopeFor(context->url, *sniffed);
          }
          // Comes last, since the run shares this context and may read it from here on.
          services->repository->ytDlpRuns().launch(services, context);
          outcome = created;
        }
      }
    }
  } catch (...) {
    thrown = core::exceptionFromCurrent();
  }
  if (thrown) {
    // Only the scrubbed code is logged and returned; the raw text could contain the link or the
    // file name.
    if (isVault) {
      const QString code = vault::scrubVaultError(thrown).code();
      appLogger.error(QStringLiteral("[yt-dlp] Vault download failed: ") + code);
      co_return core::Result<DownloadEntity>::failure(
          core::AppException::download(QStringLiteral("Vault download failed: ") + code));
    }
    appLogger.error(QStringLiteral("❌ [yt-dlp] Download failed"), *thrown);
    co_return core::Result<DownloadEntity>::failure(
        core::AppException::download(QStringLiteral("yt-dlp download failed: ") + core::readableMessage(thrown)));
  }
  // Set on each path that did not throw.
  co_return std::move(*outcome);
}

}  // namespace app::downloads
