#pragma once

// The on-disk tier of the analysis caches: one "<sha-256 of the cache key>.info.json" file per
// link, kept 24 hours and 100 MiB in all, the least recently used (by modification time) removed
// first. A read refreshes the file's time. The link never becomes a path: only its hash does.
//
// Only regular files of the folder count. Symbolic links and other entries, even with a cache
// file's name, are never followed, read, counted or deleted, so nothing outside the folder is ever
// touched. File work runs on a worker thread.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/downloads/public/data/cache/cache_entry.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <optional>

namespace app::downloads {

class ExtractionCacheService final {
 public:
  static constexpr char kFolderName[] = "extraction_cache";
  static constexpr char kFileSuffix[] = ".info.json";
  static constexpr std::chrono::seconds kDefaultMaxAge{86'400};
  static constexpr qint64 kDefaultMaxBytes = 104'857'600;
  // A file larger than this is not an entry we wrote; it is treated as damaged.
  static constexpr qint64 kMaxEntryBytes = 16 * 1'048'576;

  using Clock = std::function<QDateTime()>;

  ExtractionCacheService(QString cacheDirectory, std::chrono::seconds maxAge = kDefaultMaxAge,
                         qint64 maxBytes = kDefaultMaxBytes, Clock clock = {});

  // "<application data>/extraction_cache".
  static QString defaultDirectory();

  const QString& directory() const { return directory_; }
  // The file of a link: "<folder>/<64 hex digits>.info.json".
  QString filePathFor(const QString& url) const;

  // Never fails: errors are logged.
  QCoro::Task<void> put(QString url, VideoInfo videoInfo);
  QCoro::Task<std::optional<CacheEntry>> getEntry(QString url);
  // Listing and deletion errors reach the caller.
  QCoro::Task<core::Result<int>> pruneExpired();
  QCoro::Task<core::Result<int>> getEntryCount();
  QCoro::Task<core::Result<qint64>> getCacheSize();
  QCoro::Task<core::Result<void>> clear();

  // "1023 B", "1.0 KB", "1.0 MB", "1.0 GB".
  static QString formatSize(qint64 bytes);

 private:
  QString directory_;
  std::chrono::seconds maxAge_;
  qint64 maxBytes_;
  Clock clock_;
};

}  // namespace app::downloads
