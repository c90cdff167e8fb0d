#include "app/host/web/cookie_plugin.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMap>
#include <QtCore/QTemporaryDir>
#include <QtCore/QStringList>
#include <QtWebEngineCore/QWebEngineCookieStore>
#include <QtWebEngineCore/QWebEngineProfile>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <utility>

namespace app::host::web {
namespace {

constexpr QLatin1String kDataStoreSource{"WKWebsiteDataStore"};

// Microseconds between 1601-01-01 and 1970-01-01, the epochs of the engine's store and of Qt.
constexpr qint64 kStoreEpochOffsetMicros = 11'644'473'600'000'000;

// The persistent cookies the engine kept from earlier sessions. The store announces only cookies
// that change while it runs, so the ones already on disk are read from its database: a copy of it,
// as the engine may hold the file locked. Cookies kept encrypted cannot be read and are skipped.
QList<QNetworkCookie> readKeptCookies(const QString& storagePath) {
  const QString file = QDir(storagePath).filePath(QStringLiteral("Cookies"));
  if (storagePath.isEmpty() || !QFileInfo(file).isFile()) return {};
  QTemporaryDir scratch;
  const QString copy = scratch.filePath(QStringLiteral("Cookies"));
  if (!scratch.isValid() || !QFile::copy(file, copy)) return {};

  QList<QNetworkCookie> kept;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(QFile::encodeName(copy).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return {};
  }
  sqlite3_stmt* rows = nullptr;
  const char* query =
      "SELECT host_key, name, value, path, expires_utc, is_secure, is_httponly, samesite FROM cookies "
      "WHERE is_persistent = 1 AND value <> ''";
  if (sqlite3_prepare_v2(db, query, -1, &rows, nullptr) == SQLITE_OK) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    auto text = [rows](int column) {
      return QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(rows, column)), sqlite3_column_bytes(rows, column));
    };
    while (sqlite3_step(rows) == SQLITE_ROW) {
      QNetworkCookie cookie(text(1), text(2));
      cookie.setDomain(QString::fromUtf8(text(0)));
      cookie.setPath(QString::fromUtf8(text(3)));
      const qint64 expires = sqlite3_column_int64(rows, 4);
      cookie.setExpirationDate(QDateTime::fromMSecsSinceEpoch((expires - kStoreEpochOffsetMicros) / 1000, Qt::UTC));
      if (cookie.expirationDate() <= now) continue;
      cookie.setSecure(sqlite3_column_int(rows, 5) != 0);
      cookie.setHttpOnly(sqlite3_column_int(rows, 6) != 0);
      switch (sqlite3_column_int(rows, 7)) {
        case 0: cookie.setSameSitePolicy(QNetworkCookie::SameSite::None); break;
        case 1: cookie.setSameSitePolicy(QNetworkCookie::SameSite::Lax); break;
        case 2: cookie.setSameSitePolicy(QNetworkCookie::SameSite::Strict); break;
        default: break;
      }
      kept.append(cookie);
    }
  }
  sqlite3_finalize(rows);
  sqlite3_close(db);
  return kept;
}

void writeToStandardOutput(const QString& line) {
  const QByteArray bytes = line.toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// A later turn of the event loop: replies never come back inside the call that asked.
QCoro::Task<void> nextTurn() {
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
  return QVariant::fromValue(nullptr);
}

// The platform's usual text of a map, as in ["a.example": 2, "b.example": 1]; sorted for repeatable logs.
QString domainCountsText(const QVariantList& maps) {
  QMap<QString, int> counts;
  for (const QVariant& map : maps) ++counts[map.toMap().value(QStringLiteral("domain")).toString()];
  if (counts.isEmpty()) return QStringLiteral("[:]");
  QStringList entries;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
    entries << QStringLiteral("\"%1\": %2").arg(it.key()).arg(it.value());
  }
  return QLatin1Char('[') + entries.join(QStringLiteral(", ")) + QLatin1Char(']');
}

}  // namespace

// The profile's cookies as its store announced them, in that order; one per profile, a child of it.
// The database on disk is read once, when the first plug-in of the profile is made: the engine
// writes its changes there in batches, so a later reading could bring back cookies already removed.
class CookiePlugin::ProfileCookies final : public QObject {
 public:
  static ProfileCookies* of(QWebEngineProfile* profile) {
    for (QObject* child : profile->children()) {
      if (auto* kept = dynamic_cast<ProfileCookies*>(child)) return kept;
    }
    return new ProfileCookies(profile);
  }

  QList<QNetworkCookie> cookies;

 private:
  explicit ProfileCookies(QWebEngineProfile* profile) : QObject(profile) {
    if (!profile->isOffTheRecord()) cookies = readKeptCookies(profile->persistentStoragePath());
    QWebEngineCookieStore* store = profile->cookieStore();
    connect(store, &QWebEngineCookieStore::cookieAdded, this, [this](const QNetworkCookie& cookie) {
      for (QNetworkCookie& known : cookies) {
        if (known.hasSameIdentifier(cookie)) {
          known = cookie;
          return;
        }
      }
      cookies.append(cookie);
    });
    connect(store, &QWebEngineCookieStore::cookieRemoved, this, [this](const QNetworkCookie& cookie) {
      cookies.removeIf([&cookie](const QNetworkCookie& known) { return known.hasSameIdentifier(cookie); });
    });
    // Announces the stored cookies through cookieAdded.
    store->loadAllCookies();
  }
};

CookiePlugin::CookiePlugin(QWebEngineProfile* profile, LineWriter diagnostics, QObject* parent)
    : QObject(parent), profile_(profile), diagnostics_(diagnostics ? std::move(diagnostics) : writeToStandardOutput) {
  if (profile != nullptr) kept_ = ProfileCookies::of(profile);
}

CookiePlugin::~CookiePlugin() = default;

// The store drops an expired cookie only when it next looks at it; a reader must not see it before.
QList<QNetworkCookie> CookiePlugin::liveCookies() const {
  if (profile_.isNull() || kept_.isNull()) return {};
  const QDateTime now = QDateTime::currentDateTimeUtc();
  QList<QNetworkCookie> live;
  live.reserve(kept_->cookies.size());
  for (const QNetworkCookie& cookie : kept_->cookies) {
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
  map.insert(QStringLiteral("expiresDate"),
             session ? QVariant::fromValue(nullptr)
                     : QVariant(static_cast<double>(cookie.expirationDate().toMSecsSinceEpoch()) / 1000.0));
  map.insert(QStringLiteral("isSecure"), cookie.isSecure());
  map.insert(QStringLiteral("isHttpOnly"), cookie.isHttpOnly());
  map.insert(QStringLiteral("isSessionOnly"), session);
  map.insert(QStringLiteral("sameSitePolicy"), sameSiteText(cookie.sameSitePolicy()));
  return map;
}

bool CookiePlugin::domainMatches(const QString& cookieDomain, const QString& wantedDomain) {
  const QString cookie = cookieDomain.toLower();
  const QString wanted = wantedDomain.toLower();
  if (cookie == wanted) return true;
  // A subdomain's cookie, or a domain cookie written with its leading dot.
  if (cookie.endsWith(QLatin1Char('.') + wanted)) return true;
  // A parent domain's cookie for a request about one of its subdomains.
  const QString bare = cookie.startsWith(QLatin1Char('.')) ? cookie.mid(1) : cookie;
  return wanted.endsWith(QLatin1Char('.') + bare);
}

QCoro::Task<desktop::MethodReply> CookiePlugin::handleMethodCall(QString method, QVariant arguments) {
  if (method == u"getAllCookies") co_return desktop::MethodReply::success(co_await getAllCookies());
  if (method == u"getCookiesForDomain") co_return co_await getCookiesForDomain(std::move(arguments));
  if (method == u"clearCookies") co_return desktop::MethodReply::success(co_await clearCookies());
  if (method == u"debugGetAllCookies") co_return desktop::MethodReply::success(co_await debugGetAllCookies());
  co_return desktop::MethodReply::notImplemented();
}

QCoro::Task<QVariantList> CookiePlugin::getAllCookies() {
  QPointer<CookiePlugin> self(this);
  co_await nextTurn();
  if (self.isNull()) co_return QVariantList{};
  QVariantList maps;
  for (const QNetworkCookie& cookie : liveCookies()) maps.append(cookieToDictionary(cookie));
  co_return maps;
}

QCoro::Task<desktop::MethodReply> CookiePlugin::getCookiesForDomain(QVariant arguments) {
  const QVariant domain = arguments.typeId() == QMetaType::QVariantMap
                              ? arguments.toMap().value(QStringLiteral("domain"))
                              : QVariant();
  if (domain.typeId() != QMetaType::QString) {
    co_return desktop::MethodReply::error(desktop::kInvalidArgs.toString(), QStringLiteral("Missing 'domain' argument"));
  }
  const QString wanted = domain.toString();
  QPointer<CookiePlugin> self(this);
  co_await nextTurn();
  if (self.isNull()) co_return desktop::MethodReply::success(QVariantList{});
  QVariantList maps;
  for (const QNetworkCookie& cookie : liveCookies()) {
    if (domainMatches(cookie.domain(), wanted)) maps.append(cookieToDictionary(cookie));
  }
  co_return desktop::MethodReply::success(maps);
}

QCoro::Task<bool> CookiePlugin::clearCookies() {
  if (profile_.isNull() || kept_.isNull()) {
    co_await nextTurn();
    co_return true;
  }
  profile_->cookieStore()->deleteAllCookies();
  // The answer comes once the store told of every removal, so a page loaded after it sends none of
  // them; a store that keeps some past the budget is a failed clearing.
  QPointer<CookiePlugin> self(this);
  const auto deadline = std::chrono::steady_clock::now() + kClearBudget;
  do {
    co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    if (self.isNull() || kept_.isNull()) co_return false;
    if (liveCookies().isEmpty()) co_return true;
  } while (std::chrono::steady_clock::now() < deadline);
  co_return false;
}

QCoro::Task<QVariantList> CookiePlugin::debugGetAllCookies() {
  QPointer<CookiePlugin> self(this);
  co_await nextTurn();
  if (self.isNull()) co_return QVariantList{};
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
