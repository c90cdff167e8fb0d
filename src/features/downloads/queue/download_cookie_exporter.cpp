/*
 * Picks the Netscape cookies a download sends and builds the request context used to ask for its
 * media size. A lookup of the link in the sniffer decides the route: a link with a non-empty
 * recorded referer and no recognised platform gets cookies for the whole set of request links, and
 * other links go through the platform route. The size context first merges what the caller and the
 * sniffer supply, and turns to the export when that leaves neither cookie text nor a cookies file.
 * Absent cookies are an ordinary result here, not an error.
 */
#include "features/downloads/queue/download_cookie_exporter.h"

#include "core/logging/app_logger.h"
#include "core/platform/platform_detector.h"
#include "core/platform/video_platform.h"
#include "features/downloads/public/domain/services/download_referer_holder.h"
#include "features/downloads/public/queue/queue_ports.h"
#include "features/engines/public/ytdlp/ytdlp_download_request.h"

#include <QCoro/QCoroTask>

namespace app::downloads {

// Duplicates are kept: page P, link L, a recorded Referer header P and one origin O give P, L, P,
// O.
QStringList sniffedCookieRequestUrls(const QString& url, const SniffContext& context) {
  QStringList urls{context.referer, url};
  if (context.headers) {
    for (auto header = context.headers->cbegin(); header != context.headers->cend(); ++header) {
      // Header names are case-insensitive in HTTP, so "Referer" and "referer" both match. An empty
      // value does not end the search, but the first non-empty one does.
      if (header.key().compare(QLatin1String("referer"), Qt::CaseInsensitive) == 0 && !header.value().isEmpty()) {
        urls.append(header.value());
        break;
      }
    }
  }
  if (context.requestHeadersByOrigin) urls.append(context.requestHeadersByOrigin->keys());
  return urls;
}

QCoro::Task<std::optional<QString>> exportDownloadCookies(std::shared_ptr<DownloadCookieTextSource> cookies,
                                                          std::shared_ptr<const DownloadRefererHolder> sniffer,
                                                          QString url) {
  if (!cookies) co_return std::nullopt;
  // With no sniffer the link counts as not sniffed and takes the platform route below.
  const std::optional<QString> referer = sniffer ? sniffer->lookup(url) : std::nullopt;
  if (!referer || referer->isEmpty() || core::PlatformDetector::detectPlatform(url) != core::VideoPlatform::unknown) {
    co_return co_await cookies->netscapeForDownloadUrl(std::move(url));
  }
  SniffContext sniffed;
  sniffed.referer = *referer;
  sniffed.headers = sniffer->lookupHeaders(url);
  sniffed.requestHeadersByOrigin = sniffer->lookupRequestHeadersByOrigin(url);
  const QStringList requests = sniffedCookieRequestUrls(url, sniffed);
  // A success may still hold no value. The caller sees the same empty answer for that as for a
  // failure, and only the failure leaves a log line.
  const core::Result<std::optional<QString>> snapshot = co_await cookies->netscapeForRequestUrls(requests);
  if (snapshot.isFailure()) {
    core::appLogger.warning(QStringLiteral("[Cookies] No cookies for a sniffed media link: ") +
                            snapshot.exceptionOrNull()->toString());
    co_return std::nullopt;
  }
  co_return snapshot.dataOrThrow();
}

QCoro::Task<RemoteMediaSize::RequestContext> downloadSizeContext(std::shared_ptr<DownloadCookieTextSource> cookies,
                                                                 std::shared_ptr<const DownloadRefererHolder> sniffer,
                                                                 QString url, std::optional<QString> cookiesFile,
                                                                 std::optional<QString> cookieText) {
  // The same steps as the run's request: the sniffed context first (its cookie headers join the
  // text), then the start's file, then the exported cookies when the run brings none.
  engines::YtDlpDownloadRequest request;
  // This request is scratch space: it lets the sniffer merge its context exactly where the
  // engine's request would hold it, and is dropped once the context is read out of it.
  request.url = url;
  request.cookiesFile = std::move(cookiesFile);
  request.cookiesNetscapeContent = std::move(cookieText);
  // True for a recorded referer even if it is an empty string; the export then takes the platform
  // route for that link.
  const bool sniffed = sniffer && sniffer->lookup(url).has_value();
  if (sniffer) static_cast<void>(sniffer->applyTo(request));

  RemoteMediaSize::RequestContext context = RemoteMediaSize::contextOf(
      request.requestHeaderScopes, request.httpHeaders, request.cookiesNetscapeContent, request.cookiesFile);
  // Cookie text or a file already present wins over an export. A link that was not sniffed leaves
  // here without exported cookies.
  if (!context.cookieJar && !context.cookiesFile && sniffed && cookies) {
    std::optional<QString> exported = co_await exportDownloadCookies(cookies, sniffer, url);
    // Text of nothing but whitespace leaves the jar unset, so the context does not claim cookies
    // it lacks.
    if (exported && !exported->trimmed().isEmpty()) context.cookieJar = std::move(exported);
  }
  co_return context;
}

}  // namespace app::downloads
