#pragma once

// The checks a stored direct request (its headers, Cookie header, cookie file and one-shot POST
// body) must pass, and the Cookie header rebuilt from a cookie file for one request URL.

#include "features/browser/data/services/browser_session_cookie_vault.h"

#include <optional>

namespace app::browser {

class BrowserDirectRequestVault final {
 public:
  BrowserDirectRequestVault() = delete;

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
};

}  // namespace app::browser
