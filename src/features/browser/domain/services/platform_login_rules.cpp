#include "features/browser/domain/services/platform_login_rules.h"

#include "l10n/app_localizations.h"
#include "core/platform/platform_detector.h"
#include "core/platform/video_platform.h"

#include <QtCore/QHash>
#include <QtCore/QUrl>

#include <algorithm>

namespace app::browser {
namespace {

using Table = QHash<QString, QStringList>;

const QStringList& entryOf(const Table& table, const QString& platform) {
  static const QStringList none;
  const auto found = table.constFind(platform);
  return found == table.constEnd() ? none : *found;
}

const Table& signInTable() {
  static const Table table{
      {QStringLiteral("youtube"),
       {QStringLiteral("accounts.google.com/v3/signin"), QStringLiteral("accounts.google.com/signin"),
        QStringLiteral("accounts.google.com/ServiceLogin"), QStringLiteral("accounts.google.com/AccountChooser"),
        QStringLiteral("accounts.google.com/InteractiveLogin"), QStringLiteral("accounts.google.com/CheckCookie"),
        QStringLiteral("accounts.google.com/speedbump"), QStringLiteral("youtube.com/signin"),
        QStringLiteral("youtube.com/o/oauth2")}},
      {QStringLiteral("instagram"), {QStringLiteral("instagram.com/accounts/login"), QStringLiteral("instagram.com/challenge")}},
      {QStringLiteral("facebook"),
       {QStringLiteral("facebook.com/login"), QStringLiteral("facebook.com/checkpoint"), QStringLiteral("m.facebook.com/login")}},
      {QStringLiteral("tiktok"), {QStringLiteral("tiktok.com/login"), QStringLiteral("tiktok.com/signup")}},
      {QStringLiteral("reddit"), {QStringLiteral("reddit.com/login"), QStringLiteral("reddit.com/register")}},
      {QStringLiteral("pinterest"), {QStringLiteral("pinterest.com/login")}},
      {QStringLiteral("x"),
       {QStringLiteral("twitter.com/i/flow/login"), QStringLiteral("twitter.com/login"), QStringLiteral("x.com/i/flow/login")}},
      {QStringLiteral("douyin"), {QStringLiteral("douyin.com/passport"), QStringLiteral("douyin.com/login")}},
  };
  return table;
}

const Table& successTable() {
  static const Table table{
      {QStringLiteral("youtube"),
       {QStringLiteral("youtube.com/feed"), QStringLiteral("youtube.com/watch"), QStringLiteral("youtube.com/channel"),
        QStringLiteral("youtube.com/c/"), QStringLiteral("youtube.com/@"), QStringLiteral("studio.youtube.com")}},
      {QStringLiteral("instagram"),
       {QStringLiteral("instagram.com/direct"), QStringLiteral("instagram.com/explore"), QStringLiteral("instagram.com/reels"),
        QStringLiteral("instagram.com/accounts/onetap")}},
      {QStringLiteral("facebook"),
       {QStringLiteral("facebook.com/home"), QStringLiteral("facebook.com/?sk="), QStringLiteral("facebook.com/groups"),
        QStringLiteral("facebook.com/watch"), QStringLiteral("facebook.com/marketplace")}},
      {QStringLiteral("tiktok"),
       {QStringLiteral("tiktok.com/foryou"), QStringLiteral("tiktok.com/following"), QStringLiteral("tiktok.com/@")}},
      {QStringLiteral("reddit"), {QStringLiteral("reddit.com/r/"), QStringLiteral("reddit.com/user/"), QStringLiteral("reddit.com/submit")}},
      {QStringLiteral("pinterest"),
       {QStringLiteral("pinterest.com/ideas"), QStringLiteral("pinterest.com/pin/"), QStringLiteral("pinterest.com/search")}},
      {QStringLiteral("x"),
       {QStringLiteral("twitter.com/home"), QStringLiteral("twitter.com/compose"), QStringLiteral("x.com/home"),
        QStringLiteral("x.com/compose")}},
      {QStringLiteral("douyin"),
       {QStringLiteral("douyin.com/recommend"), QStringLiteral("douyin.com/follow"), QStringLiteral("douyin.com/user/")}},
  };
  return table;
}

const Table& domainTable() {
  static const Table table{
      {QStringLiteral("youtube"), {QStringLiteral("youtube.com")}},
      {QStringLiteral("instagram"), {QStringLiteral("instagram.com")}},
      {QStringLiteral("facebook"), {QStringLiteral("facebook.com")}},
      {QStringLiteral("tiktok"), {QStringLiteral("tiktok.com")}},
      {QStringLiteral("reddit"), {QStringLiteral("reddit.com")}},
      {QStringLiteral("pinterest"), {QStringLiteral("pinterest.com")}},
      {QStringLiteral("x"), {QStringLiteral("twitter.com"), QStringLiteral("x.com")}},
      {QStringLiteral("douyin"), {QStringLiteral("douyin.com")}},
  };
  return table;
}

bool holdsAny(const QString& url, const QStringList& fragments) {
  return std::any_of(fragments.cbegin(), fragments.cend(), [&url](const QString& fragment) { return url.contains(fragment); });
}

}  // namespace

bool AuthMarkerSpec::matches(const QSet<QString>& cookieNames) const {
  if (anyOf && !anyOf->intersects(cookieNames)) return false;
  return std::all_of(allOf.cbegin(), allOf.cend(), [&cookieNames](const QString& name) { return cookieNames.contains(name); });
}

std::optional<AuthMarkerSpec> PlatformLoginRules::authMarkers(const QString& platform) {
  static const QHash<QString, AuthMarkerSpec> table{
      {QStringLiteral("youtube"),
       {QSet<QString>{QStringLiteral("SAPISID"), QStringLiteral("__Secure-1PAPISID"), QStringLiteral("__Secure-3PAPISID")},
        {QStringLiteral("LOGIN_INFO")}}},
      {QStringLiteral("facebook"), {std::nullopt, {QStringLiteral("c_user"), QStringLiteral("xs")}}},
      {QStringLiteral("instagram"), {std::nullopt, {QStringLiteral("sessionid")}}},
      {QStringLiteral("twitter"), {std::nullopt, {QStringLiteral("auth_token")}}},
      {QStringLiteral("x"), {std::nullopt, {QStringLiteral("auth_token")}}},
      {QStringLiteral("tiktok"), {std::nullopt, {QStringLiteral("sessionid")}}},
      {QStringLiteral("reddit"), {std::nullopt, {QStringLiteral("reddit_session")}}},
      {QStringLiteral("pinterest"), {std::nullopt, {QStringLiteral("_pinterest_sess")}}},
      {QStringLiteral("douyin"), {std::nullopt, {QStringLiteral("s_v_web_id")}}},
  };
  const auto found = table.constFind(platform);
  if (found == table.constEnd()) return std::nullopt;
  return *found;
}

bool PlatformLoginRules::hasRequiredAuthMarker(const QString& platform, const QSet<QString>& cookieNames) {
  const std::optional<AuthMarkerSpec> spec = authMarkers(platform);
  return spec && spec->matches(cookieNames);
}

QStringList PlatformLoginRules::missingMarkerNames(const QString& platform, const QSet<QString>& cookieNames) {
  QStringList missing;
  if (const std::optional<AuthMarkerSpec> spec = authMarkers(platform)) {
    for (const QString& name : spec->allOf) {
      if (!cookieNames.contains(name)) missing.append(name);
    }
  }
  missing.sort();
  return missing;
}

bool PlatformLoginRules::isAuthCookieForPlatform(const QString& platform, const QString& cookieName) {
  static const QHash<QString, QSet<QString>> table{
      {QStringLiteral("youtube"),
       {QStringLiteral("SID"), QStringLiteral("HSID"), QStringLiteral("SSID"), QStringLiteral("APISID"),
        QStringLiteral("SAPISID"), QStringLiteral("LOGIN_INFO"), QStringLiteral("__Secure-1PAPISID"),
        QStringLiteral("__Secure-3PAPISID"), QStringLiteral("__Secure-1PSID"), QStringLiteral("__Secure-3PSID"),
        QStringLiteral("__Secure-1PSIDTS"), QStringLiteral("__Secure-3PSIDTS")}},
      {QStringLiteral("instagram"), {QStringLiteral("sessionid")}},
      {QStringLiteral("facebook"), {QStringLiteral("c_user"), QStringLiteral("xs"), QStringLiteral("datr")}},
  };
  const auto found = table.constFind(platform);
  return found != table.constEnd() && found->contains(cookieName);
}

QStringList PlatformLoginRules::signInPageMarkers(const QString& platform) { return entryOf(signInTable(), platform); }
QStringList PlatformLoginRules::successPageMarkers(const QString& platform) { return entryOf(successTable(), platform); }
QStringList PlatformLoginRules::platformDomains(const QString& platform) { return entryOf(domainTable(), platform); }

QStringList PlatformLoginRules::relatedCookieDomains(const QString& platform) {
  if (const auto standIn = core::PlatformDetector::standInCookieDomain(core::VideoPlatforms::fromDbString(platform))) {
    return {*standIn};
  }
  if (platform == u"youtube") {
    return {QStringLiteral("youtube.com"),          QStringLiteral("www.youtube.com"),
            QStringLiteral("m.youtube.com"),        QStringLiteral("google.com"),
            QStringLiteral("accounts.google.com"),  QStringLiteral("myaccount.google.com"),
            QStringLiteral("google.com.vn"),        QStringLiteral("googleapis.com")};
  }
  if (platform == u"instagram") return {QStringLiteral("instagram.com"), QStringLiteral("facebook.com")};
  if (platform == u"facebook") return {QStringLiteral("facebook.com"), QStringLiteral("instagram.com")};
  if (platform == u"tiktok") return {QStringLiteral("tiktok.com"), QStringLiteral("bytedance.com")};
  if (platform == u"twitter" || platform == u"x") return {QStringLiteral("twitter.com"), QStringLiteral("x.com")};
  return {platform + QStringLiteral(".com")};
}

QString PlatformLoginRules::youtubeReadinessHost() { return QStringLiteral("www.youtube.com"); }

bool PlatformLoginRules::isOnSignInPage(const QString& platform, const QString& url) {
  return holdsAny(core::PlatformDetector::asPlatformPageUrl(url), signInPageMarkers(platform));
}

LoginPageVerdict PlatformLoginRules::checkPage(const QString& platform, const QString& address) {
  const QString url = core::PlatformDetector::asPlatformPageUrl(address);
  if (isOnSignInPage(platform, url)) return LoginPageVerdict::stillOnSignInPage;
  if (platform == u"youtube") {
    const QUrl parsed(url);
    const QString scheme = parsed.scheme().toLower();
    const QString host = parsed.host().toLower();
    if ((scheme == u"http" || scheme == u"https") && (host == u"youtube.com" || host.endsWith(u".youtube.com"))) {
      return LoginPageVerdict::youtubeReadiness;
    }
  }
  if (holdsAny(url, successPageMarkers(platform))) return LoginPageVerdict::successPage;
  if (holdsAny(url, platformDomains(platform))) return LoginPageVerdict::platformDomain;
  return LoginPageVerdict::none;
}

QString PlatformLoginRules::normalizeJavaScriptCookieResult(const QVariant& result) {
  if (!result.isValid() || result.isNull()) return {};
  QString text = result.toString().trimmed();
  if (text.size() >= 2 && ((text.startsWith(u'"') && text.endsWith(u'"')) || (text.startsWith(u'\'') && text.endsWith(u'\'')))) {
    text = text.mid(1, text.size() - 2);
  }
  return text.trimmed();
}

QList<NativeCookie> PlatformLoginRules::documentCookiesToNativeCookies(const QString& platform, const QString& text) {
  QString domain = NativeCookieExtractor::getPlatformDomain(platform);
  if (!domain.startsWith(u'.')) domain.prepend(u'.');
  QList<NativeCookie> cookies;
  for (const QString& raw : text.split(u';')) {
    const QString part = raw.trimmed();
    const qsizetype equals = part.indexOf(u'=');
    if (part.isEmpty() || equals < 1) continue;
    NativeCookie cookie;
    cookie.name = part.left(equals).trimmed();
    cookie.value = part.mid(equals + 1).trimmed();
    if (cookie.name.isEmpty() || cookie.value.isEmpty()) continue;
    cookie.domain = domain;
    cookie.path = QStringLiteral("/");
    cookie.isSecure = true;
    cookie.isHttpOnly = false;
    cookies.append(cookie);
  }
  return cookies;
}

QString PlatformLoginRules::platformLabel(const QString& platform) {
  return core::VideoPlatforms::properName(platform, l10n::AppLocalizations::downloadsSiteFallback());
}

}  // namespace app::browser
