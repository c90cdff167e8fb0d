#include "features/browser/data/capture/media_head_probe_service.h"

#include "core/logging/app_logger.h"
#include "core/network/http_client.h"
#include "features/browser/domain/capture/media_probe_scope.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QUrl>

namespace app::browser {
namespace {

constexpr int kCaptureProbeRedirects = 5;

const QByteArray kCaptureProbeAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.2 "
    "Safari/605.1.15";

}  // namespace

MediaHeadProbeService::MediaHeadProbeService(std::shared_ptr<core::HttpClient> client, std::chrono::milliseconds limit)
    : client_(std::move(client)), limit_(limit) {}

std::shared_ptr<core::HttpClient> MediaHeadProbeService::client() const {
  // Made on first use and kept: every probe of the process shares its connections.
  if (!client_) client_ = core::HttpClient::shared();
  return client_;
}

bool MediaHeadProbeService::isSkippedHost(const QString& host) {
  // Platform CDNs whose files answer only signed, short-lived requests of their own players.
  static const QStringList suffixes{QStringLiteral("fbcdn.net"),       QStringLiteral("cdninstagram.com"),
                                    QStringLiteral("video.twimg.com"), QStringLiteral("tiktokcdn.com"),
                                    QStringLiteral("tiktokcdn-us.com"), QStringLiteral("tiktokv.com"),
                                    QStringLiteral("googlevideo.com"), QStringLiteral("googleusercontent.com")};
  for (const QString& suffix : suffixes) {
    if (host.endsWith(suffix)) return true;
  }
  return false;
}

QCoro::Task<std::optional<HeadProbeResult>> MediaHeadProbeService::probe(QString url,
                                                                         QList<std::pair<QString, QString>> headers) const {
  const QUrl parsed(url, QUrl::StrictMode);
  const QString host = parsed.isValid() ? parsed.host() : QString();
  if (isSkippedHost(host)) {
    core::appLogger.debug(QStringLiteral("[HeadProbe] Skipped: ") + host + QStringLiteral(" (CDN skip list)"));
    co_return std::nullopt;
  }
  core::HttpHeaderList sent;
  bool hasAgent = false;
  for (const auto& [name, value] : headers) {
    if (name.compare(QLatin1String("User-Agent"), Qt::CaseInsensitive) == 0) hasAgent = true;
    sent.append({name.toUtf8(), value.toUtf8()});
  }
  if (!hasAgent) sent.append({"User-Agent", kCaptureProbeAgent});
  const std::shared_ptr<core::HttpClient> http = client();
  // Redirects are followed here, each one checked: a public host must not send the probe on to
  // the user's own machine or network.
  const QDeadlineTimer deadline(limit_);
  QUrl at = parsed;
  core::ToolHttpResponse response;
  for (int hop = 0;; ++hop) {
    core::HttpClientRequest request;
    request.method = "HEAD";
    request.url = at;
    request.limit = std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 1));
    request.useCookies = false;
    request.headers = sent;
    response = co_await http->send(std::move(request));
    const int code = response.status;
    const bool redirect = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
    if (!response.answered() || !redirect) break;
    const QUrl next = at.resolved(QUrl(QString::fromUtf8(response.header("location"))));
    if (hop >= kCaptureProbeRedirects || deadline.hasExpired() ||
        !MediaProbeScope::allowsRedirect(at.toString(), next.toString())) {
      core::appLogger.debug(QStringLiteral("[HeadProbe] Failed"));
      co_return std::nullopt;
    }
    at = next;
  }
  if (!response.answered() || response.status > 399) {
    core::appLogger.debug(QStringLiteral("[HeadProbe] Failed"));
    co_return std::nullopt;
  }
  HeadProbeResult result;
  bool hasLength = false;
  for (const auto& [name, value] : response.headers) {
    if (name.compare("content-length", Qt::CaseInsensitive) == 0 && !hasLength) {
      bool ok = false;
      const qint64 length = value.trimmed().toLongLong(&ok);
      if (ok && length >= 0) result.contentLength = length;
      hasLength = true;
    } else if (name.compare("content-type", Qt::CaseInsensitive) == 0 && !result.contentType) {
      result.contentType = QString::fromLatin1(value);
    } else if (name.compare("accept-ranges", Qt::CaseInsensitive) == 0) {
      result.acceptsRanges = value.trimmed().toLower() != "none";
    }
  }
  co_return result;
}

QCoro::Task<InterceptedMedia> MediaHeadProbeService::enrich(InterceptedMedia media) const {
  QList<std::pair<QString, QString>> headers;
  if (!media.domain.isEmpty()) {
    headers.append({QStringLiteral("Referer"), QStringLiteral("https://") + media.domain + QLatin1Char('/')});
    headers.append({QStringLiteral("Origin"), QStringLiteral("https://") + media.domain});
  }
  const std::optional<HeadProbeResult> probed = co_await probe(media.url, std::move(headers));
  if (!probed) co_return media;
  InterceptedMedia copy = media;
  if (probed->contentType) copy.mimeType = probed->contentType;
  if (probed->contentLength) copy.size = probed->contentLength;
  copy.category = refineCategory(media.category, probed->contentType);
  copy.acceptsRanges = probed->acceptsRanges;
  co_return copy;
}

MediaCategory MediaHeadProbeService::refineCategory(MediaCategory category, const std::optional<QString>& contentType) {
  if (!contentType) return category;
  const QString type = contentType->toLower();
  if (type.contains(QLatin1String("mpegurl"))) return MediaCategory::hlsStream;
  if (type.contains(QLatin1String("dash+xml"))) return MediaCategory::dashStream;
  if (type.startsWith(QLatin1String("video/"))) return MediaCategory::video;
  if (type.startsWith(QLatin1String("audio/"))) return MediaCategory::audio;
  return category;
}

}  // namespace app::browser
