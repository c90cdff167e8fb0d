/*
 * Keeps recent analyses in memory under a normalised key for each URL and stores them as one JSON
 * text in the preference store. Each changing method first waits for the single load, then hands
 * its change to extractionCacheCommit, which runs changes one after another and undoes one whose
 * write is refused. getEntry, getHistory and entries answer from memory without waiting, so before
 * the load they find nothing. The coroutines share ownership of the state, so it lives on while
 * one of them is suspended, even if the cache object is gone.
 */
#include "features/downloads/data/cache/extraction_cache.h"

#include "core/database/database_errors.h"
#include "core/links/url_normalizer.h"
#include "core/logging/app_logger.h"
#include "core/preferences/preference_store.h"
#include "core/process/one_shot.h"

#include <nlohmann/json.hpp>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>

#include <QtCore/QSet>

#include <algorithm>
#include <utility>

namespace app::downloads {

struct ExtractionCache::State {
  std::shared_ptr<preferences::PreferenceStore> preferences;
  // May be empty, in which case now() uses the system clock.
  Clock clock;
  // A list rather than a hash, so that entries have an order: new keys go to the end, and that
  // order settles ties in evictFor and getHistory.
  CacheEntryList map;
  bool initialized = false;
  // Null until the first caller starts the load; later callers wait on the same object instead of
  // loading again.
  std::shared_ptr<core::OneShot<core::Unit>> loading;
  // Completes when the last queued change has been written (or refused).
  std::shared_ptr<core::OneShot<core::Unit>> tail;
  // The value the store holds from our last accepted write (or the load); a refused write puts
  // it back, so that a later write of another key cannot persist the refused one.
  std::optional<nlohmann::ordered_json> stored;
  // The JSON text of each entry as last encoded: a change re-encodes only the entries it touched.
  QHash<QString, QPair<CacheEntry, QByteArray>> encoded;

  QDateTime now() const { return clock ? clock() : QDateTime::currentDateTime(); }

  // The stored document, {"<key>": <entry>, ...} in map order.
  std::string encodeDocument() {
    std::string document = "{";
    // Filled only from keys still in the map, so texts of removed entries disappear with the swap
    // at the end. If encoding throws, the old texts remain in place.
    QHash<QString, QPair<CacheEntry, QByteArray>> next;
    next.reserve(map.size());
    for (const auto& [key, entry] : map) {
      // The copy kept beside the text must still equal the entry; otherwise the text is outdated
      // and the entry is encoded anew.
      const auto cached = encoded.constFind(key);
      const QByteArray text =
          cached != encoded.constEnd() && cached->first == entry ? cached->second : entry.toJsonText();
      // A length above 1 means something follows the opening brace, so the comma precedes each
      // entry except the first.
      if (document.size() > 1) document += ',';
      // Written through the JSON library so that quotes and backslashes in a key are escaped.
      document += nlohmann::ordered_json(key.toStdString()).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
      document += ':';
      document.append(text.constData(), std::size_t(text.size()));
      next.insert(key, {entry, text});
    }
    document += '}';
    encoded = std::move(next);
    return document;
  }

  // A linear search; -1 means the key is absent.
  qsizetype indexOf(const QString& key) const {
    for (qsizetype i = 0; i < map.size(); ++i) {
      if (map.at(i).first == key) return i;
    }
    return -1;
  }

  // Before inserting a new key into a full map: the least recently used entry goes (the first
  // of equals).
  void evictFor(const QString& key) {
    // A key already present replaces its own entry and does not grow the map, so nothing is
    // evicted for it.
    if (map.isEmpty() || map.size() < kCapacity || indexOf(key) >= 0) return;
    qsizetype oldest = 0;
    for (qsizetype i = 1; i < map.size(); ++i) {
      // The strict comparison keeps the earlier of equal times: with accesses at 10:05, 10:01 and
      // 10:01, index 1 is removed.
      if (map.at(i).second.lastAccessedAt < map.at(oldest).second.lastAccessedAt) oldest = i;
    }
    map.removeAt(oldest);
  }

  // Replacing keeps the position in the list. It does not check the capacity, so evictFor has to
  // run before a new key is put.
  void put(const QString& key, CacheEntry entry) {
    const qsizetype index = indexOf(key);
    if (index >= 0) {
      map[index].second = std::move(entry);
    } else {
      map.append({key, std::move(entry)});
    }
  }
};

namespace {

using ExtractionCacheState = ExtractionCache::State;
using ExtractionCacheChange = std::function<void(ExtractionCacheState&)>;

// Lookups and changes both build their keys here; a key made in another way would miss the entries
// already stored.
QString extractionCacheKeyOf(const QString& url) { return core::UrlNormalizer::extractionCacheKey(url); }

QCoro::Task<void> extractionCacheLoad(std::shared_ptr<ExtractionCacheState> state) {
  // The stored text goes to the worker as it is: no conversion of a large document on this thread.
  std::shared_ptr<const nlohmann::ordered_json> value;
  // Without a store the load still completes, with an empty map.
  if (state->preferences) {
    std::optional<nlohmann::ordered_json> read =
        state->preferences->get(QString::fromLatin1(ExtractionCache::kPreferenceKey));
    if (read && read->is_string()) {
      value = std::make_shared<const nlohmann::ordered_json>(std::move(*read));
    } else if (read) {
      core::appLogger.warning(QStringLiteral("[ExtractionCache] Stored cache is not a text; starting empty"));
    }
  }
  // Remembered as read, before decoding, so a refused first write can put back the very text that
  // was found.
  if (value) state->stored = *value;
  if (value && !value->get_ref<const std::string&>().empty()) {
    // The lambda owns a share of the text, which fromRawData needs because it refers to the bytes
    // without copying them. An exception in the worker becomes an empty document, so the load
    // still finishes.
    QFuture<DecodedCacheDocument> decoding = QtConcurrent::run([value]() {
      try {
        const std::string& text = value->get_ref<const std::string&>();
        return decodeCacheDocument(QByteArray::fromRawData(text.data(), qsizetype(text.size())));
      } catch (...) {
        return DecodedCacheDocument{};
      }
    });
    const DecodedCacheDocument decoded = co_await std::move(decoding);
    if (decoded.dropped > 0) {
      core::appLogger.debug(QStringLiteral("[ExtractionCache] Dropped %1 unreadable stored entries").arg(decoded.dropped));
    }
    for (const auto& [key, entry] : decoded.entries) {
      // The first entry of a key wins; a repeated one is ignored.
      if (state->indexOf(key) < 0) state->map.append({key, entry});
    }
  }
  // Set before the waiters are released, so that they find the cache initialised when they resume.
  state->initialized = true;
  state->loading->complete(core::Unit{});
}

QCoro::Task<void> extractionCacheInitialize(std::shared_ptr<ExtractionCacheState> state) {
  if (state->initialized) co_return;
  if (!state->loading) {
    // Set before the load starts: it is what sends a second caller to the waiting branch, and the
    // load completes it at its end.
    state->loading = std::make_shared<core::OneShot<core::Unit>>();
    QCoro::Task<void> loading = extractionCacheLoad(state);
    co_await std::move(loading);
    co_return;
  }
  const std::shared_ptr<core::OneShot<core::Unit>> loading = state->loading;
  QCoro::Task<core::Unit> waiting = loading->wait();
  co_await std::move(waiting);
}

// One serialised change: snapshot, change, write the whole document; a refusal restores both the
// map and the stored value.
QCoro::Task<bool> extractionCacheCommit(std::shared_ptr<ExtractionCacheState> state, ExtractionCacheChange change) {
  // The previous tail is taken and replaced without suspending in between, so each commit waits
  // for exactly the one queued before it.
  const std::shared_ptr<core::OneShot<core::Unit>> previous = state->tail;
  const auto mine = std::make_shared<core::OneShot<core::Unit>>();
  state->tail = mine;
  if (previous && !previous->isCompleted()) {
    QCoro::Task<core::Unit> waiting = previous->wait();
    co_await std::move(waiting);
  }

  // Taken after the wait, so it contains the outcome of the earlier commits and a rollback undoes
  // this change alone.
  const CacheEntryList snapshot = state->map;
  core::ExceptionPtr failure;
  std::optional<nlohmann::ordered_json> document;
  try {
    change(*state);
    // The document is wrapped as a JSON string, the form that extractionCacheLoad accepts.
    document = nlohmann::ordered_json(state->encodeDocument());
  } catch (...) {
    failure = core::exceptionFromCurrent();
  }
  bool written = false;
  // Without a store each change is undone and reported as false, so nothing is held in memory that
  // could not be saved.
  if (!failure && !state->preferences) {
    failure = std::make_shared<database::StateError>(QStringLiteral("No preference store for the extraction cache"));
  }
  if (!failure) {
    // Written at once, not gathered with later writes: the next commit changes the map only after
    // this one answers, so a delay here would keep a download's analysis from the next lookup.
    QCoro::Task<bool> writing = state->preferences->put(QString::fromLatin1(ExtractionCache::kPreferenceKey), *document);
    written = co_await std::move(writing);
    if (written) {
      state->stored = document;
    } else {
      failure = std::make_shared<database::StateError>(
          QStringLiteral("The preference store rejected the extraction cache write"));
    }
  }
  if (!written) {
    // Whenever written is false, failure has been set by one of the branches above, so the log
    // line can use it.
    state->map = snapshot;
    core::appLogger.warning(QStringLiteral("Cache persist failed: ") + failure->toString());
    core::appLogger.debug(QStringLiteral("Cache persist failure stack: "));
    if (state->preferences && document) {
      // The store changed its view before the write was refused.
      const QString key = QString::fromLatin1(ExtractionCache::kPreferenceKey);
      QCoro::Task<bool> restoring = state->preferences->put(key, state->stored);
      co_await std::move(restoring);
    }
  }
  // Reached after a refusal too, since the next commit waits for this and would otherwise not run.
  mine->complete(core::Unit{});
  co_return written;
}

}  // namespace

ExtractionCache::ExtractionCache(std::shared_ptr<preferences::PreferenceStore> preferences, Clock clock)
    : state_(std::make_shared<State>()) {
  // Reads nothing yet; the load starts with initialize or with the first changing method.
  state_->preferences = std::move(preferences);
  state_->clock = std::move(clock);
}

ExtractionCache::~ExtractionCache() = default;

QCoro::Task<void> ExtractionCache::initialize() { return extractionCacheInitialize(state_); }

bool ExtractionCache::isInitialized() const { return state_->initialized; }

QCoro::Task<bool> ExtractionCache::set(QString url, VideoInfo videoInfo) {
  const std::shared_ptr<State> state = state_;
  QCoro::Task<void> loading = extractionCacheInitialize(state);
  // The load must be over before the change, because it skips keys already in the map and a stored
  // entry would then be lost.
  co_await std::move(loading);
  const QString key = extractionCacheKeyOf(url);
  QCoro::Task<bool> committing = extractionCacheCommit(state, [key, info = std::move(videoInfo)](State& s) {
    // Read when the change runs, not when set was called, so time spent in the queue does not age
    // the entry.
    const QDateTime now = s.now();
    const qsizetype index = s.indexOf(key);
    // A new analysis replaces the old one but must not lose the user's keep mark.
    const bool keep = index >= 0 && s.map.at(index).second.keepAfterDownload;
    s.evictFor(key);
    s.put(key, CacheEntry{info, now, now, now, keep});
  });
  const bool written = co_await std::move(committing);
  co_return written;
}

std::optional<CacheEntry> ExtractionCache::getEntry(const QString& url) {
  if (!state_->initialized) return std::nullopt;
  const qsizetype index = state_->indexOf(extractionCacheKeyOf(url));
  if (index < 0) return std::nullopt;
  const QDateTime now = state_->now();
  const CacheEntry& entry = state_->map.at(index).second;
  // An expired entry is not returned but stays in the map, so getHistory still lists it.
  if (entry.isExpired(now)) return std::nullopt;
  CacheEntry accessed = entry.copyWithAccess(now);
  // The new access time is only in memory here; it reaches the store with the next commit, which
  // encodes the whole map.
  state_->map[index].second = accessed;
  return accessed;
}

QList<CacheEntry> ExtractionCache::getHistory() const {
  QList<CacheEntry> history;
  history.reserve(state_->map.size());
  for (const auto& item : state_->map) history.append(item.second);
  // Newest first, and entries saved at the same moment keep their order in the map. The sort works
  // on a copy.
  std::stable_sort(history.begin(), history.end(),
                   [](const CacheEntry& a, const CacheEntry& b) { return a.savedAt > b.savedAt; });
  return history;
}

QCoro::Task<bool> ExtractionCache::rememberClipboardPreview(QString url, VideoInfo videoInfo) {
  const std::shared_ptr<State> state = state_;
  // Taken before the wait, so the entry records the moment of the call and not the end of the
  // load.
  const QDateTime now = state->now();
  QCoro::Task<void> loading = extractionCacheInitialize(state);
  co_await std::move(loading);
  const QString key = extractionCacheKeyOf(url);
  QCoro::Task<bool> committing = extractionCacheCommit(state, [key, now, info = std::move(videoInfo)](State& s) {
    // Backdating the extraction makes the preview expire kClipboardBackdateSeconds sooner than an
    // analysis stored by set.
    const QDateTime backdated = now.addSecs(-kClipboardBackdateSeconds);
    const qsizetype index = s.indexOf(key);
    if (index < 0) {
      s.evictFor(key);
      s.put(key, CacheEntry{info, backdated, now, now, false});
      return;
    }
    CacheEntry entry = s.map.at(index).second;
    // A fresh analysis is left as it is, and only an expired one gives way to the preview. The
    // keep mark survives in both cases.
    if (entry.isExpired(now)) {
      entry.videoInfo = info;
      entry.extractedAt = backdated;
    }
    entry.lastAccessedAt = now;
    entry.savedAt = now;
    s.map[index].second = std::move(entry);
  });
  const bool written = co_await std::move(committing);
  co_return written;
}

QCoro::Task<bool> ExtractionCache::rememberClipboardUrl(QString url, VideoInfo videoInfo) {
  const std::shared_ptr<State> state = state_;
  const QDateTime now = state->now();
  QCoro::Task<void> loading = extractionCacheInitialize(state);
  co_await std::move(loading);
  const QString key = extractionCacheKeyOf(url);
  QCoro::Task<bool> committing = extractionCacheCommit(state, [key, now, info = std::move(videoInfo)](State& s) {
    const qsizetype index = s.indexOf(key);
    if (index < 0) {
      s.evictFor(key);
      s.put(key, CacheEntry{info, now.addSecs(-kClipboardBackdateSeconds), now, now, false});
      return;
    }
    // Unlike rememberClipboardPreview, an existing analysis is not replaced even when expired;
    // only its times move, and the videoInfo passed in goes unused.
    CacheEntry& entry = s.map[index].second;
    entry.lastAccessedAt = now;
    entry.savedAt = now;
  });
  const bool written = co_await std::move(committing);
  co_return written;
}

QCoro::Task<bool> ExtractionCache::setKeepAfterDownload(QString url) {
  const std::shared_ptr<State> state = state_;
  QCoro::Task<void> loading = extractionCacheInitialize(state);
  co_await std::move(loading);
  const QString key = extractionCacheKeyOf(url);
  const qsizetype index = state->indexOf(key);
  // True here means there was nothing to do, so it does not prove that an entry for the URL
  // exists.
  if (index < 0 || state->map.at(index).second.keepAfterDownload) co_return true;
  CacheEntry kept = state->map.at(index).second;
  kept.keepAfterDownload = true;
  QCoro::Task<bool> committing =
      extractionCacheCommit(state, [key, kept = std::move(kept)](State& s) { s.put(key, kept); });
  const bool written = co_await std::move(committing);
  co_return written;
}

QCoro::Task<bool> ExtractionCache::removeAll(QStringList urls) {
  const std::shared_ptr<State> state = state_;
  QCoro::Task<void> loading = extractionCacheInitialize(state);
  co_await std::move(loading);
  QSet<QString> keys;
  // URLs that normalise to the same key collapse into one. The document is written even if no key
  // matches.
  for (const QString& url : urls) keys.insert(extractionCacheKeyOf(url));
  QCoro::Task<bool> committing = extractionCacheCommit(state, [keys = std::move(keys)](State& s) {
    s.map.removeIf([&keys](const auto& item) { return keys.contains(item.first); });
  });
  const bool written = co_await std::move(committing);
  co_return written;
}

// Returns a copy in map order, expired entries included.
CacheEntryList ExtractionCache::entries() const { return state_->map; }

}  // namespace app::downloads
