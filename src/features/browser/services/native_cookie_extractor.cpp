#include "features/browser/services/native_cookie_extractor.h"

#include "core/config/brand_config.h"
#include "core/desktop/host_call.h"
#include "core/desktop/host_channel.h"
#include "core/logging/app_logger.h"
#include "core/platform/platform_detector.h"
#include "core/platform/video_platform.h"

#include <QCoro/QCoroTask>

#include <QtCore/QStringList>
#include <QtCore/QVariantList>

namespace app::browser {

namespace {

// The host sends seconds as a fractional number; milliseconds are taken as well.
std::optional<QDateTime> nativeCookieExpiry(const QVariant& raw) {
  if (!raw.isValid() || raw.isNull()) return std::nullopt;
  bool ok = false;
  double value = raw.toDouble(&ok);
  if (!ok || value <= 0) return std::nullopt;
  if (value < 1'000'000'000'000.0) value *= 1000.0;
  return QDateTime::fromMSecsSinceEpoch(qRound64(value));
}

bool nativeCookieHasBreak(const QString& text) {
  for (const QChar character : text) {
    if (character == u'\t' || character == u'\n' || character == u'\r') return true;
  }
  return false;
}

}  // namespace

NativeCookie NativeCookie::fromMap(const QVariantMap& map) {
  NativeCookie cookie;
  const auto text = [&map](const char* key, QString& into) {
    const QVariant value = map.value(QLatin1String(key));
    if (value.typeId() == QMetaType::QString) into = value.toString();
  };
  const auto flag = [&map](const char* key, bool& into) {
    const QVariant value = map.value(QLatin1String(key));
    if (value.typeId() == QMetaType::Bool) into = value.toBool();
  };
  text("name", cookie.name);
  text("value", cookie.value);
  text("domain", cookie.domain);
  text("path", cookie.path);
  cookie.expires = nativeCookieExpiry(map.value(QStringLiteral("expiresDate")));
  flag("isSecure", cookie.isSecure);
  flag("isHttpOnly", cookie.isHttpOnly);
  return cookie;
}

QString NativeCookie::toNetscapeLine() const {
  const qint64 expiry = expires ? expires->toMSecsSinceEpoch() / 1000 : 0;
  QString line;
  line.reserve(domain.size() + path.size() + name.size() + value.size() + 40);
  line.append(domain).append(u'\t');
  line.append(domain.startsWith(u'.') ? QLatin1String("TRUE") : QLatin1String("FALSE")).append(u'\t');
  line.append(path).append(u'\t');
  line.append(isSecure ? QLatin1String("TRUE") : QLatin1String("FALSE")).append(u'\t');
  line.append(QString::number(expiry)).append(u'\t');
  line.append(name).append(u'\t').append(value);
  return line;
}

QString NativeCookie::toString() const {
  return QStringLiteral("NativeCookie(name=") + name + QStringLiteral(", value=<redacted>, domain=") + domain +
         QStringLiteral(", httpOnly=") + (isHttpOnly ? QStringLiteral("true") : QStringLiteral("false")) +
         QLatin1Char(')');
}

bool NativeCookie::fitsNetscapeLine() const {
  return !nativeCookieHasBreak(name) && !nativeCookieHasBreak(value) && !nativeCookieHasBreak(domain) &&
         !nativeCookieHasBreak(path);
}

QString NativeCookieExtractor::channelName() {
  return desktop::channelPrefix() + QStringLiteral("/native_cookies");
}

QCoro::Task<std::optional<QList<NativeCookie>>> NativeCookieExtractor::readCookiesForDomain(
    QPointer<desktop::MethodChannel> channel, QString domain, std::chrono::milliseconds budget) {
  const desktop::MethodReply reply = co_await desktop::callHost(
      std::move(channel), QStringLiteral("getCookiesForDomain"), QVariantMap{{QStringLiteral("domain"), domain}}, budget);
  if (reply.isError() && reply.code == u"TIMEOUT") co_return std::nullopt;
  if (reply.isError()) {
    core::appLogger.debug(QStringLiteral("[NativeCookie] Platform error: ") + reply.message);
    co_return QList<NativeCookie>{};
  }
  // No browser on this side of the channel yet, or no cookies.
  if (!reply.isSuccess() || !reply.value.isValid() || reply.value.isNull()) co_return QList<NativeCookie>{};
  if (reply.value.typeId() != QMetaType::QVariantList) {
    core::appLogger.debug(QStringLiteral("[NativeCookie] Error getting cookies for domain: not a list"));
    co_return QList<NativeCookie>{};
  }
  QList<NativeCookie> cookies;
  QStringList httpOnly;
  for (const QVariant& entry : reply.value.toList()) {
    if (entry.typeId() != QMetaType::QVariantMap) {
      core::appLogger.debug(QStringLiteral("[NativeCookie] Error getting cookies for domain: an entry is no map"));
      co_return QList<NativeCookie>{};
    }
    cookies.append(NativeCookie::fromMap(entry.toMap()));
    if (cookies.last().isHttpOnly) httpOnly.append(cookies.last().name);
  }
  core::appLogger.debug(QStringLiteral("[NativeCookie] Got %1 cookies for domain %2").arg(cookies.size()).arg(domain));
  if (!httpOnly.isEmpty()) {
    core::appLogger.debug(QStringLiteral("[NativeCookie] Found %1 HttpOnly cookies: ").arg(httpOnly.size()) +
                          httpOnly.join(QStringLiteral(", ")));
  }
  co_return cookies;
}

QString NativeCookieExtractor::cookiesToNetscapeFormat(const QList<NativeCookie>& cookies) {
  QString text = QStringLiteral("# Netscape HTTP Cookie File\n# https://curl.se/docs/http-cookies.html\n") +
                 QStringLiteral("# This file was generated by ") + core::BrandConfig::current().displayName() +
                 QStringLiteral(" (native). Do not edit.\n\n");
  text.reserve(text.size() + cookies.size() * 96);
  for (const NativeCookie& cookie : cookies) {
    if (cookie.name.isEmpty() || cookie.value.isEmpty() || !cookie.fitsNetscapeLine()) continue;
    text.append(cookie.toNetscapeLine()).append(u'\n');
  }
  return text;
}

QCoro::Task<bool> NativeCookieExtractor::clearCookies(QPointer<desktop::MethodChannel> channel) {
  const desktop::MethodReply reply = co_await desktop::callHost(std::move(channel), QStringLiteral("clearCookies"));
  if (reply.isError()) {
    core::appLogger.debug(QStringLiteral("[NativeCookie] Error clearing cookies: ") + reply.message);
    co_return false;
  }
  co_return reply.isSuccess() && reply.value.typeId() == QMetaType::Bool && reply.value.toBool();
}

QString NativeCookieExtractor::getPlatformDomain(const QString& platformName) {
  const QString name = platformName.toLower();
  if (const auto standIn = core::PlatformDetector::standInCookieDomain(core::VideoPlatforms::fromDbString(name))) return *standIn;
  if (name == u"youtube" || name == u"instagram" || name == u"facebook" || name == u"tiktok" || name == u"reddit" ||
      name == u"pinterest") {
    return name + QStringLiteral(".com");
  }
  if (name == u"twitter" || name == u"x") return QStringLiteral("twitter.com");
  return platformName + QStringLiteral(".com");
}

}  // namespace app::browser
