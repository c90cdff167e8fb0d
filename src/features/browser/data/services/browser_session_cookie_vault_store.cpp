// The keychain side of the session cookie vault: entries, index, expiry, eviction and upkeep.

#include "core/database/database_errors.h"
#include "core/logging/app_logger.h"
#include "features/browser/data/services/browser_secret_storage.h"
#include "features/browser/data/services/browser_session_cookie_vault.h"
#include "features/browser/data/services/browser_vault_index.h"
#include "features/browser/data/services/browser_vault_mutation_chain.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QRegularExpression>

#include <nlohmann/json.hpp>

#include <set>

namespace app::browser {

using core::appLogger;
using Json = nlohmann::ordered_json;

struct BrowserSessionCookieVault::Store {
  std::shared_ptr<BrowserSecretStorage> storage;
  BrowserVaultClock now;
};

namespace {

BrowserVaultMutationChain& cookieChain() {
  static BrowserVaultMutationChain chain;
  return chain;
}

BrowserVaultIndexRules cookieIndexRules() {
  return {BrowserSessionCookieVault::indexKey(), [](const QString& name) -> std::optional<QString> {
            if (!BrowserSessionCookieVault::isBrowserIntentId(name)) return std::nullopt;
            return name;
          }};
}

Json headerObject(const BrowserHeaderList& headers) {
  Json out = Json::object();
  for (const auto& [name, value] : headers) out[name.toStdString()] = value.toStdString();
  return out;
}

QString entryText(qint64 createdAt, const std::optional<QString>& cookies, const BrowserHeaderList& headers,
                  const BrowserHeaderScopes& scopes) {
  Json entry = Json::object();
  entry["createdAt"] = createdAt;
  entry["cookies"] = cookies ? Json(cookies->toStdString()) : Json(nullptr);
  entry["sensitiveHeaders"] = headerObject(headers);
  Json scopeObject = Json::object();
  for (const auto& [scope, scopeHeaders] : scopes) scopeObject[scope.toStdString()] = headerObject(scopeHeaders);
  entry["requestHeaderScopes"] = std::move(scopeObject);
  return QString::fromStdString(entry.dump());
}

// A stored text member map: none when a member is not text.
std::optional<BrowserHeaderList> textMembers(const Json& object) {
  BrowserHeaderList headers;
  for (auto member = object.begin(); member != object.end(); ++member) {
    if (!member.value().is_string()) return std::nullopt;
    headers.append({QString::fromStdString(member.key()), QString::fromStdString(member.value().get<std::string>())});
  }
  return headers;
}

// Why an entry cannot be used: invalid (delete it) or unreadable (leave it, log).
enum class EntryProblem { none, invalid, unreadable };

EntryProblem decodeEntry(const QString& text, qint64 nowMs, BrowserSessionCredentials& out) {
  const QByteArray bytes = text.toUtf8();
  Json entry;
  try {
    entry = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
  } catch (const Json::exception&) {
    return EntryProblem::unreadable;
  }
  if (!entry.is_object()) return EntryProblem::invalid;
  static const std::set<std::string> members{"createdAt", "cookies", "sensitiveHeaders", "requestHeaderScopes"};
  for (auto member = entry.begin(); member != entry.end(); ++member) {
    if (!members.contains(member.key())) return EntryProblem::invalid;
  }
  if (!entry.contains("createdAt") || !entry["createdAt"].is_number_integer()) return EntryProblem::invalid;
  if (entry["createdAt"].is_number_unsigned() && entry["createdAt"].get<std::uint64_t>() > std::uint64_t(INT64_MAX)) {
    return EntryProblem::unreadable;
  }
  const qint64 createdAt = entry["createdAt"].get<qint64>();
  const Json cookies = entry.value("cookies", Json(nullptr));
  const Json headers = entry.value("sensitiveHeaders", Json(nullptr));
  const Json scopes = entry.value("requestHeaderScopes", Json(nullptr));
  if (!cookies.is_null() && !cookies.is_string()) return EntryProblem::invalid;
  if (!headers.is_null() && !headers.is_object()) return EntryProblem::invalid;
  if (!scopes.is_null() && !scopes.is_object()) return EntryProblem::invalid;

  if (createdAt > nowMs + BrowserSessionCookieVault::kFutureSkewMs) return EntryProblem::invalid;
  if (nowMs - createdAt > BrowserSessionCookieVault::kLifetimeMs) return EntryProblem::invalid;

  std::optional<QString> cookieText;
  if (cookies.is_string()) {
    cookieText = QString::fromStdString(cookies.get<std::string>());
    if (!BrowserSessionCookieVault::validCookies(*cookieText)) return EntryProblem::invalid;
  }
  BrowserHeaderList given;
  if (headers.is_object()) {
    const std::optional<BrowserHeaderList> members = textMembers(headers);
    if (!members) return EntryProblem::invalid;
    given = *members;
  }
  const BrowserHeaderList sanitized = BrowserSessionCookieVault::sanitizeSensitiveHeaders(given);
  if (sanitized.size() != given.size()) return EntryProblem::invalid;
  BrowserHeaderScopes givenScopes;
  if (scopes.is_object()) {
    for (auto scope = scopes.begin(); scope != scopes.end(); ++scope) {
      if (!scope.value().is_object()) return EntryProblem::invalid;
      const std::optional<BrowserHeaderList> scopeHeaders = textMembers(scope.value());
      if (!scopeHeaders) return EntryProblem::invalid;
      givenScopes.append({QString::fromStdString(scope.key()), *scopeHeaders});
    }
  }
  const BrowserHeaderScopes sanitizedScopes = BrowserSessionCookieVault::sanitizeRequestHeaderScopes(givenScopes);
  if (sanitizedScopes.size() != givenScopes.size()) return EntryProblem::invalid;
  if (!cookieText && sanitized.isEmpty() && sanitizedScopes.isEmpty()) return EntryProblem::invalid;
  out = BrowserSessionCredentials{cookieText, sanitized, sanitizedScopes};
  return EntryProblem::none;
}

}  // namespace

BrowserSessionCookieVault::BrowserSessionCookieVault(std::shared_ptr<BrowserSecretStorage> storage,
                                                     BrowserVaultClock now)
    : store_(std::make_shared<Store>(Store{std::move(storage), std::move(now)})) {
  if (!store_->now) store_->now = [] { return QDateTime::currentMSecsSinceEpoch(); };
}

QString BrowserSessionCookieVault::entryPrefix() { return browserVaultItemPrefix() + QStringLiteral("cookie_"); }

QString BrowserSessionCookieVault::indexKey() { return browserVaultItemPrefix() + QStringLiteral("cookie_index_v1"); }

bool BrowserSessionCookieVault::isBrowserIntentId(const QString& id) {
  static const QRegularExpression form(QStringLiteral("^intent_[0-9a-f]{24}$"));
  return form.match(id).hasMatch();
}

QCoro::Task<bool> BrowserSessionCookieVault::write(QString intentId, std::optional<QString> cookies,
                                                   BrowserHeaderScopes requestHeaderScopes,
                                                   BrowserHeaderList sensitiveHeaders) {
  const BrowserHeaderList headers = sanitizeSensitiveHeaders(sensitiveHeaders);
  const BrowserHeaderScopes scopes = sanitizeRequestHeaderScopes(requestHeaderScopes);
  if (!isBrowserIntentId(intentId)) co_return false;
  if (cookies && !validCookies(*cookies)) co_return false;
  // One dropped header or scope refuses the whole write: a partial session replays wrongly.
  if (headers.size() != sensitiveHeaders.size() || scopes.size() != requestHeaderScopes.size()) co_return false;
  if (!cookies && headers.isEmpty() && scopes.isEmpty()) co_return false;
  const std::shared_ptr<Store> store = store_;
  const QString text = entryText(store->now(), cookies, headers, scopes);
  if (utf8Size(text) > kMaxEntryBytes) co_return false;

  co_await cookieChain().turn();
  const BrowserVaultMutationChain::Hold hold(cookieChain());
  BrowserSecretStorage& storage = *store->storage;
  const QString key = entryPrefix() + intentId;
  bool entryWritten = false;
  try {
    const qint64 now = store->now();
    BrowserVaultIndex index = co_await browserVaultReadIndex(storage, cookieIndexRules());
    co_await browserVaultPurgeIndex(storage, index, entryPrefix(), now);
    if (browserVaultIndexOf(index, intentId) < 0 && index.size() > kMaxIndexIds - 1) {
      const QString oldest = browserVaultIndexOldest(index);
      co_await browserVaultRemove(storage, entryPrefix() + oldest);
      browserVaultIndexRemove(index, oldest);
    }
    co_await browserVaultWrite(storage, key, text);
    entryWritten = true;
    browserVaultIndexSet(index, intentId, now);
    co_await browserVaultWrite(storage, indexKey(), browserVaultIndexText(index));
    co_return true;
  } catch (const std::exception&) {
  }
  // An entry the index does not list would outlive its day.
  if (entryWritten) static_cast<void>(co_await storage.remove(key));
  appLogger.warning(QStringLiteral("Browser cookie secure storage unavailable"));
  co_return false;
}

QCoro::Task<std::optional<BrowserSessionCredentials>> BrowserSessionCookieVault::readCredentials(QString intentId) {
  if (!isBrowserIntentId(intentId)) co_return std::nullopt;
  const std::shared_ptr<Store> store = store_;
  const core::Result<std::optional<QString>> read = co_await store->storage->read(entryPrefix() + intentId);
  if (read.isFailure()) {
    appLogger.warning(QStringLiteral("Browser cookie secure storage read failed"));
    co_return std::nullopt;
  }
  const std::optional<QString>& text = read.dataOrThrow();
  if (!text) co_return std::nullopt;
  if (utf8Size(*text) > kMaxEntryBytes) {
    co_await remove(intentId);
    co_return std::nullopt;
  }
  BrowserSessionCredentials credentials;
  switch (decodeEntry(*text, store->now(), credentials)) {
    case EntryProblem::none:
      co_return credentials;
    case EntryProblem::invalid:
      co_await remove(intentId);
      co_return std::nullopt;
    case EntryProblem::unreadable:
      appLogger.warning(QStringLiteral("Browser cookie secure storage read failed"));
      co_return std::nullopt;
  }
  co_return std::nullopt;
}

QCoro::Task<void> BrowserSessionCookieVault::remove(QString intentId) {
  if (!isBrowserIntentId(intentId)) co_return;
  const std::shared_ptr<Store> store = store_;
  co_await cookieChain().turn();
  const BrowserVaultMutationChain::Hold hold(cookieChain());
  BrowserSecretStorage& storage = *store->storage;
  try {
    co_await browserVaultRemove(storage, entryPrefix() + intentId);
    BrowserVaultIndex index = co_await browserVaultReadIndex(storage, cookieIndexRules());
    if (browserVaultIndexRemove(index, intentId)) {
      co_await browserVaultWrite(storage, indexKey(), browserVaultIndexText(index));
    }
  } catch (const std::exception&) {
    appLogger.debug(QStringLiteral("Browser cookie secure storage delete failed"));
  }
}

QCoro::Task<void> BrowserSessionCookieVault::purgeExpired() {
  const std::shared_ptr<Store> store = store_;
  co_await cookieChain().turn();
  const BrowserVaultMutationChain::Hold hold(cookieChain());
  BrowserSecretStorage& storage = *store->storage;
  try {
    const qint64 now = store->now();
    const std::optional<QString> stored = co_await browserVaultRead(storage, indexKey());
    BrowserVaultIndex index = parseBrowserVaultIndex(stored, cookieIndexRules());
    const bool purged = co_await browserVaultPurgeIndex(storage, index, entryPrefix(), now);
    if (stored || purged) co_await browserVaultWrite(storage, indexKey(), browserVaultIndexText(index));
    co_await browserVaultPurgeUnlisted(storage, index, entryPrefix(), cookieIndexRules(), now);
  } catch (const std::exception&) {
    appLogger.debug(QStringLiteral("Browser cookie secure storage purge failed"));
  }
}

QCoro::Task<bool> BrowserSessionCookieVault::deleteForVaultReset(QString intentId) {
  if (!isBrowserIntentId(intentId)) co_return false;
  const std::shared_ptr<Store> store = store_;
  co_await cookieChain().turn();
  const BrowserVaultMutationChain::Hold hold(cookieChain());
  BrowserSecretStorage& storage = *store->storage;
  try {
    const QString key = entryPrefix() + intentId;
    co_await browserVaultRemove(storage, key);
    if (co_await browserVaultRead(storage, key)) co_return false;
    BrowserVaultIndex index = co_await browserVaultReadIndex(storage, cookieIndexRules());
    if (browserVaultIndexRemove(index, intentId)) {
      co_await browserVaultWrite(storage, indexKey(), browserVaultIndexText(index));
    }
    const BrowserVaultIndex after = co_await browserVaultReadIndex(storage, cookieIndexRules());
    co_return browserVaultIndexOf(after, intentId) < 0;
  } catch (const std::exception&) {
    appLogger.warning(QStringLiteral("Browser cookie reset cleanup failed"));
  }
  co_return false;
}

core::Result<BrowserSessionCredentials> BrowserSessionCookieVault::scopeCookieHeaderForYtDlp(
    const BrowserSessionCredentials& credentials, const QString& url) {
  using R = core::Result<BrowserSessionCredentials>;
  BrowserSessionCredentials out = credentials;
  for (qsizetype i = 0; i < out.sensitiveHeaders.size(); ++i) {
    if (out.sensitiveHeaders.at(i).first != u"cookie") continue;
    const QString header = out.sensitiveHeaders.at(i).second;
    out.sensitiveHeaders.removeAt(i);
    core::Result<QString> merged = mergeCookieHeader(out.cookies.value_or(QString()), header, url);
    if (merged.isFailure()) return R::failure(merged.exceptionOrNull());
    out.cookies = std::move(merged).dataOrThrow();
    break;
  }
  for (auto& [scope, headers] : out.requestHeaderScopes) {
    qsizetype cookieAt = -1;
    for (qsizetype i = 0; i < headers.size(); ++i) {
      if (headers.at(i).first == u"cookie") cookieAt = i;
    }
    if (cookieAt < 0) continue;
    if (!validRequestHeaderScope(scope)) {
      return R::failure(database::FormatException(QStringLiteral("cookie_scope_url_invalid")));
    }
    // Exact-URL scopes keep their header: yt-dlp's cookie file cannot say "this URL only".
    if (requestOrigin(scope) != scope) continue;
    const QString header = headers.at(cookieAt).second;
    headers.removeAt(cookieAt);
    core::Result<QString> merged = mergeCookieHeader(out.cookies.value_or(QString()), header, scope);
    if (merged.isFailure()) return R::failure(merged.exceptionOrNull());
    out.cookies = std::move(merged).dataOrThrow();
  }
  return R::success(std::move(out));
}

}  // namespace app::browser
