/*
 * Answers channel calls about cookies from a list that mirrors the profile's cookie store. The
 * store reports through signals, which keep the list current; a read soon after construction may
 * see just part of the stored cookies. handleMethodCall picks a coroutine by name, and the readers
 * wait one event loop turn, drop expired cookies and turn the rest into maps. The plugin may be
 * destroyed during that wait, so the readers hold a QPointer to it and answer with an empty list
 * when it is gone.
 */
#include "host/web/cookie_plugin.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtCore/QDateTime>
#include <QtCore/QMap>
#include <QtCore/QStringList>
#include <QtWebEngineCore/QWebEngineCookieStore>
#include <QtWebEngineCore/QWebEngineProfile>

#include <chrono>
#include <cstdio>
#include <utility>

namespace app::host::web {
namespace {

const QString kDataStoreSource = QStringLiteral("WKWebsiteDataStore");

// The sink used when the constructor gets no writer. The flush makes a line visible at once even
// when standard output is a pipe, which is buffered in blocks.
void writeToStandardOutput(const QString& line) {
  const QByteArray bytes = line.toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// A later turn of the event loop: replies never come back inside the call that asked.
QCoro::Task<void> nextTurn() {
  // Even a zero-length timer fires from the event loop, so the caller is suspended until control
  // is back there.
  co_await QCoro::sleepFor(std::chrono::milliseconds(0));
}

QVariant sameSiteText(QNetworkCookie::SameSite policy) {
  switch (policy) {
    case QNetworkCookie::SameSite::Lax:
      return QStringLiteral("lax");
    case QNetworkCookie::SameSite::Strict:
      return QStringLiteral("strict");
    // "None" lifts the restriction: like an unset policy, it is no policy at all.
    case QNetworkCookie::SameSite::None:
    case QNetworkCookie::SameSite::Default:
      break;
  }
  // A valid variant holding null, so the map carries an explicit null rather than an invalid
  // variant.
  return QVariant::fromValue(nullptr);
}

// The platform's usual text of a map, as in ["a.example": 2, "b.example": 1]; sorted for repeatable logs.
QString domainCountsText(const QVariantList& maps) {
  QMap<QString, int> counts;
  // Counts the domain text as it stands: ".a.example" and "a.example" are two entries.
  for (const QVariant& map : maps) ++counts[map.toMap().value(QStringLiteral("domain")).toString()];
  if (counts.isEmpty()) return QStringLiteral("[:]");
  QStringList entries;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
    entries << QStringLiteral("\"%1\": %2").arg(it.key()).arg(it.value());
  }
  return QLatin1Char('[') + entries.join(QStringLiteral(", ")) + QLatin1Char(']');
}

}  // namespace

// Without a profile nothing is connected and the list stays empty, so reads give no cookies.
CookiePlugin::CookiePlugin(QWebEngineProfile* profile, LineWriter diagnostics, QObject* parent)
    : QObject(parent), profile_(profile), diagnostics_(diagnostics ? std::move(diagnostics) : writeToStandardOutput) {
  if (profile == nullptr) return;
  QWebEngineCookieStore* store = profile->cookieStore();
  // Both connections must exist before loadAllCookies, or cookies announced in between would be
  // missing from the list.
  connect(store, &QWebEngineCookieStore::cookieAdded, this, &CookiePlugin::remember);
  connect(store, &QWebEngineCookieStore::cookieRemoved, this, &CookiePlugin::forget);
  // Announces the stored cookies through cookieAdded.
  store->loadAllCookies();
}

CookiePlugin::~CookiePlugin() = default;

// Keeps one entry per identity (name, domain and path). A cookie set again with a new value or
// expiry replaces the old entry in place, so a repeated announcement makes no duplicate.
void CookiePlugin::remember(const QNetworkCookie& cookie) {
  for (QNetworkCookie& known : cookies_) {
    if (known.hasSameIdentifier(cookie)) {
      known = cookie;
      return;
    }
  }
  cookies_.append(cookie);
}

void CookiePlugin::forget(const QNetworkCookie& cookie) {
  cookies_.removeIf([&cookie](const QNetworkCookie& known) { return known.hasSameIdentifier(cookie); });
}

// The store drops an expired cookie only when it next looks at it; a reader must not see it before.
QList<QNetworkCookie> CookiePlugin::liveCookies() const {
  if (profile_.isNull()) return {};
  const QDateTime now = QDateTime::currentDateTimeUtc();
  QList<QNetworkCookie> live;
  live.reserve(cookies_.size());
  for (const QNetworkCookie& cookie : cookies_) {
    // A session cookie has no expiry date to compare, so it is let through first. A cookie that
    // expires exactly now already counts as expired.
    if (!cookie.isSessionCookie() && cookie.expirationDate() <= now) continue;
    live.append(cookie);
  }
  return live;
}

QVariantMap CookiePlugin::cookieToDictionary(const QNetworkCookie& cookie) {
  const bool session = cookie.isSessionCookie();
  QVariantMap map;
  map.insert(QStringLiteral("name"), QString::fromUtf8(cookie.name()));
  map.insert(QStringLiteral("value"), QString::fromUtf8(cookie.value()));
  map.insert(QStringLiteral("domain"), cookie.domain());
  map.insert(QStringLiteral("path"), cookie.path());
  // Seconds since 1970 with the milliseconds as a fraction: 1700000000500 ms becomes 1700000000.5.
  // A session cookie gets null.
  map.insert(QStringLiteral("expiresDate"),
             session ? QVariant::fromValue(nullptr)
                     : QVariant(static_cast<double>(cookie.expirationDate().toMSecsSinceEpoch()) / 1000.0));
  map.insert(QStringLiteral("isSecure"), cookie.isSecure());
  map.insert(QStringLiteral("isHttpOnly"), cookie.isHttpOnly());
  map.insert(QStringLiteral("isSessionOnly"), session);
  map.insert(QStringLiteral("sameSitePolicy"), sameSiteText(cookie.sameSitePolicy()));
  return map;
}

// Matches in both directions and ignores case. For the wanted "example.com", the cookie domains
// "example.com", ".example.com" and "a.example.com" match, while "notexample.com" does not,
// because the text before the suffix must end in a dot.
bool CookiePlugin::domainMatches(const QString& cookieDomain, const QString& wantedDomain) {
  const QString cookie = cookieDomain.toLower();
  const QString wanted = wantedDomain.toLower();
  if (cookie == wanted) return true;
  // A subdomain's cookie, or a domain cookie written with its leading dot.
  if (cookie.endsWith(QLatin1Char('.') + wanted)) return true;
  // A parent domain's cookie for a request about one of its subdomains.
  const QString bare = cookie.startsWith(QLatin1Char('.')) ? cookie.mid(1) : cookie;
  // With the leading dot removed, the cookie domain ".example.com" matches the wanted
  // "a.example.com".
  return wanted.endsWith(QLatin1Char('.') + bare);
}

// Takes its parameters by value: a coroutine outlives the call expression, and references to the
// caller's objects could dangle after the first suspension.
QCoro::Task<MethodReply> CookiePlugin::handleMethodCall(QString method, QVariant arguments) {
  if (method == u"getAllCookies") co_return MethodReply::success(co_await getAllCookies());
  if (method == u"getCookiesForDomain") co_return co_await getCookiesForDomain(std::move(arguments));
  if (method == u"clearCookies") co_return MethodReply::success(co_await clearCookies());
  if (method == u"debugGetAllCookies") co_return MethodReply::success(co_await debugGetAllCookies());
  co_return MethodReply::notImplemented();
}

QCoro::Task<QVariantList> CookiePlugin::getAllCookies() {
  // Taken before the wait, since afterwards `this` may no longer be valid even for a check.
  QPointer<CookiePlugin> self(this);
  co_await nextTurn();
  if (self.isNull()) co_return QVariantList{};
  QVariantList maps;
  for (const QNetworkCookie& cookie : liveCookies()) maps.append(cookieToDictionary(cookie));
  co_return maps;
}

QCoro::Task<MethodReply> CookiePlugin::getCookiesForDomain(QVariant arguments) {
  // Arguments that are no map and a map without the key both end as an invalid variant, so one
  // type check below covers them, along with a domain that is null or a number.
  const QVariant domain = arguments.typeId() == QMetaType::QVariantMap
                              ? arguments.toMap().value(QStringLiteral("domain"))
                              : QVariant();
  if (domain.typeId() != QMetaType::QString) {
    co_return MethodReply::error(kInvalidArgs.toString(), QStringLiteral("Missing 'domain' argument"));
  }
  const QString wanted = domain.toString();
  QPointer<CookiePlugin> self(this);
  co_await nextTurn();
  if (self.isNull()) co_return MethodReply::success(QVariantList{});
  QVariantList maps;
  for (const QNetworkCookie& cookie : liveCookies()) {
    if (domainMatches(cookie.domain(), wanted)) maps.append(cookieToDictionary(cookie));
  }
  co_return MethodReply::success(maps);
}

// Answers true even without a profile. Nothing of the object is touched after the wait, so no
// QPointer is needed here.
QCoro::Task<bool> CookiePlugin::clearCookies() {
  if (!profile_.isNull()) {
    profile_->cookieStore()->deleteAllCookies();
    // The store confirms each removal later; a read from now on must already miss them.
    cookies_.clear();
  }
  co_await nextTurn();
  co_return true;
}

QCoro::Task<QVariantList> CookiePlugin::debugGetAllCookies() {
  QPointer<CookiePlugin> self(this);
  co_await nextTurn();
  if (self.isNull()) co_return QVariantList{};
  // One snapshot serves the count, the maps and the domain summary, so the log lines agree with
  // the returned list.
  const QList<QNetworkCookie> cookies = liveCookies();
  diagnostics_(QStringLiteral("[CookiePlugin] WKWebsiteDataStore has %1 cookies").arg(cookies.size()));
  QVariantList maps;
  for (const QNetworkCookie& cookie : cookies) {
    QVariantMap map = cookieToDictionary(cookie);
    map.insert(QStringLiteral("source"), kDataStoreSource);
    maps.append(map);
  }
  // There is no process-wide cookie storage beside the profile's: that part of the dump stays empty.
  diagnostics_(QStringLiteral("[CookiePlugin] Cookies by domain: ") + domainCountsText(maps));
  co_return maps;
}

}  // namespace app::host::web
