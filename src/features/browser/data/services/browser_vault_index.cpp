/*
 * Converts the vault index between its JSON text and an ordered list of id and time pairs, and
 * wraps the storage calls as coroutines that throw on failure. A read goes from storage through
 * the parser, where the caller's rules decide which member names are ids. Edits touch only the
 * list in memory, so a change lasts only once its text has been written back. Two purge steps
 * delete entries: one goes by the times in the index, the other by the "createdAt" inside entries
 * the index does not list.
 */
#include "features/browser/data/services/browser_vault_index.h"

#include "core/database/database_errors.h"
#include "features/browser/data/services/browser_secret_storage.h"
#include "features/browser/data/services/browser_session_cookie_vault.h"

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

namespace app::browser {

namespace {

using Json = nlohmann::ordered_json;

// Compared with the UTF-8 size, so text outside ASCII reaches the limit with fewer than 32768
// characters.
constexpr qsizetype kMaxIndexBytes = 32768;
// Counts accepted ids; members that are skipped do not use up the limit.
constexpr qsizetype kMaxIndexIds = 256;

}  // namespace

BrowserVaultIndex parseBrowserVaultIndex(const std::optional<QString>& text, const BrowserVaultIndexRules& rules) {
  BrowserVaultIndex index;
  if (!text) return index;
  const QByteArray bytes = text->toUtf8();
  if (bytes.size() > kMaxIndexBytes) return index;
  Json decoded;
  try {
    // Empty text is not JSON either, so it throws, while a missing item reads as an empty index.
    decoded = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
  } catch (const Json::exception&) {
    throw database::FormatException(QStringLiteral("browser vault index is not JSON"));
  }
  if (!decoded.is_object()) return index;
  for (auto member = decoded.begin(); member != decoded.end(); ++member) {
    if (index.size() >= kMaxIndexIds) break;
    if (!member.value().is_number_integer()) continue;
    // JSON integers without a sign are held as unsigned. One above the qint64 range would wrap on
    // conversion: 9223372036854775808 would turn into the smallest qint64 and look like the oldest
    // entry.
    if (member.value().is_number_unsigned() && member.value().get<std::uint64_t>() > std::uint64_t(INT64_MAX)) continue;
    const std::optional<QString> id = rules.acceptId(QString::fromStdString(member.key()));
    // Two member names can be accepted as the same id; the first keeps its time, so that an id
    // stands in the list once.
    if (!id || browserVaultIndexOf(index, *id) >= 0) continue;
    index.append({*id, member.value().get<qint64>()});
  }
  return index;
}

QString browserVaultIndexText(const BrowserVaultIndex& index) {
  Json out = Json::object();
  // The ordered JSON type keeps insertion order, so parsing this text gives the ids back in list
  // order.
  for (const auto& [id, time] : index) out[id.toStdString()] = time;
  return QString::fromStdString(out.dump());
}

// A linear scan, short because a parsed index holds at most 256 ids; -1 when the id is absent.
qsizetype browserVaultIndexOf(const BrowserVaultIndex& index, const QString& id) {
  for (qsizetype i = 0; i < index.size(); ++i) {
    if (index.at(i).first == id) return i;
  }
  return -1;
}

// A known id keeps its position and gets the new time; a new one goes to the end. This keeps ids
// unique, which removal relies on, as it takes out just the first match.
void browserVaultIndexSet(BrowserVaultIndex& index, const QString& id, qint64 time) {
  const qsizetype at = browserVaultIndexOf(index, id);
  if (at >= 0) {
    index[at].second = time;
  } else {
    index.append({id, time});
  }
}

bool browserVaultIndexRemove(BrowserVaultIndex& index, const QString& id) {
  const qsizetype at = browserVaultIndexOf(index, id);
  if (at < 0) return false;
  index.removeAt(at);
  return true;
}

QString browserVaultIndexOldest(const BrowserVaultIndex& index) {
  qsizetype oldest = -1;
  for (qsizetype i = 0; i < index.size(); ++i) {
    // Strictly less, so times 50, 20, 20 choose the second entry. An empty index leaves -1 and
    // gives a null string.
    if (oldest < 0 || index.at(i).second < index.at(oldest).second) oldest = i;
  }
  return oldest < 0 ? QString() : index.at(oldest).first;
}

// The key is taken by value so that it lives in the coroutine across the suspension; the storage
// is only referenced and must outlive the task.
QCoro::Task<std::optional<QString>> browserVaultRead(BrowserSecretStorage& storage, QString key) {
  core::Result<std::optional<QString>> read = co_await storage.read(std::move(key));
  co_return std::move(read).dataOrThrow();
}

QCoro::Task<void> browserVaultWrite(BrowserSecretStorage& storage, QString key, QString value) {
  const core::Result<void> written = co_await storage.write(std::move(key), std::move(value));
  if (written.isFailure()) core::raise(written.exceptionOrNull());
}

QCoro::Task<void> browserVaultRemove(BrowserSecretStorage& storage, QString key) {
  const core::Result<void> removed = co_await storage.remove(std::move(key));
  if (removed.isFailure()) core::raise(removed.exceptionOrNull());
}

// The rules are copied because acceptId is called after the read has resumed.
QCoro::Task<BrowserVaultIndex> browserVaultReadIndex(BrowserSecretStorage& storage, BrowserVaultIndexRules rules) {
  const std::optional<QString> text = co_await browserVaultRead(storage, rules.key);
  co_return parseBrowserVaultIndex(text, rules);
}

QCoro::Task<bool> browserVaultPurgeIndex(BrowserSecretStorage& storage, BrowserVaultIndex& index, QString entryPrefix,
                                         qint64 nowMs) {
  // An entry exactly one lifetime old is kept: with a lifetime of 100 and a time now of 250, the
  // cutoff is 150, so 149 expires and 150 stays.
  const qint64 cutoff = nowMs - BrowserSessionCookieVault::kLifetimeMs;
  // Ids are gathered first because the removal below changes the list this loop walks.
  QStringList expired;
  for (const auto& [id, time] : std::as_const(index)) {
    if (time < cutoff) expired.append(id);
  }
  for (const QString& id : std::as_const(expired)) {
    // Storage goes first: if that removal throws, the id is still listed and a later purge can
    // find it again.
    co_await browserVaultRemove(storage, entryPrefix + id);
    browserVaultIndexRemove(index, id);
  }
  // The shortened index is not written here; true tells the caller that its stored text is out of
  // date.
  co_return !expired.isEmpty();
}

QCoro::Task<void> browserVaultPurgeUnlisted(BrowserSecretStorage& storage, const BrowserVaultIndex& index,
                                            QString entryPrefix, BrowserVaultIndexRules rules, qint64 nowMs) {
  const core::Result<QStringList> listed = co_await storage.keysWithPrefix(entryPrefix);
  const QStringList keys = std::move(listed).dataOrThrow();
  for (const QString& key : keys) {
    // The index item itself may fall under the entry prefix and must survive.
    if (key == rules.key) continue;
    const QString name = key.mid(entryPrefix.size());
    const std::optional<QString> id = rules.acceptId(name);
    // Only this vault's own entry names: another item that happens to share the prefix stays.
    if (!id || *id != name || browserVaultIndexOf(index, *id) >= 0) continue;
    const std::optional<QString> text = co_await browserVaultRead(storage, key);
    // The entry may have gone between the listing and this read.
    if (!text) continue;
    std::optional<qint64> createdAt;
    const QByteArray bytes = text->toUtf8();
    // With exceptions off, bad JSON gives a discarded value that is no object, so the entry counts
    // as unreadable and is deleted below instead of ending the pass.
    const Json entry = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (entry.is_object() && entry.contains("createdAt") && entry["createdAt"].is_number_integer() &&
        !(entry["createdAt"].is_number_unsigned() && entry["createdAt"].get<std::uint64_t>() > std::uint64_t(INT64_MAX))) {
      createdAt = entry["createdAt"].get<qint64>();
    }
    // A time too far ahead is deleted as well, since it would otherwise outlive the normal
    // lifetime. Both bounds are themselves still accepted.
    if (!createdAt || *createdAt < nowMs - BrowserSessionCookieVault::kLifetimeMs ||
        *createdAt > nowMs + BrowserSessionCookieVault::kFutureSkewMs) {
      co_await browserVaultRemove(storage, key);
    }
  }
}

}  // namespace app::browser
