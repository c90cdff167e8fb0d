#pragma once

// What of a browser's request context may be stored and replayed by the download engines: which
// request headers are acceptable and how large they may be, headers that apply to one origin or one
// exact URL, when a Netscape cookie-file text is acceptable, and how a Cookie header is folded into
// one. Pure rules without state; header values and cookies are never logged.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"

#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace app::browser {

// Header name to value, in the order given; after sanitizing, names are lower case and unique.
using BrowserHeaderList = QList<QPair<QString, QString>>;
// Scope URL (an origin, or one exact URL with a path) to the headers that apply there.
using BrowserHeaderScopes = QList<QPair<QString, BrowserHeaderList>>;

class BrowserSecretStorage;

// The browsing session of one browser download intent, as the vault gives it back.
struct BrowserSessionCredentials {
  // Netscape cookie-file text.
  std::optional<QString> cookies;
  BrowserHeaderList sensitiveHeaders;
  BrowserHeaderScopes requestHeaderScopes;

  bool operator==(const BrowserSessionCredentials&) const = default;
};

// Milliseconds since the epoch, UTC.
using BrowserVaultClock = std::function<qint64()>;

// The cookies and credential headers of one browser download intent, kept in the keychain under
// the intent id for at most a day and never in the database. The object caches nothing: any
// number may exist at once, and every keychain change of the class, whichever object asks, runs
// on one chain, one change at a time.
class BrowserSessionCookieVault final {
 public:
  explicit BrowserSessionCookieVault(std::shared_ptr<BrowserSecretStorage> storage, BrowserVaultClock now = {});

  static constexpr qsizetype kMaxEntryBytes = 401408;
  static constexpr qsizetype kMaxIndexBytes = 32768;
  static constexpr qsizetype kMaxIndexIds = 256;
  static constexpr qint64 kLifetimeMs = 86400000;
  static constexpr qint64 kFutureSkewMs = 300000;

  // "<brand>_browser_cookie_" and the index item's name.
  static QString entryPrefix();
  static QString indexKey();

  // True when the entry and the index were stored; false for every refusal (a malformed id or
  // cookie file, a dropped header or scope, nothing to keep) and storage failure.
  QCoro::Task<bool> write(QString intentId, std::optional<QString> cookies, BrowserHeaderScopes requestHeaderScopes,
                          BrowserHeaderList sensitiveHeaders = {});
  // None when there is no valid entry; an invalid or expired one is deleted. Reads beside the
  // chain.
  QCoro::Task<std::optional<BrowserSessionCredentials>> readCredentials(QString intentId);
  // Completes once the queued deletion of the entry and its index slot has run; never fails.
  QCoro::Task<void> remove(QString intentId);
  // Start-up: expired entries, and entries the index no longer lists whose own time is past.
  QCoro::Task<void> purgeExpired();
  // True when the entry is gone from the keychain and from the index.
  QCoro::Task<bool> deleteForVaultReset(QString intentId);

  static bool isBrowserIntentId(const QString& id);
  // Cookie headers folded into the cookie file for a yt-dlp run (exact-URL scopes keep theirs);
  // fails with the merge's format errors, or "cookie_scope_url_invalid".
  static core::Result<BrowserSessionCredentials> scopeCookieHeaderForYtDlp(const BrowserSessionCredentials& credentials,
                                                                           const QString& url);

  static constexpr qsizetype kMaxHeaders = 128;
  static constexpr qsizetype kMaxHeaderBytes = 131072;
  static constexpr qsizetype kMaxAuthorizationBytes = 4096;
  static constexpr qsizetype kMaxScopes = 32;
  static constexpr qsizetype kMaxCookieTextBytes = 131072;
  static constexpr qsizetype kMaxCookieLines = 129;
  static constexpr qsizetype kMaxCookieValueBytes = 16384;
  static constexpr qsizetype kMaxCookiePairs = 128;

  // The acceptable entries; empty above 128 entries or 131,072 bytes of names and values in all.
  static BrowserHeaderList sanitizeSensitiveHeaders(const BrowserHeaderList& headers);
  // All scopes or none: empty when a scope URL or one of its headers is refused, above 32 scopes
  // or above 131,072 bytes.
  static BrowserHeaderScopes sanitizeRequestHeaderScopes(const BrowserHeaderScopes& scopes);
  // An http(s) origin, or the canonical text of an exact URL of one, without user information or
  // fragment.
  static bool validRequestHeaderScope(const QString& url);
  // The headers of the exact-URL scope of `url`, else of its origin's scope, else none.
  static BrowserHeaderList requestHeadersForUrl(const BrowserHeaderScopes& scopes, const QString& url);
  // The strict cookie-file rule.
  static bool validCookies(const QString& text);
  // `cookieText` (may be empty: none) with the pairs of `cookieHeader` as host-only session cookies
  // of `url`'s host, replacing same-named cookies of that host and its parents. Fails with the
  // format error "cookie_scope_url_invalid", "cookie_header_invalid" or "cookie_jar_invalid".
  static core::Result<QString> mergeCookieHeader(const QString& cookieText, const QString& cookieHeader,
                                                 const QString& url);

  // The pieces the two vaults share.
  static bool isTokenText(const QString& text, qsizetype maxLength);
  static qsizetype utf8Size(const QString& text);
  // The text starts with the cookie file's first line and a line feed, holds no NUL and is at most
  // 131,072 UTF-8 bytes.
  static bool looksLikeCookieText(const QString& text);
  // Lines ended by LF, CR LF or CR; a final line end adds no empty line.
  static QStringList cookieTextLines(const QString& text);
  // The seven fields of a cookie line (a "#HttpOnly_" prefix removed); empty for comments, empty
  // lines and lines of another shape.
  static QStringList cookieFields(const QString& line);
  // A cookie domain as hosts are compared with it: without leading dots, in lower case.
  static QString cookieDomainKey(const QString& domain);
  // The canonical text of an http(s) URL with a host, without user information or fragment.
  static std::optional<QString> canonicalRequestUrl(const QString& text);
  // "scheme://host[:port]" of such a URL.
  static std::optional<QString> requestOrigin(const QString& text);

 private:
  struct Store;
  std::shared_ptr<Store> store_;
};

}  // namespace app::browser
