#pragma once

// The checks a stored direct request (its headers, Cookie header, cookie file and one-shot POST
// body) must pass, and the Cookie header rebuilt from a cookie file for one request URL.

#include "features/browser/data/services/browser_session_cookie_vault.h"

#include <optional>

namespace app::browser {

class BrowserRequestContextRecord;

// The request context of one direct download, as the vault gives it back (without its URL).
struct BrowserDirectRequestContext {
  BrowserHeaderList headers;
  BrowserHeaderScopes requestHeaderScopes;
  // A Cookie header value.
  std::optional<QString> cookies;
  // Netscape cookie-file text.
  std::optional<QString> netscapeCookies;
  QString method = QStringLiteral("GET");
  std::optional<QString> bodyBase64;
  bool originScopedHeaders = false;

  bool operator==(const BrowserDirectRequestContext&) const = default;

  bool isOneShotPost() const { return method == u"POST" && bodyBase64.has_value(); }
  // The fixed headers with the URL's scoped headers laid over them.
  BrowserHeaderList headersForUrl(const QString& url) const;
  std::optional<QString> cookieHeaderForUrl(const QString& url) const;
};

struct BrowserDirectRequestWriteOptions {
  std::optional<QString> cookiesString;
  QString requestMethod = QStringLiteral("GET");
  std::optional<QString> bodyBase64;
  bool originScopedHeaders = false;
  // Keep the context in this object's memory when the keychain refuses it.
  bool allowEphemeralFallback = false;
};

// The request context (headers, cookies, a one-time POST body) of a direct download, kept in the
// keychain under the download id for at most a day and bound to one URL. A POST body is handed
// out once. Keychain changes of every object of the class run on one chain; the memory fallback
// belongs to the object.
class BrowserDirectRequestVault final {
 public:
  // With a record, a profile that never stored a context asks the keychain nothing, and nothing is
  // stored before the record says so on disk.
  explicit BrowserDirectRequestVault(std::shared_ptr<BrowserSecretStorage> storage, BrowserVaultClock now = {},
                                     std::shared_ptr<BrowserRequestContextRecord> record = nullptr);

  static constexpr qsizetype kMaxEntryBytes = 1638400;
  static constexpr qsizetype kMaxUrlLength = 16384;
  static constexpr qsizetype kMaxMemoryEntries = 256;

  static QString entryPrefix();
  static QString indexKey();

  // Parameters in the order the callers pass them. True when stored, or when a plain GET needs
  // nothing stored; false for every refusal and (without the fallback) a storage failure.
  QCoro::Task<bool> write(std::optional<QString> netscapeCookies, qint64 downloadId, BrowserHeaderList headers,
                          BrowserHeaderScopes requestHeaderScopes, QString url,
                          BrowserDirectRequestWriteOptions options = {});
  QCoro::Task<std::optional<BrowserDirectRequestContext>> read(qint64 downloadId, QString url);
  // The context of a one-shot POST, once; it is gone afterwards. A GET entry gives none and stays.
  QCoro::Task<std::optional<BrowserDirectRequestContext>> consumeOneShotPost(qint64 downloadId, QString url);
  QCoro::Task<void> remove(qint64 downloadId);
  QCoro::Task<void> purgeExpired();
  QCoro::Task<bool> deleteForVaultReset(qint64 downloadId);

  // The canonical text of an http(s) URL of at most 16,384 characters, with a host, without user
  // information or fragment.
  static std::optional<QString> safeUrl(const QString& url);
  // Ids kept in memory, oldest first (for tests and diagnostics; no secrets).
  QList<qint64> memoryFallbackIds() const;

  static constexpr qsizetype kMaxPostBodyBytes = 1048576;
  static constexpr qsizetype kMaxPostBodyBase64Length = 1398104;

  // The rule of BrowserSessionCookieVault::sanitizeSensitiveHeaders.
  static BrowserHeaderList sanitizeHeaders(const BrowserHeaderList& headers);
  // The trimmed header; none when empty, over 131,072 bytes or holding CR, LF or NUL.
  static std::optional<QString> sanitizeCookieHeader(const std::optional<QString>& text);
  // The text when it looks like a cookie file (the first line, no NUL, at most 131,072 bytes).
  static std::optional<QString> sanitizeNetscapeCookies(const std::optional<QString>& text);
  // The text when it is canonical padded Base64 of at most 1 MiB.
  static std::optional<QString> sanitizePostBodyBase64(const std::optional<QString>& text);
  // "name=value; ..." of the live cookies that match the URL's host, path and scheme, longest
  // cookie path first, then in file order; none when nothing matches.
  static std::optional<QString> cookieHeaderForUrl(const QString& cookieText, const QString& url);
  // As above at the given time, in seconds since the epoch.
  static std::optional<QString> cookieHeaderForUrl(const QString& cookieText, const QString& url, qint64 nowSeconds);

  struct Store;

 private:
  std::shared_ptr<Store> store_;
};

}  // namespace app::browser
