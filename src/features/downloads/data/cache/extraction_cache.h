#pragma once

// The in-memory tier of the analysis caches: the latest analysis of up to 100 links (least
// recently used evicted first), kept across restarts as one JSON document in the preference store.
// A link analysed again within an hour is served from here; the analysis history lists every entry,
// including clipboard links that were only previewed.
//
// Changes run one at a time in call order, each followed by the write of the whole document; a
// refused write puts the map (and the stored value) back as they were and answers false. Reads are
// synchronous and see the map as it is, including a change whose write is still under way.

#include "core/utils/task_forward.h"
#include "features/downloads/public/data/cache/cache_entry.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace app::preferences {
class PreferenceStore;
}

namespace app::downloads {

class ExtractionCache final {
 public:
  static constexpr char kPreferenceKey[] = "extraction_cache_v2";
  static constexpr int kCapacity = 100;
  // Clipboard entries are dated this far back so that they count as expired from the start.
  static constexpr qint64 kClipboardBackdateSeconds = CacheEntry::kFreshSeconds + 1;

  using Clock = std::function<QDateTime()>;

  // Nothing is read until initialize(). Without a store the cache lives in memory only and every
  // write is refused.
  explicit ExtractionCache(std::shared_ptr<preferences::PreferenceStore> preferences, Clock clock = {});
  ~ExtractionCache();
  ExtractionCache(const ExtractionCache&) = delete;
  ExtractionCache& operator=(const ExtractionCache&) = delete;

  // Loads the stored document once (parsed on a worker thread); concurrent and later calls share
  // that load. Unreadable data leaves the cache empty; never fails.
  QCoro::Task<void> initialize();
  bool isInitialized() const;

  QCoro::Task<bool> set(QString url, VideoInfo videoInfo);
  // The fresh entry of the link, its access time moved to now; none before initialisation.
  std::optional<CacheEntry> getEntry(const QString& url);
  // Every entry, newest saved first.
  QList<CacheEntry> getHistory() const;
  QCoro::Task<bool> rememberClipboardPreview(QString url, VideoInfo videoInfo);
  QCoro::Task<bool> rememberClipboardUrl(QString url, VideoInfo videoInfo);
  QCoro::Task<bool> setKeepAfterDownload(QString url);
  QCoro::Task<bool> removeAll(QStringList urls);

  // The entries in map order (tests, the history).
  CacheEntryList entries() const;

  // Held by the unit's coroutines, so that a change in flight outlives the cache object.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace app::downloads
