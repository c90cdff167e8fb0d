#include "features/engines/public/ytdlp/ytdlp_process_policy.h"

#include "core/platform/platform_detector.h"

#include <QtCore/QRegularExpression>

namespace app::engines {

bool YtDlpProcessPolicy::isYouTubeRow(const QString& platform, const QString& url) {
  if (platform.trimmed().toLower() == QLatin1String("youtube")) return true;
  return core::PlatformDetector::detectPlatform(url) == core::VideoPlatform::youtube;
}

bool YtDlpProcessPolicy::allowsScheduledRetry(const QString& downloadMethod, downloads::DownloadErrorCode code,
                                              bool strictBrowserYouTube, bool isYouTubeRow) {
  if (!downloads::DownloadErrorCodeX::isRetryable(code) || strictBrowserYouTube) return false;
  const QString method = downloadMethod.trimmed().toLower();
  if (method.endsWith(QLatin1String("_post_once"))) return false;
  if (method != QLatin1String("ytdlp") && !method.startsWith(QLatin1String("ytdlp_"))) return true;
  switch (code) {
    case downloads::DownloadErrorCode::circuitBreakerOpen:
    case downloads::DownloadErrorCode::networkOffline:
    case downloads::DownloadErrorCode::networkTimeout:
    case downloads::DownloadErrorCode::connectionRefused:
    case downloads::DownloadErrorCode::serverError:
    case downloads::DownloadErrorCode::sslError:
      return true;
    case downloads::DownloadErrorCode::rateLimited:
    case downloads::DownloadErrorCode::botWall:
      return !isYouTubeRow;
    default:
      return false;
  }
}

std::optional<QString> normalizeYouTubeGvsPoToken(const std::optional<QString>& value) {
  static const QRegularExpression token(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{20,2048}")));
  if (!value || !token.match(*value).hasMatch()) return std::nullopt;
  return value;
}

}  // namespace app::engines
