#include "features/browser/data/capture/media_head_probe_service.h"

#include "core/logging/app_logger.h"
#include "core/network/http_client.h"
#include "features/browser/domain/capture/media_probe_scope.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QPromise>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QHostInfo>

#include <algorithm>
#include <utility>

namespace app::browser {
namespace {

constexpr int kCaptureProbeRedirects = 5;

constexpr char kCaptureProbeAgent[] =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.2 "
    "Safari/605.1.15";

// Whether the probe may ask `host`: the page's own host and addresses as they stand are the
// scope's to judge; a name is looked up, and every address it gives must be public. The
// connection then looks the name up once more, and that answer may differ from ours (a name whose
// records change between the two looks): this narrows what a page can reach, it does not pin the
// address the request goes to.
QCoro::Task<bool> probeMayAsk(QString host, QString pageHost, MediaHostResolver resolve, QDeadlineTimer deadline) {
  if (host.isEmpty() || host == pageHost || MediaProbeScope::isAddressLiteral(host)) co_return true;
  const QStringList addresses =
      co_await resolve(host, std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 1)));
  if (deadline.hasExpired() || addresses.isEmpty()) co_return false;
  co_return std::all_of(addresses.begin(), addresses.end(),
                        [](const QString& address) { return MediaProbeScope::isPublicHost(address); });
}

}  // namespace

MediaHeadProbeService::MediaHeadProbeService(std::shared_ptr<core::HttpClient> client, std::chrono::milliseconds limit,
                                             MediaHostResolver resolve)
    : client_(std::move(client)), limit_(limit), resolve_(resolve ? std::move(resolve) : MediaHostResolver(&lookUpHost)) {}

QCoro::Task<QStringList> MediaHeadProbeService::lookUpHost(QString host, std::chrono::milliseconds limit) {
  struct Lookup {
    QPromise<QStringList> promise;
    bool settled = false;
    int id = -1;
  };
  auto lookup = std::make_shared<Lookup>();
  lookup->promise.start();
  QFuture<QStringList> answer = lookup->promise.future();
  // Owns the answer's and the timer's connections; gone once either has settled the look-up.
  auto* context = new QObject;
  const auto settle = [lookup, context](const QStringList& addresses) {
    if (std::exchange(lookup->settled, true)) return;
    lookup->promise.addResult(addresses);
    lookup->promise.finish();
    context->deleteLater();
  };
  // QHostInfo looks up on its own threads and answers on this one.
  lookup->id = QHostInfo::lookupHost(host, context, [settle](const QHostInfo& info) {
    QStringList addresses;
    for (const QHostAddress& address : info.addresses()) addresses << address.toString();
    settle(addresses);
  });
  QTimer::singleShot(limit, context, [lookup, settle] {
    QHostInfo::abortHostLookup(lookup->id);
    settle({});
  });
  co_return co_await answer;
}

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
                                                                         QList<std::pair<QString, QString>> headers,
                                                                         std::optional<QString> pageUrl) const {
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
  if (!hasAgent) sent.append({QByteArrayLiteral("User-Agent"), QByteArray(kCaptureProbeAgent)});
  const std::shared_ptr<core::HttpClient> http = client();
  // Redirects are followed here, each one checked: a public host must not send the probe on to
  // the user's own machine or network.
  const QDeadlineTimer deadline(limit_);
  const QString pageHost =
      pageUrl && MediaProbeScope::isWebAddress(*pageUrl) ? MediaProbeScope::hostOf(*pageUrl) : QString();
  QUrl at = parsed;
  core::ToolHttpResponse response;
  for (int hop = 0;; ++hop) {
    const QString atHost = MediaProbeScope::hostOf(at.toString());
    if (!co_await probeMayAsk(atHost, pageHost, resolve_, deadline)) {
      core::appLogger.debug(QStringLiteral("[HeadProbe] Skipped: ") + atHost + QStringLiteral(" (not a public address)"));
      co_return std::nullopt;
    }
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

QCoro::Task<InterceptedMedia> MediaHeadProbeService::enrich(InterceptedMedia media,
                                                           std::optional<QString> pageUrl) const {
  QList<std::pair<QString, QString>> headers;
  // The media's own origin, its scheme and port as they are: a plain-http or other-port server is
  // asked as itself.
  const QUrl address(media.url);
  if (!media.domain.isEmpty() && address.isValid() && !address.host().isEmpty()) {
    const QString origin =
        address.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
            .toString(QUrl::FullyEncoded);
    headers.append({QStringLiteral("Referer"), origin + QLatin1Char('/')});
    headers.append({QStringLiteral("Origin"), origin});
  }
  const std::optional<HeadProbeResult> probed = co_await probe(media.url, std::move(headers), std::move(pageUrl));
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
