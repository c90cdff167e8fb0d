/*
 * Two jobs meet here: refusing parts of a stored direct request that are not in their expected
 * form, and turning cookie-file text into the Cookie header of one request. The checks give back
 * the text or none, so callers detect a refusal by comparing what went in with what came out. The
 * header path reuses the cookie-file check, walks the file's lines, filters them by host, path,
 * scheme and expiry, then sorts what is left.
 */
#include "features/browser/data/services/browser_direct_request_vault.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QUrl>

#include <algorithm>

namespace app::browser {

namespace {

struct MatchedCookie {
  QString pair;
  qsizetype pathLength = 0;
  qsizetype order = 0;
};

// A prefix counts only at a segment border: "/docs" covers "/docs" and "/docs/a" but not
// "/docsearch". The last line may index at the prefix's size because equal paths have already
// returned.
bool cookiePathMatches(const QString& requestPath, const QString& cookiePath) {
  if (requestPath == cookiePath) return true;
  if (!requestPath.startsWith(cookiePath)) return false;
  return cookiePath.endsWith(u'/') || requestPath.at(cookiePath.size()) == u'/';
}

}  // namespace

BrowserHeaderList BrowserDirectRequestVault::sanitizeHeaders(const BrowserHeaderList& headers) {
  return BrowserSessionCookieVault::sanitizeSensitiveHeaders(headers);
}

std::optional<QString> BrowserDirectRequestVault::sanitizeCookieHeader(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  const QString trimmed = text->trimmed();
  // Trimming came first, so a line break at the end is tolerated; one inside would split the
  // header and refuses the text.
  if (trimmed.isEmpty() || trimmed.contains(u'\r') || trimmed.contains(u'\n') || trimmed.contains(QChar(0))) {
    return std::nullopt;
  }
  if (BrowserSessionCookieVault::utf8Size(trimmed) > BrowserSessionCookieVault::kMaxCookieTextBytes) return std::nullopt;
  return trimmed;
}

std::optional<QString> BrowserDirectRequestVault::sanitizeNetscapeCookies(const std::optional<QString>& text) {
  if (!text || !BrowserSessionCookieVault::looksLikeCookieText(*text)) return std::nullopt;
  return text;
}

std::optional<QString> BrowserDirectRequestVault::sanitizePostBodyBase64(const std::optional<QString>& text) {
  if (!text || text->size() > kMaxPostBodyBase64Length) return std::nullopt;
  const QByteArray encoded = text->toLatin1();
  // toLatin1 replaces characters it cannot hold, so the round trip exposes any text outside
  // Latin-1.
  if (QString::fromLatin1(encoded) != *text) return std::nullopt;
  const QByteArray::FromBase64Result decoded =
      QByteArray::fromBase64Encoding(encoded, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
  // The length limit alone is not enough: 1,398,104 characters can decode to 1,048,578 bytes, two
  // over the limit.
  if (!decoded || decoded.decoded.size() > kMaxPostBodyBytes) return std::nullopt;
  // Only the one canonical, padded text of those bytes.
  if (decoded.decoded.toBase64(QByteArray::Base64Encoding) != encoded) return std::nullopt;
  return text;
}

std::optional<QString> BrowserDirectRequestVault::cookieHeaderForUrl(const QString& cookieText, const QString& url) {
  return cookieHeaderForUrl(cookieText, url, QDateTime::currentSecsSinceEpoch());
}

std::optional<QString> BrowserDirectRequestVault::cookieHeaderForUrl(const QString& cookieText, const QString& text,
                                                                     qint64 nowSeconds) {
  if (!sanitizeNetscapeCookies(cookieText)) return std::nullopt;
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https") || url.host().isEmpty() ||
      !url.userInfo().isEmpty()) {
    return std::nullopt;
  }
  const QString host = url.host().toLower();
  QString path = url.path(QUrl::FullyEncoded);
  if (path.isEmpty()) path = QStringLiteral("/");
  const bool https = url.scheme() == u"https";

  QList<MatchedCookie> matched;
  qsizetype order = 0;
  const QStringList lines = BrowserSessionCookieVault::cookieTextLines(cookieText);
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QStringList fields = BrowserSessionCookieVault::cookieFields(lines.at(i));
    if (fields.isEmpty()) continue;
    const QString domain = BrowserSessionCookieVault::cookieDomainKey(fields[0]);
    // The added dot keeps "badexample.com" from matching "example.com", while "a.example.com"
    // matches when the subdomain field is TRUE.
    const bool domainMatches =
        host == domain || (fields[1] == u"TRUE" && host.endsWith(QLatin1Char('.') + domain));
    if (!domainMatches || !cookiePathMatches(path, fields[2])) continue;
    if (fields[3] == u"TRUE" && !https) continue;
    bool ok = false;
    qint64 expiry = fields[4].toLongLong(&ok);
    if (!ok) expiry = -1;
    // Expiry 0 marks a session cookie and stays; an unreadable expiry became -1 and is dropped as
    // expired.
    if (expiry != 0 && expiry <= nowSeconds) continue;
    matched.append({fields[5] + QLatin1Char('=') + fields[6], fields[2].size(), order++});
  }
  if (matched.isEmpty()) return std::nullopt;
  // Equal path lengths keep their file order because the sort is stable.
  std::stable_sort(matched.begin(), matched.end(), [](const MatchedCookie& a, const MatchedCookie& b) {
    return a.pathLength > b.pathLength;
  });
  QStringList pairs;
  for (const MatchedCookie& cookie : std::as_const(matched)) pairs.append(cookie.pair);
  return pairs.join(QStringLiteral("; "));
}

}  // namespace app::browser
