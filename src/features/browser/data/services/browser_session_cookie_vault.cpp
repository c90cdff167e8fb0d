#include "features/browser/data/services/browser_session_cookie_vault.h"

#include "core/database/database_errors.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSet>
#include <QtCore/QUrl>

namespace app::browser {

namespace {

constexpr QLatin1String kCookieFileFirstLine{"# Netscape HTTP Cookie File"};

bool isTokenCharacter(QChar character) {
  const char16_t c = character.unicode();
  if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) return true;
  switch (c) {
    case u'!': case u'#': case u'$': case u'%': case u'&': case u'\'': case u'*': case u'+':
    case u'.': case u'^': case u'_': case u'`': case u'|': case u'~': case u'-':
      return true;
    default:
      return false;
  }
}

bool hasLineBreakOrNul(const QString& text) {
  return text.contains(u'\r') || text.contains(u'\n') || text.contains(QChar(0));
}

bool hasFieldBreak(const QString& text) { return hasLineBreakOrNul(text) || text.contains(u'\t'); }

// The 17 names a replayed request may not carry, and the WebSocket family.
bool isRefusedHeaderName(const QString& name) {
  static const QSet<QString> refused{
      QStringLiteral("accept-encoding"), QStringLiteral("connection"), QStringLiteral("content-length"),
      QStringLiteral("host"), QStringLiteral("if-match"), QStringLiteral("if-modified-since"),
      QStringLiteral("if-none-match"), QStringLiteral("if-range"), QStringLiteral("if-unmodified-since"),
      QStringLiteral("keep-alive"), QStringLiteral("proxy-authorization"), QStringLiteral("proxy-connection"),
      QStringLiteral("range"), QStringLiteral("te"), QStringLiteral("trailer"), QStringLiteral("transfer-encoding"),
      QStringLiteral("upgrade")};
  return refused.contains(name) || name.startsWith(QLatin1String("sec-websocket-"));
}

bool isExpiryNumber(const QString& text) {
  bool ok = false;
  text.toLongLong(&ok);
  if (!ok || text.isEmpty()) return false;
  // Digits after an optional sign: no spaces, no other notation.
  const qsizetype start = text.startsWith(u'+') || text.startsWith(u'-') ? 1 : 0;
  if (start == text.size()) return false;
  for (qsizetype i = start; i < text.size(); ++i) {
    if (text.at(i) < u'0' || text.at(i) > u'9') return false;
  }
  return true;
}

// An http(s) URL with a host, without user information and without a fragment.
std::optional<QUrl> requestUrl(const QString& text, bool allowFragment = false) {
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  const QString scheme = url.scheme();
  if (scheme != u"http" && scheme != u"https") return std::nullopt;
  if (url.host().isEmpty() || !url.userInfo().isEmpty()) return std::nullopt;
  if (!allowFragment && url.hasFragment()) return std::nullopt;
  return url;
}

int defaultPort(const QString& scheme) { return scheme == u"https" ? 443 : 80; }

QString originOf(const QUrl& url) {
  QString host = url.host(QUrl::FullyEncoded);
  if (host.contains(u':')) host = QLatin1Char('[') + host + QLatin1Char(']');
  QString origin = url.scheme() + QStringLiteral("://") + host;
  if (url.port() != -1 && url.port() != defaultPort(url.scheme())) origin += QLatin1Char(':') + QString::number(url.port());
  return origin;
}

QString canonicalText(const QUrl& url) {
  const QUrl canonical = url.port() == defaultPort(url.scheme()) ? url.adjusted(QUrl::RemovePort) : url;
  return canonical.toString(QUrl::FullyEncoded);
}

struct CookieLine {
  QString domain;
  QString includeSubdomains;
  QString path;
  QString secure;
  QString expiry;
  QString name;
  QString value;
};

std::optional<CookieLine> cookieLineOf(const QString& line) {
  const QStringList fields = BrowserSessionCookieVault::cookieFields(line);
  if (fields.isEmpty()) return std::nullopt;
  return CookieLine{fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6]};
}

bool isValidCookieLine(const QString& line) {
  const std::optional<CookieLine> cookie = cookieLineOf(line);
  if (!cookie) return false;
  const auto flag = [](const QString& text) { return text == u"TRUE" || text == u"FALSE"; };
  return !cookie->domain.isEmpty() && cookie->domain.size() <= 1024 && !hasFieldBreak(cookie->domain) &&
         flag(cookie->includeSubdomains) && cookie->path.startsWith(u'/') && cookie->path.size() <= 1024 &&
         !hasFieldBreak(cookie->path) && flag(cookie->secure) && isExpiryNumber(cookie->expiry) &&
         BrowserSessionCookieVault::isTokenText(cookie->name, 256) &&
         BrowserSessionCookieVault::utf8Size(cookie->value) <= BrowserSessionCookieVault::kMaxCookieValueBytes &&
         !hasFieldBreak(cookie->value);
}

core::Result<QString> mergeRefused(const char* code) {
  return core::Result<QString>::failure(database::FormatException(QString::fromLatin1(code)));
}

}  // namespace

bool BrowserSessionCookieVault::isTokenText(const QString& text, qsizetype maxLength) {
  if (text.isEmpty() || text.size() > maxLength) return false;
  for (const QChar character : text) {
    if (!isTokenCharacter(character)) return false;
  }
  return true;
}

qsizetype BrowserSessionCookieVault::utf8Size(const QString& text) { return text.toUtf8().size(); }

bool BrowserSessionCookieVault::looksLikeCookieText(const QString& text) {
  return text.startsWith(kCookieFileFirstLine + QLatin1Char('\n')) && !text.contains(QChar(0)) &&
         utf8Size(text) <= kMaxCookieTextBytes;
}

QStringList BrowserSessionCookieVault::cookieFields(const QString& line) {
  QStringView text(line);
  if (text.startsWith(QLatin1String("#HttpOnly_"))) text = text.mid(10);
  else if (text.isEmpty() || text.startsWith(u'#')) return {};
  const QStringList fields = text.toString().split(u'\t');
  return fields.size() == 7 ? fields : QStringList();
}

QString BrowserSessionCookieVault::cookieDomainKey(const QString& domain) {
  qsizetype start = 0;
  while (start < domain.size() && domain.at(start) == u'.') ++start;
  return domain.mid(start).toLower();
}

QStringList BrowserSessionCookieVault::cookieTextLines(const QString& text) {
  QStringList lines;
  qsizetype start = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c != u'\n' && c != u'\r') continue;
    lines.append(text.mid(start, i - start));
    if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.append(text.mid(start));
  return lines;
}

BrowserHeaderList BrowserSessionCookieVault::sanitizeSensitiveHeaders(const BrowserHeaderList& headers) {
  if (headers.size() > kMaxHeaders) return {};
  BrowserHeaderList kept;
  QSet<QString> names;
  qsizetype total = 0;
  for (const auto& [key, raw] : headers) {
    const QString name = key.trimmed().toLower();
    const QString value = raw.trimmed();
    if (!isTokenText(name, 128) || isRefusedHeaderName(name) || value.isEmpty()) continue;
    const qsizetype valueBytes = utf8Size(value);
    if (valueBytes > kMaxHeaderBytes) continue;
    if (name == u"authorization" && valueBytes > kMaxAuthorizationBytes) continue;
    if (hasLineBreakOrNul(value) || names.contains(name)) continue;
    total += utf8Size(name) + valueBytes;
    if (total > kMaxHeaderBytes) return {};
    names.insert(name);
    kept.append({name, value});
  }
  return kept;
}

bool BrowserSessionCookieVault::validRequestHeaderScope(const QString& text) {
  const std::optional<QUrl> url = requestUrl(text);
  if (!url) return false;
  const QString origin = originOf(*url);
  if (text == origin) return true;
  return text.startsWith(origin + QLatin1Char('/')) && text == canonicalText(*url);
}

BrowserHeaderScopes BrowserSessionCookieVault::sanitizeRequestHeaderScopes(const BrowserHeaderScopes& scopes) {
  if (scopes.size() > kMaxScopes) return {};
  BrowserHeaderScopes kept;
  qsizetype total = 0;
  for (const auto& [scope, headers] : scopes) {
    if (!validRequestHeaderScope(scope)) return {};
    const BrowserHeaderList sanitized = sanitizeSensitiveHeaders(headers);
    if (sanitized.size() != headers.size()) return {};
    QJsonObject object;
    for (const auto& [name, value] : sanitized) object.insert(name, value);
    total += utf8Size(scope) + QJsonDocument(object).toJson(QJsonDocument::Compact).size();
    if (total > kMaxHeaderBytes) return {};
    kept.append({scope, sanitized});
  }
  return kept;
}

BrowserHeaderList BrowserSessionCookieVault::requestHeadersForUrl(const BrowserHeaderScopes& scopes,
                                                                  const QString& text) {
  const std::optional<QUrl> url = requestUrl(text, true);
  if (!url) return {};
  const QString exact = canonicalText(url->adjusted(QUrl::RemoveFragment));
  const QString origin = originOf(*url);
  for (const auto& [scope, headers] : scopes) {
    if (scope == exact) return headers;
  }
  for (const auto& [scope, headers] : scopes) {
    if (scope == origin) return headers;
  }
  return {};
}

bool BrowserSessionCookieVault::validCookies(const QString& text) {
  if (!looksLikeCookieText(text)) return false;
  const QStringList lines = cookieTextLines(text);
  if (lines.isEmpty() || lines.size() > kMaxCookieLines) return false;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QString& line = lines.at(i);
    if (line.isEmpty()) continue;
    if (!line.startsWith(QLatin1String("#HttpOnly_")) && line.startsWith(u'#')) continue;
    if (!isValidCookieLine(line)) return false;
  }
  return true;
}

core::Result<QString> BrowserSessionCookieVault::mergeCookieHeader(const QString& cookieText,
                                                                   const QString& cookieHeader, const QString& url) {
  const std::optional<QUrl> target = requestUrl(url);
  if (!target) return mergeRefused("cookie_scope_url_invalid");

  QList<QPair<QString, QString>> pairs;
  QSet<QString> names;
  for (const QString& rawPart : cookieHeader.split(u';')) {
    const QString part = rawPart.trimmed();
    const qsizetype equals = part.indexOf(u'=');
    if (equals < 1) return mergeRefused("cookie_header_invalid");
    const QString name = part.left(equals).trimmed();
    const QString value = part.mid(equals + 1).trimmed();
    if (pairs.size() >= kMaxCookiePairs || !isTokenText(name, 256) || utf8Size(value) > kMaxCookieValueBytes ||
        hasFieldBreak(value) || names.contains(name)) {
      return mergeRefused("cookie_header_invalid");
    }
    names.insert(name);
    pairs.append({name, value});
  }
  if (pairs.isEmpty()) return mergeRefused("cookie_header_invalid");

  const QString host = target->host().toLower();
  QStringList lines{kCookieFileFirstLine};
  if (!cookieText.isEmpty()) {
    if (!validCookies(cookieText)) return mergeRefused("cookie_jar_invalid");
    const QStringList existing = cookieTextLines(cookieText);
    for (qsizetype i = 1; i < existing.size(); ++i) {
      const QString& line = existing.at(i);
      if (line.isEmpty()) continue;
      if (const std::optional<CookieLine> cookie = cookieLineOf(line)) {
        const QString domain = cookieDomainKey(cookie->domain);
        const bool sameSite = host == domain || host.endsWith(QLatin1Char('.') + domain);
        if (sameSite && names.contains(cookie->name)) continue;
      }
      lines.append(line);
    }
  }
  const QString secure = target->scheme() == u"https" ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
  for (const auto& [name, value] : pairs) {
    lines.append(QStringList{host, QStringLiteral("FALSE"), QStringLiteral("/"), secure, QStringLiteral("0"), name, value}
                     .join(u'\t'));
  }
  QString merged = lines.join(u'\n') + QLatin1Char('\n');
  if (!validCookies(merged)) return mergeRefused("cookie_jar_invalid");
  return core::Result<QString>::success(std::move(merged));
}

}  // namespace app::browser

namespace app::browser {

std::optional<QString> BrowserSessionCookieVault::canonicalRequestUrl(const QString& text) {
  const std::optional<QUrl> url = requestUrl(text);
  if (!url) return std::nullopt;
  return canonicalText(*url);
}

std::optional<QString> BrowserSessionCookieVault::requestOrigin(const QString& text) {
  const std::optional<QUrl> url = requestUrl(text);
  if (!url) return std::nullopt;
  return originOf(*url);
}

}  // namespace app::browser
