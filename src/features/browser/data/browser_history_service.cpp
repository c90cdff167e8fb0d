/*
 * Keeps the visits in memory through the page list store. Each change copies the records, edits
 * the copy, hands it back with setRecords and then calls save, so readers see the change before
 * the returned future tells whether it was stored. Calls that would change nothing answer true at
 * once, without a write.
 */
#include "features/browser/data/browser_history_service.h"

namespace app::browser {

BrowserHistoryService::BrowserHistoryService(std::shared_ptr<preferences::PreferenceStore> preferences, Clock clock)
    : clock_(std::move(clock)),
      store_(std::move(preferences),
             {QString::fromLatin1(kListKey), QStringLiteral("visitedAt"), QString::fromLatin1(kBackupKey)}) {
  store_.load();
}

QList<BrowserHistoryEntry> BrowserHistoryService::entries() const { return store_.records(); }

QList<BrowserHistoryEntry> BrowserHistoryService::search(const QString& query) const {
  if (query.isEmpty()) return store_.records();
  QList<BrowserHistoryEntry> found;
  for (const BrowserHistoryEntry& entry : store_.records()) {
    if (entry.title.contains(query, Qt::CaseInsensitive) || entry.url.contains(query, Qt::CaseInsensitive)) {
      found.append(entry);
    }
  }
  return found;
}

QFuture<bool> BrowserHistoryService::addEntry(const QString& url, const QString& title, bool isPrivate) {
  if (url.isEmpty() || isPrivate) return BrowserPageListStore::done(true);
  QList<BrowserHistoryEntry> records = store_.records();
  // A repeat visit drops the earlier row and gets a new id and time at the front. Addresses are
  // compared exactly, so /a and /a/ stay two entries.
  records.removeIf([&](const BrowserHistoryEntry& entry) { return entry.url == url; });
  records.prepend(BrowserPageListStore::newRecord(url, title, clock_ ? clock_() : QDateTime::currentDateTime()));
  // Cut after the prepend, so the oldest entry goes: with 200 kept and a new address, the 201st
  // falls off.
  if (records.size() > kMaxEntries) records.resize(kMaxEntries);
  store_.setRecords(std::move(records));
  return store_.save();
}

QFuture<bool> BrowserHistoryService::remove(const QString& id) {
  QList<BrowserHistoryEntry> records = store_.records();
  if (records.removeIf([&](const BrowserHistoryEntry& entry) { return entry.id == id; }) == 0) {
    return BrowserPageListStore::done(true);
  }
  store_.setRecords(std::move(records));
  return store_.save();
}

QFuture<bool> BrowserHistoryService::clearAll() {
  if (store_.records().isEmpty()) return BrowserPageListStore::done(true);
  store_.setRecords({});
  return store_.save();
}

}  // namespace app::browser
