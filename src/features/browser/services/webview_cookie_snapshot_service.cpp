/*
 * Turns cookies from an injected reader into Netscape cookie-file text by one of two routes. A
 * platform link goes through platformRead and platformSnapshot, which read one domain, drop
 * unpaired timestamps and ask for sign-in markers; request links go through requestHosts and
 * requestSnapshot, which do neither. Both routes merge cookies in a SnapshotJar, so the filter,
 * the replacement rule and the limit are shared. A reader result without a value means the budget
 * ran out, while an empty list is a finished read that found nothing.
 */
#include "features/browser/services/webview_cookie_snapshot_service.h"

#include "core/database/database_errors.h"
#include "core/logging/app_logger.h"
#include "core/platform/platform_detector.h"
#include "core/platform/video_platform.h"
#include "features/downloads/public/queue/cookie_snapshot_timeout.h"

#include <QCoro/QCoroTask>

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QUrl>

#include <utility>
#include <vector>

namespace app::browser {

namespace {

using core::VideoPlatform;

// Whether the cookie names show a signed-in session of the platform; platforms without a rule
// need no marker.
bool snapshotHasAuthMarkers(VideoPlatform platform, const QSet<QString>& names, bool downloadMode) {
  switch (platform) {
    case VideoPlatform::youtube:
      // LOGIN_INFO is required together with any one of the other three: LOGIN_INFO with
      // __Secure-3PAPISID passes, SAPISID alone does not.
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
      // _waftokenid alone is enough for a download, but in page mode one of the two session
      // cookies must be there.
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

// The snapshot's jar: live cookies with a name and a value, one per domain, path and name (a
// later one takes the place of the first).
class SnapshotJar {
 public:
  // False when a new cookie would pass the limit.
  bool add(const QList<NativeCookie>& cookies, const QDateTime& now) {
    // On false the jar still holds what was added before the limit was met, so callers drop the
    // whole jar rather than use a partial one.
    for (const NativeCookie& cookie : cookies) {
      if (cookie.name.isEmpty() || cookie.value.isEmpty()) continue;
      // A cookie without an expiry time stays, and so does one that expires exactly at now.
      if (cookie.expires && *cookie.expires < now) continue;
      if (!cookie.fitsNetscapeLine()) continue;
      const QString key = cookie.domain + QLatin1Char('\t') + cookie.path + QLatin1Char('\t') + cookie.name;
      const auto known = placeOf_.constFind(key);
      if (known != placeOf_.constEnd()) {
        // Overwriting in place keeps the first one's position: adding A, B and then a newer A
        // gives the newer A followed by B.
        kept[*known] = cookie;
        continue;
      }
      // The limit is tested after the duplicate lookup, so a full jar still accepts replacements;
      // only the 2049th distinct cookie is refused.
      if (kept.size() >= WebViewCookieSnapshotService::kCookieLimit) return false;
      // The size before the append is the index the new cookie is about to get, so the insert has
      // to come first.
      placeOf_.insert(key, kept.size());
      kept.append(cookie);
    }
    return true;
  }

  // placeOf_ stores indexes into this list. Removing entries makes those indexes stale, so it may
  // be done only once no further add will follow, as in platformSnapshot.
  QList<NativeCookie> kept;

 private:
  QHash<QString, qsizetype> placeOf_;
};

constexpr QLatin1String kCookieLimitCode{"cookie_snapshot_cookie_limit"};
constexpr QLatin1String kHostLimitCode{"cookie_snapshot_host_limit"};

void warnCookieLimit() {
  core::appLogger.warning(QStringLiteral("[Cookies] cookie_snapshot_cookie_limit: the browser holds more than %1 "
                                         "cookies for the site; going on without them")
                              .arg(WebViewCookieSnapshotService::kCookieLimit));
}

WebViewCookieSnapshotService::Snapshot snapshotFormatError(const QString& code) {
  return WebViewCookieSnapshotService::Snapshot::failure(database::FormatException(code));
}

// Tells the cookie-limit failure from a time-out, so that callers log only the one platformRead
// has not logged yet. A null error gives false.
bool snapshotIsFormatError(const core::ExceptionPtr& error) {
  return dynamic_cast<const database::FormatException*>(error.get()) != nullptr;
}

void warnSnapshotTimeout(std::chrono::milliseconds budget) {
  core::appLogger.warning(QStringLiteral("[Cookies] WebView cookie capture timed out after %1ms").arg(budget.count()));
}

// A plain function rather than a coroutine lambda: its by-value parameters live in the coroutine
// frame for the whole read, whereas a lambda's captures would be reached through a closure that
// may be gone after a suspension.
QCoro::Task<std::optional<QList<NativeCookie>>> snapshotReadOverChannel(QPointer<desktop::MethodChannel> channel,
                                                                        QString domain,
                                                                        std::chrono::milliseconds budget) {
  co_return co_await NativeCookieExtractor::readCookiesForDomain(std::move(channel), std::move(domain), budget);
}

}  // namespace

WebViewCookieSnapshotService::WebViewCookieSnapshotService(CookieReader cookieReader,
                                                           std::chrono::milliseconds readBudget)
    : cookieReader_(std::move(cookieReader)), readBudget_(readBudget) {}

std::shared_ptr<WebViewCookieSnapshotService> WebViewCookieSnapshotService::overChannel(
    QPointer<desktop::MethodChannel> channel, std::chrono::milliseconds readBudget) {
  // The budget goes to two places: the reader, which enforces it, and the service, which starts no
  // timer and only reports the number.
  return std::make_shared<WebViewCookieSnapshotService>(
      [channel, readBudget](QString domain) { return snapshotReadOverChannel(channel, std::move(domain), readBudget); },
      readBudget);
}

QString WebViewCookieSnapshotService::snapshotDomain(VideoPlatform platform) {
  if (platform == VideoPlatform::youtube) return QStringLiteral("www.youtube.com");
  if (platform == VideoPlatform::twitter) return QStringLiteral("x.com");
  return NativeCookieExtractor::getPlatformDomain(core::name(platform));
}

std::optional<QString> WebViewCookieSnapshotService::platformSnapshot(const QList<NativeCookie>& cookies,
                                                                      VideoPlatform platform, bool downloadMode,
                                                                      const QDateTime& now) {
  SnapshotJar jar;
  if (!jar.add(cookies, now)) {
    warnCookieLimit();
    return std::nullopt;
  }
  QList<NativeCookie>& kept = jar.kept;

  QSet<QString> names;
  for (const NativeCookie& cookie : std::as_const(kept)) names.insert(cookie.name);
  // A sign-in timestamp without the session it belongs to only confuses the site.
  const auto unpaired = [&names](const NativeCookie& cookie) {
    // Pairing goes by name alone and per number: __Secure-1PSIDTS is dropped when only
    // __Secure-3PSID is present.
    return (cookie.name == u"__Secure-1PSIDTS" && !names.contains(QStringLiteral("__Secure-1PSID"))) ||
           (cookie.name == u"__Secure-3PSIDTS" && !names.contains(QStringLiteral("__Secure-3PSID")));
  };
  // The predicate reads names by reference, so the set must stay filled until this call is done.
  kept.removeIf(unpaired);
  // Needed for platforms without a marker rule, which would otherwise go on to format an empty
  // list.
  if (kept.isEmpty()) return std::nullopt;
  // Collected again so that the marker check sees only the cookies that will be written out.
  names.clear();
  for (const NativeCookie& cookie : std::as_const(kept)) names.insert(cookie.name);
  if (!snapshotHasAuthMarkers(platform, names, downloadMode)) return std::nullopt;
  return NativeCookieExtractor::cookiesToNetscapeFormat(kept);
}

QCoro::Task<WebViewCookieSnapshotService::Snapshot> WebViewCookieSnapshotService::platformRead(QString url,
                                                                                           bool downloadMode) {
  const VideoPlatform platform = core::PlatformDetector::detectPlatform(url);
  if (platform == VideoPlatform::unknown || !cookieReader_) co_return Snapshot::success(std::nullopt);
  // Reader and budget are copied before the await, and the code after it touches no member, so it
  // does not depend on the service still existing when the read ends.
  const CookieReader reader = cookieReader_;
  const std::chrono::milliseconds budget = readBudget_;
  // Taken before the read, so a cookie that expires while the read is running still counts as
  // live.
  const QDateTime now = QDateTime::currentDateTime();
  const std::optional<QList<NativeCookie>> cookies = co_await reader(snapshotDomain(platform));
  if (!cookies) {
    warnSnapshotTimeout(budget);
    co_return Snapshot::failure(downloads::WebViewCookieSnapshotTimeoutException(budget));
  }
  // Merging here turns an overflow into a failure the caller can see; platformSnapshot would only
  // return none. It then gets an already merged list, so its own limit is not reached from here,
  // and filtering again with the same now changes nothing.
  SnapshotJar jar;
  if (!jar.add(*cookies, now)) co_return snapshotFormatError(kCookieLimitCode);
  co_return Snapshot::success(platformSnapshot(jar.kept, platform, downloadMode, now));
}

QCoro::Task<std::optional<QString>> WebViewCookieSnapshotService::netscapeForDownloadUrl(QString url) {
  const Snapshot snapshot = co_await platformRead(std::move(url), true);
  // platformRead logs a time-out itself but not the cookie limit, so the limit is logged here
  // before both failures become none.
  if (snapshot.isFailure() && snapshotIsFormatError(snapshot.exceptionOrNull())) warnCookieLimit();
  co_return snapshot.isFailure() ? std::nullopt : snapshot.dataOrThrow();
}

QCoro::Task<WebViewCookieSnapshotService::Snapshot> WebViewCookieSnapshotService::netscapeForDownloadUrlOrThrow(
    QString url) {
  co_return co_await platformRead(std::move(url), true);
}

QCoro::Task<std::optional<QString>> WebViewCookieSnapshotService::netscapeForUrl(QString url) {
  const Snapshot snapshot = co_await platformRead(std::move(url), false);
  if (snapshot.isFailure() && snapshotIsFormatError(snapshot.exceptionOrNull())) warnCookieLimit();
  co_return snapshot.isFailure() ? std::nullopt : snapshot.dataOrThrow();
}

core::Result<QStringList> WebViewCookieSnapshotService::requestHosts(const QStringList& urls) {
  QStringList hosts;
  for (const QString& text : urls) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) continue;
    const QString scheme = url.scheme().toLower();
    if (scheme != u"http" && scheme != u"https") continue;
    if (!url.userInfo().isEmpty()) continue;
    const QString host = url.host().toLower();
    // Repeats are skipped before the limit is tested, so many links to one host count once. The
    // port is no part of host(), so links that differ only in port share an entry.
    if (host.isEmpty() || hosts.contains(host)) continue;
    // Eight distinct hosts are accepted; the ninth fails the whole request instead of being cut
    // off.
    if (hosts.size() >= kRequestHostLimit) {
      return core::Result<QStringList>::failure(database::FormatException(kHostLimitCode));
    }
    hosts.append(host);
  }
  return core::Result<QStringList>::success(std::move(hosts));
}

WebViewCookieSnapshotService::Snapshot WebViewCookieSnapshotService::requestSnapshot(
    const QList<QList<NativeCookie>>& reads, const QDateTime& now) {
  // One jar spans all reads: a cookie that two hosts both return is written once, with the later
  // read's value, and the limit applies to the total rather than to each host.
  SnapshotJar jar;
  for (const QList<NativeCookie>& cookies : reads) {
    if (!jar.add(cookies, now)) return snapshotFormatError(kCookieLimitCode);
  }
  if (jar.kept.isEmpty()) return Snapshot::success(std::nullopt);
  return Snapshot::success(NativeCookieExtractor::cookiesToNetscapeFormat(jar.kept));
}

QCoro::Task<WebViewCookieSnapshotService::Snapshot> WebViewCookieSnapshotService::netscapeForRequestUrls(
    QStringList urls) {
  // Hosts are checked before any read starts, so a refused request costs no cookie access.
  const core::Result<QStringList> hosts = requestHosts(urls);
  if (hosts.isFailure()) {
    core::appLogger.warning(QStringLiteral("[Cookies] cookie_snapshot_host_limit: the request names more than %1 hosts")
                                .arg(kRequestHostLimit));
    co_return Snapshot::failure(hosts.exceptionOrNull());
  }
  if (hosts.dataOrThrow().isEmpty() || !cookieReader_) co_return Snapshot::success(std::nullopt);
  const CookieReader reader = cookieReader_;
  const std::chrono::milliseconds budget = readBudget_;
  const QDateTime now = QDateTime::currentDateTime();
  // All hosts are asked at once, so the whole snapshot stays within one budget.
  std::vector<QCoro::Task<std::optional<QList<NativeCookie>>>> reading;
  for (const QString& host : hosts.dataOrThrow()) reading.push_back(reader(host));
  QList<QList<NativeCookie>> reads;
  bool timedOut = false;
  for (auto& read : reading) {
    std::optional<QList<NativeCookie>> cookies = co_await std::move(read);
    // The loop goes on after a time-out, so every started read is awaited before the vector is
    // destroyed.
    if (!cookies) timedOut = true;
    else reads.append(std::move(*cookies));
  }
  // One host without an answer discards the cookies of all the others; a partial set is not
  // returned.
  if (timedOut) {
    warnSnapshotTimeout(budget);
    co_return Snapshot::success(std::nullopt);
  }
  const Snapshot snapshot = requestSnapshot(reads, now);
  // The cookie limit is the one failure requestSnapshot produces, so no type test is needed here.
  if (snapshot.isFailure()) warnCookieLimit();
  else {
    core::appLogger.debug(QStringLiteral("[Cookies] Request snapshot over %1 hosts: %2")
                              .arg(hosts.dataOrThrow().size())
                              .arg(snapshot.dataOrThrow() ? QStringLiteral("cookies") : QStringLiteral("none")));
  }
  co_return snapshot;
}

}  // namespace app::browser
