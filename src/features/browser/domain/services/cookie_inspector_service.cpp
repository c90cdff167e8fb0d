/*
 * Turns cookie text into names with expiries, picks out the sign-in cookies and judges the session
 * from them. summarize ties the steps together on entries that parseCookies made earlier. Every
 * judgement takes the current time as an argument, so one summary uses a single instant
 * throughout.
 */
#include "features/browser/domain/services/cookie_inspector_service.h"

#include <QtCore/QSet>

#include <algorithm>

namespace app::browser {

// A cookie without an expiry never counts as expired, and one is still good at the exact moment of
// its expiry.
bool CookieEntry::isExpired(const QDateTime& now) const { return expiresAt && now > *expiresAt; }

bool CookieEntry::isExpiringSoon(const QDateTime& now) const {
  // The 72-hour end is exclusive: an expiry 71 hours ahead is soon, one exactly 72 hours ahead is
  // not.
  return expiresAt && !isExpired(now) && *expiresAt < now.addSecs(kExpiringSoonSeconds);
}

size_t qHash(const PlatformCookie& cookie, size_t seed) noexcept {
  // A missing expiry hashes as -1. A real time of -1 ms would share that hash, which is harmless
  // because equality still tells the two apart.
  return qHashMulti(seed, cookie.platform, cookie.cookieString, cookie.savedAt,
                    cookie.expiresAt ? cookie.expiresAt->toMSecsSinceEpoch() : qint64(-1));
}

const QStringList& CookieInspectorService::authCookieNames() {
  static const QStringList names{
      QStringLiteral("SID"),          QStringLiteral("HSID"),           QStringLiteral("SSID"),
      QStringLiteral("APISID"),       QStringLiteral("SAPISID"),        QStringLiteral("__Secure-1PSID"),
      QStringLiteral("__Secure-3PSID"), QStringLiteral("LOGIN_INFO"),   QStringLiteral("sessionid"),
      QStringLiteral("c_user"),       QStringLiteral("xs"),             QStringLiteral("datr"),
      QStringLiteral("ds_user_id"),   QStringLiteral("sessionid_ss"),   QStringLiteral("sid_tt"),
      QStringLiteral("passport_csrf_token"), QStringLiteral("reddit_session"), QStringLiteral("token_v2"),
      QStringLiteral("auth_token"),   QStringLiteral("ct0"),            QStringLiteral("twid"),
      QStringLiteral("_pinterest_sess"), QStringLiteral("session"),     QStringLiteral("token"),
      QStringLiteral("access_token")};
  return names;
}

QList<CookieEntry> CookieInspectorService::parseCookies(const QString& text) const {
  QList<CookieEntry> entries;
  for (const QString& raw : text.split(u'\n')) {
    const QString line = raw.trimmed();
    if (line.isEmpty() || line.startsWith(u'#')) continue;
    const QStringList fields = line.split(u'\t');
    // Fields count from 0: 4 is the expiry in seconds, 5 the name and 6 the value, which is not
    // read. A shorter line is dropped without an error.
    if (fields.size() < 7) continue;
    CookieEntry entry;
    entry.name = fields.at(5);
    bool ok = false;
    const qint64 seconds = fields.at(4).toLongLong(&ok);
    // Not a number, not after the epoch, or beyond what a date can hold: a session cookie.
    if (ok && seconds >= 1) {
      const QDateTime at = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
      if (at.isValid()) entry.expiresAt = at;
    }
    entries.append(entry);
  }
  return entries;
}

QList<CookieEntry> CookieInspectorService::findAuthCookies(const QList<CookieEntry>& entries) const {
  // Both iterators belong to one list because authCookieNames returns a reference to its static;
  // returned by value, they would come from two different lists.
  static const QSet<QString> names(authCookieNames().cbegin(), authCookieNames().cend());
  QList<CookieEntry> found;
  for (const CookieEntry& entry : entries) {
    if (names.contains(entry.name)) found.append(entry);
  }
  return found;
}

bool CookieInspectorService::isSessionHealthy(const QList<CookieEntry>& entries, const QDateTime& now) const {
  const QList<CookieEntry> auth = findAuthCookies(entries);
  // One unexpired sign-in cookie is enough; with none found the session is unhealthy.
  return std::any_of(auth.cbegin(), auth.cend(), [&now](const CookieEntry& entry) { return !entry.isExpired(now); });
}

CookieSessionSummary CookieInspectorService::summarize(const QString& platform, const QList<CookieEntry>& entries,
                                                       const QDateTime& now) const {
  CookieSessionSummary summary;
  summary.platform = platform;
  // The total covers all entries, the other figures only sign-in cookies. Ten entries whose
  // sign-in cookies are one expired, one with 20 hours left and one without an expiry give 10, 1
  // and healthy.
  summary.totalCookies = int(entries.size());
  for (const CookieEntry& entry : findAuthCookies(entries)) {
    if (!entry.isExpired(now) && entry.isExpiringSoon(now)) ++summary.expiringSoonCount;
  }
  summary.isHealthy = isSessionHealthy(entries, now);
  return summary;
}

}  // namespace app::browser
