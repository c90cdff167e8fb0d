#pragma once

// The built-in browser's history: at most 200 visits, newest first, one per address, kept as one
// JSON array in the preference store. Nobody is told of changes; readers take the list again.

#include "features/browser/data/browser_page_list_store.h"

namespace app::browser {

class BrowserHistoryService final {
 public:
  static constexpr char kListKey[] = "browser_history_data";
  static constexpr char kBackupKey[] = "browser_history_data_unreadable";
  static constexpr qsizetype kMaxEntries = 200;

  using Clock = std::function<QDateTime()>;

  explicit BrowserHistoryService(std::shared_ptr<preferences::PreferenceStore> preferences, Clock clock = {});

  QList<BrowserHistoryEntry> entries() const;
  std::shared_ptr<const BrowserPageCorpus> corpus() const { return store_.corpus(); }
  // Entries whose title or address holds `query`, ignoring case; the query is not trimmed.
  QList<BrowserHistoryEntry> search(const QString& query) const;

  // A visit in a private tab or of an empty address is not recorded.
  QFuture<bool> addEntry(const QString& url, const QString& title, bool isPrivate);
  QFuture<bool> remove(const QString& id);
  QFuture<bool> clearAll();
  void dispose() {}

 private:
  Clock clock_;
  BrowserPageListStore store_;
};

}  // namespace app::browser
