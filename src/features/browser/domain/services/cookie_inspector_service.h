#pragma once

// Whether the user is signed in to a platform inside the browser, and whether that sign-in lapses
// soon, from the Netscape cookie text the cookie snapshots give. Only names and expiries are kept:
// a cookie's value never leaves the text it came in.

#include <QtCore/QDateTime>
#include <QtCore/QHashFunctions>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace app::browser {

struct CookieEntry {
  QString name;
  std::optional<QDateTime> expiresAt;  // none: a session cookie

  static constexpr qint64 kExpiringSoonSeconds = 259'200;  // 72 hours
  bool isExpired(const QDateTime& now = QDateTime::currentDateTimeUtc()) const;
  bool isExpiringSoon(const QDateTime& now = QDateTime::currentDateTimeUtc()) const;
  bool operator==(const CookieEntry&) const = default;
};

struct CookieSessionSummary {
  QString platform;
  int totalCookies = 0;
  int expiringSoonCount = 0;
  bool isHealthy = false;

  // No session at all: what a platform without readable cookies gets.
  static CookieSessionSummary none(const QString& platform) { return {platform, 0, 0, false}; }
  bool operator==(const CookieSessionSummary&) const = default;
};

// The captured cookie text of one platform.
struct PlatformCookie {
  QString platform;
  QString cookieString;
  QDateTime savedAt;
  std::optional<QDateTime> expiresAt;
  bool operator==(const PlatformCookie&) const = default;
};
size_t qHash(const PlatformCookie& cookie, size_t seed = 0) noexcept;

class CookieInspectorService final {
 public:
  // The sign-in cookie names, shared by all platforms, matched exactly.
  static const QStringList& authCookieNames();

  QList<CookieEntry> parseCookies(const QString& text) const;
  QList<CookieEntry> findAuthCookies(const QList<CookieEntry>& entries) const;
  bool isSessionHealthy(const QList<CookieEntry>& entries, const QDateTime& now = QDateTime::currentDateTimeUtc()) const;
  CookieSessionSummary summarize(const QString& platform, const QList<CookieEntry>& entries,
                                 const QDateTime& now = QDateTime::currentDateTimeUtc()) const;
};

}  // namespace app::browser
