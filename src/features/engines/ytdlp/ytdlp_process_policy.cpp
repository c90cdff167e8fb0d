#include "features/engines/ytdlp/ytdlp_process_policy.h"

#include "core/platform/platform_detector.h"

#include <QtCore/QRegularExpression>

namespace app::downloads {

bool YtDlpProcessPolicy::isYouTubeRow(const QString& platform, const QString& url) {
  if (platform.trimmed().toLower() == QLatin1String("youtube")) return true;
  return core::PlatformDetector::detectPlatform(url) == core::VideoPlatform::youtube;
}

bool YtDlpProcessPolicy::allowsScheduledRetry(const QString& downloadMethod, DownloadErrorCode code,
                                              bool strictBrowserYouTube, bool isYouTubeRow) {
  if (!DownloadErrorCodeX::isRetryable(code) || strictBrowserYouTube) return false;
  const QString method = downloadMethod.trimmed().toLower();
  if (method.endsWith(QLatin1String("_post_once"))) return false;
  if (method != QLatin1String("ytdlp") && !method.startsWith(QLatin1String("ytdlp_"))) return true;
  switch (code) {
    case DownloadErrorCode::circuitBreakerOpen:
    case DownloadErrorCode::networkOffline:
    case DownloadErrorCode::networkTimeout:
    case DownloadErrorCode::connectionRefused:
    case DownloadErrorCode::serverError:
    case DownloadErrorCode::sslError:
      return true;
    case DownloadErrorCode::rateLimited:
    case DownloadErrorCode::botWall:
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

}  // namespace app::downloads
