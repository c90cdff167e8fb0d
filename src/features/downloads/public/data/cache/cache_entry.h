#pragma once

// One cached link analysis and its stored JSON form, shared by both analysis caches: the
// preference-backed memory cache keeps all its entries in one document, the disk cache writes one
// file per link. Reading is strict: an old analysis known to be incomplete, a cover image of the
// blocked TikWM service or a value of the wrong JSON type rejects the whole entry, so that the
// caches drop it and the link is analysed again.

#include "core/errors/result.h"
#include "features/downloads/records/video_info.h"

#include <nlohmann/json_fwd.hpp>

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>

namespace app::downloads {

struct CacheEntry {
  // An analysis is served for this long after it was made (exactly this long still counts).
  static constexpr qint64 kFreshSeconds = 3600;
  // Written into every stored analysis; older ones may be rejected on reading.
  static constexpr int kMetadataSchemaVersion = 4;

  VideoInfo videoInfo;
  QDateTime extractedAt;
  QDateTime lastAccessedAt;
  QDateTime savedAt;
  bool keepAfterDownload = false;

  bool operator==(const CacheEntry&) const = default;

  bool isExpired(const QDateTime& now) const;
  bool isExpired() const { return isExpired(QDateTime::currentDateTime()); }
  CacheEntry copyWithAccess(const QDateTime& now) const;
  CacheEntry copyWithAccess() const { return copyWithAccess(QDateTime::currentDateTime()); }

  // {"videoInfo", "extractedAt", "lastAccessedAt", "savedAt", "keepAfterDownload"}.
  nlohmann::ordered_json toJson() const;
  // A FormatException for a rejected or malformed entry; never throws.
  static core::Result<CacheEntry> fromJson(const nlohmann::ordered_json& object);
  // The compact JSON text, and the reader of any text (which must hold an object).
  QByteArray toJsonText() const;
  static core::Result<CacheEntry> fromJsonText(const QByteArray& text);
};

// The stored document of the memory cache: one member per cache key, in map order.
using CacheEntryList = QList<QPair<QString, CacheEntry>>;

struct DecodedCacheDocument {
  CacheEntryList entries;
  // Members dropped: not an object, or rejected by the entry reader.
  int dropped = 0;
};

QByteArray encodeCacheDocument(const CacheEntryList& entries);
// Blocking and thread-safe; meant for a worker thread. Text that is not a JSON object gives an
// empty document.
DecodedCacheDocument decodeCacheDocument(const QByteArray& text);

}  // namespace app::downloads
