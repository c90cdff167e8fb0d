#pragma once

// The request context a retried yt-dlp run carries: the Referer, headers and cookies of the run
// that first fetched the download. Built before the retry from a stored direct-request context or
// from the record's source page, then laid onto the engine request.
//
// yt-dlp sends --add-header values with every request, redirects to other hosts included, so a
// header that must stay with its origin cannot travel that way. Cookies are the exception: they go
// into the cookie file as host-only cookies, and yt-dlp's cookie jar keeps them to their host.
// Other sensitive headers (authorization) are never forwarded.

#include "features/downloads/public/domain/retry_download_plan.h"
#include "features/downloads/records/download_entity.h"
#include "features/engines/public/ytdlp/ytdlp_download_request.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QPair>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::core {
class SecureStorage;
}

namespace app::downloads {

using HttpHeaderList = QList<QPair<QString, QString>>;

// The Referer context recorded for one request URL.
struct RetryRequestContext {
  QString requestUrl;
  QString referer;
  std::optional<QString> title;
  std::optional<QString> thumbnail;
  // Carried by every request of the run.
  HttpHeaderList headers;
  // Origin ("https://host[:port]") to the headers that belong to that origin only.
  QMap<QString, HttpHeaderList> requestHeadersByOrigin;
  bool isHlsManifest = false;

  bool operator==(const RetryRequestContext&) const = default;
};

// What the browser kept of a direct request of a download.
struct DirectRequestContext {
  HttpHeaderList headers;
  QMap<QString, HttpHeaderList> requestHeadersByOrigin;
  std::optional<QString> netscapeCookies;
  bool headersAreOriginScoped = false;

  bool operator==(const DirectRequestContext&) const = default;
};

// The positional inputs of one yt-dlp retry run, as the retry preparation hands them over.
struct YtdlpRetryRunInput {
  // Working folder to resume from.
  std::optional<QString> workingFolder;
  QString fileName;
  qint64 downloadId = 0;
  std::optional<RetryDownloadPlan> plan;
  QString savePath;
  std::optional<qint64> sectionStartMs;
  std::optional<qint64> sectionEndMs;
  QString url;
  bool newHttpRecoveryCycle = false;
  // The Referer context every request of the run carries.
  std::optional<RetryRequestContext> requestContext;

  bool operator==(const YtdlpRetryRunInput&) const = default;
};

// "scheme://host[:port]" lower-cased, the default port left out; empty when the URL has no host.
QString requestOriginOf(const QString& url);

// The plan (or the default plan) with the context's cookies: Netscape cookie text replaces the
// plan's three cookie sources; without it the plan keeps its own.
RetryDownloadPlan withDirectBrowserContext(const std::optional<RetryDownloadPlan>& plan,
                                           const DirectRequestContext& context);

// The Referer context of a stored direct-request context; none when it carries no headers.
std::optional<RetryRequestContext> directRequestRefererContext(const DownloadEntity& record,
                                                               const DirectRequestContext& context);

// The record's source page as Referer, for a source page of no known platform that differs from
// the record's URL; none otherwise.
std::optional<RetryRequestContext> pageRefererContext(const DownloadEntity& record);

// The request-header scopes a relayed run of `url` sends: the recorded per-origin headers, and
// for the link's own origin also the Referer and the plain headers (its recorded ones win). None
// when nothing was recorded per origin: the run then needs no relay.
QMap<QString, HttpHeaderList> relayHeaderScopesFor(const QString& url, const QString& referer,
                                                   const HttpHeaderList& headers,
                                                   const QMap<QString, HttpHeaderList>& requestHeadersByOrigin);

// Lays the context onto the engine request: Referer and the plain headers as request headers,
// cookie headers as host-only cookies of their origin. Sensitive headers that cannot be kept to
// their origin are left out; their names (never values) are returned for the log.
QStringList applyRequestContext(const RetryRequestContext& context, engines::YtDlpDownloadRequest& request);

// The password of a stored proxy address from the credential store, under the keys the settings
// file it (the proxy address first, then the proxy list); none when the store has none or cannot
// be asked.
std::function<QCoro::Task<std::optional<QString>>(QString address)> proxyPasswordLookupFrom(
    std::shared_ptr<core::SecureStorage> store);

}  // namespace app::downloads
