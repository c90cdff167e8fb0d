#include "features/settings/public/data/proxy_credentials.h"

namespace app::settings {

namespace {

// The user information of "scheme://userinfo@host:port": its start and the position of the "@".
struct UserInfoSpan {
  qsizetype start = -1;
  qsizetype at = -1;
};

UserInfoSpan findUserInfo(const QString& url) {
  UserInfoSpan span;
  const qsizetype separator = url.indexOf(QLatin1String("://"));
  if (separator < 0) return span;
  const qsizetype start = separator + 3;
  qsizetype end = url.size();
  for (const QChar delimiter : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
    const qsizetype found = url.indexOf(delimiter, start);
    if (found >= 0 && found < end) end = found;
  }
  const qsizetype at = url.lastIndexOf(QLatin1Char('@'), end - 1);
  if (at < start) return span;
  span.start = start;
  span.at = at;
  return span;
}

}  // namespace

ProxyCredentialSplit splitProxyPassword(const QString& proxyUrl) {
  const UserInfoSpan span = findUserInfo(proxyUrl);
  if (span.start < 0) return {proxyUrl, std::nullopt};
  const qsizetype colon = proxyUrl.indexOf(QLatin1Char(':'), span.start);
  if (colon < 0 || colon > span.at) return {proxyUrl, std::nullopt};
  const QString password = proxyUrl.mid(colon + 1, span.at - colon - 1);
  const QString address = proxyUrl.left(colon) + proxyUrl.mid(span.at);
  if (password.isEmpty()) return {address, std::nullopt};
  return {address, password};
}

QString joinProxyPassword(const QString& address, const QString& password) {
  const UserInfoSpan span = findUserInfo(address);
  if (span.start < 0 || password.isEmpty()) return address;
  const qsizetype colon = address.indexOf(QLatin1Char(':'), span.start);
  if (colon >= 0 && colon < span.at) return address;  // already carries one
  return address.left(span.at) + QLatin1Char(':') + password + address.mid(span.at);
}

bool proxyHasUser(const QString& address) { return findUserInfo(address).start >= 0; }

QString proxyPasswordKey(const QString& preferenceKey, const QString& address) {
  return preferenceKey + QLatin1Char('|') + address;
}

}  // namespace app::settings
