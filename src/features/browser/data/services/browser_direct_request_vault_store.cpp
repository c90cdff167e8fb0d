// The keychain side of the direct request vault: entries bound to one URL, the index, the
// one-shot POST, the memory fallback and the upkeep.

#include "core/logging/app_logger.h"
#include "features/browser/data/services/browser_direct_request_vault.h"
#include "features/browser/data/services/browser_request_context_record.h"
#include "features/browser/data/services/browser_secret_storage.h"
#include "features/browser/data/services/browser_vault_index.h"
#include "features/browser/data/services/browser_vault_mutation_chain.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>

#include <nlohmann/json.hpp>

#include <set>
#include <vector>

namespace app::browser {

using core::appLogger;
using Json = nlohmann::ordered_json;

// State of one vault object. The coroutines copy the shared pointer before they suspend, so the
// store outlives a vault object destroyed in the meantime.
struct BrowserDirectRequestVault::Store {
  std::shared_ptr<BrowserSecretStorage> storage;
  BrowserVaultClock now;
  std::shared_ptr<BrowserRequestContextRecord> record;
  // Download id to entry text, oldest first.
  QList<QPair<qint64, QString>> memory;

  std::optional<QString> fromMemory(qint64 id) const {
    for (const auto& [key, text] : memory) {
      if (key == id) return text;
    }
    return std::nullopt;
  }
  // The profile never stored a context: the keychain holds none of ours.
  bool noneStored() const { return record && record->state() == BrowserRequestContextRecord::State::noneStored; }
  // Also called before an append, so that an id has one entry and a rewritten one moves to the
  // newest end.
  void forget(qint64 id) {
    memory.removeIf([id](const QPair<qint64, QString>& entry) { return entry.first == id; });
  }
};

namespace {

// One chain for the whole process: all vault objects edit the same index, and two interleaved
// read-change-write rounds would lose one of the changes.
BrowserVaultMutationChain& directChain() {
  static BrowserVaultMutationChain chain;
  return chain;
}

// The downloads a keychain may hold a context for, learnt once per keychain and process (its
// entries and its index) and kept up on the chain: most downloads never store one, and finishing
// them then asks the keychain nothing. Every vault object of a keychain shares it, as they share
// the chain; the record of a keychain that is gone is dropped.
struct HeldIds {
  // Weak, so that this list does not keep a keychain object alive.
  std::weak_ptr<BrowserSecretStorage> storage;
  // Shared, so that a caller holding the set across a suspension sees ids that others add or
  // erase.
  std::shared_ptr<std::set<qint64>> ids;
};

std::vector<HeldIds>& heldRecords() {
  static std::vector<HeldIds> records;
  return records;
}

// None until learnt.
std::shared_ptr<std::set<qint64>> heldIdsOf(const std::shared_ptr<BrowserSecretStorage>& storage) {
  std::vector<HeldIds>& records = heldRecords();
  // Dropping expired records before the comparison also keeps the list from growing with keychain
  // objects that are gone. Keychains are told apart by object identity.
  std::erase_if(records, [](const HeldIds& record) { return record.storage.expired(); });
  for (const HeldIds& record : records) {
    if (record.storage.lock() == storage) return record.ids;
  }
  return nullptr;
}

// "42" gives 42; "0", "-3" and "index_v1" give none, since download ids start at 1.
std::optional<qint64> parseDownloadId(const QString& name) {
  bool ok = false;
  const qint64 id = name.toLongLong(&ok);
  if (!ok || id < 1) return std::nullopt;
  return id;
}

// Names are brought to one spelling, so "007" becomes "7", the same text that write and remove
// build their keys from.
BrowserVaultIndexRules directIndexRules() {
  return {BrowserDirectRequestVault::indexKey(), [](const QString& name) -> std::optional<QString> {
            const std::optional<qint64> id = parseDownloadId(name);
            if (!id) return std::nullopt;
            return QString::number(*id);
          }};
}

// On the chain. None when the keychain cannot say, and then every call asks it as before.
QCoro::Task<std::shared_ptr<std::set<qint64>>> learnHeldIds(std::shared_ptr<BrowserSecretStorage> storage) {
  // Once learnt, the set is handed out without asking the keychain; write, consumeOneShotPost and
  // remove keep it current.
  if (std::shared_ptr<std::set<qint64>> known = heldIdsOf(storage)) co_return known;
  auto ids = std::make_shared<std::set<qint64>>();
  const QString prefix = BrowserDirectRequestVault::entryPrefix();
  try {
    // The set is the union of index and entries: an entry the index misses still has to be
    // deletable, and an id whose entry is gone still has to leave the index.
    const BrowserVaultIndex index = co_await browserVaultReadIndex(*storage, directIndexRules());
    for (const auto& [id, time] : index) ids->insert(id.toLongLong());
    const QStringList keys = (co_await storage->keysWithPrefix(prefix)).dataOrThrow();
    for (const QString& key : keys) {
      const QString name = key.mid(prefix.size());
      const std::optional<qint64> id = parseDownloadId(name);
      // The index key starts with the same prefix, but its rest "index_v1" is no number. Comparing
      // the spelling also leaves out keys such as "007", which no call here would address.
      if (id && QString::number(*id) == name) ids->insert(*id);
    }
  } catch (const std::exception&) {
    co_return std::shared_ptr<std::set<qint64>>();
  }
  // Recorded only after both sources were read: a half-learnt set would make remove skip entries
  // that exist. After a failure nothing is recorded and the next call tries again.
  heldRecords().push_back({storage, ids});
  co_return ids;
}

// Assigning by name means that a repeated name keeps its first position and takes the last value.
Json directHeaderObject(const BrowserHeaderList& headers) {
  Json out = Json::object();
  for (const auto& [name, value] : headers) out[name.toStdString()] = value.toStdString();
  return out;
}

Json optionalText(const std::optional<QString>& text) { return text ? Json(text->toStdString()) : Json(nullptr); }

// One value that is not a string refuses the whole object instead of dropping that member.
std::optional<BrowserHeaderList> directTextMembers(const Json& object) {
  BrowserHeaderList headers;
  for (auto member = object.begin(); member != object.end(); ++member) {
    if (!member.value().is_string()) return std::nullopt;
    headers.append({QString::fromStdString(member.key()), QString::fromStdString(member.value().get<std::string>())});
  }
  return headers;
}

// A scope keyed by the URL's origin or by the URL itself: otherwise no scope ever applies.
bool scopesReachUrl(const BrowserHeaderScopes& scopes, const QString& safeUrl) {
  const std::optional<QString> origin = BrowserSessionCookieVault::requestOrigin(safeUrl);
  for (const auto& [scope, headers] : scopes) {
    if (scope == safeUrl || (origin && scope == *origin)) return true;
  }
  return false;
}

// A missing member and a null both give none and leave `ok` alone; any other type that is not a
// string clears it. As `ok` is never set back to true here, one flag can serve several calls in a
// row.
std::optional<QString> nullableText(const Json& entry, const char* name, bool& ok) {
  if (!entry.contains(name) || entry[name].is_null()) return std::nullopt;
  if (!entry[name].is_string()) {
    ok = false;
    return std::nullopt;
  }
  return QString::fromStdString(entry[name].get<std::string>());
}

// Reads an entry strictly and gives none for the first thing that does not fit. The shape is
// checked first, then each part goes through the same sanitizers as in write, then the results are
// compared with what was stored: a part the sanitizer dropped voids the entry instead of giving a
// thinner request. The rules about method, body and scopes at the end mirror those of write, so a
// rule changed in one place has to change in the other.
std::optional<BrowserDirectRequestContext> decodeContext(const QString& text, const QString& safeUrl, qint64 nowMs) {
  const QByteArray bytes = text.toUtf8();
  // With exceptions turned off, broken JSON comes back as a discarded value, which the next line
  // refuses.
  const Json entry = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
  if (entry.is_discarded() || !entry.is_object()) return std::nullopt;
  static const std::set<std::string> members{"createdAt", "url", "headers", "requestHeaderScopes", "cookies",
                                             "netscapeCookies", "method", "bodyBase64", "originScopedHeaders"};
  for (auto member = entry.begin(); member != entry.end(); ++member) {
    if (!members.contains(member.key())) return std::nullopt;
  }
  if (!entry.contains("createdAt") || !entry["createdAt"].is_number_integer()) return std::nullopt;
  // Unsigned numbers count as integers too; one above INT64_MAX would turn negative when read as
  // qint64 below.
  if (entry["createdAt"].is_number_unsigned() && entry["createdAt"].get<std::uint64_t>() > std::uint64_t(INT64_MAX)) {
    return std::nullopt;
  }
  if (!entry.contains("url") || !entry["url"].is_string()) return std::nullopt;
  if (!entry.contains("headers") || !entry["headers"].is_object()) return std::nullopt;
  const Json scopes = entry.value("requestHeaderScopes", Json(nullptr));
  if (!scopes.is_null() && !scopes.is_object()) return std::nullopt;
  bool ok = true;
  const std::optional<QString> cookies = nullableText(entry, "cookies", ok);
  const std::optional<QString> netscape = nullableText(entry, "netscapeCookies", ok);
  const std::optional<QString> body = nullableText(entry, "bodyBase64", ok);
  const std::optional<QString> method = nullableText(entry, "method", ok);
  if (!ok) return std::nullopt;
  const Json origin = entry.value("originScopedHeaders", Json(nullptr));
  if (!origin.is_null() && !origin.is_boolean()) return std::nullopt;

  const std::optional<BrowserHeaderList> givenHeaders = directTextMembers(entry["headers"]);
  if (!givenHeaders) return std::nullopt;
  BrowserDirectRequestContext context;
  context.headers = BrowserDirectRequestVault::sanitizeHeaders(*givenHeaders);
  BrowserHeaderScopes givenScopes;
  if (scopes.is_object()) {
    for (auto scope = scopes.begin(); scope != scopes.end(); ++scope) {
      if (!scope.value().is_object()) return std::nullopt;
      const std::optional<BrowserHeaderList> scopeHeaders = directTextMembers(scope.value());
      if (!scopeHeaders) return std::nullopt;
      givenScopes.append({QString::fromStdString(scope.key()), *scopeHeaders});
    }
  }
  context.requestHeaderScopes = BrowserSessionCookieVault::sanitizeRequestHeaderScopes(givenScopes);
  context.cookies = BrowserDirectRequestVault::sanitizeCookieHeader(cookies);
  context.netscapeCookies = BrowserDirectRequestVault::sanitizeNetscapeCookies(netscape);
  context.bodyBase64 = BrowserDirectRequestVault::sanitizePostBodyBase64(body);
  context.method = method.value_or(QStringLiteral("GET")).trimmed().toUpper();
  context.originScopedHeaders = origin.is_boolean() && origin.get<bool>();

  const qint64 createdAt = entry["createdAt"].get<qint64>();
  // A creation time slightly ahead of the clock is accepted up to the skew limit; beyond that the
  // age could not be trusted to expire the entry in time.
  if (createdAt > nowMs + BrowserSessionCookieVault::kFutureSkewMs) return std::nullopt;
  if (nowMs - createdAt > BrowserSessionCookieVault::kLifetimeMs) return std::nullopt;
  // The stored URL is made canonical again before the comparison, so both sides have the same
  // form; another address, even on the same host, gets nothing.
  if (BrowserDirectRequestVault::safeUrl(QString::fromStdString(entry["url"].get<std::string>())) != safeUrl) {
    return std::nullopt;
  }
  if (context.headers.size() != givenHeaders->size()) return std::nullopt;
  if (context.requestHeaderScopes.size() != givenScopes.size()) return std::nullopt;
  if (!context.requestHeaderScopes.isEmpty() && !scopesReachUrl(context.requestHeaderScopes, safeUrl)) return std::nullopt;
  // Differs when text was stored but the sanitizer refused it; a cookie that was simply absent is
  // none on both sides and passes.
  if (cookies.has_value() != context.cookies.has_value()) return std::nullopt;
  if (netscape.has_value() != context.netscapeCookies.has_value()) return std::nullopt;
  if (context.method != u"GET" && context.method != u"POST") return std::nullopt;
  if (context.method == u"POST" && (!body || !context.bodyBase64)) return std::nullopt;
  if (context.method == u"GET" && body) return std::nullopt;
  // The flag needs something to apply to, so without headers and scopes the entry contradicts
  // itself.
  if (context.originScopedHeaders && context.headers.isEmpty() && context.requestHeaderScopes.isEmpty()) {
    return std::nullopt;
  }
  if (context.method == u"POST" && !context.requestHeaderScopes.isEmpty()) return std::nullopt;
  // Such an entry would carry nothing. write stores none for this case, so it did not come from
  // there in this form.
  if (context.method == u"GET" && context.headers.isEmpty() && context.requestHeaderScopes.isEmpty() &&
      !context.cookies && !context.netscapeCookies) {
    return std::nullopt;
  }
  return context;
}

}  // namespace

// Starts from the fixed headers and lays the scoped ones over them: a name already present keeps
// its position and takes the scoped value, a new name goes to the end. With fixed A=1, B=2 and
// scoped B=3, C=4 the result is A=1, B=3, C=4. Names are compared exactly, including their case.
BrowserHeaderList BrowserDirectRequestContext::headersForUrl(const QString& url) const {
  BrowserHeaderList merged = headers;
  for (const auto& [name, value] : BrowserSessionCookieVault::requestHeadersForUrl(requestHeaderScopes, url)) {
    bool replaced = false;
    for (auto& [existing, existingValue] : merged) {
      if (existing == name) {
        existingValue = value;
        replaced = true;
      }
    }
    if (!replaced) merged.append({name, value});
  }
  return merged;
}

// Works from the cookie file alone; a context that has just the ready-made `cookies` header gives
// none here.
std::optional<QString> BrowserDirectRequestContext::cookieHeaderForUrl(const QString& url) const {
  if (!netscapeCookies) return std::nullopt;
  return BrowserDirectRequestVault::cookieHeaderForUrl(*netscapeCookies, url);
}

BrowserDirectRequestVault::BrowserDirectRequestVault(std::shared_ptr<BrowserSecretStorage> storage,
                                                     BrowserVaultClock now,
                                                     std::shared_ptr<BrowserRequestContextRecord> record)
    : store_(std::make_shared<Store>()) {
  store_->storage = std::move(storage);
  store_->record = std::move(record);
  // The clock counts in milliseconds, the unit of `createdAt` and of the lifetime and skew limits.
  store_->now = now ? std::move(now) : BrowserVaultClock([] { return QDateTime::currentMSecsSinceEpoch(); });
}

// The index key begins with this prefix as well, so code that lists keys by prefix has to tell the
// index from the entries.
QString BrowserDirectRequestVault::entryPrefix() { return browserVaultItemPrefix() + QStringLiteral("direct_"); }

QString BrowserDirectRequestVault::indexKey() { return browserVaultItemPrefix() + QStringLiteral("direct_index_v1"); }

// The length is checked before trimming, so surrounding spaces count towards the limit.
std::optional<QString> BrowserDirectRequestVault::safeUrl(const QString& url) {
  if (url.size() > kMaxUrlLength) return std::nullopt;
  return BrowserSessionCookieVault::canonicalRequestUrl(url.trimmed());
}

QList<qint64> BrowserDirectRequestVault::memoryFallbackIds() const {
  QList<qint64> ids;
  for (const auto& [id, text] : store_->memory) ids.append(id);
  return ids;
}

// Refuses instead of repairing: each part is sanitized, and any difference from what was given
// ends the call before the keychain is touched. What passes becomes one JSON text, and the chain
// part then makes room, writes the entry and lists it in the index. A failure there leads to the
// memory fallback or to false.
QCoro::Task<bool> BrowserDirectRequestVault::write(std::optional<QString> netscapeCookies, qint64 downloadId,
                                                   BrowserHeaderList headers, BrowserHeaderScopes requestHeaderScopes,
                                                   QString url, BrowserDirectRequestWriteOptions options) {
  const std::optional<QString> safe = safeUrl(url);
  if (downloadId < 1 || !safe) co_return false;
  const BrowserHeaderList cleanHeaders = sanitizeHeaders(headers);
  const BrowserHeaderScopes scopes = BrowserSessionCookieVault::sanitizeRequestHeaderScopes(requestHeaderScopes);
  const std::optional<QString> cookieHeader = sanitizeCookieHeader(options.cookiesString);
  const std::optional<QString> netscape = sanitizeNetscapeCookies(netscapeCookies);
  const std::optional<QString> body = sanitizePostBodyBase64(options.bodyBase64);
  const QString method = options.requestMethod.trimmed().toUpper();

  // A smaller count means that a header or scope was dropped; storing the rest would later send a
  // request other than the one handed over.
  if (cleanHeaders.size() != headers.size() || scopes.size() != requestHeaderScopes.size()) co_return false;
  if (!scopes.isEmpty() && !scopesReachUrl(scopes, *safe)) co_return false;
  if (options.cookiesString && !cookieHeader) co_return false;
  if (netscapeCookies && !netscape) co_return false;
  if (method != u"GET" && method != u"POST") co_return false;
  if (options.originScopedHeaders && cleanHeaders.isEmpty() && scopes.isEmpty()) co_return false;
  // A one-shot POST goes with fixed headers only, and without a valid body there is nothing to
  // send.
  if (method == u"POST" && (!scopes.isEmpty() || !body)) co_return false;
  if (method == u"GET" && options.bodyBase64) co_return false;
  // A plain GET needs no context.
  if (cleanHeaders.isEmpty() && scopes.isEmpty() && !cookieHeader && !netscape && method == u"GET") co_return true;

  const std::shared_ptr<Store> store = store_;
  // Taken before waiting for the chain, so time spent in the queue counts towards the entry's
  // lifetime.
  const qint64 createdAt = store->now();
  Json entry = Json::object();
  entry["createdAt"] = createdAt;
  entry["url"] = safe->toStdString();
  entry["headers"] = directHeaderObject(cleanHeaders);
  Json scopeObject = Json::object();
  for (const auto& [scope, scopeHeaders] : scopes) scopeObject[scope.toStdString()] = directHeaderObject(scopeHeaders);
  entry["requestHeaderScopes"] = std::move(scopeObject);
  entry["cookies"] = optionalText(cookieHeader);
  entry["netscapeCookies"] = optionalText(netscape);
  entry["method"] = method.toStdString();
  entry["bodyBase64"] = optionalText(body);
  // Scopes force the flag on, whatever the caller passed.
  entry["originScopedHeaders"] = options.originScopedHeaders || !scopes.isEmpty();
  const QString text = QString::fromStdString(entry.dump());
  // Measured on the finished text in UTF-8, so JSON escapes and multi-byte characters count; an
  // oversized entry is refused without waiting for a turn.
  if (BrowserSessionCookieVault::utf8Size(text) > kMaxEntryBytes) co_return false;

  co_await directChain().turn();
  const BrowserVaultMutationChain::Hold hold(directChain());
  BrowserSecretStorage& storage = *store->storage;
  const QString id = QString::number(downloadId);
  const QString key = entryPrefix() + id;
  // The profile says so on disk before the keychain gets anything: otherwise it would never be asked.
  const bool recorded = !store->record || co_await store->record->markMayHold();
  // Held from before the first byte reaches the keychain: a failed write may still leave it there.
  const std::shared_ptr<std::set<qint64>> held = heldIdsOf(store->storage);
  // Without a learnt set there is nothing to update: the keychain is then read when the set is
  // first learnt.
  if (held && recorded) held->insert(downloadId);
  bool entryWritten = false;
  if (recorded) try {
    BrowserVaultIndex index = co_await browserVaultReadIndex(storage, directIndexRules());
    // Purging before the places are counted means that an id removed here spares a live one from
    // being evicted below.
    co_await browserVaultPurgeIndex(storage, index, entryPrefix(), createdAt);
    // An id already listed keeps its place, so rewriting it evicts nothing. For a new id the loop
    // runs until one place is free: were the limit 3, an index of 3 ids would lose its oldest and
    // go on with 2.
    if (browserVaultIndexOf(index, id) < 0) {
      while (index.size() > BrowserSessionCookieVault::kMaxIndexIds - 1) {
        const QString oldest = browserVaultIndexOldest(index);
        // The entry goes before its id: if this throws, the stored index still names the entry,
        // and a later purge can find it.
        co_await browserVaultRemove(storage, entryPrefix() + oldest);
        browserVaultIndexRemove(index, oldest);
        if (held) held->erase(oldest.toLongLong());
      }
    }
    co_await browserVaultWrite(storage, key, text);
    // Tells the clean-up after the catch whether the entry got in before the index write failed.
    entryWritten = true;
    browserVaultIndexSet(index, id, createdAt);
    co_await browserVaultWrite(storage, indexKey(), browserVaultIndexText(index));
    co_return true;
  } catch (const std::exception&) {
  }
  // The entry was written but its index was not, so it is taken back. The result is ignored
  // because `held` keeps the id, and a later remove will ask the keychain again.
  if (entryWritten) static_cast<void>(co_await storage.remove(key));
  if (!options.allowEphemeralFallback) {
    appLogger.warning(QStringLiteral("Browser direct request secure storage unavailable"));
    co_return false;
  }
  // Lost when the application quits: a restart finds no context and starts without one.
  while (store->memory.size() >= kMaxMemoryEntries) store->memory.removeFirst();
  // A repeated id would otherwise sit here twice, and fromMemory would find the older text first.
  store->forget(downloadId);
  store->memory.append({downloadId, text});
  appLogger.warning(QStringLiteral("Browser direct request using process-memory fallback"));
  co_return true;
}

// Asks the cheapest source first: memory, then the record, then the learnt ids, and the keychain
// last. The read itself takes no turn on the chain, but a refused entry is deleted through remove,
// which does; calling this while holding the chain would therefore wait on itself.
QCoro::Task<std::optional<BrowserDirectRequestContext>> BrowserDirectRequestVault::read(qint64 downloadId, QString url) {
  const std::optional<QString> safe = safeUrl(url);
  if (downloadId < 1 || !safe) co_return std::nullopt;
  const std::shared_ptr<Store> store = store_;
  std::optional<QString> text = store->fromMemory(downloadId);
  if (!text) {
    if (store->noneStored()) co_return std::nullopt;
    const std::shared_ptr<std::set<qint64>> held = heldIdsOf(store->storage);
    // No set means not learnt yet, which is no proof of absence, so the keychain is asked.
    if (held && !held->contains(downloadId)) co_return std::nullopt;
    const core::Result<std::optional<QString>> read = co_await store->storage->read(entryPrefix() + QString::number(downloadId));
    // A failed read leaves the entry where it is, as the keychain may answer next time; only text
    // that was read and refused is deleted.
    if (read.isFailure()) {
      appLogger.warning(QStringLiteral("Browser direct request secure storage read failed"));
      co_return std::nullopt;
    }
    text = read.dataOrThrow();
  }
  if (!text) co_return std::nullopt;
  std::optional<BrowserDirectRequestContext> context;
  // Oversized text is not parsed at all and leaves the context empty, which deletes it below.
  if (BrowserSessionCookieVault::utf8Size(*text) <= kMaxEntryBytes) context = decodeContext(*text, *safe, store->now());
  // Invalid, expired or bound to another URL (a redirect target): the context is used up.
  if (!context) co_await remove(downloadId);
  co_return context;
}

// Reading and deleting share one turn on the chain, so of two callers asking for the same POST the
// second finds nothing. An entry that does not decode is deleted as well, while a valid GET entry
// is left for read.
QCoro::Task<std::optional<BrowserDirectRequestContext>> BrowserDirectRequestVault::consumeOneShotPost(qint64 downloadId,
                                                                                                    QString url) {
  const std::optional<QString> safe = safeUrl(url);
  if (downloadId < 1 || !safe) co_return std::nullopt;
  const std::shared_ptr<Store> store = store_;
  co_await directChain().turn();
  const BrowserVaultMutationChain::Hold hold(directChain());
  BrowserSecretStorage& storage = *store->storage;
  const QString id = QString::number(downloadId);
  try {
    std::optional<QString> text = store->fromMemory(downloadId);
    const bool fromKeychain = !text;
    const std::shared_ptr<std::set<qint64>> held = heldIdsOf(store->storage);
    if (fromKeychain && ((held && !held->contains(downloadId)) || store->noneStored())) co_return std::nullopt;
    if (!text) text = co_await browserVaultRead(storage, entryPrefix() + id);
    if (!text) co_return std::nullopt;
    std::optional<BrowserDirectRequestContext> context;
    if (BrowserSessionCookieVault::utf8Size(*text) <= kMaxEntryBytes) context = decodeContext(*text, *safe, store->now());
    if (!context || context->isOneShotPost()) {
      store->forget(downloadId);
      if (fromKeychain) {
        // Deleted before it is handed out: if this or the index update throws, the caller gets
        // none. A lost POST is accepted here, a POST sent twice is not.
        co_await browserVaultRemove(storage, entryPrefix() + id);
        BrowserVaultIndex index = co_await browserVaultReadIndex(storage, directIndexRules());
        browserVaultIndexRemove(index, id);
        co_await browserVaultWrite(storage, indexKey(), browserVaultIndexText(index));
        // Comes last, so that after a failed index update the id still counts as held and a later
        // remove can finish the job.
        if (held) held->erase(downloadId);
      }
    }
    if (context && context->isOneShotPost()) co_return context;
    co_return std::nullopt;
  } catch (const std::exception&) {
    appLogger.warning(QStringLiteral("Browser one-shot request secure storage consume failed"));
  }
  co_return std::nullopt;
}

// Drops the memory copy, then the keychain entry and its index id. This is also where the held ids
// get learnt, so the first removal may list the keychain and later ones for unknown ids end
// without asking it.
QCoro::Task<void> BrowserDirectRequestVault::remove(qint64 downloadId) {
  if (downloadId < 1) co_return;
  const std::shared_ptr<Store> store = store_;
  co_await directChain().turn();
  const BrowserVaultMutationChain::Hold hold(directChain());
  BrowserSecretStorage& storage = *store->storage;
  const QString id = QString::number(downloadId);
  // Done before the record is consulted, since a memory copy can exist in a profile that stored
  // nothing in the keychain.
  store->forget(downloadId);
  if (store->noneStored()) co_return;
  const std::shared_ptr<std::set<qint64>> held = co_await learnHeldIds(store->storage);
  // A profile of an earlier version whose keychain holds nothing of ours is asked no more.
  if (held && held->empty() && store->record &&
      store->record->state() == BrowserRequestContextRecord::State::unknown) {
    store->record->markNoneStored();
  }
  // An empty set ends here too. Only a missing set, when the keychain could not say, goes on and
  // tries the deletion blindly.
  if (held && !held->contains(downloadId)) co_return;
  try {
    co_await browserVaultRemove(storage, entryPrefix() + id);
    BrowserVaultIndex index = co_await browserVaultReadIndex(storage, directIndexRules());
    if (browserVaultIndexRemove(index, id)) co_await browserVaultWrite(storage, indexKey(), browserVaultIndexText(index));
    // Erased after the keychain work succeeded; after a failure the id stays, and the next call
    // tries again.
    if (held) held->erase(downloadId);
  } catch (const std::exception&) {
    appLogger.debug(QStringLiteral("Browser direct request secure storage delete failed"));
  }
}

// Cleans memory first, which needs no keychain, then the index and the entries. The learnt ids are
// not updated: an id left over there costs one needless question to the keychain and hides
// nothing.
QCoro::Task<void> BrowserDirectRequestVault::purgeExpired() {
  const std::shared_ptr<Store> store = store_;
  co_await directChain().turn();
  const BrowserVaultMutationChain::Hold hold(directChain());
  const qint64 now = store->now();
  store->memory.removeIf([now](const QPair<qint64, QString>& entry) {
    const QByteArray bytes = entry.second.toUtf8();
    const Json decoded = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    // Text whose age cannot be read would never expire, so it is removed at once.
    if (!decoded.is_object() || !decoded.contains("createdAt") || !decoded["createdAt"].is_number_integer()) return true;
    if (decoded["createdAt"].is_number_unsigned() &&
        decoded["createdAt"].get<std::uint64_t>() > std::uint64_t(INT64_MAX)) {
      return true;
    }
    // An entry exactly one lifetime old stays, the same border as in decodeContext.
    return decoded["createdAt"].get<qint64>() + BrowserSessionCookieVault::kLifetimeMs < now;
  });
  if (store->noneStored()) co_return;
  BrowserSecretStorage& storage = *store->storage;
  try {
    // Read raw instead of through browserVaultReadIndex, because the write below depends on
    // whether an index existed at all.
    const std::optional<QString> stored = co_await browserVaultRead(storage, indexKey());
    BrowserVaultIndex index = parseBrowserVaultIndex(stored, directIndexRules());
    const bool purged = co_await browserVaultPurgeIndex(storage, index, entryPrefix(), now);
    // An existing index is written back even when nothing was purged, in the form the parser gave
    // it; a keychain without one does not get an empty index.
    if (stored || purged) co_await browserVaultWrite(storage, indexKey(), browserVaultIndexText(index));
    co_await browserVaultPurgeUnlisted(storage, index, entryPrefix(), directIndexRules(), now);
  } catch (const std::exception&) {
    appLogger.debug(QStringLiteral("Browser direct request secure storage purge failed"));
  }
}

// Unlike remove, this reports whether the data is really gone: it deletes, reads back both the
// entry and the index, and gives true only when neither knows the id. It does not rely on the
// learnt ids, so the keychain is asked unless the record rules it out. Any storage failure gives
// false.
QCoro::Task<bool> BrowserDirectRequestVault::deleteForVaultReset(qint64 downloadId) {
  if (downloadId < 1) co_return false;
  const std::shared_ptr<Store> store = store_;
  co_await directChain().turn();
  const BrowserVaultMutationChain::Hold hold(directChain());
  BrowserSecretStorage& storage = *store->storage;
  const QString id = QString::number(downloadId);
  store->forget(downloadId);
  if (store->noneStored()) co_return true;
  try {
    const QString key = entryPrefix() + id;
    co_await browserVaultRemove(storage, key);
    // A deletion that reported success is not taken as proof; an entry still readable fails the
    // reset.
    if (co_await browserVaultRead(storage, key)) co_return false;
    BrowserVaultIndex index = co_await browserVaultReadIndex(storage, directIndexRules());
    if (browserVaultIndexRemove(index, id)) co_await browserVaultWrite(storage, indexKey(), browserVaultIndexText(index));
    // Read again from the keychain, since the copy in `index` shows the intended change and not
    // what was stored.
    const BrowserVaultIndex after = co_await browserVaultReadIndex(storage, directIndexRules());
    co_return browserVaultIndexOf(after, id) < 0;
  } catch (const std::exception&) {
    appLogger.warning(QStringLiteral("Browser direct request reset cleanup failed"));
  }
  co_return false;
}

}  // namespace app::browser
