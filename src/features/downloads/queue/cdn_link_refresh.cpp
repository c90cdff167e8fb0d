#include "features/downloads/queue/cdn_link_refresh.h"

#include "core/errors/result.h"
#include "core/links/uri.h"
#include "core/logging/app_logger.h"
#include "core/platform/platform_detector.h"
#include "core/platform/platform_hosts.h"
#include "features/downloads/public/data/browser_recipe_restore.h"
#include "features/downloads/public/data/download_repository.h"
#include "features/downloads/public/domain/retry_download_plan.h"
#include "features/downloads/public/domain/services/format_selector_service.h"
#include "features/downloads/public/domain/usecases/extract_video_info_use_case.h"
#include "features/downloads/records/download_entity.h"
#include "features/downloads/records/download_error_classifier.h"
#include "features/downloads/records/video_info.h"
#include "features/engines/public/ytdlp/ytdlp_process_policy.h"

#include <QCoro/QCoroTask>

#include <QtCore/QRegularExpression>

#include <utility>

namespace app::downloads {

namespace {

bool cdnRefreshHasIntent(const std::optional<QString>& browserIntentId) {
  return browserIntentId && !browserIntentId->trimmed().isEmpty();
}

bool cdnRefreshIsMediaExtension(const QString& extension) {
  static const QStringList known = {
      QStringLiteral("mp4"),  QStringLiteral("webm"), QStringLiteral("mkv"), QStringLiteral("mov"),
      QStringLiteral("avi"),  QStringLiteral("mp3"),  QStringLiteral("m4a"), QStringLiteral("aac"),
      QStringLiteral("opus"), QStringLiteral("ogg"),  QStringLiteral("wav"), QStringLiteral("flac"),
  };
  return known.contains(extension.toLower());
}

// The proxy the download ran with, when its stored plan can be read.
std::optional<QString> cdnRefreshPlanProxy(const DownloadEntity& row) {
  const QString text = row.executionPlanJson.value_or(QString()).trimmed();
  if (text.isEmpty()) return std::nullopt;
  const std::optional<RetryDownloadPlan> plan = RetryDownloadPlan::tryFromJsonString(text);
  if (!plan || !plan->proxyUrl || plan->proxyUrl->trimmed().isEmpty()) return std::nullopt;
  return plan->proxyUrl;
}

// A link in a log line: enough to recognise its kind, never a whole signed link.
QString cdnRefreshLinkPreview(const QString& link) {
  constexpr qsizetype kShown = 15;
  if (link.size() <= kShown) return link;
  return link.left(kShown) + QChar(0x2026);
}

QString cdnRefreshPrefix(qint64 id) { return QStringLiteral("CDN refresh #%1: ").arg(id); }

struct CdnRefreshResolution {
  QList<TikTokResolvedItem> items;
  core::ExceptionPtr error;
};

QCoro::Task<CdnRefreshResolution> cdnRefreshResolve(std::shared_ptr<TikTokPostResolver> resolver, QString postUrl) {
  CdnRefreshResolution resolution;
  try {
    QCoro::Task<core::Result<QList<TikTokResolvedItem>>> resolving = resolver->resolve(std::move(postUrl));
    core::Result<QList<TikTokResolvedItem>> resolved = co_await std::move(resolving);
    if (resolved.isFailure()) resolution.error = resolved.exceptionOrNull();
    else resolution.items = std::move(resolved).dataOrThrow();
  } catch (...) {
    resolution.error = core::exceptionFromCurrent();
  }
  co_return std::move(resolution);
}

using CdnRefreshDeps = CdnLinkRefresher::Dependencies;

bool cdnRefreshDisposed(const CdnRefreshDeps& deps) { return deps.disposed && deps.disposed(); }

// Stores `link` over the row the refresh started from and retries it. The row is read again first:
// a row that was retried, removed or pointed elsewhere meanwhile is not written.
QCoro::Task<bool> cdnRefreshStoreAndRetry(std::shared_ptr<const CdnRefreshDeps> deps, DownloadEntity row,
                                          QString link) {
  const QString prefix = cdnRefreshPrefix(row.id);
  std::optional<DownloadEntity> current;
  try {
    QCoro::Task<core::Result<DownloadEntity>> reading = deps->repository->getDownloadById(row.id);
    const core::Result<DownloadEntity> reread = co_await std::move(reading);
    current = reread.dataOrNull();
  } catch (...) {
    current.reset();
  }
  if (cdnRefreshDisposed(*deps)) co_return false;
  const bool unchanged = current && current->status == DownloadStatus::failed &&
                         current->sourceUrl == row.sourceUrl && current->url == row.url;
  if (!unchanged) {
    core::appLogger.info(prefix + QStringLiteral("row changed while resolving; skipping stale update"));
    co_return false;
  }

  core::ExceptionPtr storeError;
  try {
    QCoro::Task<core::Result<void>> storing = deps->repository->updateUrl(row.id, link);
    const core::Result<void> stored = co_await std::move(storing);
    storeError = stored.exceptionOrNull();
  } catch (...) {
    storeError = core::exceptionFromCurrent();
  }
  if (storeError) {
    core::appLogger.error(prefix + QStringLiteral("updateUrl failed"), storeError);
    co_return false;
  }
  if (cdnRefreshDisposed(*deps)) co_return false;

  bool retried = false;
  try {
    QCoro::Task<bool> retrying = deps->retry(row.id);
    retried = co_await std::move(retrying);
  } catch (...) {
    core::appLogger.error(prefix + QStringLiteral("retry failed"), core::exceptionFromCurrent());
    retried = false;
  }
  co_return retried;
}

QCoro::Task<bool> cdnRefreshRun(std::shared_ptr<const CdnRefreshDeps> deps, DownloadEntity row) {
  if (cdnRefreshDisposed(*deps)) co_return false;
  const qint64 id = row.id;
  const QString prefix = cdnRefreshPrefix(id);
  core::appLogger.info(QStringLiteral("🔄 CDN URL expired for #%1 — re-extracting from %2")
                           .arg(QString::number(id), row.sourceUrl));
  if (row.sourceUrl.trimmed().isEmpty()) {
    core::appLogger.warning(prefix + QStringLiteral("no source page to re-extract from"));
    co_return false;
  }

  // 1. A TikTok post: its resolver names the media directly.
  const bool tikTokSource = core::PlatformDetector::detectPlatform(row.sourceUrl) == core::VideoPlatform::tiktok;
  if (tikTokSource) {
    if (!isCanonicalTikTokPostUrl(row.sourceUrl)) {
      core::appLogger.warning(prefix + QStringLiteral("TikTok source is not a post URL; skipping extractors"));
      co_return false;
    }
    if (deps->tiktokResolver) {
      const CdnRefreshResolution resolution = co_await cdnRefreshResolve(deps->tiktokResolver, row.sourceUrl);
      if (cdnRefreshDisposed(*deps)) co_return false;
      if (resolution.error) {
        core::appLogger.warning(prefix + QStringLiteral("TikTok resolver unavailable (%1); trying local extractors")
                                             .arg(resolution.error->typeName()));
      } else {
        const std::optional<TikTokResolvedItem> item =
            selectTikTokRefreshItem(resolution.items, row.qualityLabel.value_or(QString()).toLower());
        if (item && isStorableRefreshedLink(item->url)) {
          core::appLogger.info(QStringLiteral("CDN URL refreshed for #%1 through TikTok resolver").arg(id));
          const bool retried = co_await cdnRefreshStoreAndRetry(deps, row, item->url);
          co_return retried;
        }
      }
    }
  }

  // 2. The source page analysed again.
  std::optional<QString> cookiesFile;
  if (deps->cookiesFileForUrl) {
    try {
      QCoro::Task<std::optional<QString>> leasing = deps->cookiesFileForUrl(row.sourceUrl, id);
      cookiesFile = co_await std::move(leasing);
    } catch (...) {
      cookiesFile.reset();
    }
    if (cdnRefreshDisposed(*deps)) co_return false;
  }
  ExtractVideoInfoOptions options;
  if (!cookiesFile && deps->cookiesFromBrowser) options.cookiesFromBrowser = deps->cookiesFromBrowser();
  if (deps->cookiesFromBrowserFallback) options.cookiesFromBrowserFallback = deps->cookiesFromBrowserFallback();
  if (deps->cookiesFromBrowserFallbackChain) {
    options.cookiesFromBrowserFallbackChain = deps->cookiesFromBrowserFallbackChain();
  }
  options.proxyUrl = cdnRefreshPlanProxy(row);
  // A page of no known site whose media link was found on it: the page title and the link the
  // download had help the analysis name the same media.
  if (row.engine == DownloadEngine::ytdlp &&
      core::PlatformDetector::detectPlatform(row.sourceUrl) == core::VideoPlatform::unknown &&
      row.sourceUrl != row.url) {
    options.sourcePageTitle = row.title;
    options.preferredResolvedMediaUrl = row.url;
  }

  std::optional<core::Result<VideoInfo>> analysed;
  try {
    QCoro::Task<core::Result<VideoInfo>> analysing = deps->analyse(row.sourceUrl, cookiesFile, std::move(options));
    analysed.emplace(co_await std::move(analysing));
  } catch (...) {
    analysed.emplace(core::Result<VideoInfo>::failure(core::exceptionFromCurrent()));
  }
  if (cdnRefreshDisposed(*deps)) co_return false;
  if (analysed->isFailure()) {
    core::appLogger.error(prefix + QStringLiteral("re-extraction failed"), analysed->exceptionOrNull());
    co_return false;
  }
  const VideoInfo info = std::move(*analysed).dataOrThrow();

  // 3. The new link: the resolved media link, else the link of the quality the row had.
  QString link = info.resolvedMediaUrl.value_or(QString()).trimmed();
  if (link.isEmpty()) {
    if (const std::optional<Quality> quality = matchCdnRefreshQuality(row, info.availableQualities)) {
      link = quality->encryptedUrl;
    }
  }
  if (link.isEmpty()) {
    core::appLogger.error(prefix + QStringLiteral("no qualities found"));
    co_return false;
  }

  // 4. A gallery receipt names the n-th item of a TikTok post; only the resolver can turn it into a link.
  static const QRegularExpression receipt(QStringLiteral("^gallerydl:([1-9][0-9]{0,2})$"));
  const QRegularExpressionMatch receiptMatch = receipt.match(link);
  if (receiptMatch.hasMatch() && tikTokSource && deps->tiktokResolver) {
    const qint64 wanted = receiptMatch.captured(1).toLongLong();
    const CdnRefreshResolution resolution = co_await cdnRefreshResolve(deps->tiktokResolver, row.sourceUrl);
    if (cdnRefreshDisposed(*deps)) co_return false;
    if (resolution.error) {
      core::appLogger.warning(prefix + QStringLiteral("could not materialize TikTok gallery receipt (%1)")
                                           .arg(resolution.error->typeName()));
    } else {
      for (const TikTokResolvedItem& item : resolution.items) {
        if (item.index == wanted) {
          link = item.url;
          break;
        }
      }
    }
  }

  // 5. Only a real web link goes to the engines.
  if (!isStorableRefreshedLink(link)) {
    core::appLogger.warning(prefix + QStringLiteral("URL is not a direct HTTPS URL (%1) — skipping")
                                         .arg(cdnRefreshLinkPreview(link)));
    co_return false;
  }

  // 6, 7. Store over the unchanged row, then retry.
  core::appLogger.info(QStringLiteral("✅ CDN URL refreshed for #%1 — updating DB and retrying").arg(id));
  const bool retried = co_await cdnRefreshStoreAndRetry(deps, std::move(row), std::move(link));
  co_return retried;
}

}  // namespace

// ---- triage ----

DownloadErrorCode downloadFailureCode(const DownloadEntity& row) {
  if (const std::optional<DownloadErrorCode> stored = DownloadErrorCodeX::fromStoredMessage(row.errorMessage)) {
    return *stored;
  }
  return DownloadErrorClassifier::classifyMessage(row.errorMessage.value_or(QString()));
}

bool shouldRefreshDirectCdnAfterFailure(const DownloadEntity& row, DownloadErrorCode code, bool recoverySpent) {
  if (recoverySpent || row.sourceUrl.trimmed().isEmpty()) return false;
  if (row.engine == DownloadEngine::native) return code == DownloadErrorCode::accessDenied;
  if (row.engine != DownloadEngine::ytdlp) return false;
  if (code != DownloadErrorCode::accessDenied && code != DownloadErrorCode::videoNotFound &&
      code != DownloadErrorCode::extractorOutdated) {
    return false;
  }
  // A browser-session download runs on that session's cookies; a fresh analysis would have none.
  if (row.browserIntentId && isBrowserIntentId(*row.browserIntentId)) return false;
  // A known site is analysed by its own extractor on every retry anyway.
  if (core::PlatformDetector::detectPlatform(row.sourceUrl) != core::VideoPlatform::unknown) return false;
  return row.sourceUrl != row.url;
}

bool shouldFallbackBrowserRecipeAfterFailure(const std::optional<QString>& browserIntentId, DownloadErrorCode code) {
  if (!cdnRefreshHasIntent(browserIntentId)) return false;
  switch (code) {
    case DownloadErrorCode::accessDenied:
    case DownloadErrorCode::videoNotFound:
    case DownloadErrorCode::extractorOutdated:
    case DownloadErrorCode::formatUnavailable:
    case DownloadErrorCode::contentUnavailable:
    case DownloadErrorCode::loginRequired:
    case DownloadErrorCode::ageRestricted:
      return true;
    default:
      return false;
  }
}

bool isStrictBrowserYouTubeDownload(const std::optional<QString>& browserIntentId, const QString& platform) {
  return cdnRefreshHasIntent(browserIntentId) && platform.trimmed().toLower() == QLatin1String("youtube");
}

bool isCanonicalTikTokPostUrl(const QString& url) {
  const std::optional<core::Uri> uri = core::Uri::parse(url);
  if (!uri || uri->scheme() != QLatin1String("https")) return false;
  if (!core::hostMatchesDomain(uri->host().toLower(), core::PlatformHosts::tikTok)) return false;
  static const QRegularExpression postPath(QStringLiteral("^/@[^/]+/(?:video|photo)/[0-9]{5,32}/?$"),
                                           QRegularExpression::CaseInsensitiveOption);
  return postPath.match(uri->path()).hasMatch();
}

DownloadFailureTriage triageDownloadFailure(const DownloadEntity& row, const DownloadFailureTriageInput& input) {
  DownloadFailureTriage triage;
  triage.code = downloadFailureCode(row);
  const bool strictBrowserYouTube = isStrictBrowserYouTubeDownload(row.browserIntentId, row.platform);
  const bool oneShot = row.isOneShotBrowserPost();
  triage.cdnRefresh = shouldRefreshDirectCdnAfterFailure(row, triage.code, input.recoverySpent);
  triage.recipeFallback = !triage.cdnRefresh && !strictBrowserYouTube && !oneShot && !input.recoverySpent &&
                          shouldFallbackBrowserRecipeAfterFailure(row.browserIntentId, triage.code);
  triage.scheduledRetry =
      !input.disposed && input.autoRetryEnabled && !strictBrowserYouTube &&
      engines::YtDlpProcessPolicy::allowsScheduledRetry(storedTag(row.engine), triage.code, strictBrowserYouTube,
                                               engines::YtDlpProcessPolicy::isYouTubeRow(row.platform, row.url)) &&
      !oneShot && row.retryCount < 3;
  if (input.disposed) triage.run = FailureRecovery::none;
  else if (triage.cdnRefresh) triage.run = FailureRecovery::cdnRefresh;
  else if (triage.recipeFallback) triage.run = FailureRecovery::browserRecipeFallback;
  else if (triage.scheduledRetry) triage.run = FailureRecovery::scheduledRetry;
  return triage;
}

// ---- picking the fresh link ----

std::optional<Quality> matchCdnRefreshQuality(const DownloadEntity& row, const QList<Quality>& qualities) {
  const QString wanted = row.qualityLabel.value_or(QString()).trimmed().toLower();
  if (wanted.isEmpty()) return std::nullopt;
  for (const Quality& quality : qualities) {
    if (quality.qualityText.trimmed().toLower() == wanted) return quality;
  }
  const std::optional<int> wantedHeight = QualityResolutionParser::parseHeight(wanted);
  if (!wantedHeight) return std::nullopt;
  const Quality* best = nullptr;
  int bestHeight = 0;
  for (const Quality& quality : qualities) {
    if (quality.mediaType != MediaType::video) continue;
    const std::optional<int> height = QualityResolutionParser::heightForQuality(quality);
    if (!height || *height > *wantedHeight) continue;
    if (!best || *height > bestHeight) {
      best = &quality;
      bestHeight = *height;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

bool tikTokItemMatchesLabel(const QString& wantedLabel, const QString& itemLabel) {
  const QString wanted = wantedLabel.toLower();
  const QString label = itemLabel.toLower();
  if (wanted.contains(QLatin1String("with watermark"))) return label.contains(QLatin1String("with watermark"));
  if (wanted.contains(QLatin1String("hd"))) return label.startsWith(QLatin1String("hd"));
  if (wanted.contains(QLatin1String("audio"))) return label.contains(QLatin1String("audio"));
  if (wanted.contains(QLatin1String("no watermark"))) return label == QLatin1String("no watermark");
  if (wanted.contains(QLatin1String("source"))) return label.contains(QLatin1String("source"));
  return false;
}

std::optional<TikTokResolvedItem> selectTikTokRefreshItem(const QList<TikTokResolvedItem>& items,
                                                          const QString& wantedLabel) {
  QList<TikTokResolvedItem> media;
  for (const TikTokResolvedItem& item : items) {
    if (cdnRefreshIsMediaExtension(item.extension)) media.append(item);
  }
  for (const TikTokResolvedItem& item : media) {
    if (tikTokItemMatchesLabel(wantedLabel, item.label)) return item;
  }
  if (media.size() == 1) return media.first();
  return std::nullopt;
}

bool isStorableRefreshedLink(const QString& link) {
  if (!core::PlatformDetector::isDirectUrl(link)) return false;
  const std::optional<core::Uri> uri = core::Uri::parse(link);
  if (!uri || !uri->hasAuthority() || uri->host().isEmpty()) return false;
  return uri->scheme() == QLatin1String("http") || uri->scheme() == QLatin1String("https");
}

// ---- the refresh ----

CdnLinkRefresher::CdnLinkRefresher(Dependencies dependencies)
    : deps_(std::make_shared<const Dependencies>(std::move(dependencies))) {}

CdnLinkRefresher::~CdnLinkRefresher() = default;

QCoro::Task<bool> CdnLinkRefresher::refreshAndRetry(DownloadEntity row) { return cdnRefreshRun(deps_, std::move(row)); }

}  // namespace app::downloads
