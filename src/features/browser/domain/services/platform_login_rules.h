#pragma once

// What the sign-in dialog knows of each platform: the cookie names that prove a signed-in session,
// the addresses of its sign-in and signed-in pages, and the domains whose cookies belong to the
// session. Platforms are lower-case names ("youtube", "instagram", …); "x" is a second name of
// Twitter. A platform without an entry gets the empty list or no rule.

#include "features/browser/services/native_cookie_extractor.h"

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariant>

#include <optional>

namespace app::browser {

struct AuthMarkerSpec {
  // At least one of these, when present.
  std::optional<QSet<QString>> anyOf;
  // Every one of these.
  QSet<QString> allOf;

  bool matches(const QSet<QString>& cookieNames) const;
  bool operator==(const AuthMarkerSpec&) const = default;
};

// What a finished page says about the sign-in, first match wins.
enum class LoginPageVerdict {
  stillOnSignInPage,
  youtubeReadiness,  // a YouTube page: poll the cookie store until the session is there
  successPage,
  platformDomain,
  none,
};

class PlatformLoginRules final {
 public:
  PlatformLoginRules() = delete;

  static std::optional<AuthMarkerSpec> authMarkers(const QString& platform);
  static bool hasRequiredAuthMarker(const QString& platform, const QSet<QString>& cookieNames);
  // The names of the platform's every-one-of set that are absent, sorted; the any-of set is not listed.
  static QStringList missingMarkerNames(const QString& platform, const QSet<QString>& cookieNames);
  static bool isAuthCookieForPlatform(const QString& platform, const QString& cookieName);

  // Fragments searched for as plain substrings of the whole address.
  static QStringList signInPageMarkers(const QString& platform);
  static QStringList successPageMarkers(const QString& platform);
  static QStringList platformDomains(const QString& platform);
  // The domains whose cookies the final check reads, in reading order.
  static QStringList relatedCookieDomains(const QString& platform);
  // The host the YouTube readiness polling reads.
  static QString youtubeReadinessHost();

  static LoginPageVerdict checkPage(const QString& platform, const QString& url);
  static bool isOnSignInPage(const QString& platform, const QString& url);

  // A script's answer as text, trimmed, without one pair of surrounding quotes.
  static QString normalizeJavaScriptCookieResult(const QVariant& result);
  // "a=1; b=2" as cookies of the platform's domain: path "/", secure, not HTTP-only, no expiry.
  static QList<NativeCookie> documentCookiesToNativeCookies(const QString& platform, const QString& text);

  // The platform's name for people, or the "other site" text.
  static QString platformLabel(const QString& platform);
};

}  // namespace app::browser
