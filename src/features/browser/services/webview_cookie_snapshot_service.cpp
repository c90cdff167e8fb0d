#include "features/browser/services/webview_cookie_snapshot_service.h"

#include "core/logging/app_logger.h"
#include "core/platform/platform_detector.h"
#include "core/platform/video_platform.h"

#include <QCoro/QCoroTask>

#include <QtCore/QHash>
#include <QtCore/QSet>

#include <utility>

namespace app::browser {

namespace {

using core::VideoPlatform;

// Whether the cookie names show a signed-in session of the platform; platforms without a rule
// need no marker.
bool snapshotHasAuthMarkers(VideoPlatform platform, const QSet<QString>& names, bool downloadMode) {
  switch (platform) {
    case VideoPlatform::youtube:
      return names.contains(QStringLiteral("LOGIN_INFO")) &&
             (names.contains(QStringLiteral("SAPISID")) || names.contains(QStringLiteral("__Secure-1PAPISID")) ||
              names.contains(QStringLiteral("__Secure-3PAPISID")));
    case VideoPlatform::facebook:
      return names.contains(QStringLiteral("c_user")) && names.contains(QStringLiteral("xs"));
    case VideoPlatform::instagram:
      return names.contains(QStringLiteral("sessionid"));
    case VideoPlatform::twitter:
      return names.contains(QStringLiteral("auth_token"));
    case VideoPlatform::tiktok:
      return names.contains(QStringLiteral("sessionid")) || names.contains(QStringLiteral("sessionid_ss")) ||
             (downloadMode && names.contains(QStringLiteral("_waftokenid")));
    case VideoPlatform::reddit:
      return names.contains(QStringLiteral("reddit_session"));
    case VideoPlatform::pinterest:
      return names.contains(QStringLiteral("_pinterest_sess"));
    default:
      return true;
  }
}

QCoro::Task<std::optional<QList<NativeCookie>>> snapshotReadOverChannel(QPointer<host::MethodChannel> channel,
                                                                        QString domain,
                                                                        std::chrono::milliseconds budget) {
  co_return co_await NativeCookieExtractor::readCookiesForDomain(std::move(channel), std::move(domain), budget);
}

}  // namespace

WebViewCookieSnapshotService::WebViewCookieSnapshotService(CookieReader cookieReader)
    : cookieReader_(std::move(cookieReader)) {}

std::shared_ptr<WebViewCookieSnapshotService> WebViewCookieSnapshotService::overChannel(
    QPointer<host::MethodChannel> channel, std::chrono::milliseconds readBudget) {
  return std::make_shared<WebViewCookieSnapshotService>([channel, readBudget](QString domain) {
    return snapshotReadOverChannel(channel, std::move(domain), readBudget);
  });
}

QString WebViewCookieSnapshotService::snapshotDomain(VideoPlatform platform) {
  if (platform == VideoPlatform::youtube) return QStringLiteral("www.youtube.com");
  if (platform == VideoPlatform::twitter) return QStringLiteral("x.com");
  return NativeCookieExtractor::getPlatformDomain(core::name(platform));
}

std::optional<QString> WebViewCookieSnapshotService::platformSnapshot(const QList<NativeCookie>& cookies,
                                                                      VideoPlatform platform, bool downloadMode,
                                                                      const QDateTime& now) {
  QList<NativeCookie> kept;
  QHash<QString, qsizetype> placeOf;
  for (const NativeCookie& cookie : cookies) {
    if (cookie.name.isEmpty() || cookie.value.isEmpty()) continue;
    if (cookie.expires && *cookie.expires < now) continue;
    if (!cookie.fitsNetscapeLine()) continue;
    const QString key = cookie.domain + QLatin1Char('\t') + cookie.path + QLatin1Char('\t') + cookie.name;
    const auto known = placeOf.constFind(key);
    if (known != placeOf.constEnd()) {
      kept[*known] = cookie;
      continue;
    }
    if (kept.size() >= kCookieLimit) {
      core::appLogger.warning(QStringLiteral("[Cookies] cookie_snapshot_cookie_limit: the browser holds more than %1 "
                                             "cookies for the site; going on without them")
                                  .arg(kCookieLimit));
      return std::nullopt;
    }
    placeOf.insert(key, kept.size());
    kept.append(cookie);
  }

  QSet<QString> names;
  for (const NativeCookie& cookie : std::as_const(kept)) names.insert(cookie.name);
  // A sign-in timestamp without the session it belongs to only confuses the site.
  const auto unpaired = [&names](const NativeCookie& cookie) {
    return (cookie.name == u"__Secure-1PSIDTS" && !names.contains(QStringLiteral("__Secure-1PSID"))) ||
           (cookie.name == u"__Secure-3PSIDTS" && !names.contains(QStringLiteral("__Secure-3PSID")));
  };
  kept.removeIf(unpaired);
  if (kept.isEmpty()) return std::nullopt;
  names.clear();
  for (const NativeCookie& cookie : std::as_const(kept)) names.insert(cookie.name);
  if (!snapshotHasAuthMarkers(platform, names, downloadMode)) return std::nullopt;
  return NativeCookieExtractor::cookiesToNetscapeFormat(kept);
}

QCoro::Task<std::optional<QString>> WebViewCookieSnapshotService::netscapeForDownloadUrl(QString url) {
  const VideoPlatform platform = core::PlatformDetector::detectPlatform(url);
  if (platform == VideoPlatform::unknown || !cookieReader_) co_return std::nullopt;
  const CookieReader reader = cookieReader_;
  const QDateTime now = QDateTime::currentDateTime();
  const std::optional<QList<NativeCookie>> cookies = co_await reader(snapshotDomain(platform));
  if (!cookies) {
    core::appLogger.warning(QStringLiteral("[Cookies] WebView cookie capture timed out after %1ms")
                                .arg(std::chrono::milliseconds(kReadBudget).count()));
    co_return std::nullopt;
  }
  co_return platformSnapshot(*cookies, platform, true, now);
}

}  // namespace app::browser
