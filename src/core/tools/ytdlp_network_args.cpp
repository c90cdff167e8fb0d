/*
 * Turns a proxy address and the geo-bypass settings into yt-dlp arguments and environment
 * variables. An "@" inside the address's authority decides the route: with one, the address goes
 * into the environment; without one, it becomes an argument. ytdlpNetworkRoute puts both parts
 * together.
 */
#include "core/tools/ytdlp_network_args.h"

#include <QtCore/QRegularExpression>

namespace app::core {

namespace {

// Start and end of the authority of "scheme://authority/...", or nothing without "://".
std::optional<std::pair<qsizetype, qsizetype>> authoritySpan(const QString& url) {
  const qsizetype separator = url.indexOf(QStringLiteral("://"));
  if (separator < 0) return std::nullopt;
  const qsizetype start = separator + 3;
  qsizetype end = start;
  while (end < url.size() && url[end] != u'/' && url[end] != u'?' && url[end] != u'#') ++end;
  return std::make_pair(start, end);
}

// Position of the "@" that ends the user information, or -1.
qsizetype credentialsEnd(const QString& url) {
  const auto span = authoritySpan(url);
  if (!span) return -1;
  // The search runs backwards from the authority's last character. An "@" within the password thus
  // stays part of the user information, and one in the path or query is not seen.
  const qsizetype at = url.lastIndexOf(u'@', span->second - 1);
  return at >= span->first ? at : -1;
}

}  // namespace

QString withoutProxyCredentials(const QString& proxyUrl) {
  const qsizetype at = credentialsEnd(proxyUrl);
  if (at < 0) return proxyUrl;
  // The span has a value here, because credentialsEnd returns -1 when there is none.
  const qsizetype start = authoritySpan(proxyUrl)->first;
  return proxyUrl.left(start) + proxyUrl.mid(at + 1);
}

YtdlpProxyRoute ytdlpProxyRoute(const std::optional<QString>& proxyUrl) {
  if (!proxyUrl || proxyUrl->isEmpty()) return {};
  if (credentialsEnd(*proxyUrl) < 0) return {{QStringLiteral("--proxy"), *proxyUrl}, {}};
  YtdlpProxyRoute route;
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"}) {
    route.environment.insert(QString::fromLatin1(name), *proxyUrl);
  }
  for (const char* name : {"no_proxy", "NO_PROXY"}) route.environment.insert(QString::fromLatin1(name), QString());
  return route;
}

QStringList ytdlpProxyArgs(const std::optional<QString>& proxyUrl) {
  if (!proxyUrl || proxyUrl->isEmpty()) return {};
  return {QStringLiteral("--proxy"), withoutProxyCredentials(*proxyUrl)};
}

QStringList ytdlpGeoBypassArgs(const std::optional<QString>& countryCode, bool enabled, const BrandConfig& brand) {
  if (!enabled || !brand.traits().geoBypass) return {};
  // " us " becomes "US" and is passed as the country. "usa" or a missing code fails the two-letter
  // test and falls back to the plain switch.
  const QString code = countryCode.value_or(QString()).trimmed().toUpper();
  static const QRegularExpression twoLetters(QStringLiteral("^[A-Z]{2}$"));
  if (twoLetters.match(code).hasMatch()) return {QStringLiteral("--geo-bypass-country"), code};
  return {QStringLiteral("--geo-bypass")};
}

YtdlpProxyRoute ytdlpNetworkRoute(const YtdlpNetworkSettings& settings, const BrandConfig& brand) {
  YtdlpProxyRoute route = ytdlpProxyRoute(settings.proxyUrl);
  // Appended, so the options follow a "--proxy" pair when there is one; for an address with
  // credentials they are the only arguments.
  route.arguments += ytdlpGeoBypassArgs(settings.geoBypassCountry, settings.geoBypass, brand);
  return route;
}

}  // namespace app::core
