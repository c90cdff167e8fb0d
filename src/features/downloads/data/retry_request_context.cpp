/*
 * Prepares the referer, headers and cookies with which a stored download is requested again
 * through yt-dlp. A context is built either from a captured browser request or from the page the
 * download came from, and applyRequestContext then spreads it over the yt-dlp request as general
 * headers, cookie lines and header scopes per origin. Scopes are keyed by the text requestOriginOf
 * produces, so lookups work only with keys in that form. The proxy password lookup at the end
 * stands apart from this path.
 */
#include "features/downloads/public/data/retry_request_context.h"

#include "core/credentials/secure_storage.h"
#include "core/platform/platform_detector.h"
#include "features/engines/public/ytdlp/ytdlp_command_builder.h"
#include "features/settings/public/data/proxy_credentials.h"
#include "features/settings/public/data/settings_keys.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>

namespace app::downloads {

namespace {

QString netscapeHeader() { return QStringLiteral("# Netscape HTTP Cookie File\n"); }

// The first match wins, and its value comes back untrimmed. A header with an empty value still
// counts as present.
std::optional<QString> headerValue(const HttpHeaderList& headers, const QString& name) {
  for (const auto& [key, value] : headers) {
    if (key.trimmed().compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return std::nullopt;
}

bool isCookieHeader(const QString& name) { return name.trimmed().compare(QLatin1String("cookie"), Qt::CaseInsensitive) == 0; }

// "a=1; b=2" as host-only cookie lines for the origin's host. Host-only (no leading dot, flag
// FALSE) keeps them off sibling hosts and off every host a redirect leads to.
QString cookieLinesFor(const QString& origin, const QString& cookieHeader) {
  const QUrl url(origin);
  const QString host = url.host().toLower();
  if (host.isEmpty()) return {};
  const QString secure = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
                             ? QStringLiteral("TRUE")
                             : QStringLiteral("FALSE");
  QString lines;
  // For "a=1; b=x=y; c" this writes two lines: a with 1, and b with x=y, since only the first
  // equals sign splits. c has no equals sign and is skipped, as is a pair that starts with one.
  for (const QString& pair : cookieHeader.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    const qsizetype equals = pair.indexOf(QLatin1Char('='));
    if (equals <= 0) continue;
    const QString name = pair.left(equals).trimmed();
    const QString value = pair.mid(equals + 1).trimmed();
    // A tab or line break would split the line of the cookie file.
    if (name.isEmpty() || name.contains(QRegularExpression(QStringLiteral("[\\t\\r\\n]"))) ||
        value.contains(QRegularExpression(QStringLiteral("[\\t\\r\\n]")))) {
      continue;
    }
    // The fourth column limits the cookie to https when the origin uses it, and the expiry of 0
    // marks a session cookie.
    lines += QStringLiteral("%1\tFALSE\t/\t%2\t0\t%3\t%4\n").arg(host, secure, name, value);
  }
  return lines;
}

}  // namespace

// Brings addresses of the same server to one spelling so they can serve as map keys. An address
// without a host gives an empty string, which callers must check before using it as a key.
QString requestOriginOf(const QString& url) {
  const QUrl parsed(url.trimmed());
  if (!parsed.isValid() || parsed.host().isEmpty()) return {};
  const QString scheme = parsed.scheme().toLower();
  QString origin = scheme + QStringLiteral("://") + parsed.host().toLower();
  const int port = parsed.port();
  const bool defaultPort = (scheme == QLatin1String("http") && port == 80) ||
                           (scheme == QLatin1String("https") && port == 443);
  // QUrl answers -1 when the address names no port. An https address with port 443 and one without
  // a port therefore give the same origin, while port 8443 is kept.
  if (port >= 0 && !defaultPort) origin += QLatin1Char(':') + QString::number(port);
  return origin;
}

RetryDownloadPlan withDirectBrowserContext(const std::optional<RetryDownloadPlan>& plan,
                                           const DirectRequestContext& context) {
  const RetryDownloadPlan base = plan.value_or(RetryDownloadPlan{});
  BrowserPlanOverrides overrides;
  // The three cookie sources change together: captured cookies clear the file and browser sources,
  // so the plan does not end up with two. Without captured cookies all three are copied from the
  // base plan.
  if (context.netscapeCookies && !context.netscapeCookies->isEmpty()) {
    overrides.cookiesNetscapeContent = *context.netscapeCookies;
    overrides.cookiesFile = std::nullopt;
    overrides.cookiesFromBrowser = std::nullopt;
  } else {
    overrides.cookiesNetscapeContent = base.cookiesNetscapeContent;
    overrides.cookiesFile = base.cookiesFile;
    overrides.cookiesFromBrowser = base.cookiesFromBrowser;
  }
  return base.copyWithBrowserOverrides(overrides);
}

std::optional<RetryRequestContext> directRequestRefererContext(const DownloadEntity& record,
                                                               const DirectRequestContext& context) {
  if (context.headers.isEmpty() && context.requestHeadersByOrigin.isEmpty()) return std::nullopt;
  RetryRequestContext result;
  result.requestUrl = record.url;
  // The captured Referer comes first, then the source page, then the download's own address. The
  // captured one also stays in the header list, and applyRequestContext skips it there so that it
  // is not sent twice.
  if (const std::optional<QString> referer = headerValue(context.headers, QStringLiteral("referer"))) {
    result.referer = *referer;
  } else {
    result.referer = record.sourceUrl.isEmpty() ? record.url : record.sourceUrl;
  }
  result.title = record.title;
  result.headers = context.headers;
  // Recorded scopes are taken as they are. Only without them does a header list marked as
  // origin-scoped become a single scope, under the origin of the row's address.
  if (!context.requestHeadersByOrigin.isEmpty()) {
    result.requestHeadersByOrigin = context.requestHeadersByOrigin;
  } else if (context.headersAreOriginScoped) {
    const QString origin = requestOriginOf(record.url);
    if (!origin.isEmpty()) result.requestHeadersByOrigin.insert(origin, context.headers);
  }
  return result;
}

std::optional<RetryRequestContext> pageRefererContext(const DownloadEntity& record) {
  const QString source = record.sourceUrl.trimmed();
  if (source.isEmpty() || record.sourceUrl == record.url) return std::nullopt;
  // A page on a recognised platform gets no referer context, and neither does a row whose source
  // is empty or equals its own address.
  if (core::PlatformDetector::detectPlatform(record.sourceUrl) != core::VideoPlatform::unknown) return std::nullopt;
  const QUrl url(record.url);
  const QString path = url.isValid() ? url.path().toLower() : QString();
  RetryRequestContext result;
  result.requestUrl = record.url;
  result.referer = record.sourceUrl;
  result.title = record.title;
  result.thumbnail = record.thumbnail;
  // Only the path is tested, so a manifest address still matches when a query string follows the
  // extension.
  result.isHlsManifest = path.endsWith(QLatin1String(".m3u8")) || path.endsWith(QLatin1String(".mpd")) ||
                         path.endsWith(QLatin1String(".f4m"));
  return result;
}

QMap<QString, HttpHeaderList> relayHeaderScopesFor(const QString& url, const QString& referer,
                                                   const HttpHeaderList& headers,
                                                   const QMap<QString, HttpHeaderList>& requestHeadersByOrigin) {
  // The run goes through the relay, which keeps each scope's headers to its origin: the scopes as
  // recorded, and the link's own origin also with the Referer and the plain headers under its
  // scope's own. A plain sensitive header still travels nowhere.
  QMap<QString, HttpHeaderList> scopes = requestHeadersByOrigin;
  if (scopes.isEmpty()) return scopes;
  const QString origin = requestOriginOf(url);
  if (origin.isEmpty()) return scopes;
  // Starts from the scope's recorded headers, and add never replaces one. A Referer recorded in
  // the scope beats the referer argument, which in turn beats a Referer in the plain list.
  HttpHeaderList own = scopes.value(origin);
  const auto add = [&own](const QString& name, const QString& value) {
    if (name.trimmed().isEmpty() || value.trimmed().isEmpty() || headerValue(own, name.trimmed())) return;
    own.append({name.trimmed(), value.trimmed()});
  };
  add(QStringLiteral("Referer"), referer);
  for (const auto& [name, value] : headers) {
    if (!isCookieHeader(name) && !engines::isSensitiveHeaderName(name)) add(name, value);
  }
  scopes.insert(origin, own);
  return scopes;
}

// Fills the request and returns the lower-case names, each once, of headers that were not put into
// the general headers or cookies. A name in this list can still travel in its origin's scope.
QStringList applyRequestContext(const RetryRequestContext& context, engines::YtDlpDownloadRequest& request) {
  // A captured stream: a lost fragment fails the run instead of completing a short file.
  request.abortOnUnavailableFragments = true;
  QStringList withheld;
  QString cookieLines;
  const QString requestOrigin = requestOriginOf(request.url);

  auto withhold = [&withheld](const QString& name) {
    const QString lower = name.trimmed().toLower();
    if (!withheld.contains(lower)) withheld.append(lower);
  };

  if (!context.referer.trimmed().isEmpty()) {
    request.httpHeaders.append({QStringLiteral("Referer"), context.referer.trimmed()});
  }
  for (const auto& [name, value] : context.headers) {
    if (name.trimmed().compare(QLatin1String("referer"), Qt::CaseInsensitive) == 0) continue;
    if (isCookieHeader(name)) {
      // An unscoped cookie header belongs to the page the request goes to.
      cookieLines += cookieLinesFor(requestOrigin, value);
    } else if (engines::isSensitiveHeaderName(name)) {
      withhold(name);
    } else {
      request.httpHeaders.append({name.trimmed(), value});
    }
  }
  for (auto it = context.requestHeadersByOrigin.cbegin(); it != context.requestHeadersByOrigin.cend(); ++it) {
    // Scoped cookies become lines for their own host. Another scoped header is reported unless the
    // plain list has the same name, because that one was already handled in the loop above.
    for (const auto& [name, value] : it.value()) {
      if (isCookieHeader(name)) {
        cookieLines += cookieLinesFor(it.key(), value);
      } else if (!headerValue(context.headers, name.trimmed())) {
        // Anything else would reach every host of the run.
        withhold(name);
      }
    }
  }

  const QMap<QString, HttpHeaderList> scopes =
      relayHeaderScopesFor(request.url, context.referer, context.headers, context.requestHeadersByOrigin);
  // An origin already present in the request has its headers replaced, not merged.
  for (auto it = scopes.cbegin(); it != scopes.cend(); ++it) request.requestHeaderScopes.insert(it.key(), it.value());

  if (!cookieLines.isEmpty()) {
    if (request.cookiesFile && !request.cookiesFile->isEmpty()) {
      // yt-dlp reads one cookie source; the plan's own file wins.
      withhold(QStringLiteral("cookie"));
    } else {
      // Cookies the request already holds are kept, and the new lines follow them. The header line
      // is written only when there was no content, and the added line break keeps the first new
      // cookie from running into the last old one.
      QString content = request.cookiesNetscapeContent.value_or(QString());
      if (content.isEmpty()) content = netscapeHeader();
      if (!content.endsWith(QLatin1Char('\n'))) content += QLatin1Char('\n');
      request.cookiesNetscapeContent = content + cookieLines;
    }
  }
  return withheld;
}

// The returned function shares ownership of the store. Its coroutine reads store from the function
// object, so that object must outlive a lookup in progress.
std::function<QCoro::Task<std::optional<QString>>(QString address)> proxyPasswordLookupFrom(
    std::shared_ptr<core::SecureStorage> store) {
  return [store](QString address) -> QCoro::Task<std::optional<QString>> {
    if (!store) co_return std::nullopt;
    // The single proxy's entry is tried before the proxy list's. A failed read counts like a
    // missing password, so the search moves on and may end with no answer, but not with an error.
    for (const char* key : {settings::keys::proxyUrl, settings::keys::proxyList}) {
      const core::Result<std::optional<QString>> password =
          co_await store->read(settings::proxyPasswordKey(QString::fromLatin1(key), address));
      if (password.isSuccess() && password.dataOrThrow()) co_return password.dataOrThrow();
    }
    co_return std::nullopt;
  };
}

}  // namespace app::downloads
